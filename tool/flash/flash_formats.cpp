// Reading flash image files: raw ones here, HEX and S-records in flash_formats_read.cpp
// (libsrecord); see flash_formats.h.
#include "flash_formats.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

#include "flash_formats_text.h"
#include "memory_file.h"
#include "status.h"

std::size_t text_prefix_size(std::span<const std::uint8_t> content, long &line_feeds) {
  constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
  std::size_t at = 0;
  if (content.size() >= byte_order_mark.size() &&
      std::equal(byte_order_mark.begin(), byte_order_mark.end(), content.begin(),
                 [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; })) {
    at = byte_order_mark.size();
  }
  line_feeds = 0;
  while (at < content.size() && (content[at] == ' ' || content[at] == '\t' || content[at] == '\r' ||
                                 content[at] == '\n')) {
    line_feeds += content[at] == '\n' ? 1 : 0;
    ++at;
  }
  return at;
}

namespace {

// Text, not a raw image: the first 4 KiB (after a byte order mark) printable ASCII and line
// ends. A firmware's first bytes (its vector table, say) are never all of these.
bool looks_like_text(std::span<const std::uint8_t> content) {
  long line_feeds = 0;
  const std::size_t from = std::min<std::size_t>(text_prefix_size(content, line_feeds), 3);
  const std::span<const std::uint8_t> head =
      content.subspan(from, std::min<std::size_t>(content.size() - from, 4096));
  return !head.empty() && std::all_of(head.begin(), head.end(), [](std::uint8_t b) {
    return (b >= 0x20 && b < 0x7F) || b == '\t' || b == '\r' || b == '\n';
  });
}

}  // namespace

image_format detect_format(std::span<const std::uint8_t> content) {
  long line_feeds = 0;
  content = content.subspan(text_prefix_size(content, line_feeds));
  if (!content.empty() && content[0] == ':') {
    return image_format::IHEX;
  }
  if (content.size() >= 2 && content[0] == 'S' && content[1] >= '0' && content[1] <= '9') {
    return image_format::SREC;
  }
  return image_format::BIN;
}

namespace {

result<> read_raw(std::span<const std::uint8_t> content, std::string_view label, flash_image &image,
                  std::string_view /*same_content_name*/) {
  if (looks_like_text(content)) {
    return image_read_error(
        std::string(label) +
        ": text that is neither Intel HEX (records beginning ':') nor S-records (records "
        "beginning S0 to S9): not read as a raw image");
  }
  if (image.place(0, content)) {
    return image_read_error(std::string(label) + ": " + std::to_string(content.size()) +
                            " bytes reach beyond 4 GiB");
  }
  return done();
}

// A HEX or S-record file, through the module's reader.
result<> read_text(std::span<const std::uint8_t> content, std::string_view label,
                   flash_image &image, std::string_view same_content_name, image_format format) {
  const std::span<const std::uint8_t> whole = content;
  // A byte order mark, blank lines and spaces before the first record are passed over; the
  // lines they take still count in messages.
  long skipped_lines = 0;
  content = content.subspan(text_prefix_size(content, skipped_lines));
  // libsrecord reads files by name: the caller's file itself when it has one and nothing was
  // passed over at its start, else a copy in memory.
  std::optional<memory_file> copy;
  std::string name(same_content_name);
  if (name.empty() || content.data() != whole.data()) {
    copy.emplace();
    copy->write_all(content);
    name = copy->name();
  }
  return read_text_records(content, name, label, skipped_lines, format, image);
}

}  // namespace

const std::array<image_format_info, 3> IMAGE_FORMATS = {{
    {image_format::BIN, "bin", ".bin", "raw binary", read_raw, nullptr},
    {image_format::IHEX, "ihex", ".hex", "Intel HEX",
     [](std::span<const std::uint8_t> content, std::string_view label, flash_image &image,
        std::string_view same_content_name) {
       return read_text(content, label, image, same_content_name, image_format::IHEX);
     },
     [](const flash_image &image, unsigned bytes_per_line, std::string_view) {
       return write_ihex(image, bytes_per_line);
     }},
    {image_format::SREC, "srec", ".srec", "S-records",
     [](std::span<const std::uint8_t> content, std::string_view label, flash_image &image,
        std::string_view same_content_name) {
       return read_text(content, label, image, same_content_name, image_format::SREC);
     },
     write_srec},
}};

const image_format_info &format_info(image_format format) {
  for (const image_format_info &info : IMAGE_FORMATS) {
    if (info.format == format) {
      return info;
    }
  }
  return IMAGE_FORMATS.front();
}

std::optional<image_format> format_named(std::string_view name) {
  for (const image_format_info &info : IMAGE_FORMATS) {
    if (info.name == name) {
      return info.format;
    }
  }
  return std::nullopt;
}

result<image_format> read_image(std::span<const std::uint8_t> content, std::string_view label,
                                flash_image &image, std::string_view same_content_name) {
  const image_format format = detect_format(content);
  image = flash_image{};
  if (result<> read = format_info(format).read(content, label, image, same_content_name); !read) {
    image = flash_image{};
    return read.failure();
  }
  return format;
}

error image_read_error(std::string message) {
  return {.message = std::move(message), .code = 0, .status = TOOL_INVALID, .detail = {}};
}
