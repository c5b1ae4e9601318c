// decode and verify: read blocks back from files and print them as generator input, as verdicts
// or as JSON.
#ifndef TOOL_DECODE_COMMAND_H
#define TOOL_DECODE_COMMAND_H

#include <string>
#include <vector>

#include "flash_readback.h"

struct decode_options {
  std::vector<std::string> files;  // "-": standard input
  readback_options readback;       // --offset, --address, --scan
  std::string against;         // verify only: the settings file to build the expected block from
  bool against_given = false;  // --against was on the command line, even as ""
  bool json = false;
};

// Each returns the highest status of its files: TOOL_OK, TOOL_INVALID, or TOOL_USAGE_ERROR when
// a file could not be read or an option does not fit it (the other files are still checked).
// Files are read by content (raw, Intel HEX, S-records) as flash_readback reads them: a raw
// file as far as a verdict needs, in pieces; with --scan, one verdict per candidate. The JSON
// array is written element by element as each candidate is checked.
int run_decode(const decode_options &options);
int run_verify(const decode_options &options);

#endif
