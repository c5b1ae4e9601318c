// For the tool: HEX and S-records through the image_text.so module, loaded by the first command
// that reads or writes one. A module that cannot be loaded ends the command with its message.
#include <stdexcept>

#include "flash_formats_text.h"
#include "module.h"

namespace {

const image_text_entries &entries() {
  static const image_text_entries *const LOADED = [] {
    const result<const void *> found = module_symbol(IMAGE_TEXT_MODULE, "IMAGE_TEXT_ENTRIES");
    if (!found) {
      throw std::runtime_error(found.failure().message);
    }
    return static_cast<const image_text_entries *>(*found);
  }();
  return *LOADED;
}

}  // namespace

result<> image_text_ready() {
  try {
    entries();
  } catch (const std::runtime_error &failure) {
    return error_of(failure.what());
  }
  return done();
}

result<> read_text_records(std::span<const std::uint8_t> content, const std::string &name,
                           std::string_view label, long skipped_lines, image_format format,
                           flash_image &image) {
  return entries().read(content, name, label, skipped_lines, format, image);
}

std::string write_ihex(const flash_image &image, unsigned bytes_per_line) {
  return entries().write_ihex(image, bytes_per_line);
}

std::string write_srec(const flash_image &image, unsigned bytes_per_line,
                       std::string_view default_header) {
  return entries().write_srec(image, bytes_per_line, default_header);
}
