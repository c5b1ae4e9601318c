// Exit statuses of production_config_tool, the same for every subcommand.
#ifndef TOOL_STATUS_H
#define TOOL_STATUS_H

constexpr int TOOL_OK = 0;           // done: every file valid, every block written
constexpr int TOOL_INVALID = 1;      // refused: a file is invalid, or a batch was refused
constexpr int TOOL_USAGE_ERROR = 2;  // a bad command line, or a file that cannot be read

#endif
