// A block as a flashing station takes it: the raw file, an Intel HEX or S-record file with the
// block at its flash address, or a firmware image with the block merged in. Used by generate and
// batch; the address text is read here for every command that takes --address.
#ifndef TOOL_FLASH_OUTPUT_H
#define TOOL_FLASH_OUTPUT_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "flash_formats.h"

// The file name suffix of a format, as batch names its files: ".bin", ".hex", ".srec".
inline std::string_view file_suffix(image_format format) {
  return format_info(format).suffix;
}

// An address as a command line gives it: 0x and hex digits, or decimal digits; below 4 GiB.
// Null for anything else (empty, a sign, a space, other characters, too large).
std::optional<std::uint32_t> parse_address(std::string_view text);

// A size as --max-image-size takes it: decimal digits, optionally followed by K, M or G (KiB,
// MiB, GiB); from 1 byte to 4 GiB. Null for anything else.
std::optional<std::uint64_t> parse_size(std::string_view text);

// What to write for a block.
struct flash_output {
  image_format format = image_format::BIN;
  std::optional<std::uint32_t> address;   // of the block's magic; required for HEX and S-records
  const flash_image *firmware = nullptr;  // merge into this image (read from a file) when given
  bool firmware_raw = false;              // the firmware was a raw binary, at address 0
  unsigned line_bytes = SHORT_LINE;       // data bytes per HEX or S-record line: 16 or 32
  std::uint64_t max_raw_size = DEFAULT_MAX_IMAGE_SIZE;  // a longer raw file is refused
};

// The file's content, or an error when the block cannot go there. `error` is for the caller to
// print: the block does not fit below 4 GiB at the address, or the firmware holds data where it
// goes (naming the first such address), or a raw file would be longer than `max_raw_size`
// (a sparse image with data far apart, say), refused before any byte of it is made. A raw binary of
// a merge starts at address 0 for a raw firmware, else at the merged image's lowest address.
// `header` is the S0 text when the firmware has none.
std::optional<std::string> flash_file_text(std::span<const std::uint8_t> block,
                                           const flash_output &output, std::string_view header,
                                           std::string &error);

#endif
