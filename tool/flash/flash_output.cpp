// The block as a flash file; see flash_output.h.
#include "flash_output.h"

#include <charconv>
#include <mutex>

#include "bytes.h"

namespace {

// libsrecord makes no promise about threads (it keeps program-wide state such as its default
// quit object), and batch renders files from several threads: one file at a time.
std::mutex srecord_mutex;

}  // namespace

std::optional<std::uint32_t> parse_address(std::string_view text) {
  int base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
    base = 16;
  }
  std::uint64_t value = 0;
  const char *end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, base);
  if (text.empty() || error != std::errc{} || stop != end || value >= ADDRESS_SPACE_END) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<std::uint64_t> parse_size(std::string_view text) {
  std::uint64_t unit = 1;
  if (!text.empty()) {
    const std::size_t shift = std::string_view("KMG").find(text.back());
    if (shift != std::string_view::npos) {
      unit = std::uint64_t{1} << (10 * (shift + 1));
      text.remove_suffix(1);
    }
  }
  std::uint64_t value = 0;
  const char *end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, 10);
  if (text.empty() || error != std::errc{} || stop != end || value == 0 ||
      value > ADDRESS_SPACE_END / unit) {
    return std::nullopt;
  }
  return value * unit;
}

std::optional<std::string> flash_file_text(std::span<const std::uint8_t> block,
                                           const flash_output &output, std::string_view header,
                                           std::string &error) {
  if (!output.address) {
    if (output.format == image_format::BIN && output.firmware == nullptr) {
      return std::string(block.begin(), block.end());
    }
    error = "no address for the block";
    return std::nullopt;
  }
  std::optional<flash_image> image;
  if (output.firmware != nullptr) {
    image = merge_block(*output.firmware, *output.address, block, error);
  } else if (fits(*output.address, block.size())) {
    image.emplace();
    image->place(*output.address, block);
  } else {
    error = "the block of " + std::to_string(block.size()) + " bytes at " +
            address_text(*output.address) + " does not fit below 4 GiB";
  }
  if (!image) {
    return std::nullopt;
  }
  if (const auto write = format_info(output.format).write) {
    const std::lock_guard lock(srecord_mutex);
    return write(*image, output.line_bytes, header);
  }
  const std::uint32_t base = output.firmware_raw ? 0 : image->runs().begin()->first;
  const std::uint64_t end =
      std::uint64_t{image->runs().rbegin()->first} + image->runs().rbegin()->second.size();
  if (end - base > output.max_raw_size) {
    error = "the raw file would be " + std::to_string(end - base) + " bytes, from " +
            address_text(base) + " to " + address_text(end - 1) + ", past the limit of " +
            size_text(output.max_raw_size) + " (--max-image-size raises it)";
    return std::nullopt;
  }
  const std::vector<std::uint8_t> raw = to_binary(*image, base).value();  // nothing lies below
  return std::string(raw.begin(), raw.end());
}
