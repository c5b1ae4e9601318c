// manifest.csv: one row per block a batch wrote, the record that commissioning works from.
#ifndef TOOL_MANIFEST_H
#define TOOL_MANIFEST_H

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

constexpr std::string_view MANIFEST_NAME = "manifest.csv";
constexpr std::string_view MANIFEST_HEADER =
    "file_name,extended_address,installcode_and_crc,block_checksum,label\r\n";

// "Z:00124B00ABCDEF01$I:<36 hex digits>": what the device's label encodes.
std::string label_string(std::string_view extended_address, std::string_view code_and_crc);

// The row of one block (without the magic): its file name, extended address, install code and
// CRC as stored (the CRC low byte first), block checksum, label string.
std::string manifest_row(std::span<const std::uint8_t> block, std::string_view file_name);

#endif
