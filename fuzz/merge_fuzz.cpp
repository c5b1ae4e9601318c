// Fuzz target: a firmware file (raw, Intel HEX or S-records) into which generate --merge puts a
// block. The input's first four bytes are the address (little-endian), the fifth picks the
// output format and line size, the rest is the firmware file.
//
// When the firmware reads:
// - the merge is refused exactly when the block does not fit below 4 GiB or the firmware holds
//   a byte other than 0xFF where it goes, and the refusal says why;
// - otherwise the output, read back as a file, holds the block at its address and every byte of
//   the firmware elsewhere, and nothing else.
// A raw output is only made for firmware that spans at most MAX_RAW_SPAN bytes: the tool writes
// the whole span, gaps as 0xFF.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "block_build.h"
#include "flash_formats.h"
#include "flash_image.h"
#include "flash_output.h"

namespace {

constexpr std::size_t MAX_RAW_SPAN = std::size_t{1} << 20;

[[noreturn]] void fail(const char *rule) {
  std::fprintf(stderr, "merge_fuzz: %s\n", rule);
  __builtin_trap();
}

void check(bool holds, const char *rule) {
  if (!holds) {
    fail(rule);
  }
}

const std::vector<std::uint8_t> &block_file() {
  static const std::vector<std::uint8_t> file =
      build_block_from_text("smart_plug\nmodel_id = M\n").file;
  return file;
}

std::uint64_t span_of(const flash_image &image) {
  const auto &last = *image.runs().rbegin();
  return std::uint64_t{last.first} + last.second.size() - image.runs().begin()->first;
}

void check_merge(std::uint32_t address, std::uint8_t choice,
                 std::span<const std::uint8_t> firmware_file) {
  flash_image firmware;
  const result<image_format> firmware_format = read_image(firmware_file, "firmware", firmware);
  if (!firmware_format) {
    check(!firmware_format.failure().message.empty(),
          "a firmware that does not read, without a message");
    return;
  }
  const std::vector<std::uint8_t> &block = block_file();
  const bool fits_there = fits(address, block.size());
  const bool clash = fits_there && first_programmed(firmware, address, block.size()).has_value();

  const image_format formats[] = {image_format::IHEX, image_format::SREC, image_format::BIN};
  flash_output output{.format = formats[choice % 3],
                      .address = address,
                      .firmware = &firmware,
                      .firmware_raw = *firmware_format == image_format::BIN,
                      .line_bytes = (choice & 4) != 0 ? LONG_LINE : SHORT_LINE};
  // Where a raw output starts: at 0 for a raw firmware, else at the merged image's lowest address.
  std::uint64_t low = address;
  std::uint64_t high = std::uint64_t{address} + block.size();
  if (!firmware.empty()) {
    low = std::min<std::uint64_t>(low, firmware.runs().begin()->first);
    high = std::max(high, firmware.runs().begin()->first + span_of(firmware));
  }
  if (output.firmware_raw) {
    low = 0;
  }
  if (output.format == image_format::BIN && high - low > MAX_RAW_SPAN) {
    output.format = image_format::IHEX;
  }
  const result<std::string> text = flash_file_text(block, output, "merge_fuzz");
  check(text.ok() == (fits_there && !clash), "the merge is refused or taken wrongly");
  if (!text) {
    check(!text.failure().message.empty(), "a refused merge without a message");
    return;
  }

  flash_image merged;
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t *>(text->data()),
                                            text->size());
  if (output.format == image_format::BIN) {
    merged.place(low, bytes);
  } else {
    const result<image_format> merged_format = read_image(bytes, "merged", merged);
    check(merged_format.ok(), "the output does not read");
    check(*merged_format == output.format, "the output is in another format");
  }
  for (std::size_t i = 0; i < block.size(); ++i) {
    check(merged.at(static_cast<std::uint32_t>(address + i)) == block[i],
          "the output lacks the block");
  }
  for (const auto &[start, run] : firmware.runs()) {
    for (std::size_t i = 0; i < run.size(); ++i) {
      const auto at = static_cast<std::uint32_t>(start + i);
      if (at < address || at >= address + block.size()) {
        check(merged.at(at) == run[i], "the output lost a byte of the firmware");
      }
    }
  }
  if (output.format != image_format::BIN) {
    std::size_t held = 0;
    for (const auto &[start, run] : merged.runs()) {
      held += run.size();
    }
    std::size_t expected = block.size();
    for (const auto &[start, run] : firmware.runs()) {
      for (std::size_t i = 0; i < run.size(); ++i) {
        const auto at = static_cast<std::uint32_t>(start + i);
        expected += at < address || at >= address + block.size() ? 1 : 0;
      }
    }
    check(held == expected, "the output holds bytes of neither the firmware nor the block");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 5) {
    return 0;
  }
  const std::uint32_t address = data[0] | (std::uint32_t{data[1]} << 8) |
                                (std::uint32_t{data[2]} << 16) | (std::uint32_t{data[3]} << 24);
  try {
    check_merge(address, data[4], std::span(data + 5, size - 5));
  } catch (const std::exception &error) {
    std::fprintf(stderr, "merge_fuzz: exception: %s\n", error.what());
    __builtin_trap();
  }
  return 0;
}
