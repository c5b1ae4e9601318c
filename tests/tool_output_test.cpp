// End to end: the tool never reports success when its standard output could not be written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_program.h"

namespace {

struct output_case {
  std::string name;
  std::string args;  // the tool's arguments, as shell words
  int status_when_written;
};

TEST(ToolOutput, AFullStandardOutputExitsTwoWithAMessage) {
  temp_dir dir;
  const run_result made = run_program(
      GENERATOR_PATH, {"-i", EXAMPLES_DIR "/smart_plug.txt", "-o", "plug.bin"}, dir.path);
  ASSERT_EQ(made.status, 0) << made.out;
  write_file(dir / "short.bin", "\xE7\x37\xDD\xF6");

  const std::vector<output_case> cases = {
      {"decode", "decode plug.bin", 0},
      {"decode of an invalid file", "decode short.bin", 1},
      {"decode --json", "decode --json plug.bin", 0},
      {"verify", "verify plug.bin", 0},
      {"verify --json", "verify --json plug.bin", 0},
      {"--version", "--version", 0},
  };
  for (const output_case &c : cases) {
    SCOPED_TRACE(c.name);
    // The quotes keep a tool path with spaces as one word, while the arguments stay bare for the
    // shell to split.
    const std::string tool = std::string("'") + TOOL_PATH + "' " + c.args;
    // With exec the tool replaces the shell, so the status and the error text compared below are
    // its own.
    const run_result written =
        run_program("/bin/sh", {"-c", "exec " + tool + " >out.txt"}, dir.path);
    EXPECT_EQ(written.status, c.status_when_written) << written.err;
    // A command that printed nothing would have no write to fail, and the run below would prove
    // little.
    EXPECT_NE(read_file(dir / "out.txt"), "");

    const run_result full =
        run_program("/bin/sh", {"-c", "exec " + tool + " >/dev/full"}, dir.path);
    // Writes to /dev/full fail with ENOSPC, and that outranks the command's own result: the
    // invalid file ends with 1 above but with 2 here.
    EXPECT_EQ(full.status, 2);
    EXPECT_EQ(full.err,
              "production_config_tool: could not write standard output: No space left on device\n");
  }
}

}  // namespace
