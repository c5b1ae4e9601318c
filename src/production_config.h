// Production configuration block: byte layout, device type table, section handler form and the
// fields of each device type. The state one run of the generator works on is in
// state/production_config_state.h, which only the generator's units and the door include.
#ifndef PRODUCTION_CONFIG_H
#define PRODUCTION_CONFIG_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

// ---- Block layout ----------------------------------------------------------------------------
// All numbers of more than one byte are little-endian. Offsets count from the block's first byte.

constexpr int COMMON_PART_SIZE = 54;
constexpr int PRODUCTION_CONFIG_MAX_SIZE = 128;
constexpr int PRODUCTION_CONFIG_VERSION = 1;
constexpr std::uint32_t DEFAULT_APS_CHANNEL_MASK = 0x07FFF800;

constexpr std::size_t OFFSET_CRC = 0;                // u32, block checksum over bytes 4..len-1
constexpr std::size_t OFFSET_LEN = 4;                // u16, total block length
constexpr std::size_t OFFSET_VERSION = 6;            // u16
constexpr std::size_t OFFSET_APS_CHANNEL_MASK = 8;   // u32
constexpr std::size_t OFFSET_EXTENDED_ADDRESS = 12;  // 8 bytes, least significant first
constexpr std::size_t OFFSET_MAC_TX_POWER = 20;      // 16 signed bytes
constexpr std::size_t OFFSET_INSTALLCODE = 36;       // 16 bytes in text order
constexpr std::size_t OFFSET_INSTALLCODE_CRC = 52;   // u16, CRC-16/X-25 of the install code
constexpr std::size_t OFFSET_APPLICATION_SECTION = COMMON_PART_SIZE;

constexpr std::size_t EXTENDED_ADDRESS_SIZE = 8;
constexpr std::size_t MAC_TX_POWER_ENTRIES = 16;
constexpr std::size_t INSTALLCODE_SIZE = 16;
constexpr int MAC_TX_POWER_MIN = -37;
constexpr int MAC_TX_POWER_MAX = 37;

// Text fields of the sections: 16 bytes, NUL-filled, no terminator at 16 characters or more.
constexpr std::size_t TEXT_FIELD_SIZE = 16;

// ias_zone_section, offsets within the section.
constexpr std::size_t IAS_ZONE_MANUFACTURER_NAME = 0;
constexpr std::size_t IAS_ZONE_MODEL_ID = 16;
constexpr int IAS_ZONE_SECTION_SIZE = 32;

// smart_plug_section, offsets within the section.
constexpr std::size_t SMART_PLUG_LEAD_WORD = 0;  // u16, 2 once the handler has been called
constexpr std::size_t SMART_PLUG_MANUFACTURER_NAME = 2;
constexpr std::size_t SMART_PLUG_MODEL_ID = 18;
constexpr std::size_t SMART_PLUG_MANUFACTURER_CODE = 34;  // u16
constexpr std::size_t SMART_PLUG_OVERCURRENT_MA = 36;     // u16
constexpr std::size_t SMART_PLUG_OVERVOLTAGE_DV = 38;     // u16
constexpr int SMART_PLUG_SECTION_SIZE = 40;
constexpr std::uint16_t SMART_PLUG_LEAD_WORD_VALUE = 2;

// The magic that opens every output file, ahead of the block.
constexpr std::array<std::uint8_t, 4> production_config_header = {0xE7, 0x37, 0xDD, 0xF6};

inline void store_le16(std::uint8_t *p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

inline void store_le32(std::uint8_t *p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

inline std::uint16_t load_le16(const std::uint8_t *p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t load_le32(const std::uint8_t *p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// ---- Input text ------------------------------------------------------------------------------

// Whitespace of the C locale, independent of the locale in force: 0x20 and 0x09 to 0x0D.
constexpr bool is_input_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// The value of a hexadecimal digit of either case, or -1.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// ---- Device types ----------------------------------------------------------------------------

// Returned by a section handler for a key that is not one of its section's.
constexpr int UNKNOWN_KEY = -28;

// A section handler stores one key's value in the section that starts at `section`. It returns 0
// when it took the key and UNKNOWN_KEY otherwise. Key and value are trimmed, NUL-terminated texts.
using section_handler = int (*)(std::uint8_t *section, const char *key, const char *value);

struct application_entry {
  const char *type_name;
  std::int32_t section_size;
  section_handler set_section_parameter;  // none for row 0, generic_device
};

constexpr std::size_t APPLICATION_COUNT = 3;
extern const std::array<application_entry, APPLICATION_COUNT> application_list;

// ---- Fields of each device type, as data ----------------------------------------------------
// What every reader of a block (decode, the renderers, the checks, comparisons) takes the layout
// from. A new device type is one row in application_list, one field list here and its handler.

enum class field_kind : std::uint8_t {
  CHECKSUM,        // u32 block checksum over bytes 4..len-1
  FIXED_WORD,      // u16 the generator writes itself: len, version
  HEX_NUMBER,      // little-endian number, given in hex
  DECIMAL_NUMBER,  // little-endian unsigned number, given in decimal
  TX_POWER,        // signed bytes that all hold one value, given in decimal
  EUI64,           // 8 bytes least significant first, given as 16 hex digits most significant first
  HEX_BYTES,       // bytes in text order, given as hex digits: the install code
  INSTALLCODE_CRC,  // u16 CRC-16/X-25 of the install code, computed
  TEXT,             // 16 bytes, NUL-filled
  LEAD_WORD,        // u16 marker of a section that was given keys
};

struct field_description {
  const char *key;     // the input key, or the field's name where no key sets it
  std::size_t offset;  // in the block
  std::size_t size;    // in bytes
  field_kind kind;
};

// The common part, in block order.
constexpr std::array<field_description, 8> common_fields = {{
    {"crc", OFFSET_CRC, 4, field_kind::CHECKSUM},
    {"len", OFFSET_LEN, 2, field_kind::FIXED_WORD},
    {"version", OFFSET_VERSION, 2, field_kind::FIXED_WORD},
    {"aps_channel_mask", OFFSET_APS_CHANNEL_MASK, 4, field_kind::HEX_NUMBER},
    {"extended_address", OFFSET_EXTENDED_ADDRESS, EXTENDED_ADDRESS_SIZE, field_kind::EUI64},
    {"mac_tx_power", OFFSET_MAC_TX_POWER, MAC_TX_POWER_ENTRIES, field_kind::TX_POWER},
    {"installcode", OFFSET_INSTALLCODE, INSTALLCODE_SIZE, field_kind::HEX_BYTES},
    {"installcode_crc", OFFSET_INSTALLCODE_CRC, 2, field_kind::INSTALLCODE_CRC},
}};

// The sections, offsets within the block.
constexpr std::array<field_description, 2> ias_zone_fields = {{
    {"manufacturer_name", OFFSET_APPLICATION_SECTION + IAS_ZONE_MANUFACTURER_NAME, TEXT_FIELD_SIZE,
     field_kind::TEXT},
    {"model_id", OFFSET_APPLICATION_SECTION + IAS_ZONE_MODEL_ID, TEXT_FIELD_SIZE, field_kind::TEXT},
}};

constexpr std::array<field_description, 6> smart_plug_fields = {{
    {"lead_word", OFFSET_APPLICATION_SECTION + SMART_PLUG_LEAD_WORD, 2, field_kind::LEAD_WORD},
    {"manufacturer_name", OFFSET_APPLICATION_SECTION + SMART_PLUG_MANUFACTURER_NAME,
     TEXT_FIELD_SIZE, field_kind::TEXT},
    {"model_id", OFFSET_APPLICATION_SECTION + SMART_PLUG_MODEL_ID, TEXT_FIELD_SIZE,
     field_kind::TEXT},
    {"manufacturer_code", OFFSET_APPLICATION_SECTION + SMART_PLUG_MANUFACTURER_CODE, 2,
     field_kind::HEX_NUMBER},
    {"overcurrent_ma", OFFSET_APPLICATION_SECTION + SMART_PLUG_OVERCURRENT_MA, 2,
     field_kind::DECIMAL_NUMBER},
    {"overvoltage_dv", OFFSET_APPLICATION_SECTION + SMART_PLUG_OVERVOLTAGE_DV, 2,
     field_kind::DECIMAL_NUMBER},
}};

// Section fields of each row of application_list, in the same order.
constexpr std::array<std::span<const field_description>, APPLICATION_COUNT> application_fields = {
    std::span<const field_description>{}, ias_zone_fields, smart_plug_fields};

// ---- Buffer sizes ------------------------------------------------------------------------------
// The generator reads its input in pieces of at most LINE_BUFFER_SIZE - 1 characters and builds
// the block in BINARY_BUFFER_SIZE bytes; readers of settings text judge lines by the same size.

constexpr std::size_t LINE_BUFFER_SIZE = 1024;
constexpr std::size_t BINARY_BUFFER_SIZE = 1024;

#endif
