// Reading flash image files with libsrecord; see flash_formats.h.
#include "flash_formats.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <stdexcept>

#include <srecord/input/file/intel.h>
#include <srecord/quit.h>
#include <srecord/record.h>

#include "memory_file.h"
#include "srecord_motorola.h"

namespace {

constexpr std::string_view WARNING_PREFIX = "warning: ";

// libsrecord reports through a quit object: "NAME: LINE: TEXT" messages (warnings with
// "warning: " before the text), and exit() after a fatal one. This one keeps the first
// message that makes the file unusable, in the caller's words and with the caller's file
// name, and throws from exit() so that the reading stops here instead of the program.
class reader_quit final : public srecord::quit {
 public:
  struct stop {};

  reader_quit(std::string internal_name, std::string_view label)
      : internal_name_(std::move(internal_name)), label_(label) {}

  std::string error;

  void message_v(const char *format, va_list args) override {
    char buffer[1024];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    std::string_view text = buffer;
    if (text.starts_with(internal_name_ + ": ")) {
      text.remove_prefix(internal_name_.size() + 2);
    }
    std::string where;
    const std::size_t colon = text.find(": ");
    if (colon != std::string_view::npos && colon > 0 &&
        text.substr(0, colon).find_first_not_of("0123456789") == std::string_view::npos) {
      where = "line " + std::string(text.substr(0, colon)) + ": ";
      text.remove_prefix(colon + 2);
    }
    if (text.starts_with(WARNING_PREFIX)) {
      text.remove_prefix(WARNING_PREFIX.size());
      // S0 is optional, and srec_cat writes no termination when there is no start address
      // (read_image checks that the file is whole another way).
      if (text == "no header record" || text == "no execution start address record") {
        return;
      }
    }
    if (error.empty()) {
      error = std::string(label_) + ": " + where + std::string(plain_words(text));
    }
  }

  void exit(int /*status*/) override { throw stop{}; }

 private:
  // libsrecord's words where a warning of its own is an error here.
  static std::string_view plain_words(std::string_view text) {
    if (text == "ignoring garbage lines") {
      return "not a record";
    }
    if (text == "no end-of-file record") {
      return "no end-of-file record (type 01): the file is cut short";
    }
    return text;
  }

  std::string internal_name_;
  std::string_view label_;
};

// The line number at the end of libsrecord's "NAME: LINE" position text.
long line_of(const srecord::input &in) {
  const std::string where = in.filename_and_line();
  const std::size_t colon = where.rfind(": ");
  return colon == std::string::npos ? 0 : std::strtol(where.c_str() + colon + 2, nullptr, 10);
}

// Whether an S-record file has a line with a record count (S5, S6) or a termination (S7, S8,
// S9). libsrecord checks such records but lets a file end without either; one cut short at a
// line end has neither, as both come last.
bool has_closing_record(std::span<const std::uint8_t> content) {
  for (std::size_t at = 0; at + 1 < content.size(); ++at) {
    if ((at == 0 || content[at - 1] == '\n') && content[at] == 'S' && content[at + 1] >= '5' &&
        content[at + 1] <= '9') {
      return true;
    }
  }
  return false;
}

// Takes the records of a HEX or S-record file into the image.
bool read_records(srecord::input &in, reader_quit &quit, flash_image &image, std::string &error,
                  std::string_view label) {
  srecord::record record;
  long previous_line = -1;
  std::uint64_t previous_end = 0;
  auto fail = [&](long line, const std::string &text) {
    error = std::string(label) + ": line " + std::to_string(line) + ": " + text;
    return false;
  };
  while (in.read(record) && quit.error.empty()) {
    const long line = line_of(in);
    const std::span<const std::uint8_t> data(record.get_data(), record.get_length());
    switch (record.get_type()) {
      case srecord::record::type_header:
        image.header = std::string(data.begin(), data.end());
        break;
      case srecord::record::type_execution_start_address:
        image.start_address = record.get_address();
        break;
      case srecord::record::type_data: {
        const std::uint64_t address = record.get_address();
        // libsrecord cuts a HEX record that runs past 0xFFFFFFFF in two, the second part at
        // address 0, both from the same line.
        if ((line == previous_line && previous_end == ADDRESS_SPACE_END) ||
            !fits(address, data.size())) {
          return fail(line, "data beyond 4 GiB (past address 0xFFFFFFFF)");
        }
        if (const auto refused = image.place(address, data)) {
          return fail(line, "address " + address_text(*refused) +
                                " already holds a different byte from an earlier record");
        }
        previous_line = line;
        previous_end = address + data.size();
        break;
      }
      default:
        break;
    }
  }
  return quit.error.empty();
}

}  // namespace

const std::array<image_format_info, 3> IMAGE_FORMATS = {{
    {image_format::BIN, "bin", ".bin", "raw binary", nullptr},
    {image_format::IHEX, "ihex", ".hex", "Intel HEX",
     [](const flash_image &image, unsigned bytes_per_line, std::string_view) {
       return write_ihex(image, bytes_per_line);
     }},
    {image_format::SREC, "srec", ".srec", "S-records", write_srec},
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

image_format detect_format(std::span<const std::uint8_t> content) {
  if (!content.empty() && content[0] == ':') {
    return image_format::IHEX;
  }
  if (content.size() >= 2 && content[0] == 'S' && content[1] >= '0' && content[1] <= '9') {
    return image_format::SREC;
  }
  return image_format::BIN;
}

bool read_image(std::span<const std::uint8_t> content, std::string_view label, flash_image &image,
                image_format &format, std::string &error) {
  format = detect_format(content);
  image = flash_image{};
  if (format == image_format::BIN) {
    if (image.place(0, content)) {
      error =
          std::string(label) + ": " + std::to_string(content.size()) + " bytes reach beyond 4 GiB";
      return false;
    }
    return true;
  }
  const memory_file file;
  file.write_all(content);
  const srecord::input::pointer in = format == image_format::IHEX
                                         ? srecord::input_file_intel::create(file.name())
                                         : srecord::input_file_motorola::create(file.name());
  reader_quit quit(file.name(), label);
  in->set_quit(quit);
  bool ok = false;
  try {
    ok = read_records(*in, quit, image, error, label);
  } catch (const reader_quit::stop &) {
  }
  in->reset_quit();
  if (!quit.error.empty()) {
    error = quit.error;
    ok = false;
  }
  if (ok && format == image_format::SREC && !has_closing_record(content)) {
    error = std::string(label) +
            ": no record count (S5, S6) or termination (S7, S8, S9): the file is cut short";
    ok = false;
  }
  if (!ok) {
    image = flash_image{};
  }
  return ok;
}
