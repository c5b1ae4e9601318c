// registry confirm, the command: each readback named confirmed on the registry (confirm_readback,
// registry_confirm.h), a verdict line each or a JSON array.
#ifndef TOOL_REGISTRY_CONFIRM_COMMAND_H
#define TOOL_REGISTRY_CONFIRM_COMMAND_H

#include <cstdio>
#include <string>
#include <vector>

#include "registry_confirm.h"

struct registry_confirm_options {
  std::string url;
  std::vector<std::string> readbacks;  // "-": standard input
  readback_options readback;           // --offset, --address, --scan
  std::string station;                 // empty: this machine's host name
  std::string operator_name;
  // When given: a block of any other device (or none) is refused, its attempt kept under this
  // address, so that a station's readback never confirms another unit than its own.
  std::string expected_address;
  bool json = false;
};

// One verdict line per block read (or a JSON array of them). Returns TOOL_OK when every block
// was confirmed, TOOL_INVALID when one was refused, TOOL_USAGE_ERROR when a readback could not
// be read or the registry could not be used (the other readbacks are still confirmed).
int run_registry_confirm(const registry_confirm_options &options, FILE *out, FILE *err);

#endif
