// Fuzz target: arbitrary bytes as the generator's input file, built from memory with the
// program-wide state at its start values. Whatever the input, a block that was built must be
// whole and self-consistent, and nothing outside the buffers may be touched (AddressSanitizer).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "production_config.h"
#include "production_config_secur.h"

namespace {

// The block size each device type row must give.
constexpr std::array<std::int32_t, APPLICATION_COUNT> expected_len = {54, 86, 94};

void check(bool holds) {
  if (!holds) {
    __builtin_trap();
  }
}

bool all_zero(const std::uint8_t *p, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (p[i] != 0) {
      return false;
    }
  }
  return true;
}

void check_block(int row) {
  const std::uint8_t *block = g_binary_buffer.data();
  check(row >= 0 && row < static_cast<int>(APPLICATION_COUNT));
  const std::int32_t len = expected_len[static_cast<std::size_t>(row)];
  check(g_config_len == len);
  check(load_le16(&block[OFFSET_LEN]) == len);
  check(load_le16(&block[OFFSET_VERSION]) == PRODUCTION_CONFIG_VERSION);
  check(load_le32(&block[OFFSET_CRC]) ==
        zb_calculate_production_config_crc(block, static_cast<std::uint8_t>(len)));

  // The install-code CRC belongs to the install code, or both were never set.
  const std::uint8_t *code = &block[OFFSET_INSTALLCODE];
  const std::uint16_t stored_crc = load_le16(&block[OFFSET_INSTALLCODE_CRC]);
  const auto crc = static_cast<std::uint16_t>(zb_crc16(code, 0xFFFF, INSTALLCODE_SIZE) ^ 0xFFFFU);
  check(stored_crc == crc || (stored_crc == 0 && all_zero(code, INSTALLCODE_SIZE)));

  // All 16 power entries hold one value within the clamp range.
  const auto power = static_cast<std::int8_t>(block[OFFSET_MAC_TX_POWER]);
  check(power >= MAC_TX_POWER_MIN && power <= MAC_TX_POWER_MAX);
  for (std::size_t i = 1; i < MAC_TX_POWER_ENTRIES; ++i) {
    check(block[OFFSET_MAC_TX_POWER + i] == block[OFFSET_MAC_TX_POWER]);
  }

  // The lead word of a smart plug section is 0 or 2.
  if (row == 2) {
    const std::uint16_t lead = load_le16(&block[OFFSET_APPLICATION_SECTION + SMART_PLUG_LEAD_WORD]);
    check(lead == 0 || lead == SMART_PLUG_LEAD_WORD_VALUE);
  }

  // Nothing was written behind the block, inside the buffer.
  check(all_zero(&block[len], g_binary_buffer.size() - static_cast<std::size_t>(len)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static FILE *const sink = std::fopen("/dev/null", "w");
  if (sink == nullptr) {
    std::abort();
  }
  production_config_reset();
  g_message_stream = sink;
  verbose_flag = 1;  // the verbose messages print values, so they are part of what runs

  // A copy of exactly `size` bytes, so that a read past the input's end is caught.
  std::vector<char> bytes(data, data + size);
  static char empty[1];
  FILE *input = fmemopen(size != 0 ? bytes.data() : empty, size, "r");
  if (input == nullptr) {
    std::abort();
  }
  const int row = build_block(input);
  std::fclose(input);
  if (row >= 0) {
    check_block(row);
  } else {
    check(g_config_len == 0);  // no block was set up
  }
  return 0;
}
