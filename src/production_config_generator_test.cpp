// End-to-end tests of the generator: input text and arguments in; standard output, exit status
// and output bytes out.
#include <gtest/gtest.h>

#include "run_program.h"

namespace {

run_result generate(const temp_dir &dir, const std::vector<std::string> &args) {
  return run_program(GENERATOR_PATH, args, dir.path);
}

TEST(Generator, TypeWordAloneGivesTheDefaultBlock) {
  temp_dir dir;
  write_file(dir / "input.txt", "generic_device");
  const run_result run = generate(dir, {});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  std::string expected = "E7 37 DD F6 73 C2 24 3E 36 00 01 00 00 F8 FF 07";
  for (int i = 0; i < 42; ++i) {
    expected += " 00";
  }
  EXPECT_EQ(hex(read_file(dir / "output.bin")), expected);
}

}  // namespace
