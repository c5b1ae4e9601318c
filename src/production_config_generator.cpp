// The generator: command line, run steps, line reader, common keys and section handlers. Every
// message is printed through a printf format; their texts are part of the program's interface.
#include <getopt.h>

#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "production_config_secur.h"
#include "production_config_state.h"

const char *input_filename = "input.txt";
const char *output_filename = "output.bin";
int help_flag = 0;
int verbose_flag = 0;
std::array<char, LINE_BUFFER_SIZE> line_buffer{};
std::array<std::uint8_t, BINARY_BUFFER_SIZE> g_binary_buffer{};
std::int32_t g_config_len = 0;
FILE *g_message_stream = nullptr;
int g_problem_count = 0;

namespace {

constexpr const char *DEFAULT_INPUT_FILENAME = "input.txt";
constexpr const char *DEFAULT_OUTPUT_FILENAME = "output.bin";

// ---- Messages --------------------------------------------------------------------------------

FILE *message_stream() {
  return g_message_stream != nullptr ? g_message_stream : stdout;
}

__attribute__((format(printf, 1, 2))) void say(const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(message_stream(), format, args);
  va_end(args);
}

// A message about input that was refused or could not be used.
__attribute__((format(printf, 1, 2))) void complain(const char *format, ...) {
  ++g_problem_count;
  va_list args;
  va_start(args, format);
  std::vfprintf(message_stream(), format, args);
  va_end(args);
}

// ---- Text helpers ----------------------------------------------------------------------------

char *skip_space(char *s) {
  while (is_input_space(*s)) {
    ++s;
  }
  return s;
}

// Removes trailing whitespace in place, never stepping before the text's first byte.
void str_rstrip(char *s) {
  char *end = s + std::strlen(s);
  while (end > s && is_input_space(end[-1])) {
    --end;
  }
  *end = '\0';
}

// True when the first `count` characters of `s` are all hexadecimal digits.
bool has_hex_prefix(const char *s, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (hex_digit_value(s[i]) < 0) {
      return false;
    }
  }
  return true;
}

// Converts count pairs of hexadecimal digits, already checked, into bytes.
void hex_pairs_to_bytes(const char *s, std::uint8_t *out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    out[i] =
        static_cast<std::uint8_t>(hex_digit_value(s[2 * i]) * 16 + hex_digit_value(s[2 * i + 1]));
  }
}

// Past the leading white space and an optional sign of a number, as strtol and strtoul read
// them; `negative` tells whether the sign was "-".
const char *skip_space_and_sign(const char *s, bool &negative) {
  while (is_input_space(*s)) {
    ++s;
  }
  if (*s == '+' || *s == '-') {
    negative = *s == '-';
    ++s;
  }
  return s;
}

// A hexadecimal number read the way a 32-bit strtoul reads it with base 16: optional sign,
// optional 0x, digits; no digits give 0, more than 32 bits give 0xFFFFFFFF, and a "-" before a
// number that fits gives its two's complement.
std::uint32_t parse_hex_u32(const char *s) {
  bool negative = false;
  s = skip_space_and_sign(s, negative);
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && hex_digit_value(s[2]) >= 0) {
    s += 2;
  }
  std::uint64_t magnitude = 0;
  for (; hex_digit_value(*s) >= 0; ++s) {
    magnitude = magnitude * 16 + static_cast<std::uint64_t>(hex_digit_value(*s));
    if (magnitude > 0xFFFFFFFFU) {
      return 0xFFFFFFFFU;
    }
  }
  const auto value = static_cast<std::uint32_t>(magnitude);
  return negative ? static_cast<std::uint32_t>(0U - value) : value;
}

// A decimal number read the way a 32-bit strtol reads it: optional sign, digits; no digits give
// 0, a number beyond the signed 32-bit range gives the nearer end of that range.
std::int32_t parse_dec_i32(const char *s) {
  bool negative = false;
  s = skip_space_and_sign(s, negative);
  const std::int64_t limit = negative ? 0x80000000LL : 0x7FFFFFFFLL;
  std::int64_t magnitude = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    magnitude = magnitude * 10 + (*s - '0');
    if (magnitude > limit) {
      magnitude = limit;
    }
  }
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

std::int32_t clamp_i32(std::int32_t value, std::int32_t low, std::int32_t high) {
  return value < low ? low : (value > high ? high : value);
}

// The 32-bit result read as signed, clamped to 0..65535.
std::uint16_t clamp_u16(std::uint32_t parsed) {
  return static_cast<std::uint16_t>(clamp_i32(static_cast<std::int32_t>(parsed), 0, 0xFFFF));
}

// Fills a 16-byte text field as strncpy with a count of 16 does.
void store_text_field(std::uint8_t *field, const char *value) {
  std::strncpy(reinterpret_cast<char *>(field), value, TEXT_FIELD_SIZE);
}

// ---- Common keys -----------------------------------------------------------------------------

void set_aps_channel_mask(const char *value) {
  const std::uint32_t mask = parse_hex_u32(value);
  if (verbose_flag != 0) {
    say("Setting aps channel mask to %X\n", mask);
  }
  store_le32(&g_binary_buffer[OFFSET_APS_CHANNEL_MASK], mask);
}

void set_extended_address(const char *value) {
  if (!has_hex_prefix(value, 2 * EXTENDED_ADDRESS_SIZE)) {
    complain("Skipping invalid extended address: %s\n", value);
    return;
  }
  std::array<std::uint8_t, EXTENDED_ADDRESS_SIZE> bytes{};
  hex_pairs_to_bytes(value, bytes.data(), bytes.size());
  if (verbose_flag != 0) {
    say("Setting extended address to %s\n", value);
  }
  // The text gives the address most significant byte first; the block holds it the other way.
  for (std::size_t i = 0; i < EXTENDED_ADDRESS_SIZE; ++i) {
    g_binary_buffer[OFFSET_EXTENDED_ADDRESS + i] = bytes[EXTENDED_ADDRESS_SIZE - 1 - i];
  }
}

void set_mac_tx_power(const char *value) {
  const std::int32_t power = clamp_i32(parse_dec_i32(value), MAC_TX_POWER_MIN, MAC_TX_POWER_MAX);
  if (verbose_flag != 0) {
    say("Setting tx power to %d\n", power);
  }
  for (std::size_t i = 0; i < MAC_TX_POWER_ENTRIES; ++i) {
    g_binary_buffer[OFFSET_MAC_TX_POWER + i] = static_cast<std::uint8_t>(power);
  }
}

void set_installcode(const char *value) {
  if (std::strlen(value) < 2 * INSTALLCODE_SIZE) {
    complain("Install key too short\n");
    return;
  }
  if (!has_hex_prefix(value, 2 * INSTALLCODE_SIZE)) {
    complain("Skipping invalid install code: %s\n", value);
    return;
  }
  // The code in text order, then its CRC-16/X-25 low byte first.
  std::array<std::uint8_t, INSTALLCODE_SIZE + 2> hex_bytes{};
  hex_pairs_to_bytes(value, hex_bytes.data(), INSTALLCODE_SIZE);
  store_le16(&hex_bytes[INSTALLCODE_SIZE], installcode_crc(hex_bytes.data()));
  std::memcpy(&g_binary_buffer[OFFSET_INSTALLCODE], hex_bytes.data(), hex_bytes.size());
  if (verbose_flag != 0) {
    say("Setting installcode to %s%02X%02X\n", value, hex_bytes[INSTALLCODE_SIZE],
        hex_bytes[INSTALLCODE_SIZE + 1]);
  }
}

struct common_key {
  const char *name;
  void (*set)(const char *value);
};

constexpr std::array<common_key, 4> common_keys = {{
    {"aps_channel_mask", set_aps_channel_mask},
    {"extended_address", set_extended_address},
    {"mac_tx_power", set_mac_tx_power},
    {"installcode", set_installcode},
}};

// ---- Section handlers ------------------------------------------------------------------------

void set_manufacturer_name(std::uint8_t *field, const char *value) {
  store_text_field(field, value);
  if (verbose_flag != 0) {
    say("Setting manufacturer name to %s\n", value);
  }
}

void set_model_id(std::uint8_t *field, const char *value) {
  store_text_field(field, value);
  if (verbose_flag != 0) {
    say("Setting model id to %s\n", value);
  }
}

// A 16-bit field from a decimal value, clamped as the other 16-bit fields are; `key` names it in
// the verbose line.
void set_decimal_u16(std::uint8_t *field, const char *value, const char *key) {
  const std::uint16_t number = clamp_u16(static_cast<std::uint32_t>(parse_dec_i32(value)));
  store_le16(field, number);
  if (verbose_flag != 0) {
    say("Setting %s to %d\n", key, number);
  }
}

int set_ias_zone_section_parameter(std::uint8_t *section, const char *key, const char *value) {
  if (std::strcmp(key, "manufacturer_name") == 0) {
    set_manufacturer_name(&section[IAS_ZONE_MANUFACTURER_NAME], value);
    return 0;
  }
  if (std::strcmp(key, "model_id") == 0) {
    set_model_id(&section[IAS_ZONE_MODEL_ID], value);
    return 0;
  }
  return UNKNOWN_KEY;
}

int set_smart_plug_section_parameter(std::uint8_t *section, const char *key, const char *value) {
  // Written on every call, a refused key included: it tells that the section was given keys.
  store_le16(&section[SMART_PLUG_LEAD_WORD], SMART_PLUG_LEAD_WORD_VALUE);
  if (std::strcmp(key, "manufacturer_name") == 0) {
    set_manufacturer_name(&section[SMART_PLUG_MANUFACTURER_NAME], value);
    return 0;
  }
  if (std::strcmp(key, "model_id") == 0) {
    set_model_id(&section[SMART_PLUG_MODEL_ID], value);
    return 0;
  }
  if (std::strcmp(key, "manufacturer_code") == 0) {
    const std::uint16_t code = clamp_u16(parse_hex_u32(value));
    store_le16(&section[SMART_PLUG_MANUFACTURER_CODE], code);
    if (verbose_flag != 0) {
      say("Setting manufacturer code to %x\n", code);
    }
    return 0;
  }
  if (std::strcmp(key, "overcurrent_ma") == 0) {
    set_decimal_u16(&section[SMART_PLUG_OVERCURRENT_MA], value, "overcurrent_ma");
    return 0;
  }
  if (std::strcmp(key, "overvoltage_dv") == 0) {
    set_decimal_u16(&section[SMART_PLUG_OVERVOLTAGE_DV], value, "overvoltage_dv");
    return 0;
  }
  return UNKNOWN_KEY;
}

// ---- Command line ----------------------------------------------------------------------------

const struct option options[] = {
    {"verbose", no_argument, &verbose_flag, 1},
    {"input", required_argument, nullptr, 'i'},
    {"output", required_argument, nullptr, 'o'},
    {"help", no_argument, &help_flag, 1},
    {nullptr, 0, nullptr, 0},
};

constexpr const char *HELP_OPTIONS =
    "Available options:\n"
    "-h, --help   - print help message\n"
    "-i, --input  - for input filename\n"
    "-o, --output - for output filename\n"
    "--verbose    - turn on debug output\n"
    "\n"
    "Available device types:";

}  // namespace

const std::array<application_entry, APPLICATION_COUNT> application_list = {{
    {"generic_device", 0, nullptr},
    {"ias_zone_sensor", IAS_ZONE_SECTION_SIZE, set_ias_zone_section_parameter},
    {"smart_plug", SMART_PLUG_SECTION_SIZE, set_smart_plug_section_parameter},
}};

void production_config_reset() {
  input_filename = DEFAULT_INPUT_FILENAME;
  output_filename = DEFAULT_OUTPUT_FILENAME;
  help_flag = 0;
  verbose_flag = 0;
  line_buffer.fill('\0');
  g_binary_buffer.fill(0);
  g_config_len = 0;
  g_message_stream = nullptr;
  g_problem_count = 0;
  optind = 0;  // makes getopt_long start afresh on the next command line
}

void parse_command_line(int argc, char **argv) {
  for (;;) {
    const int result = getopt_long(argc, argv, "i:o:h", options, nullptr);
    if (result == -1) {
      return;
    }
    switch (result) {
      case 'h':
        help_flag = 1;
        break;
      case 'i':
        input_filename = optarg;
        break;
      case 'o':
        output_filename = optarg;
        break;
      default:  // 0: a flag getopt_long has set itself; '?': a dropped option it has reported
        break;
    }
  }
}

void print_help() {
  // One line per device type, from the same table the type word is looked up in.
  std::fputs(HELP_OPTIONS, stdout);
  for (const application_entry &row : application_list) {
    std::printf("\n\t%s", row.type_name);
  }
  std::putchar('\n');
}

FILE *open_input_file() {
  FILE *input = std::fopen(input_filename, "r");
  if (verbose_flag != 0) {
    say("Using input file %s\n", input_filename);
  }
  if (input == nullptr) {
    say("Could not open input file %s", input_filename);
  }
  return input;
}

int read_device_type(FILE *input) {
  // At most 1023 characters: a longer word is cut there, and names no device type.
  // No word at all (an empty or all-whitespace input) leaves the text empty: it is reported as
  // an unknown type like any other word.
  line_buffer[0] = '\0';
  const bool has_word = std::fscanf(input, "%1023s", line_buffer.data()) == 1;
  if (std::ferror(input) != 0) {
    return INPUT_UNREADABLE;
  }
  for (std::size_t row = 0; has_word && row < application_list.size(); ++row) {
    if (std::strcmp(line_buffer.data(), application_list[row].type_name) == 0) {
      return static_cast<int>(row);
    }
  }
  say("Unknown config type %s\n", line_buffer.data());
  say("Could not find application type");
  return -1;
}

bool check_block_size(int total) {
  if (verbose_flag != 0) {
    say("Total production configuration size %d\n", total);
  }
  if (total > PRODUCTION_CONFIG_MAX_SIZE) {
    say("Production configuration block is too large: %d while %d is allowed", total,
        PRODUCTION_CONFIG_MAX_SIZE);
    return false;
  }
  return true;
}

void setup_block(int total) {
  g_config_len = total;
  store_le16(&g_binary_buffer[OFFSET_LEN], static_cast<std::uint16_t>(total));
  std::memset(&g_binary_buffer[OFFSET_MAC_TX_POWER], 0, MAC_TX_POWER_ENTRIES);
  store_le16(&g_binary_buffer[OFFSET_VERSION], PRODUCTION_CONFIG_VERSION);
  store_le32(&g_binary_buffer[OFFSET_APS_CHANNEL_MASK], DEFAULT_APS_CHANNEL_MASK);
  std::memset(&g_binary_buffer[OFFSET_EXTENDED_ADDRESS], 0, EXTENDED_ADDRESS_SIZE);
}

void handle_piece(int row) {
  char *piece = line_buffer.data();
  if (piece[0] == '\0' || *skip_space(piece) == '\0' || piece[0] == '#') {
    return;  // empty, blank or comment
  }
  char *equals = std::strchr(piece, '=');
  if (equals == nullptr) {
    complain("Skipping bad line:\t%s", piece);
    return;
  }
  *equals = '\0';
  char *key = skip_space(piece);
  str_rstrip(key);
  char *value = skip_space(equals + 1);
  str_rstrip(value);

  for (const common_key &common : common_keys) {
    if (std::strcmp(key, common.name) == 0) {
      common.set(value);
      return;
    }
  }
  const section_handler handler =
      application_list[static_cast<std::size_t>(row)].set_section_parameter;
  if (row == 0 ||
      handler(&g_binary_buffer[OFFSET_APPLICATION_SECTION], key, value) == UNKNOWN_KEY) {
    complain("Skipping unknown key-value pair: %s = %s\n", key, value);
  }
}

void read_lines(FILE *input, int row) {
  while (std::fgets(line_buffer.data(), static_cast<int>(line_buffer.size()), input) != nullptr) {
    handle_piece(row);
  }
}

void finish_block() {
  const std::uint32_t crc = zb_calculate_production_config_crc(
      g_binary_buffer.data(), static_cast<std::uint8_t>(g_config_len));
  store_le32(&g_binary_buffer[OFFSET_CRC], crc);
}

namespace {

// A read that failed leaves no block: the run goes on as for an input it could not open.
int report_unreadable_input() {
  g_config_len = 0;
  say("Could not open input file %s", input_filename);
  return INPUT_UNREADABLE;
}

}  // namespace

int build_block(FILE *input) {
  const int row = read_device_type(input);
  if (row == INPUT_UNREADABLE) {
    return report_unreadable_input();
  }
  if (row < 0) {
    return -1;
  }
  const int total = COMMON_PART_SIZE + application_list[static_cast<std::size_t>(row)].section_size;
  if (!check_block_size(total)) {
    return -1;
  }
  setup_block(total);
  read_lines(input, row);
  if (std::ferror(input) != 0) {
    return report_unreadable_input();
  }
  finish_block();
  return row;
}

bool write_output_file(const char *filename) {
  FILE *output = std::fopen(filename, "wb");
  bool written = output != nullptr;
  if (written) {
    const auto block_size = static_cast<std::size_t>(g_config_len);
    written = std::fwrite(production_config_header.data(), 1, production_config_header.size(),
                          output) == production_config_header.size();
    written = written && std::fwrite(g_binary_buffer.data(), 1, block_size, output) == block_size;
    // Closing flushes the bytes out: a failure here means the file is not whole.
    written = std::fclose(output) == 0 && written;
  }
  if (!written) {
    say("Could not write output file %s\n", filename);
  }
  return written;
}
