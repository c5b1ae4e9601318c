// production_config_tool: reads back, checks and batch-builds production configuration blocks.
// The subcommand that the command line names does the work.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>

#include "cli.h"
#include "production_config.h"
#include "status.h"

#ifndef PRODUCTION_CONFIG_VERSION_TEXT
#define PRODUCTION_CONFIG_VERSION_TEXT "unknown"
#endif

namespace {

// The generator's command line has no room for a version option, and both programs are built
// from one source tree with one version, so the tool tells both.
std::string version_text() {
  const std::string version = std::string(PRODUCTION_CONFIG_VERSION_TEXT) +
                              " (block format version " +
                              std::to_string(PRODUCTION_CONFIG_VERSION) + ")";
  return "production_config_tool " + version + "\nproduction_config_generator " + version;
}

int run(int argc, char **argv) {
  CLI::App app{"Reads back, checks and batch-builds production configuration blocks."};
  app.name("production_config_tool");
  app.set_version_flag("--version", version_text());
  app.require_subcommand(1);
  int status = TOOL_OK;
  add_decode_commands(app, status);
  add_batch_command(app, status);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &error) {
    const int code = app.exit(error);
    return code == 0 ? TOOL_OK : TOOL_USAGE_ERROR;
  }
  return status;
}

// Text that did not reach standard output whole (a full disk, say) is a failure whatever the
// subcommand found: a script would otherwise keep an empty or cut decode as the real one.
int finish_output(int status) {
  std::cout.flush();
  const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0 || !std::cout;
  if (failed) {
    const int error = errno;
    std::fprintf(stderr, "production_config_tool: could not write standard output: %s\n",
                 std::strerror(error));
    return TOOL_USAGE_ERROR;
  }
  return status;
}

}  // namespace

int main(int argc, char **argv) {
  // An exception that no subcommand handled ends the run with its text, not with an abort.
  try {
    return finish_output(run(argc, argv));
  } catch (const std::exception &error) {
    std::fprintf(stderr, "production_config_tool: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "production_config_tool: unexpected error\n");
  }
  return TOOL_USAGE_ERROR;
}
