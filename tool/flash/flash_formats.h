// Flash image files: raw binary, Intel HEX and Motorola S-record, read into a flash_image and
// written from one. HEX and S-records are read and written by libsrecord (the library of the
// srecord tools); this unit adds what a flashing station needs on top: the format recognised
// by content, errors that name the file and line, refusal of records that contradict each
// other or reach beyond 4 GiB, and records that never cross a line-size boundary.
#ifndef FLASH_FORMATS_H
#define FLASH_FORMATS_H

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "flash_image.h"
#include "result.h"

enum class image_format { BIN, IHEX, SREC };

// What the tool knows of each format, in one place: the readers, the writers, the options that
// take a format and their help read it.
struct image_format_info {
  image_format format;
  std::string_view name;    // "bin": as --format takes it and JSON gives it
  std::string_view suffix;  // ".bin": the files batch names with it
  std::string_view title;   // "raw binary": as messages call it
  // Reads a file that detect_format() finds in this format into the empty `image`, as
  // read_image() says; the error names `label` (and the line) when it cannot.
  result<> (*read)(std::span<const std::uint8_t> content, std::string_view label,
                   flash_image &image, std::string_view same_content_name);
  // The file of an image in this format, `bytes_per_line` data bytes a line and `header` as the
  // S0 text; null for raw binary, whose file is the image's bytes.
  std::string (*write)(const flash_image &image, unsigned bytes_per_line, std::string_view header);
};

// Raw binary first (the default), then Intel HEX and S-records.
extern const std::array<image_format_info, 3> IMAGE_FORMATS;

const image_format_info &format_info(image_format format);
// The format that --format calls `name`, or nullopt.
std::optional<image_format> format_named(std::string_view name);

// The largest raw image generate writes, and the largest raw firmware it reads, unless
// --max-image-size says otherwise: the largest common flash.
inline constexpr std::uint64_t DEFAULT_MAX_IMAGE_SIZE = std::uint64_t{64} << 20;

// A HEX or S-record file may be this many times the image limit (256 MiB by default): a line of
// 16 data bytes takes 44 to 46 characters.
inline constexpr std::uint64_t TEXT_SIZE_PER_IMAGE_BYTE = 4;

// "bin", "ihex" or "srec".
inline std::string_view format_name(image_format format) {
  return format_info(format).name;
}

// Intel HEX when the content begins with ':', S-record when it begins with 'S' and a digit,
// after a UTF-8 byte order mark and any spaces, tabs and line ends; raw binary otherwise.
image_format detect_format(std::span<const std::uint8_t> content);

// The length of that prefix (byte order mark, spaces, tabs, line ends); `line_feeds` counts the
// lines it takes.
std::size_t text_prefix_size(std::span<const std::uint8_t> content, long &line_feeds);

// Reads a file's content, recognised by detect_format(), into `image`: a raw binary at address
// 0, HEX and S-records at their addresses, and gives the format. The error, its status
// TOOL_INVALID, names `label` (the file name) and, for HEX and S-records, the line: a malformed or
// truncated record, a text that is neither format (never read as raw), a bad checksum, an unknown
// record type, a missing end record, a line that is not a record, two records that give one address
// different bytes, or data beyond 4 GiB. Records that repeat the same bytes at the same address are
// accepted. Throws std::system_error only when the file cannot be handed to libsrecord (no memory
// file).
// `same_content_name`, when given, is a name under which `content` opens (a mapped file's
// /proc/self/fd name): libsrecord then reads it there instead of from a copy in memory.
result<image_format> read_image(std::span<const std::uint8_t> content, std::string_view label,
                                flash_image &image, std::string_view same_content_name = {});

// An error of reading an image: `message` naming the file (and line), status TOOL_INVALID.
error image_read_error(std::string message);

// Data bytes per HEX or S-record line.
inline constexpr unsigned SHORT_LINE = 16;
inline constexpr unsigned LONG_LINE = 32;

// The two writers throw std::invalid_argument for `bytes_per_line` outside 1 to 255, and
// std::system_error when they get no memory file to write to.

// The image as an Intel HEX file: extended linear address records (type 04), data records of
// `bytes_per_line` (16 or 32) that never cross a multiple of it, the start address (type 05)
// when the image has one, and the end record.
std::string write_ihex(const flash_image &image, unsigned bytes_per_line);

// The image as an S-record file: a header S0 (the image's header, else `default_header`), S3
// data records as write_ihex() cuts them, the record count S5 (S6 past 65,535 records), and S7
// with the start address (0 when the image has none).
std::string write_srec(const flash_image &image, unsigned bytes_per_line,
                       std::string_view default_header);

#endif
