// The generator's file (magic and block) for one of the examples, built in this process: the
// block that the flash image tests place, write and read back.
#ifndef FLASH_TEST_BLOCK_H
#define FLASH_TEST_BLOCK_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "block_build.h"
#include "bytes.h"

inline std::vector<std::uint8_t> example_block(const std::string &name) {
  const result<file_bytes> input = read_file(std::string(EXAMPLES_DIR) + "/" + name);
  EXPECT_TRUE(input) << input.failure().message;
  if (!input) {
    return {};
  }
  const block_build built = build_block_from_text(as_text(input->bytes));
  EXPECT_FALSE(built.refused);
  return built.file;
}

#endif
