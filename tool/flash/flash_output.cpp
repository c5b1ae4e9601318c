// The block as a flash file; see flash_output.h.
#include "flash_output.h"

#include <charconv>
#include <filesystem>
#include <mutex>

#include "bytes.h"
#include "status.h"

namespace {

// libsrecord makes no promise about threads (it keeps program-wide state such as its default
// quit object), and batch renders files from several threads: one file at a time.
std::mutex srecord_mutex;

std::string shown_name(const std::string &path) {
  return path == "-" ? "standard input" : escape_bytes(path);
}

// What is wrong with the options' combination, or empty; `address` read from its text.
std::string combination_problem(const flash_file_options &options,
                                std::optional<std::uint32_t> &address) {
  if (options.address) {
    address = parse_address(*options.address);
    if (!address) {
      return "--address " + escape_bytes(*options.address) +
             ": expected 0x and hex digits or decimal digits, below 4 GiB (0xFFFFFFFF at most)";
    }
  }
  const bool text_format = options.format && *options.format != image_format::BIN;
  if (text_format && !address) {
    return "--format " + std::string(format_name(*options.format)) +
           " needs --address ADDR, the flash address of the block's magic";
  }
  if (options.merge && !address) {
    return "--merge needs --address ADDR, where the block goes in the firmware";
  }
  if (address && !text_format && !options.merge) {
    return "--address places the block in a HEX or S-record file (--format ihex or srec) or "
           "in a firmware image (--merge); a bin file holds the block alone";
  }
  if (options.merge == "-" && options.input == "-") {
    return "standard input can be INPUT or the firmware (--merge -), not both";
  }
  std::error_code error;
  if (options.merge && options.output != "-" &&
      (*options.merge == options.output ||
       std::filesystem::equivalent(*options.merge, options.output, error))) {
    return options.output_option +
           " names the firmware file; the firmware is never written, give another name";
  }
  return "";
}

}  // namespace

std::string_view file_suffix(image_format format) {
  switch (format) {
    case image_format::IHEX:
      return ".hex";
    case image_format::SREC:
      return ".srec";
    case image_format::BIN:
      break;
  }
  return ".bin";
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
  switch (output.format) {
    case image_format::IHEX: {
      const std::lock_guard lock(srecord_mutex);
      return write_ihex(*image, output.line_bytes);
    }
    case image_format::SREC: {
      const std::lock_guard lock(srecord_mutex);
      return write_srec(*image, output.line_bytes, header);
    }
    case image_format::BIN:
      break;
  }
  const std::uint32_t base = output.firmware_raw ? 0 : image->runs().begin()->first;
  const std::vector<std::uint8_t> raw = to_binary(*image, base).value();  // nothing lies below
  return std::string(raw.begin(), raw.end());
}

int prepare_flash_output(const flash_file_options &options, flash_image &firmware,
                         flash_output &output, FILE *err) {
  std::optional<std::uint32_t> address;
  if (const std::string problem = combination_problem(options, address); !problem.empty()) {
    std::fprintf(err, "production_config_tool: %s\n", problem.c_str());
    return TOOL_USAGE_ERROR;
  }
  image_format firmware_format = image_format::BIN;
  if (options.merge) {
    const file_bytes content = read_file(*options.merge);
    if (!content.error.empty()) {
      std::fprintf(err, "production_config_tool: cannot read %s: %s\n",
                   shown_name(*options.merge).c_str(), content.error.c_str());
      return TOOL_USAGE_ERROR;
    }
    std::string error;
    if (!read_image(content.bytes, shown_name(*options.merge), firmware, firmware_format, error)) {
      std::fprintf(err, "production_config_tool: %s; nothing written\n", error.c_str());
      return TOOL_INVALID;
    }
  }
  output = {.format = options.format.value_or(firmware_format),
            .address = address,
            .firmware = options.merge ? &firmware : nullptr,
            .firmware_raw = firmware_format == image_format::BIN,
            .line_bytes = options.line_bytes.value_or(SHORT_LINE)};
  if (output.format == image_format::BIN && options.line_bytes) {
    std::fprintf(err,
                 "production_config_tool: --line-bytes sets the lines of a HEX or S-record file; "
                 "this output is a bin file\n");
    return TOOL_USAGE_ERROR;
  }
  return TOOL_OK;
}

std::optional<std::string> flash_file_for(std::span<const std::uint8_t> block,
                                          const flash_output &output, std::string_view merge_name,
                                          flash_refusal &refusal) {
  if (output.address && !fits(*output.address, block.size())) {
    refusal = {TOOL_USAGE_ERROR, "--address " + address_text(*output.address) + ": the block of " +
                                     std::to_string(block.size()) +
                                     " bytes would end past 4 GiB; it can begin at " +
                                     address_text(ADDRESS_SPACE_END - block.size()) + " at most"};
    return std::nullopt;
  }
  std::string error;
  std::optional<std::string> content = flash_file_text(block, output, "production_config", error);
  if (!content) {
    refusal = {TOOL_INVALID, "cannot place the block in " +
                                 (output.firmware != nullptr ? std::string(merge_name)
                                                             : std::string("the output")) +
                                 ": " + error + "; nothing written"};
  }
  return content;
}
