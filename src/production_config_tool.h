// production_config_tool: reads back, checks and batch-builds production configuration blocks.
// Each subcommand lives in its own unit and registers itself on the command line here.
#ifndef PRODUCTION_CONFIG_TOOL_H
#define PRODUCTION_CONFIG_TOOL_H

namespace CLI {
class App;
}

// Exit statuses of the tool.
constexpr int TOOL_OK = 0;           // every file valid, every block written
constexpr int TOOL_INVALID = 1;      // a file is invalid, or a batch was refused
constexpr int TOOL_USAGE_ERROR = 2;  // a bad command line, or a file that cannot be read

// Register the subcommands `decode` and `verify`, and `batch`. A subcommand that runs stores its
// exit status in `status`.
void add_decode_commands(CLI::App &app, int &status);
void add_batch_command(CLI::App &app, int &status);

#endif
