// A device's commissioning identity: what its manifest row, its registry export, `issue`'s
// output and its label all carry, with one table of the columns they write and read back.
#ifndef TOOL_DEVICE_IDENTITY_H
#define TOOL_DEVICE_IDENTITY_H

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "result.h"

struct device_identity {
  std::string extended_address;           // 16 hexadecimal digits, most significant first
  std::string installcode_and_crc;        // 36 hexadecimal digits as stored: the CRC low byte first
  std::string block_checksum;             // 8 hexadecimal digits, the checksum as a 32-bit number
  std::string label;                      // the QR code's text: Z:<EUI64>$I:<install code and CRC>
  std::string link_key;                   // 32 hexadecimal digits; empty for a code that has none
  std::vector<std::string> extra_values;  // the devices table's x_ columns, in their order

  bool operator==(const device_identity &) const = default;
};

// "Z:00124B00ABCDEF01$I:<36 hex digits>": what the device's label encodes.
std::string label_string(std::string_view extended_address, std::string_view code_and_crc);

// The identity of a device from its address, install code with CRC and checksum as text: the
// label and the link key derived from them.
device_identity make_identity(std::string extended_address, std::string installcode_and_crc,
                              std::string block_checksum);

// The identity a block (without the magic) holds.
device_identity identity_of_block(std::span<const std::uint8_t> block);
// Only what the block stores: its address, install code with CRC and checksum; the label and the
// link key (an AES hash) are left empty, for a caller that compares the stored fields alone.
device_identity stored_identity_of_block(std::span<const std::uint8_t> block);

// One column of an identity, in the order every output gives them.
struct identity_column {
  std::string_view name;
  std::string device_identity::*field;  // its text as written
  // Reads the column's text into `device`, whose earlier columns are read already; the error
  // says why the text is refused. A column may check itself against the earlier ones.
  result<> (*read)(std::string_view text, device_identity &device);
  bool optional;  // a manifest may lack it: link_key, derived from the install code
};

enum class identity_field : std::size_t {
  EXTENDED_ADDRESS,
  INSTALLCODE_AND_CRC,
  BLOCK_CHECKSUM,
  LABEL,
  LINK_KEY,
  COUNT
};

extern const std::array<identity_column, static_cast<std::size_t>(identity_field::COUNT)>
    IDENTITY_COLUMNS;

const identity_column &identity_column_of(identity_field field);

// Adds the identity's columns (not the extra values) to a JSON object as strings, in order,
// all but `left_out` (identity_field::COUNT: none).
void add_identity_json(nlohmann::ordered_json &object, const device_identity &device,
                       identity_field left_out = identity_field::COUNT);

#endif
