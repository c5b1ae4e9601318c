// The checks of a decoded block, in the order they are made; the first that fails is the verdict.
#ifndef TOOL_CHECKS_H
#define TOOL_CHECKS_H

#include <array>
#include <string_view>
#include <vector>

#include "decode.h"

// The names of the checks, stable for scripts.
inline constexpr std::array<std::string_view, 10> DECODE_CHECK_NAMES = {
    "magic",              // the file begins with E7 37 DD F6
    "len",                // len is the block length of a device type
    "file_size",          // the file holds the magic and len bytes, nothing more
    "version",            // version is 1
    "block_checksum",     // crc is the block checksum over bytes 4..len-1
    "installcode_crc",    // CRC-16/X-25 of the install code, or no install code at all
    "mac_tx_power",       // 16 equal entries within -37..37
    "lead_word",          // a section with a lead word: 0 with an all-zero section, or 2
    "manufacturer_name",  // text fields: a text a value line can carry
    "model_id",
};

// The checks that apply to the block's device type, made on what decode_block read.
std::vector<decode_check> check_block(const decoded_block &d);

// How long a text field's text is: the bytes before its first NUL.
std::size_t text_length(std::span<const std::uint8_t> field);

#endif
