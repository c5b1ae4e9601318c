// End to end: the tool's face. Unknown subcommands and options are usage errors that list the
// subcommands; help describes the tool or one subcommand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_program.h"

namespace {

TEST(ToolCommandLine, MistakesListTheSubcommandsAndHelpDescribesThem) {
  struct line_case {
    std::vector<std::string> args;
    int status;
    std::string out;  // in standard output
    std::string err;  // in standard error
  };
  const std::string list = "The subcommands are: decode, verify, ";
  const line_case cases[] = {
      {.args = {"frobnicate"}, .status = 2, .out = "", .err = "unknown subcommand 'frobnicate'"},
      {.args = {"frobnicate"}, .status = 2, .out = "", .err = list},
      {.args = {"--bogus", "decode", "x.bin"},
       .status = 2,
       .out = "",
       .err = "unknown option '--bogus'"},
      {.args = {}, .status = 2, .out = "", .err = "a subcommand is required"},
      {.args = {"help"}, .status = 0, .out = "Subcommands:", .err = ""},
      {.args = {"help"},
       .status = 0,
       .out = "Usage: production_config_tool [OPTIONS] SUBCOMMAND",
       .err = ""},
      {.args = {"help", "decode"},
       .status = 0,
       .out = "Usage: decode [OPTIONS] FILE...",
       .err = ""},
      {.args = {"help", "verify"}, .status = 0, .out = "--against", .err = ""},
      {.args = {"help", "nope"}, .status = 2, .out = "", .err = "unknown subcommand 'nope'"},
      {.args = {"--help"}, .status = 0, .out = "Exit status: 0 done", .err = ""},
      {.args = {"decode", "--help"}, .status = 0, .out = "--json", .err = ""},
      {.args = {"help", "registry", "init"},
       .status = 0,
       .out = "Create the registry's tables\nUsage: init [OPTIONS]",
       .err = ""},
      {.args = {"help", "issue"},
       .status = 0,
       .out = "Exit status: 0 issued and written",
       .err = ""},
      {.args = {"help", "check"},
       .status = 0,
       .out = "Exit status: 0 every file passes",
       .err = ""},
      {.args = {"help", "registry", "void"},
       .status = 0,
       .out = "): the registry as it was; 2 usage error",
       .err = ""},
      {.args = {"help", "registry", "nope"},
       .status = 2,
       .out = "",
       .err = "unknown subcommand 'registry nope'"},
      {.args = {"issue", "--template", "t.txt", "--bogus"},
       .status = 2,
       .out = "",
       .err = "production_config_tool: The following argument was not expected: --bogus\n"},
      {.args = {"batch", "--template", "t.txt", "--out-dir", "o", "--count", "0"},
       .status = 2,
       .out = "",
       .err = "production_config_tool: --count: takes a whole number from 1 up"},
  };
  temp_dir dir;
  for (const line_case &c : cases) {
    const run_result run = run_program(TOOL_PATH, c.args, dir.path);
    std::string shown;
    for (const std::string &a : c.args) {
      shown += a + " ";
    }
    EXPECT_EQ(run.status, c.status) << shown << run.err;
    EXPECT_NE(run.out.find(c.out), std::string::npos) << shown << run.out;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << shown << run.err;
    if (c.status == 0) {
      EXPECT_EQ(run.err, "") << shown;
    } else {
      EXPECT_EQ(run.out, "") << shown;
    }
  }
}

// A script that asked for JSON gets a command-line mistake as the same error object as a refusal.
TEST(ToolCommandLine, AUsageErrorWithJsonIsOneErrorObject) {
  temp_dir dir;
  const run_result run = run_program(TOOL_PATH, {"issue", "--json", "--out", "x.bin"}, dir.path);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out,
            "{\n  \"error\": {\n    \"reason\": \"usage\",\n    \"message\": \"--template is "
            "required\"\n  }\n}\n");
  EXPECT_EQ(run.err,
            "production_config_tool: --template is required\nRun with --help for more "
            "information.\n");
}

}  // namespace
