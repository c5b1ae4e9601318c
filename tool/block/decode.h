// Reading a production configuration file back: the block behind the magic, its device type and
// its fields, and the checks that tell a block the generator can write from any other bytes. It
// takes any bytes: short, long or odd files are decoded as far as they go, never past their span.
#ifndef TOOL_DECODE_H
#define TOOL_DECODE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "production_config.h"

constexpr std::size_t MAGIC_SIZE = production_config_header.size();

// One check of a file. `name` is stable for scripts; `message` says what was found, for people.
struct decode_check {
  std::string name;
  bool ok = false;
  std::string message;
};

// What the file_size check lets follow the block.
enum class trailing_rule {
  NONE,    // nothing: a file of the magic and the block alone
  ERASED,  // erased flash: the caller found every byte after the block to be 0xFF
  IMAGE,   // anything: the block was taken from inside a larger image or dump
};

struct decoded_block {
  std::uint64_t file_size = 0;
  trailing_rule trailing = trailing_rule::NONE;
  std::array<std::uint8_t, MAGIC_SIZE> magic{};  // the first 4 bytes, as far as there are any
  bool has_magic = false;                        // they are the magic

  // The device type, an index into application_list: from len when len fits a type, else from
  // the file size when that fits one, else none (-1).
  int type_row = -1;

  // The bytes behind the magic, as far as the file has them, up to the largest block.
  std::array<std::uint8_t, PRODUCTION_CONFIG_MAX_SIZE> block{};
  std::size_t block_size = 0;

  std::optional<std::uint16_t> len;
  std::optional<std::uint32_t> computed_crc;  // over the bytes len names, when they are there
  bool has_common = false;                    // the whole common part is there
  bool has_section = false;                   // the whole section of the device type is there

  std::vector<decode_check> checks;  // in the order made; the first that failed is the verdict
  bool valid = false;                // every check ok

  const decode_check *first_failure() const;
  bool check_ok(std::string_view name) const;
};

// Decodes and checks the content of a file (the magic and the block). `file_size` is the file's
// whole size when `file` holds only its first bytes; `trailing` says what may follow the block.
decoded_block decode_block(std::span<const std::uint8_t> file,
                           std::optional<std::uint64_t> file_size = std::nullopt,
                           trailing_rule trailing = trailing_rule::NONE);

// The fields of the common part and the device type's section, in block order.
std::span<const field_description> section_fields_of(int type_row);

// The block length of a device type row.
std::size_t block_length_of(int type_row);

// The row whose block has `length` bytes, or -1.
int row_for_length(std::size_t length);

// Whether the block holds the field's bytes, and the bytes themselves.
bool has_field(const decoded_block &d, const field_description &f);
std::span<const std::uint8_t> field_bytes(const decoded_block &d, const field_description &f);

// The model id the block holds, as text; none when its device type has no model_id field.
std::optional<std::string> model_id_of(const decoded_block &d);

// A field of up to 4 bytes as its little-endian number.
std::uint32_t field_number(const decoded_block &d, const field_description &f);

// The extended address, the install code, its stored and its computed CRC.
std::uint64_t extended_address_of(const decoded_block &d);
std::span<const std::uint8_t, INSTALLCODE_SIZE> installcode_of(const decoded_block &d);
std::uint16_t stored_installcode_crc(const decoded_block &d);
std::uint16_t computed_installcode_crc(const decoded_block &d);

// Any of the 18 install-code bytes is not zero.
bool has_installcode(const decoded_block &d);

// Any byte of the section other than its lead word is set.
bool section_fields_set(const decoded_block &d);

#endif
