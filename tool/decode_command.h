// decode and verify: read blocks back from files and print them as generator input, as verdicts
// or as JSON.
#ifndef TOOL_DECODE_COMMAND_H
#define TOOL_DECODE_COMMAND_H

#include <string>
#include <vector>

struct decode_options {
  std::vector<std::string> files;  // "-": standard input
  std::string against;         // verify only: the settings file to build the expected block from
  bool against_given = false;  // --against was on the command line, even as ""
  bool json = false;
};

// Each returns the highest status of its files: TOOL_OK, TOOL_INVALID, or TOOL_USAGE_ERROR when
// a file could not be read (the other files are still checked). Each file is read only as far
// as a verdict needs: the magic, the largest block and one byte more, its size from the system.
// The JSON array is written element by element as each file is checked.
int run_decode(const decode_options &options);
int run_verify(const decode_options &options);

#endif
