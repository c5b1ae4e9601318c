/*
 * Builds the output file a generator run should produce and compares a real run against it. A
 * block starts as zeros, takes its defaults, then the case's fields, then its checksum, and gets
 * the four magic bytes in front. That order matters, because a field may overwrite a default and
 * the checksum depends on both. The input check runs the program in a fresh directory and compares
 * its streams, status and output file with these values.
 */
#include "generator_cases.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <stdexcept>

#include "production_config_secur.h"
#include "run_program.h"

namespace {

std::size_t block_size(device type) {
  switch (type) {
    case device::generic:
      return 54;
    case device::ias:
      return 86;
    case device::plug:
      return 94;
  }
  return 0;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  throw std::invalid_argument("not a hexadecimal digit");
}

}  // namespace

std::string bytes(std::string_view hex_text) {
  std::string out;
  for (std::size_t i = 0; i < hex_text.size();) {
    if (hex_text[i] == ' ') {
      ++i;
      continue;
    }
    // Blanks are skipped between pairs, not inside one: "E F" throws in hex_value, and a lone last
    // digit throws here. "EF" gives 14 * 16 + 15 = 239.
    if (i + 1 >= hex_text.size()) {
      throw std::invalid_argument("odd number of hexadecimal digits");
    }
    out += static_cast<char>(hex_value(hex_text[i]) * 16 + hex_value(hex_text[i + 1]));
    i += 2;
  }
  return out;
}

std::string text_field(std::string_view text) {
  std::string out(text.substr(0, 16));
  out.resize(16, '\0');
  return out;
}

std::string expected_output(device type, const std::vector<field> &fields) {
  const std::size_t size = block_size(type);
  std::array<std::uint8_t, 128> block{};
  // The sizes are all below 256, so the high byte at offset 5 stays 0 from the initialiser.
  block[4] = static_cast<std::uint8_t>(size);  // len, little-endian
  block[6] = 1;                                // version
  block[9] = 0xF8;                             // aps_channel_mask 0x07FFF800
  block[10] = 0xFF;
  block[11] = 0x07;
  for (const field &f : fields) {
    // Checked against the block's size, not the array's 128 bytes: a field past the size would
    // otherwise be cut off below without notice.
    if (f.offset + f.bytes.size() > size) {
      throw std::out_of_range("field beyond the block");
    }
    for (std::size_t i = 0; i < f.bytes.size(); ++i) {
      block[f.offset + i] = static_cast<std::uint8_t>(f.bytes[i]);
    }
  }
  const std::uint32_t crc =
      zb_calculate_production_config_crc(block.data(), static_cast<std::uint8_t>(size));
  for (std::size_t i = 0; i < 4; ++i) {
    block[i] = static_cast<std::uint8_t>(crc >> (8 * i));
  }
  return bytes("E7 37 DD F6") + std::string(reinterpret_cast<const char *>(block.data()), size);
}

std::string verbose_head(device type) {
  return "Using input file input.txt\nTotal production configuration size " +
         std::to_string(block_size(type)) + "\n";
}

void check_input_case(const input_case &c) {
  temp_dir dir;
  write_file(dir / "input.txt", c.input);
  std::vector<std::string> args;
  if (c.verbose) {
    args.emplace_back("--verbose");
  }
  const run_result run = run_program(GENERATOR_PATH, args, dir.path);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, (c.verbose ? verbose_head(c.type) : "") + c.out);
  EXPECT_EQ(run.err, "");
  // Compared as hex text so that a mismatch prints readable bytes.
  EXPECT_EQ(hex(read_file(dir / "output.bin")), hex(expected_output(c.type, c.fields)));
}
