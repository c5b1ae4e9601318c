// Fuzz target: arbitrary bytes as the devices table of a batch, read by the table reader from a
// file, each row built from a smart plug template as batch builds it, without and with the
// strict rules.
//
// - The reader and the builder throw nothing, and every message names the table.
// - The rows handed over have the header's field count, in order.
// - A row built without a message gives a block that decodes as valid, of the template's type,
//   and a row the strict rules pass also builds without them.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <span>
#include <string>
#include <vector>

#include "csv_table.h"
#include "decode.h"
#include "device_rows.h"

namespace {

constexpr std::string_view TEMPLATE = "smart_plug\nmodel_id = T\nmanufacturer_name = Fuzz\n";
constexpr int SMART_PLUG_ROW = 2;

[[noreturn]] void fail(const char *rule) {
  std::fprintf(stderr, "devices_fuzz: %s\n", rule);
  __builtin_trap();
}

void check(bool holds, const char *rule) {
  if (!holds) {
    fail(rule);
  }
}

int memory_file() {
  static const int fd = memfd_create("devices_fuzz", 0);
  if (fd < 0) {
    fail("no memory file");
  }
  return fd;
}

// One reading of the table; the rows' verdicts go to `built` (row, built without a message).
void read_table(int fd, bool strict, std::vector<std::pair<std::size_t, bool>> &built) {
  device_row_builder builder(TEMPLATE, "devices.csv", false);
  builder.set_strict(strict);
  const message_sink message = [](const std::string &text) {
    check(text.starts_with("devices.csv:"), "a message that does not name the table");
  };
  bool header_ok = false;
  std::size_t header_size = 0;
  std::size_t next_row = 0;
  const csv_handlers handlers{
      .header =
          [&](const std::vector<std::string> &header) {
            header_size = header.size();
            header_ok = builder.set_header(header, message);
          },
      .row =
          [&](std::size_t row, const std::vector<std::string> &fields) {
            check(fields.size() == header_size, "a row with another field count than the header");
            check(row >= next_row, "rows out of order");
            next_row = row + 1;
            if (!header_ok) {
              return true;
            }
            device_block block;
            bool address_refused = false;
            const bool ok =
                builder.build(row, fields, nullptr, nullptr, block, address_refused, message);
            if (ok) {
              const std::string file = block_file_content(block);
              const decoded_block d = decode_block(
                  std::span(reinterpret_cast<const std::uint8_t *>(file.data()), file.size()));
              check(d.valid, "a row built without a message gives an invalid block");
              check(d.type_row == SMART_PLUG_ROW, "a row's block of another type");
            }
            check(!(ok && address_refused), "a refused address without a message");
            built.emplace_back(row, ok);
            return true;
          },
  };
  if (lseek(fd, 0, SEEK_SET) != 0) {
    fail("cannot rewind the memory file");
  }
  const result<csv_reading> reading = read_devices_csv(fd, "devices.csv", ',', handlers, message);
  check(reading.ok(), "a memory file that does not read");
  check(reading->rows >= built.size(), "more rows built than read");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const int fd = memory_file();
  if (ftruncate(fd, 0) != 0 ||
      (size != 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))) {
    fail("cannot write the memory file");
  }
  try {
    std::vector<std::pair<std::size_t, bool>> plain;
    std::vector<std::pair<std::size_t, bool>> strict;
    read_table(fd, false, plain);
    read_table(fd, true, strict);
    check(plain.size() == strict.size(), "the strict reading builds other rows");
    for (std::size_t i = 0; i < plain.size(); ++i) {
      check(plain[i].first == strict[i].first, "the strict reading builds other rows");
      check(plain[i].second || !strict[i].second, "a row the strict rules pass fails without them");
    }
  } catch (const std::exception &error) {
    std::fprintf(stderr, "devices_fuzz: exception: %s\n", error.what());
    __builtin_trap();
  }
  return 0;
}
