// End to end: the tool's --version names the version of both programs and the block format.
#include <gtest/gtest.h>

#include <string>

#include "run_program.h"

namespace {

TEST(ToolVersion, NamesBothProgramsAndTheBlockFormat) {
  temp_dir dir;
  const run_result run = run_program(TOOL_PATH, {"--version"}, dir.path);
  const std::string version = std::string(PROJECT_VERSION_TEXT) + " (block format version 1)\n";
  EXPECT_EQ(run.out,
            "production_config_tool " + version + "production_config_generator " + version);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

}  // namespace
