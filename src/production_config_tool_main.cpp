// production_config_tool: the subcommand that the command line names does the work.
#include <CLI/CLI.hpp>

#include "production_config.h"
#include "production_config_tool.h"

#ifndef PRODUCTION_CONFIG_VERSION_TEXT
#define PRODUCTION_CONFIG_VERSION_TEXT "unknown"
#endif

int main(int argc, char **argv) {
  CLI::App app{"Reads back, checks and batch-builds production configuration blocks."};
  app.name("production_config_tool");
  app.set_version_flag("--version",
                       std::string("production_config_tool ") + PRODUCTION_CONFIG_VERSION_TEXT +
                           " (block format version " +
                           std::to_string(PRODUCTION_CONFIG_VERSION) + ")");
  app.require_subcommand(1);
  // Both registrations below keep a reference to this variable, and parse() stores the result
  // through it when the chosen subcommand runs, so it must outlive the parse.
  int status = TOOL_OK;
  add_decode_commands(app, status);
  add_batch_command(app, status);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &error) {
    // CLI11 also reports --help and --version by throwing; exit() prints the text and returns 0
    // for those, and other codes become 2.
    const int code = app.exit(error);
    return code == 0 ? TOOL_OK : TOOL_USAGE_ERROR;
  }
  return status;
}
