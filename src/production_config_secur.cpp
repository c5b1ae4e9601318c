// The checksum routines are constexpr in their header; this unit pins their known values at
// compile time, so a wrong table or a wrong step never builds.
#include "production_config_secur.h"

namespace {

constexpr std::uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

static_assert(table[0] == 0x0000 && table[1] == 0x1189 && table[2] == 0x2312 &&
              table[3] == 0x329B && table[128] == 0x8408 && table[255] == 0x0F78);
static_assert(zb_crc16(digits, 0xFFFF, 9) == 0x6F91);  // CRC-16/X-25 check value 0x906E
static_assert(zb_crc16(digits, 0x1234, 0) == 0x1234);

static_assert(block_crc_table[1] == 0x04C11DB7 && block_crc_table[2] == 0x09823B6E &&
              block_crc_table[128] == 0x690CE0EE && block_crc_table[255] == 0xB1F740B4);

// The block checksum skips the first four bytes, where it is stored.
constexpr std::uint8_t abc_block[] = {0, 0, 0, 0, 'a', 'b', 'c'};
constexpr std::uint8_t digits_block[] = {9, 9, 9, 9, '1', '2', '3', '4', '5', '6', '7', '8', '9'};
constexpr std::uint8_t one_block[] = {0, 0, 0, 0, 0x01};
static_assert(zb_calculate_production_config_crc(abc_block, 7) == 0x0A2C1869);
static_assert(zb_calculate_production_config_crc(digits_block, 13) == 0x0FEBAA94);
static_assert(zb_calculate_production_config_crc(one_block, 5) == 0xFB3EE248);
static_assert(zb_calculate_production_config_crc(one_block, 4) == 0xFFFFFFFF);

// A published install code and its CRC, stored C3 B5.
constexpr std::uint8_t example_code[16] = {0x83, 0xFE, 0xD3, 0x40, 0x7A, 0x93, 0x97, 0x23,
                                           0xA5, 0xC6, 0x39, 0xB2, 0x69, 0x16, 0xD5, 0x05};
static_assert(installcode_crc(example_code) == 0xB5C3);

}  // namespace
