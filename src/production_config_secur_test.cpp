#include "production_config_secur.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string_view>

namespace {

// The block checksum computed bit by bit, step for step, without a table.
std::uint32_t block_crc_bitwise(const std::uint8_t *block, std::uint8_t length) {
  const auto covered = static_cast<std::int8_t>(static_cast<std::uint8_t>(length - 4));
  std::uint32_t r = 0;
  for (int i = 0; i < covered; ++i) {
    std::uint32_t t = static_cast<std::uint32_t>((block[4 + i] ^ r) & 0xFF) << 24;
    for (int bit = 0; bit < 8; ++bit) {
      t = (t & 0x80000000U) != 0 ? (t << 1) ^ 0x04C11DB7U : t << 1;
    }
    r = (r >> 8) ^ t;
  }
  return r ^ 0xFFFFFFFFU;
}

// The install-code CRC computed bit by bit.
std::uint16_t crc16_bitwise(const std::uint8_t *data, std::uint16_t initial, std::uint32_t count) {
  std::uint16_t r = initial;
  for (std::uint32_t i = 0; i < count; ++i) {
    r = static_cast<std::uint16_t>(r ^ data[i]);
    for (int bit = 0; bit < 8; ++bit) {
      r = (r & 1U) != 0 ? static_cast<std::uint16_t>((r >> 1) ^ 0x8408U)
                        : static_cast<std::uint16_t>(r >> 1);
    }
  }
  return r;
}

// A block whose covered bytes are `text`, behind four bytes of `lead`.
struct test_block {
  std::array<std::uint8_t, 64> bytes{};
  std::uint8_t length = 0;
};

test_block block_of(std::string_view text, std::uint8_t lead = 0) {
  test_block block;
  block.bytes.fill(lead);
  std::copy(text.begin(), text.end(), block.bytes.begin() + 4);
  block.length = static_cast<std::uint8_t>(4 + text.size());
  return block;
}

TEST(Crc16, CheckValues) {
  const auto digits = block_of("123456789");
  EXPECT_EQ(zb_crc16(&digits.bytes[4], 0xFFFF, 9), 0x6F91);
  EXPECT_EQ(zb_crc16(&digits.bytes[4], 0xFFFF, 9) ^ 0xFFFF, 0x906E);  // CRC-16/X-25
  EXPECT_EQ(zb_crc16(digits.bytes.data(), 0xABCD, 0), 0xABCD);
  EXPECT_EQ(zb_crc16(nullptr, 0x0000, 0), 0x0000);
}

TEST(InstallcodeCrc, IsCrc16X25OfTheSixteenBytes) {
  // A published install code; its CRC is stored C3 B5.
  const std::array<std::uint8_t, 16> code = {0x83, 0xFE, 0xD3, 0x40, 0x7A, 0x93, 0x97, 0x23,
                                             0xA5, 0xC6, 0x39, 0xB2, 0x69, 0x16, 0xD5, 0x05};
  EXPECT_EQ(installcode_crc(code.data()), 0xB5C3);
  std::mt19937 random(7);
  std::array<std::uint8_t, 16> data{};
  for (int round = 0; round < 100; ++round) {
    for (auto &b : data) {
      b = static_cast<std::uint8_t>(random());
    }
    ASSERT_EQ(installcode_crc(data.data()), crc16_bitwise(data.data(), 0xFFFF, 16) ^ 0xFFFF);
  }
}

TEST(Crc16, TableFormMatchesBitwise) {
  std::mt19937 random(12345);
  std::array<std::uint8_t, 64> data{};
  for (int round = 0; round < 200; ++round) {
    for (auto &b : data) {
      b = static_cast<std::uint8_t>(random());
    }
    const auto initial = static_cast<std::uint16_t>(random());
    const auto count = static_cast<std::uint32_t>(random() % (data.size() + 1));
    ASSERT_EQ(zb_crc16(data.data(), initial, count), crc16_bitwise(data.data(), initial, count));
  }
}

TEST(BlockCrc, CheckValues) {
  struct check {
    std::string_view covered;
    std::uint32_t expected;
  };
  const std::array<check, 4> checks = {{
      {"abc", 0x0A2C1869},
      {"123456789", 0x0FEBAA94},
      {"\x01", 0xFB3EE248},
      {std::string_view("\0\0\0\0\0\0\0\0\0\0", 10), 0xFFFFFFFF},
  }};
  for (const check &c : checks) {
    const auto block = block_of(c.covered);
    EXPECT_EQ(zb_calculate_production_config_crc(block.bytes.data(), block.length), c.expected)
        << c.covered;
  }
}

TEST(BlockCrc, LengthsThatCoverNothingReadNothing) {
  // A null block: any read would crash.
  for (const int length : {0, 1, 2, 3, 4, 132, 133, 200, 255}) {
    EXPECT_EQ(zb_calculate_production_config_crc(nullptr, static_cast<std::uint8_t>(length)),
              0xFFFFFFFFU)
        << "length " << length;
  }
}

TEST(BlockCrc, LongestCoveredLengthReadsExactlyThatMany) {
  // 131 covers bytes 4..130; a byte past that must not count.
  std::array<std::uint8_t, 140> block{};
  block[130] = 0x5A;
  const std::uint32_t with = zb_calculate_production_config_crc(block.data(), 131);
  EXPECT_NE(with, 0xFFFFFFFFU);
  block[131] = 0x77;
  EXPECT_EQ(zb_calculate_production_config_crc(block.data(), 131), with);
  EXPECT_EQ(with, block_crc_bitwise(block.data(), 131));
}

TEST(BlockCrc, FirstFourBytesNeverMatter) {
  const auto zeros = block_of("production", 0x00);
  const auto ones = block_of("production", 0xFF);
  EXPECT_EQ(zb_calculate_production_config_crc(zeros.bytes.data(), zeros.length),
            zb_calculate_production_config_crc(ones.bytes.data(), ones.length));
}

TEST(BlockCrc, EveryCoveredByteMatters) {
  std::array<std::uint8_t, 94> block{};
  const std::uint32_t base = zb_calculate_production_config_crc(block.data(), 94);
  for (std::size_t i = 4; i < block.size(); ++i) {
    block[i] ^= 0x01;
    EXPECT_NE(zb_calculate_production_config_crc(block.data(), 94), base) << "byte " << i;
    block[i] ^= 0x01;
  }
}

TEST(BlockCrc, TableFormMatchesBitwise) {
  std::mt19937 random(54321);
  std::array<std::uint8_t, 256> block{};
  for (int round = 0; round < 300; ++round) {
    for (auto &b : block) {
      b = static_cast<std::uint8_t>(random());
    }
    const auto length = static_cast<std::uint8_t>(random());
    ASSERT_EQ(zb_calculate_production_config_crc(block.data(), length),
              block_crc_bitwise(block.data(), length))
        << "length " << int{length};
  }
}

}  // namespace
