// Reading a production configuration file back: the fields of its block, the checks that tell a
// block the generator can write from any other bytes, the block as generator input text, and the
// block as a JSON object. Every function here takes any bytes: short, long or odd files are
// decoded as far as they go and never read past the given span.
#ifndef PRODUCTION_CONFIG_DECODE_H
#define PRODUCTION_CONFIG_DECODE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "production_config.h"

// One check of a file. `name` is one of the names below, stable for scripts; `message` says
// what was found, in words meant for people.
struct decode_check {
  std::string name;
  bool ok = false;
  std::string message;
};

// The checks, in the order they are made; the first that fails is the verdict.
inline constexpr std::array<std::string_view, 10> decode_check_names = {
    "magic",              // the file begins with E7 37 DD F6
    "len",                // len is 54, 86 or 94
    "file_size",          // the file holds the magic and len bytes, nothing more
    "version",            // version is 1
    "block_checksum",     // crc is the block checksum over bytes 4..len-1
    "installcode_crc",    // CRC-16/X-25 of the install code, or no install code at all
    "mac_tx_power",       // 16 equal entries within -37..37
    "lead_word",          // smart_plug only: 0 with an all-zero section, or 2
    "manufacturer_name",  // ias_zone_sensor and smart_plug: a text a value line can carry
    "model_id",
};

// What a file holds. Fields are read from the bytes that are there: the common fields when the
// block has its 54 bytes, the section when it has the whole length of its device type.
struct decoded_block {
  std::size_t file_size = 0;
  bool has_magic = false;  // the first 4 bytes are the magic

  // The device type: from len when len is 54, 86 or 94, else from the file size when that fits
  // one, else none (-1). An index into application_list.
  int type_row = -1;

  std::optional<std::uint32_t> crc;           // stored block checksum
  std::optional<std::uint32_t> computed_crc;  // over the bytes len names, when they are there
  std::optional<std::uint16_t> len;
  std::optional<std::uint16_t> version;

  bool has_common = false;  // the fields below up to installcode_crc
  std::uint32_t aps_channel_mask = 0;
  std::array<std::uint8_t, EXTENDED_ADDRESS_SIZE> extended_address{};  // most significant first
  std::array<std::int8_t, MAC_TX_POWER_ENTRIES> mac_tx_power{};
  std::array<std::uint8_t, INSTALLCODE_SIZE> installcode{};
  std::uint16_t installcode_crc = 0;
  std::uint16_t computed_installcode_crc = 0;
  bool has_installcode = false;  // any of the 18 install-code bytes is not zero

  bool has_section = false;     // the fields below, for ias_zone_sensor and smart_plug
  std::uint16_t lead_word = 0;  // smart_plug only
  std::array<std::uint8_t, TEXT_FIELD_SIZE> manufacturer_name{};
  std::array<std::uint8_t, TEXT_FIELD_SIZE> model_id{};
  std::uint16_t manufacturer_code = 0;  // smart_plug only, as are the two below
  std::uint16_t overcurrent_ma = 0;
  std::uint16_t overvoltage_dv = 0;

  std::vector<decode_check> checks;  // those of decode_check_names that apply, in that order
  bool valid = false;                // every check ok

  // The first failed check, or null when the block is valid.
  const decode_check *first_failure() const;
};

// Decodes and checks the whole content of a file: magic and block.
decoded_block decode_block(std::span<const std::uint8_t> file);

// The block as generator input text: the type word, comment lines with the checks, then one
// key = value line per field. For a valid block, feeding the text to the generator gives the
// same file byte for byte. `label` (a file name, may be empty) appears in the first comment.
std::string render_input_text(const decoded_block &d, std::string_view label);

// The block as a JSON object: file, size, device type, valid, the fields and the checks. Text
// fields give their bytes as hex beside the text, so that no byte is lost.
nlohmann::ordered_json render_json(const decoded_block &d, std::string_view label);

// The first field in which a file differs from the file the generator builds from an input.
struct field_difference {
  std::string field;     // "magic", a field name of the block, or "file_size"
  std::string actual;    // the file's bytes as hex, "missing" when the file ends before them
  std::string expected;  // the built file's bytes as hex, "missing" likewise
};

// Compares field by field in block order, the checksum last and the file size after it.
// Returns null when the two files are equal.
std::optional<field_difference> first_difference(std::span<const std::uint8_t> file,
                                                 std::span<const std::uint8_t> expected);

// Builds the file the generator would write from the input text `input` (the magic and the
// block), in this process. Generator messages go to `messages`. Returns null when the input
// names no device type. Resets the program-wide state of the library before and after.
std::optional<std::vector<std::uint8_t>> build_from_input(FILE *input, FILE *messages);

#endif
