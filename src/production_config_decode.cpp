// Reading a block back: fields, checks, generator input text and JSON.
#include "production_config_decode.h"

#include <algorithm>
#include <cstdio>

#include "production_config_secur.h"

namespace {

constexpr std::size_t MAGIC_SIZE = production_config_header.size();

// Appended to a 16-byte text that ends in whitespace: the generator trims the value line's end,
// so the line carries one byte more, which the 16-byte field then drops.
constexpr char TEXT_FILLER = '.';

// Longest stretch of a file name shown in a comment line; the generator reads lines in pieces of
// 1023 bytes, and a comment must stay one piece.
constexpr std::size_t LABEL_LIMIT = 200;

bool is_space(std::uint8_t c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string hex_text(std::span<const std::uint8_t> bytes, bool spaced) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  for (const std::uint8_t b : bytes) {
    if (spaced && !text.empty()) {
      text += ' ';
    }
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

std::string format_hex(std::uint32_t value, int width) {
  std::array<char, 16> text{};
  std::snprintf(text.data(), text.size(), "%0*X", width, value);
  return text.data();
}

// A text that may hold any bytes, made safe for one line: control bytes and the backslash as
// escapes, the rest as it is.
std::string escape_bytes(std::span<const std::uint8_t> bytes) {
  std::string text;
  for (const std::uint8_t b : bytes) {
    if (b == '\\') {
      text += "\\\\";
    } else if (b < 0x20 || b == 0x7F) {
      text += "\\x" + hex_text(std::span(&b, 1), false);
    } else {
      text += static_cast<char>(b);
    }
  }
  return text;
}

std::string escape_label(std::string_view label) {
  const std::string_view shown = label.substr(0, LABEL_LIMIT);
  std::string text =
      escape_bytes({reinterpret_cast<const std::uint8_t *>(shown.data()), shown.size()});
  if (shown.size() < label.size()) {
    text += "...";
  }
  return text;
}

int row_for_length(std::size_t length) {
  for (std::size_t row = 0; row < application_list.size(); ++row) {
    if (length == static_cast<std::size_t>(COMMON_PART_SIZE) +
                      static_cast<std::size_t>(application_list[row].section_size)) {
      return static_cast<int>(row);
    }
  }
  return -1;
}

std::size_t text_length(const std::array<std::uint8_t, TEXT_FIELD_SIZE> &field) {
  return static_cast<std::size_t>(std::find(field.begin(), field.end(), 0) - field.begin());
}

// Whether a line "key = value" can give the field these 16 bytes, and why not.
decode_check check_text_field(std::string name,
                              const std::array<std::uint8_t, TEXT_FIELD_SIZE> &field) {
  decode_check check{std::move(name), false, ""};
  const std::size_t n = text_length(field);
  for (std::size_t i = n; i < field.size(); ++i) {
    if (field[i] != 0) {
      check.message = "a NUL byte at offset " + std::to_string(n) +
                      " is followed by other bytes; the generator fills a text with NUL bytes";
      return check;
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (field[i] == '\n') {
      check.message =
          "a line end (0A) at offset " + std::to_string(i) + "; a value line cannot carry it";
      return check;
    }
  }
  if (n > 0 && is_space(field[0])) {
    check.message = "begins with whitespace; the generator trims it from a value";
    return check;
  }
  if (n > 0 && n < TEXT_FIELD_SIZE && is_space(field[n - 1])) {
    check.message = "ends with whitespace before its NUL bytes; the generator trims it";
    return check;
  }
  check.ok = true;
  if (n == 0) {
    check.message = "empty";
  } else if (n == TEXT_FIELD_SIZE && is_space(field[n - 1])) {
    check.message =
        "16 bytes ending in whitespace; the value line ends in one more byte, '.', "
        "which the field drops";
  } else {
    check.message = std::to_string(n) + " bytes";
  }
  return check;
}

decode_check check_magic(const decoded_block &d, std::span<const std::uint8_t> file) {
  if (d.has_magic) {
    return {"magic", true, hex_text(production_config_header, true)};
  }
  if (file.size() < MAGIC_SIZE) {
    return {"magic", false, "the file has only " + std::to_string(file.size()) + " bytes"};
  }
  return {"magic", false,
          "found " + hex_text(file.first(MAGIC_SIZE), true) + ", expected " +
              hex_text(production_config_header, true)};
}

decode_check check_len(const decoded_block &d) {
  if (!d.len) {
    return {"len", false, "the file ends before len"};
  }
  const std::string value = std::to_string(*d.len);
  const int row = row_for_length(*d.len);
  if (row < 0) {
    return {"len", false, value + " is not 54, 86 or 94"};
  }
  return {"len", true, value + ", " + application_list[static_cast<std::size_t>(row)].type_name};
}

decode_check check_file_size(const decoded_block &d) {
  const std::string size = std::to_string(d.file_size) + " bytes";
  if (!d.len) {
    return {"file_size", false, size + ", too short to hold len"};
  }
  const std::size_t wanted = MAGIC_SIZE + *d.len;
  const std::string rule =
      "len " + std::to_string(*d.len) + " needs " + std::to_string(wanted) + " bytes";
  if (d.file_size < wanted) {
    return {"file_size", false, "truncated: " + size + ", " + rule};
  }
  if (d.file_size > wanted) {
    return {"file_size", false, "trailing bytes: " + size + ", " + rule};
  }
  return {"file_size", true, size + ", the magic and len " + std::to_string(*d.len)};
}

decode_check check_version(const decoded_block &d) {
  if (!d.version) {
    return {"version", false, "the file ends before version"};
  }
  const std::string value = std::to_string(*d.version);
  if (*d.version != PRODUCTION_CONFIG_VERSION) {
    return {"version", false, value + ", expected " + std::to_string(PRODUCTION_CONFIG_VERSION)};
  }
  return {"version", true, value};
}

decode_check check_block_checksum(const decoded_block &d) {
  if (!d.crc || !d.computed_crc) {
    return {"block_checksum", false, "not checked: the file does not hold the bytes len names"};
  }
  if (*d.crc != *d.computed_crc) {
    return {"block_checksum", false,
            "stored 0x" + format_hex(*d.crc, 8) + ", computed 0x" + format_hex(*d.computed_crc, 8)};
  }
  return {"block_checksum", true, "0x" + format_hex(*d.crc, 8)};
}

decode_check check_installcode(const decoded_block &d) {
  if (!d.has_common) {
    return {"installcode_crc", false, "not checked: the file ends before the install code"};
  }
  if (!d.has_installcode) {
    return {"installcode_crc", true, "no install code"};
  }
  if (d.installcode_crc != d.computed_installcode_crc) {
    return {"installcode_crc", false,
            "CRC-16/X-25 stored 0x" + format_hex(d.installcode_crc, 4) + ", computed 0x" +
                format_hex(d.computed_installcode_crc, 4)};
  }
  return {"installcode_crc", true, "CRC-16/X-25 0x" + format_hex(d.installcode_crc, 4)};
}

decode_check check_tx_power(const decoded_block &d) {
  if (!d.has_common) {
    return {"mac_tx_power", false, "not checked: the file ends before mac_tx_power"};
  }
  const std::int8_t first = d.mac_tx_power[0];
  if (std::any_of(d.mac_tx_power.begin(), d.mac_tx_power.end(),
                  [first](std::int8_t p) { return p != first; })) {
    std::string list;
    for (const std::int8_t p : d.mac_tx_power) {
      list += (list.empty() ? "" : " ") + std::to_string(p);
    }
    return {"mac_tx_power", false,
            "entries differ: " + list + "; the generator writes one value to all 16"};
  }
  if (first < MAC_TX_POWER_MIN || first > MAC_TX_POWER_MAX) {
    return {"mac_tx_power", false, std::to_string(first) + " is outside -37..37"};
  }
  return {"mac_tx_power", true, "16 entries of " + std::to_string(first)};
}

bool section_fields_set(const decoded_block &d) {
  const auto zero = [](std::uint8_t b) { return b == 0; };
  return !std::all_of(d.manufacturer_name.begin(), d.manufacturer_name.end(), zero) ||
         !std::all_of(d.model_id.begin(), d.model_id.end(), zero) || d.manufacturer_code != 0 ||
         d.overcurrent_ma != 0 || d.overvoltage_dv != 0;
}

decode_check check_lead_word(const decoded_block &d) {
  if (!d.has_section) {
    return {"lead_word", false, "not checked: the file ends before the section"};
  }
  if (d.lead_word == SMART_PLUG_LEAD_WORD_VALUE) {
    return {"lead_word", true, "2: a section key was given"};
  }
  if (d.lead_word != 0) {
    return {"lead_word", false, std::to_string(d.lead_word) + ", expected 0 or 2"};
  }
  if (section_fields_set(d)) {
    return {"lead_word", false,
            "0, but section bytes are set; the generator writes 2 with the first section key"};
  }
  return {"lead_word", true, "0: no section key was given"};
}

void add_text_line(std::string &out, std::string_view key,
                   const std::array<std::uint8_t, TEXT_FIELD_SIZE> &field, bool carried) {
  const std::size_t n = text_length(field);
  if (!carried) {
    // Escaped, and as a comment: the raw bytes could break the line or add lines of their own.
    std::size_t used = field.size();
    while (used > 0 && field[used - 1] == 0) {
      --used;
    }
    out += "# not written back: " + std::string(key) + " = " +
           escape_bytes(std::span(field).first(used)) + "\n";
    return;
  }
  out += std::string(key) + " = ";
  out.append(reinterpret_cast<const char *>(field.data()), n);
  if (n == TEXT_FIELD_SIZE && is_space(field[n - 1])) {
    out += TEXT_FILLER;
  }
  out += '\n';
}

bool check_ok(const decoded_block &d, std::string_view name) {
  for (const decode_check &check : d.checks) {
    if (check.name == name) {
      return check.ok;
    }
  }
  return false;
}

nlohmann::ordered_json text_field_json(const std::array<std::uint8_t, TEXT_FIELD_SIZE> &field) {
  const std::string text(reinterpret_cast<const char *>(field.data()), text_length(field));
  nlohmann::ordered_json value = {{"text", nullptr}, {"hex", hex_text(field, false)}};
  try {
    // Dumping a string checks that it is valid UTF-8; only such a text is given as text.
    (void)nlohmann::json(text).dump();
    value["text"] = text;
  } catch (const nlohmann::json::type_error &) {
  }
  return value;
}

struct field_span {
  const char *name;
  std::size_t offset;  // in the block
  std::size_t size;
};

constexpr std::array<field_span, 7> common_fields = {{
    {"len", OFFSET_LEN, 2},
    {"version", OFFSET_VERSION, 2},
    {"aps_channel_mask", OFFSET_APS_CHANNEL_MASK, 4},
    {"extended_address", OFFSET_EXTENDED_ADDRESS, EXTENDED_ADDRESS_SIZE},
    {"mac_tx_power", OFFSET_MAC_TX_POWER, MAC_TX_POWER_ENTRIES},
    {"installcode", OFFSET_INSTALLCODE, INSTALLCODE_SIZE},
    {"installcode_crc", OFFSET_INSTALLCODE_CRC, 2},
}};

constexpr std::array<field_span, 2> ias_zone_fields = {{
    {"manufacturer_name", OFFSET_APPLICATION_SECTION + IAS_ZONE_MANUFACTURER_NAME, TEXT_FIELD_SIZE},
    {"model_id", OFFSET_APPLICATION_SECTION + IAS_ZONE_MODEL_ID, TEXT_FIELD_SIZE},
}};

constexpr std::array<field_span, 6> smart_plug_fields = {{
    {"lead_word", OFFSET_APPLICATION_SECTION + SMART_PLUG_LEAD_WORD, 2},
    {"manufacturer_name", OFFSET_APPLICATION_SECTION + SMART_PLUG_MANUFACTURER_NAME,
     TEXT_FIELD_SIZE},
    {"model_id", OFFSET_APPLICATION_SECTION + SMART_PLUG_MODEL_ID, TEXT_FIELD_SIZE},
    {"manufacturer_code", OFFSET_APPLICATION_SECTION + SMART_PLUG_MANUFACTURER_CODE, 2},
    {"overcurrent_ma", OFFSET_APPLICATION_SECTION + SMART_PLUG_OVERCURRENT_MA, 2},
    {"overvoltage_dv", OFFSET_APPLICATION_SECTION + SMART_PLUG_OVERVOLTAGE_DV, 2},
}};

// The bytes of a file from `offset` on, `size` of them, as hex; "missing" when they are not all
// there.
std::string bytes_at(std::span<const std::uint8_t> file, std::size_t offset, std::size_t size) {
  if (file.size() < offset + size) {
    return "missing";
  }
  return hex_text(file.subspan(offset, size), true);
}

}  // namespace

const decode_check *decoded_block::first_failure() const {
  for (const decode_check &check : checks) {
    if (!check.ok) {
      return &check;
    }
  }
  return nullptr;
}

decoded_block decode_block(std::span<const std::uint8_t> file) {
  decoded_block d;
  d.file_size = file.size();
  d.has_magic =
      file.size() >= MAGIC_SIZE &&
      std::equal(production_config_header.begin(), production_config_header.end(), file.begin());
  const std::span<const std::uint8_t> block =
      file.size() > MAGIC_SIZE ? file.subspan(MAGIC_SIZE) : std::span<const std::uint8_t>{};

  if (block.size() >= OFFSET_LEN) {
    d.crc = load_le32(&block[OFFSET_CRC]);
  }
  if (block.size() >= OFFSET_VERSION) {
    d.len = load_le16(&block[OFFSET_LEN]);
  }
  if (block.size() >= OFFSET_APS_CHANNEL_MASK) {
    d.version = load_le16(&block[OFFSET_VERSION]);
  }
  if (d.len && *d.len > OFFSET_LEN && *d.len <= PRODUCTION_CONFIG_MAX_SIZE &&
      block.size() >= *d.len) {
    d.computed_crc =
        zb_calculate_production_config_crc(block.data(), static_cast<std::uint8_t>(*d.len));
  }
  d.type_row = d.len ? row_for_length(*d.len) : -1;
  if (d.type_row < 0) {
    d.type_row = row_for_length(block.size());
  }

  d.has_common = block.size() >= static_cast<std::size_t>(COMMON_PART_SIZE);
  if (d.has_common) {
    d.aps_channel_mask = load_le32(&block[OFFSET_APS_CHANNEL_MASK]);
    for (std::size_t i = 0; i < EXTENDED_ADDRESS_SIZE; ++i) {
      d.extended_address[i] = block[OFFSET_EXTENDED_ADDRESS + EXTENDED_ADDRESS_SIZE - 1 - i];
    }
    for (std::size_t i = 0; i < MAC_TX_POWER_ENTRIES; ++i) {
      d.mac_tx_power[i] = static_cast<std::int8_t>(block[OFFSET_MAC_TX_POWER + i]);
    }
    std::copy_n(&block[OFFSET_INSTALLCODE], INSTALLCODE_SIZE, d.installcode.begin());
    d.installcode_crc = load_le16(&block[OFFSET_INSTALLCODE_CRC]);
    d.computed_installcode_crc = static_cast<std::uint16_t>(
        zb_crc16(d.installcode.data(), 0xFFFF, INSTALLCODE_SIZE) ^ 0xFFFFU);
    d.has_installcode =
        d.installcode_crc != 0 || std::any_of(d.installcode.begin(), d.installcode.end(),
                                              [](std::uint8_t b) { return b != 0; });
  }

  const std::size_t section_size =
      d.type_row > 0 ? static_cast<std::size_t>(
                           application_list[static_cast<std::size_t>(d.type_row)].section_size)
                     : 0;
  d.has_section = d.type_row > 0 && block.size() >= OFFSET_APPLICATION_SECTION + section_size;
  if (d.has_section) {
    const std::uint8_t *section = &block[OFFSET_APPLICATION_SECTION];
    if (d.type_row == 1) {
      std::copy_n(section + IAS_ZONE_MANUFACTURER_NAME, TEXT_FIELD_SIZE,
                  d.manufacturer_name.begin());
      std::copy_n(section + IAS_ZONE_MODEL_ID, TEXT_FIELD_SIZE, d.model_id.begin());
    } else {
      d.lead_word = load_le16(section + SMART_PLUG_LEAD_WORD);
      std::copy_n(section + SMART_PLUG_MANUFACTURER_NAME, TEXT_FIELD_SIZE,
                  d.manufacturer_name.begin());
      std::copy_n(section + SMART_PLUG_MODEL_ID, TEXT_FIELD_SIZE, d.model_id.begin());
      d.manufacturer_code = load_le16(section + SMART_PLUG_MANUFACTURER_CODE);
      d.overcurrent_ma = load_le16(section + SMART_PLUG_OVERCURRENT_MA);
      d.overvoltage_dv = load_le16(section + SMART_PLUG_OVERVOLTAGE_DV);
    }
  }

  d.checks.push_back(check_magic(d, file));
  d.checks.push_back(check_len(d));
  d.checks.push_back(check_file_size(d));
  d.checks.push_back(check_version(d));
  d.checks.push_back(check_block_checksum(d));
  d.checks.push_back(check_installcode(d));
  d.checks.push_back(check_tx_power(d));
  if (d.type_row == 2) {
    d.checks.push_back(check_lead_word(d));
  }
  if (d.type_row > 0) {
    const std::string not_checked = "not checked: the file ends before the section";
    d.checks.push_back(d.has_section ? check_text_field("manufacturer_name", d.manufacturer_name)
                                     : decode_check{"manufacturer_name", false, not_checked});
    d.checks.push_back(d.has_section ? check_text_field("model_id", d.model_id)
                                     : decode_check{"model_id", false, not_checked});
  }
  d.valid = d.first_failure() == nullptr;
  return d;
}

std::string render_input_text(const decoded_block &d, std::string_view label) {
  std::string out;
  if (d.type_row >= 0) {
    out += application_list[static_cast<std::size_t>(d.type_row)].type_name;
    out += '\n';
  } else {
    out += "# device type unknown: no type word\n";
  }
  out += "# ";
  if (!label.empty()) {
    out += escape_label(label) + ", ";
  }
  out += std::to_string(d.file_size) + " bytes: " + (d.valid ? "valid" : "INVALID") + "\n";
  for (const decode_check &check : d.checks) {
    out += "# " + check.name + (check.ok ? ": ok: " : ": FAILED: ") + check.message + "\n";
  }
  if (d.has_common) {
    out += "aps_channel_mask = " + format_hex(d.aps_channel_mask, 8) + "\n";
    out += "extended_address = " + hex_text(d.extended_address, false) + "\n";
    out += "mac_tx_power = " + std::to_string(d.mac_tx_power[0]) + "\n";
    if (d.has_installcode) {
      out += "installcode = " + hex_text(d.installcode, false) + "\n";
    }
  }
  // A smart plug's section lines set lead_word to 2, so an untouched section gets none.
  if (d.has_section && (d.type_row == 1 || d.lead_word != 0 || section_fields_set(d))) {
    add_text_line(out, "manufacturer_name", d.manufacturer_name, check_ok(d, "manufacturer_name"));
    add_text_line(out, "model_id", d.model_id, check_ok(d, "model_id"));
    if (d.type_row == 2) {
      out += "manufacturer_code = " + format_hex(d.manufacturer_code, 4) + "\n";
      out += "overcurrent_ma = " + std::to_string(d.overcurrent_ma) + "\n";
      out += "overvoltage_dv = " + std::to_string(d.overvoltage_dv) + "\n";
    }
  }
  return out;
}

nlohmann::ordered_json render_json(const decoded_block &d, std::string_view label) {
  nlohmann::ordered_json fields = nlohmann::ordered_json::object();
  if (d.crc) {
    fields["crc"] = *d.crc;
  }
  if (d.len) {
    fields["len"] = *d.len;
  }
  if (d.version) {
    fields["version"] = *d.version;
  }
  if (d.has_common) {
    fields["aps_channel_mask"] = d.aps_channel_mask;
    fields["extended_address"] = hex_text(d.extended_address, false);
    fields["mac_tx_power"] = d.mac_tx_power;
    fields["installcode"] = hex_text(d.installcode, false);
    fields["installcode_crc"] = d.installcode_crc;
  }
  if (d.has_section) {
    if (d.type_row == 2) {
      fields["lead_word"] = d.lead_word;
    }
    fields["manufacturer_name"] = text_field_json(d.manufacturer_name);
    fields["model_id"] = text_field_json(d.model_id);
    if (d.type_row == 2) {
      fields["manufacturer_code"] = d.manufacturer_code;
      fields["overcurrent_ma"] = d.overcurrent_ma;
      fields["overvoltage_dv"] = d.overvoltage_dv;
    }
  }
  nlohmann::ordered_json checks = nlohmann::ordered_json::array();
  for (const decode_check &check : d.checks) {
    checks.push_back({{"name", check.name}, {"ok", check.ok}, {"message", check.message}});
  }
  nlohmann::ordered_json type = nullptr;
  if (d.type_row >= 0) {
    type = application_list[static_cast<std::size_t>(d.type_row)].type_name;
  }
  return {{"file", std::string(label)}, {"file_size", d.file_size}, {"device_type", type},
          {"valid", d.valid},           {"fields", fields},         {"checks", checks}};
}

std::optional<field_difference> first_difference(std::span<const std::uint8_t> file,
                                                 std::span<const std::uint8_t> expected) {
  std::vector<field_span> fields = {{"magic", 0, MAGIC_SIZE}};
  const auto add = [&fields](const auto &list) {
    for (const field_span &f : list) {
      fields.push_back({f.name, MAGIC_SIZE + f.offset, f.size});
    }
  };
  add(common_fields);
  const int row = row_for_length(expected.size() >= MAGIC_SIZE ? expected.size() - MAGIC_SIZE : 0);
  if (row == 1) {
    add(ias_zone_fields);
  } else if (row == 2) {
    add(smart_plug_fields);
  }
  fields.push_back({"crc", MAGIC_SIZE + OFFSET_CRC, 4});
  for (const field_span &f : fields) {
    const std::string actual = bytes_at(file, f.offset, f.size);
    const std::string wanted = bytes_at(expected, f.offset, f.size);
    if (actual != wanted) {
      return field_difference{f.name, actual, wanted};
    }
  }
  if (file.size() != expected.size()) {
    return field_difference{"file_size", std::to_string(file.size()) + " bytes",
                            std::to_string(expected.size()) + " bytes"};
  }
  if (!std::equal(file.begin(), file.end(), expected.begin())) {
    return field_difference{"block", hex_text(file, true), hex_text(expected, true)};
  }
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> build_from_input(FILE *input, FILE *messages) {
  production_config_reset();
  g_message_stream = messages;
  std::optional<std::vector<std::uint8_t>> file;
  if (build_block(input) >= 0) {
    const auto block_size = static_cast<std::size_t>(g_config_len);
    file.emplace(MAGIC_SIZE + block_size);
    std::copy(production_config_header.begin(), production_config_header.end(), file->begin());
    std::copy_n(g_binary_buffer.begin(), block_size, file->begin() + MAGIC_SIZE);
  }
  production_config_reset();
  return file;
}
