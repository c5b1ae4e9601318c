// batch's options that need no file.
#include <algorithm>
#include <string>

#include "batch.h"
#include "decode.h"
#include "flash_image.h"

// Refuses option values and combinations that can be judged without opening a file, returning the
// first fault found. The order matters: by the time the address is tested for room, an address
// given with the bin format has already been refused.
result<> check_batch_options(const batch_options &options) {
  if (options.delimiter == '"' || options.delimiter == '\r' || options.delimiter == '\n' ||
      options.delimiter == '\0') {
    return error_of("--delimiter cannot be a quote, a line end or a NUL byte");
  }
  // The mask leaves the nine permission bits plus setuid, setgid and sticky; 010000 would be
  // refused.
  if ((options.mode & ~static_cast<mode_t>(07777)) != 0) {
    return error_of("--mode takes permission bits, 0 to 7777 in octal");
  }
  if (options.format != image_format::BIN && !options.address) {
    return error_of("--format " + std::string(format_name(options.format)) +
                    " needs --address ADDR, the flash address of the magic");
  }
  if (options.format == image_format::BIN && options.line_bytes) {
    return error_of(
        "--line-bytes sets the lines of HEX and S-record files; give --format ihex or srec");
  }
  if (options.format == image_format::BIN && options.address) {
    return error_of(
        "--address places the blocks in HEX or S-record files; give --format ihex or srec");
  }
  // Every block of a batch has its template's size; the largest device type's must fit.
  std::size_t largest = 0;
  for (std::size_t row = 0; row < APPLICATION_COUNT; ++row) {
    largest = std::max(largest, MAGIC_SIZE + block_length_of(static_cast<int>(row)));
  }
  if (options.address && !fits(*options.address, largest)) {
    // The end of the address space less the largest block is the last start that fits: for 98
    // bytes, 0xFFFFFF9E.
    return error_of("--address " + address_text(*options.address) +
                    " leaves no room for a block below 4 GiB; " +
                    address_text(ADDRESS_SPACE_END - largest) + " at most");
  }
  return done();
}
