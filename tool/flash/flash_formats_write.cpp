// Writing flash image files with libsrecord; see flash_formats.h. The output is a file in
// memory, so libsrecord's own write errors (which end the program through its default quit
// object) cannot arise short of the memory running out.
#include <algorithm>
#include <stdexcept>

#include <srecord/output/file/intel.h>
#include <srecord/record.h>

#include "flash_formats.h"
#include "memory_file.h"
#include "srecord_motorola.h"

namespace {

// Writes the image's data as records of at most `bytes_per_line` bytes that end at the next
// multiple of it, so that no record crosses a 64 KiB segment or the 4 GiB end.
void write_data(srecord::output &out, const flash_image &image, unsigned bytes_per_line) {
  if (bytes_per_line == 0 || bytes_per_line > srecord::record::max_data_length) {
    throw std::invalid_argument("bytes per line must be 1 to 255");
  }
  out.address_length_set(4);
  out.preferred_block_size_set(static_cast<int>(bytes_per_line));
  for (const auto &[start, bytes] : image.runs()) {
    const std::uint64_t end = std::uint64_t{start} + bytes.size();
    for (std::uint64_t at = start; at < end;) {
      const std::uint64_t next = std::min(end, (at / bytes_per_line + 1) * bytes_per_line);
      const srecord::record record(srecord::record::type_data,
                                   static_cast<srecord::record::address_t>(at),
                                   bytes.data() + (at - start), next - at);
      out.write(record);
      at = next;
    }
  }
}

}  // namespace

std::string write_ihex(const flash_image &image, unsigned bytes_per_line) {
  const memory_file file;
  {
    const srecord::output::pointer out = srecord::output_file_intel::create(file.name());
    const srecord::record header(srecord::record::type_header);
    out->write_header(&header);  // starts the file with an extended linear address record
    write_data(*out, image, bytes_per_line);
    if (image.start_address) {
      const srecord::record start(srecord::record::type_execution_start_address,
                                  *image.start_address);
      out->write_execution_start_address(&start);
    }
  }  // the end record is written as the output closes
  return file.read_all();
}

std::string write_srec(const flash_image &image, unsigned bytes_per_line,
                       std::string_view default_header) {
  const memory_file file;
  {
    const srecord::output::pointer out = srecord::output_file_motorola::create(file.name());
    const std::string text(image.header.value_or(std::string(default_header)));
    const srecord::record header(
        srecord::record::type_header, 0, reinterpret_cast<const std::uint8_t *>(text.data()),
        std::min<std::size_t>(text.size(), srecord::record::max_data_length - 3));
    out->write_header(&header);
    write_data(*out, image, bytes_per_line);
    const srecord::record start(srecord::record::type_execution_start_address,
                                image.start_address.value_or(0));
    out->write_execution_start_address(&start);
  }
  return file.read_all();
}
