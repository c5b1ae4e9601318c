// The Zigbee link key derived from an install code: the AES-128 Matyas-Meyer-Oseas hash of the
// install code followed by its CRC-16/X-25, low byte first, as the code is stored in the block.
#ifndef TOOL_LINK_KEY_H
#define TOOL_LINK_KEY_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

constexpr std::size_t LINK_KEY_SIZE = 16;
constexpr std::size_t INSTALLCODE_AND_CRC_SIZE = 18;

using link_key_bytes = std::array<std::uint8_t, LINK_KEY_SIZE>;

// Largest message the hash takes: its length in bits must fit the 16-bit length field.
constexpr std::size_t MMO_HASH_MAX_SIZE = 0xFFFF / 8;

// The Matyas-Meyer-Oseas hash over AES-128 of a message of at most MMO_HASH_MAX_SIZE bytes:
// the message, a 1 bit, zero bits, and its length in bits as 16 bits most significant first
// ending a 16-byte block; each block encrypted under the hash so far (zero at the start) and
// added to it by XOR. Throws std::invalid_argument for a longer message.
link_key_bytes mmo_hash(std::span<const std::uint8_t> message);

// The link key of an install code with its CRC (16 code bytes, CRC low byte first).
link_key_bytes link_key(std::span<const std::uint8_t, INSTALLCODE_AND_CRC_SIZE> code_and_crc);

// The same as 32 upper-case hexadecimal digits, first byte first.
std::string link_key_text(std::span<const std::uint8_t, INSTALLCODE_AND_CRC_SIZE> code_and_crc);
// The same from 36 hex digits of install code and CRC, as the manifest and the registry give
// them; empty for any other text.
std::string link_key_text(std::string_view code_and_crc_hex);

#endif
