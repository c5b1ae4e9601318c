// The HEX and S-record half of the image formats, the one that needs libsrecord: built into the
// formats library for the tests and other programs, and for the tool into the module
// image_text.so (IMAGE_TEXT_MODULE), which flash_formats_text_module.cpp loads when a command
// first reads or writes such a file, so that a raw image never loads libsrecord.
#ifndef FLASH_FORMATS_TEXT_H
#define FLASH_FORMATS_TEXT_H

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "flash_formats.h"

constexpr const char *IMAGE_TEXT_MODULE = "image_text.so";

// Reads the records of `content` (a HEX or S-record text, without the prefix that
// text_prefix_size() passes over; `skipped_lines` lines of it) from the file `name` that holds
// it, as read_image() does; `label` names the file in the error.
result<> read_text_records(std::span<const std::uint8_t> content, const std::string &name,
                           std::string_view label, long skipped_lines, image_format format,
                           flash_image &image);

// Whether HEX and S-records can be read and written here (for the tool: their module loads);
// else why not. A command that writes them from threads asks first, as a failure there could
// not end the command cleanly.
result<> image_text_ready();

// What the module gives: the three functions above and in flash_formats.h.
struct image_text_entries {
  result<> (*read)(std::span<const std::uint8_t> content, const std::string &name,
                   std::string_view label, long skipped_lines, image_format format,
                   flash_image &image);
  std::string (*write_ihex)(const flash_image &image, unsigned bytes_per_line);
  std::string (*write_srec)(const flash_image &image, unsigned bytes_per_line,
                            std::string_view default_header);
};

#endif
