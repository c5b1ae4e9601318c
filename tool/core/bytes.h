// Bytes and text, shared by the whole tool: hex in and out, extended addresses in their two byte
// orders, the generator's idea of whitespace, escaping for one line, and reading a file.
#ifndef TOOL_BYTES_H
#define TOOL_BYTES_H

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "production_config.h"
#include "result.h"
#include "unique_fd.h"

// "07FFF8": upper-case hex digits, two per byte, no separator; with `spaced`, "07 FF F8".
std::string hex_text(std::span<const std::uint8_t> bytes, bool spaced = false);

// A number as `width` upper-case hex digits: hex_number(0x7FFF800, 8) is "07FFF800".
std::string hex_number(std::uint64_t value, int width);

// Exactly 2 * out.size() hex digits of either case into `out`. False, `out` unspecified, when the
// text is anything else.
bool parse_hex(std::string_view text, std::span<std::uint8_t> out);

// An extended address: 16 hex digits, most significant first, as the input text and the manifest
// give it; in a block it is stored least significant byte first.
std::optional<std::uint64_t> parse_eui64(std::string_view text);
std::string eui64_text(std::uint64_t address);
std::uint64_t eui64_from_block(const std::uint8_t *field);
void eui64_to_block(std::uint64_t address, std::uint8_t *field);

// Bytes seen as text, without a copy.
inline std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char *>(bytes.data()), bytes.size()};
}

// The text without the whitespace the generator trims from keys and values.
std::string_view trimmed(std::string_view text);

// Any bytes made safe for one line: control bytes and DEL as \xNN, the backslash doubled.
std::string escape_bytes(std::string_view bytes);

// A message of the generator's door as the tool shows it: escape_bytes on the user's words it
// quotes, its tabs kept (it puts one before a line it quotes: "Skipping bad line:\tLINE").
std::string escape_generator_text(std::string_view message);

// A file's first bytes. `size` is the file's whole size where the system knows it (a regular
// file), else the count read; `more` tells that bytes follow the `limit` read.
struct file_bytes {
  std::vector<std::uint8_t> bytes;
  std::uint64_t size = 0;
  bool more = false;
};

// Opens `path` ("-": standard input) for reading. The error is the system's reason, its errno the
// code: for a caller that tells a file that cannot be opened from one that cannot be read.
result<input_file> open_input(const std::string &path);

// Reads the open file up to `limit` bytes, never more. The error is the system's reason, its
// errno the code; a stop signal (stop_signals) ends the reading with "stopped by a signal", even
// in a blocked read.
result<file_bytes> read_input(const input_file &file,
                              std::size_t limit = std::numeric_limits<std::size_t>::max());

// open_input() and read_input() of `path`.
result<file_bytes> read_file(const std::string &path,
                             std::size_t limit = std::numeric_limits<std::size_t>::max());

// The cap of a settings file or template read whole: no device's settings come near it.
inline constexpr std::size_t MAX_SETTINGS_SIZE = std::size_t{1} << 20;

// The error of a file read whole that is longer than `limit`: "longer than 1 MiB, the cap of
// KIND".
error longer_than_cap(std::size_t limit, std::string_view kind);

// read_file() of at most `limit` bytes, a longer file refused with longer_than_cap().
result<file_bytes> read_file_capped(const std::string &path, std::size_t limit,
                                    std::string_view kind);

// A size as messages give it: "64 MiB" for a whole number of MiB (or KiB), else "N bytes".
std::string size_text(std::uint64_t bytes);

// Writes all of `content` to `fd`, again after an interrupted or short write.
result<> write_all(int fd, std::string_view content);
inline result<> write_all(int fd, std::span<const std::uint8_t> content) {
  return write_all(fd, {reinterpret_cast<const char *>(content.data()), content.size()});
}

#endif
