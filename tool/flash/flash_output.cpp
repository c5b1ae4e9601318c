// The block as a flash file; see flash_output.h.
#include "flash_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <mutex>

#include "bytes.h"
#include "digest.h"
#include "status.h"

namespace {

// libsrecord makes no promise about threads (it keeps program-wide state such as its default
// quit object), and batch renders files from several threads: one file at a time.
std::mutex srecord_mutex;

// Whether `path` names the file open as `fd` (standard input read as the firmware, say): the
// same device and inode, whatever links or names lead there.
bool same_file(int fd, const std::string &path) {
  struct stat open_file {};
  struct stat named {};
  return fstat(fd, &open_file) == 0 && stat(path.c_str(), &named) == 0 &&
         open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

// The address read from its text (none when not given), once the options' combination is
// checked; the error says what is wrong with it.
result<std::optional<std::uint32_t>> check_combination(const flash_file_options &options) {
  std::optional<std::uint32_t> address;
  if (options.address) {
    address = parse_address(*options.address);
    if (!address) {
      return error_of(
          "--address " + escape_bytes(*options.address) +
          ": expected 0x and hex digits or decimal digits, below 4 GiB (0xFFFFFFFF at most)");
    }
  }
  const bool text_format = options.format && *options.format != image_format::BIN;
  if (text_format && !address) {
    return error_of("--format " + std::string(format_name(*options.format)) +
                    " needs --address ADDR, the flash address of the block's magic");
  }
  if (options.merge && !address) {
    return error_of("--merge needs --address ADDR, where the block goes in the firmware");
  }
  if (address && !text_format && !options.merge) {
    return error_of(
        "--address places the block in a HEX or S-record file (--format ihex or srec) or "
        "in a firmware image (--merge); a bin file holds the block alone");
  }
  if (options.merge == "-" && options.input == "-") {
    return error_of("standard input can be INPUT or the firmware (--merge -), not both");
  }
  std::error_code error;
  if (options.merge && options.output != "-" &&
      (*options.merge == options.output ||
       (*options.merge == "-"
            ? same_file(STDIN_FILENO, options.output)
            : std::filesystem::equivalent(*options.merge, options.output, error)))) {
    return error_of(options.output_option +
                    " names the firmware file; the firmware is never written, give another name");
  }
  return address;
}

}  // namespace

std::string shown_name(const std::string &path) {
  return path == "-" ? "standard input" : escape_bytes(path);
}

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

namespace {

// A refusal with its status, the message for the caller to print.
error refused(int status, std::string message) {
  return {.message = std::move(message), .code = 0, .status = status, .detail = {}};
}

}  // namespace

result<std::string> flash_file_text(std::span<const std::uint8_t> block, const flash_output &output,
                                    std::string_view header) {
  if (!output.address) {
    if (output.format == image_format::BIN && output.firmware == nullptr) {
      return std::string(block.begin(), block.end());
    }
    return refused(TOOL_INVALID, "no address for the block");
  }
  // Without firmware the image holds the block alone.
  const flash_image no_firmware;
  const flash_image &firmware = output.firmware != nullptr ? *output.firmware : no_firmware;
  const std::uint32_t address = *output.address;
  if (const auto write = format_info(output.format).write) {
    const result<flash_image> image = merge_block(firmware, address, block);
    if (!image) {
      return refused(TOOL_INVALID, image.failure().message);
    }
    const std::lock_guard lock(srecord_mutex);
    return write(*image, output.line_bytes, header);
  }
  // A raw file is made from the firmware's runs and the block straight into its bytes, without a
  // merged copy of the firmware or a second one of the file: a large firmware is held twice,
  // not four times.
  if (const result<> placed = check_block_place(firmware, address, block); !placed) {
    return refused(TOOL_INVALID, placed.failure().message);
  }
  std::uint64_t first = address;
  std::uint64_t end = std::uint64_t{address} + block.size();
  if (!firmware.empty()) {
    const auto &last = *firmware.runs().rbegin();
    first = std::min<std::uint64_t>(first, firmware.runs().begin()->first);
    end = std::max<std::uint64_t>(end, std::uint64_t{last.first} + last.second.size());
  }
  const std::uint64_t base = output.firmware_raw ? 0 : first;
  if (end - base > output.max_raw_size) {
    return refused(TOOL_INVALID, "the raw file would be " + std::to_string(end - base) +
                                     " bytes, from " + address_text(base) + " to " +
                                     address_text(end - 1) + ", past the limit of " +
                                     size_text(output.max_raw_size) +
                                     " (--max-image-size raises it)");
  }
  std::string raw(end - base, static_cast<char>(ERASED_BYTE));
  copy_runs(firmware, base, raw.begin());
  // Over erased or missing bytes only (checked above), as merge_block places it.
  std::copy(block.begin(), block.end(), raw.begin() + static_cast<std::ptrdiff_t>(address - base));
  return raw;
}

result<> prepare_flash_output(const flash_file_options &options, flash_image &firmware,
                              flash_output &output) {
  const result<std::optional<std::uint32_t>> address = check_combination(options);
  if (!address) {
    return refused(TOOL_USAGE_ERROR, address.failure().message);
  }
  image_format firmware_format = image_format::BIN;
  std::string firmware_sha256;
  std::uint64_t firmware_size = 0;
  if (options.merge) {
    const std::uint64_t limit = options.max_image_size;
    const auto cap = static_cast<std::size_t>(TEXT_SIZE_PER_IMAGE_BYTE * limit);
    const result<file_bytes> content = read_file(*options.merge, cap);
    std::string problem = content ? "" : content.failure().message;
    if (content && detect_format(content->bytes) == image_format::BIN &&
        (content->more || content->bytes.size() > limit)) {
      problem = "a raw firmware longer than the limit of " + size_text(limit) +
                " (--max-image-size raises it)";
    } else if (content && content->more) {
      problem = longer_than_cap(cap, "a firmware file (4 times --max-image-size)").message;
    }
    if (!problem.empty()) {
      return refused(TOOL_USAGE_ERROR,
                     "cannot read " + shown_name(*options.merge) + ": " + problem);
    }
    const result<image_format> read =
        read_image(content->bytes, shown_name(*options.merge), firmware);
    if (!read) {
      return refused(TOOL_INVALID, read.failure().message + "; nothing written");
    }
    firmware_format = *read;
    firmware_sha256 = sha256_hex(as_text(content->bytes));
    firmware_size = content->bytes.size();
  }
  output = {.format = options.format.value_or(firmware_format),
            .address = *address,
            .firmware = options.merge ? &firmware : nullptr,
            .firmware_raw = firmware_format == image_format::BIN,
            .line_bytes = options.line_bytes.value_or(SHORT_LINE),
            .max_raw_size = options.max_image_size,
            .firmware_sha256 = std::move(firmware_sha256),
            .firmware_size = firmware_size};
  if (output.format == image_format::BIN && options.line_bytes) {
    return refused(TOOL_USAGE_ERROR,
                   "--line-bytes sets the lines of a HEX or S-record file; this output is a bin "
                   "file");
  }
  return done();
}

result<std::string> flash_file_for(std::span<const std::uint8_t> block, const flash_output &output,
                                   std::string_view merge_name) {
  if (output.address && !fits(*output.address, block.size())) {
    return refused(TOOL_USAGE_ERROR, "--address " + address_text(*output.address) +
                                         ": the block of " + std::to_string(block.size()) +
                                         " bytes would end past 4 GiB; it can begin at " +
                                         address_text(ADDRESS_SPACE_END - block.size()) +
                                         " at most");
  }
  result<std::string> content = flash_file_text(block, output, "production_config");
  if (!content) {
    return refused(TOOL_INVALID, "cannot place the block in " +
                                     (output.firmware != nullptr ? std::string(merge_name)
                                                                 : std::string("the output")) +
                                     ": " + content.failure().message + "; nothing written");
  }
  return content;
}
