// A block as a flashing station takes it: the raw file, an Intel HEX or S-record file with the
// block at its flash address, or a firmware image with the block merged in. Used by generate and
// batch; the address text is read here for every command that takes --address.
#ifndef TOOL_FLASH_OUTPUT_H
#define TOOL_FLASH_OUTPUT_H

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "flash_formats.h"
#include "result.h"

// The file name suffix of a format, as batch names its files: ".bin", ".hex", ".srec".
inline std::string_view file_suffix(image_format format) {
  return format_info(format).suffix;
}

// An address as a command line gives it: 0x and hex digits, or decimal digits; below 4 GiB.
// Null for anything else (empty, a sign, a space, other characters, too large).
std::optional<std::uint32_t> parse_address(std::string_view text);

// A path as messages name it: "standard input" for "-", control bytes escaped.
std::string shown_name(const std::string &path);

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
  // The firmware file's SHA-256 (64 lower-case digits) and size as read, for the records that
  // name the firmware a unit was made with; empty and 0 without one.
  std::string firmware_sha256 = {};
  std::uint64_t firmware_size = 0;
};

// The file's content, or an error when the block cannot go there, for the caller to print: the
// block does not fit below 4 GiB at the address, or the firmware holds data where it
// goes (naming the first such address), or a raw file would be longer than `max_raw_size`
// (a sparse image with data far apart, say), refused before any byte of it is made. A raw binary of
// a merge starts at address 0 for a raw firmware, else at the merged image's lowest address.
// `header` is the S0 text when the firmware has none.
result<std::string> flash_file_text(std::span<const std::uint8_t> block, const flash_output &output,
                                    std::string_view header);

// The output options of a command that writes one block as a flash file (generate, issue), as
// given on its command line.
struct flash_file_options {
  std::optional<image_format> format;  // default: bin, or the firmware's own format
  std::optional<std::string> address;  // the flash address of the magic, as given
  std::optional<std::string> merge;    // the firmware file to merge the block into ("-": stdin)
  std::optional<unsigned> line_bytes;  // data bytes per HEX or S-record line (default 16)
  std::string input;                   // the settings read ("-": standard input)
  std::string output = "-";            // the file written ("-": standard output)
  std::string output_option = "-o";    // the option that names it, for messages
  // The longest raw output or raw firmware, and a quarter of the longest HEX or S-record firmware.
  std::uint64_t max_image_size = DEFAULT_MAX_IMAGE_SIZE;
};

// Checks the options against each other and reads the firmware into `firmware`, then fills
// `output` (its firmware pointing at `firmware`). The error is for the caller to print after
// "production_config_tool: ", its status TOOL_USAGE_ERROR for a bad or missing address, an
// option that does not fit the format, an unreadable firmware, TOOL_INVALID for a firmware that
// does not read as an image.
result<> prepare_flash_output(const flash_file_options &options, flash_image &firmware,
                              flash_output &output);

// The file for the block (its magic and bytes), or why not, for the caller to print after
// "production_config_tool: " (ending "; nothing written" where nothing was): a block that would
// end past 4 GiB at the address (status TOOL_USAGE_ERROR), or a firmware (named `merge_name` in
// the message) with data where it goes (TOOL_INVALID).
result<std::string> flash_file_for(std::span<const std::uint8_t> block, const flash_output &output,
                                   std::string_view merge_name);

#endif
