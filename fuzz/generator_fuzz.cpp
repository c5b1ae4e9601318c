// Fuzz target: arbitrary bytes as the generator's input file, built through the generator's door.
// Whatever the input, a block that was built must be whole and self-consistent, and nothing
// outside the buffers may be touched (AddressSanitizer).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include <algorithm>

#include "block_build.h"
#include "fuzz_lines.h"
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

// `file` is what the generator builds for the device type `row`: the magic and the block.
void check_block(int row, const std::vector<std::uint8_t> &file) {
  check(row >= 0 && row < static_cast<int>(APPLICATION_COUNT));
  const std::int32_t len = expected_len[static_cast<std::size_t>(row)];
  check(file.size() == production_config_header.size() + static_cast<std::size_t>(len));
  check(std::equal(production_config_header.begin(), production_config_header.end(), file.begin()));
  const std::uint8_t *block = file.data() + production_config_header.size();
  check(load_le16(&block[OFFSET_LEN]) == len);
  check(load_le16(&block[OFFSET_VERSION]) == PRODUCTION_CONFIG_VERSION);
  check(load_le32(&block[OFFSET_CRC]) ==
        zb_calculate_production_config_crc(block, static_cast<std::uint8_t>(len)));

  // The install-code CRC belongs to the install code, or both were never set.
  const std::uint8_t *code = &block[OFFSET_INSTALLCODE];
  const std::uint16_t stored_crc = load_le16(&block[OFFSET_INSTALLCODE_CRC]);
  check(stored_crc == installcode_crc(code) ||
        (stored_crc == 0 && all_zero(code, INSTALLCODE_SIZE)));

  // All 16 power entries hold one value within the clamp range.
  const auto power = static_cast<std::int8_t>(block[OFFSET_MAC_TX_POWER]);
  check(power >= MAC_TX_POWER_MIN && power <= MAC_TX_POWER_MAX);
  for (std::size_t i = 1; i < MAC_TX_POWER_ENTRIES; ++i) {
    check(block[OFFSET_MAC_TX_POWER + i] == block[OFFSET_MAC_TX_POWER]);
  }

  // The lead word of a section that has one is 0 or 2.
  for (const field_description &f : application_fields[static_cast<std::size_t>(row)]) {
    if (f.kind == field_kind::LEAD_WORD) {
      const std::uint16_t lead = load_le16(&block[f.offset]);
      check(lead == 0 || lead == SMART_PLUG_LEAD_WORD_VALUE);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  // The verbose messages print values, so they are part of what runs. libFuzzer hands over
  // exactly `size` bytes, so a read past the input's end is caught.
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  // What the messages showed; one reference in the handler, so that its std::function holds it
  // without an allocation.
  struct seen {
    std::size_t lines = 0;
    std::size_t last_line = 0;
    bool problem = false;
  } seen{.lines = line_count(text)};
  const block_build built =
      build_block_handing_messages(text, {}, true, [&seen](const build_message_view &message) {
        // Each message belongs to a line of the input, in input order.
        check(message.line >= seen.last_line && message.line <= seen.lines);
        seen.last_line = message.line;
        seen.problem = seen.problem || message.problem;
      });
  check(built.messages.empty());
  check(built.refused == seen.problem);  // a refusal always says why
  if (built.type_row >= 0) {
    check_block(built.type_row, built.file);
  } else {
    check(built.file.empty() && built.refused);  // no block was set up
  }
  return 0;
}
