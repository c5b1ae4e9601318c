// The srecord tools as the flash image tests use them: srec_cat converts a file written here to
// raw bytes, srec_info tells its address range. Both are independent readers of these formats.
#ifndef FLASH_TEST_SRECORD_H
#define FLASH_TEST_SRECORD_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "flash_formats.h"
#include "run_program.h"

inline std::vector<std::uint8_t> to_bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

// A number as srec_cat takes it: 0x and hex digits.
inline std::string hex_arg(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%" PRIX64, value);
  return text;
}

// srec_cat's name of a format, as its option.
inline std::string srec_option(image_format format) {
  switch (format) {
    case image_format::IHEX:
      return "-intel";
    case image_format::SREC:
      return "-motorola";
    case image_format::BIN:
      break;
  }
  return "-binary";
}

// The file's data, moved down by `base` and converted to raw bytes by srec_cat, which must
// have no warning on a `quiet` file.
inline std::vector<std::uint8_t> srec_cat_binary(const temp_dir &dir, const std::string &name,
                                                 image_format format, std::uint64_t base,
                                                 bool quiet = true) {
  const std::string down = hex_arg(base).insert(0, 1, '-');  // srec_cat's offset: downwards
  const run_result run = run_program(
      SREC_CAT_PATH, {name, srec_option(format), "-offset", down, "-o", name + ".bin", "-binary"},
      dir.path);
  EXPECT_EQ(run.status, 0) << run.err;
  if (quiet) {
    EXPECT_EQ(run.err, "");
  }
  return to_bytes(read_file(dir / (name + ".bin")));
}

// The data bytes of the longest data record (Intel HEX type 00, S-record S1 to S3) of a file,
// read from the records' own length fields.
inline unsigned longest_data_record(const std::string &text, image_format format) {
  unsigned longest = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (format == image_format::IHEX && line.size() > 9 && line.compare(7, 2, "00") == 0) {
      longest =
          std::max(longest, static_cast<unsigned>(std::stoul(line.substr(1, 2), nullptr, 16)));
    }
    if (format == image_format::SREC && line.size() > 4 && line[0] == 'S' && line[1] >= '1' &&
        line[1] <= '3') {
      const unsigned address_bytes = static_cast<unsigned>(line[1] - '0') + 1;
      const auto count = static_cast<unsigned>(std::stoul(line.substr(2, 2), nullptr, 16));
      longest = std::max(longest, count - address_bytes - 1);
    }
  }
  return longest;
}

// The address ranges of srec_info's "Data:" line ("Data:   0800FFF0 - 08010051"), first and
// last address of each.
inline std::vector<std::uint64_t> data_range(const std::string &info) {
  std::vector<std::uint64_t> addresses;
  const std::size_t at = info.find("Data:");
  if (at == std::string::npos) {
    return addresses;
  }
  std::istringstream line(info.substr(at + 5, info.find('\n', at) - at - 5));
  std::string word;
  while (line >> word) {
    if (word != "-") {
      addresses.push_back(std::stoull(word, nullptr, 16));
    }
  }
  return addresses;
}

#endif
