// The two checksums of a production configuration block: the 32-bit block checksum and the
// CRC-16 update that gives the install code its CRC-16/X-25.
#ifndef PRODUCTION_CONFIG_SECUR_H
#define PRODUCTION_CONFIG_SECUR_H

#include <array>
#include <cstdint>

// One byte through the reflected CRC-16 of polynomial 0x1021 (0x8408 reversed), bit by bit.
constexpr std::uint16_t crc16_table_entry(std::uint8_t index) {
  std::uint16_t value = index;
  for (int bit = 0; bit < 8; ++bit) {
    value = (value & 1U) != 0 ? static_cast<std::uint16_t>((value >> 1) ^ 0x8408U)
                              : static_cast<std::uint16_t>(value >> 1);
  }
  return value;
}

// One byte through the most-significant-bit-first CRC-32 of polynomial 0x04C11DB7, bit by bit.
constexpr std::uint32_t crc32_msb_entry(std::uint8_t index) {
  std::uint32_t value = static_cast<std::uint32_t>(index) << 24;
  for (int bit = 0; bit < 8; ++bit) {
    value = (value & 0x80000000U) != 0 ? (value << 1) ^ 0x04C11DB7U : value << 1;
  }
  return value;
}

template <typename T, T (*Entry)(std::uint8_t)>
constexpr std::array<T, 256> make_table() {
  std::array<T, 256> t{};
  for (int i = 0; i < 256; ++i) {
    t[static_cast<std::size_t>(i)] = Entry(static_cast<std::uint8_t>(i));
  }
  return t;
}

// Lookup table of the install-code CRC.
inline constexpr std::array<std::uint16_t, 256> table =
    make_table<std::uint16_t, crc16_table_entry>();

// Lookup table of the block checksum's inner step.
inline constexpr std::array<std::uint32_t, 256> block_crc_table =
    make_table<std::uint32_t, crc32_msb_entry>();

// CRC-16 register update over `count` bytes, starting from `initial`; no final XOR.
constexpr std::uint16_t zb_crc16(const std::uint8_t *data, std::uint16_t initial,
                                 std::uint32_t count) {
  std::uint16_t r = initial;
  for (std::uint32_t i = 0; i < count; ++i) {
    r = static_cast<std::uint16_t>((r >> 8) ^ table[(r ^ data[i]) & 0xFFU]);
  }
  return r;
}

// CRC-16/X-25 of a 16-byte install code: the register update above from 0xFFFF, then the final
// XOR with 0xFFFF. Stored in the block low byte first, behind the code.
constexpr std::uint16_t installcode_crc(const std::uint8_t *code) {
  return static_cast<std::uint16_t>(zb_crc16(code, 0xFFFF, 16) ^ 0xFFFFU);
}

// Block checksum over block[4] .. block[length - 1]. Lengths whose length - 4, taken as a signed
// byte, is not positive (0..4 and 132..255) read nothing and give 0xFFFFFFFF.
constexpr std::uint32_t zb_calculate_production_config_crc(const std::uint8_t *block,
                                                           std::uint8_t length) {
  const auto covered = static_cast<std::int8_t>(static_cast<std::uint8_t>(length - 4));
  std::uint32_t r = 0;
  for (int i = 0; i < covered; ++i) {
    r = (r >> 8) ^ block_crc_table[(block[4 + i] ^ r) & 0xFFU];
  }
  return r ^ 0xFFFFFFFFU;
}

#endif
