// issue: one device for a flashing station: the next free address from the registry (or the
// one given), a fresh install code, the block built from the template through the generator's
// door, the record committed, then the block file written.
#ifndef TOOL_ISSUE_H
#define TOOL_ISSUE_H

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct issue_options {
  std::string registry_url;  // --registry, or PC_REGISTRY
  std::string template_path;
  std::string out;
  std::string extended_address;  // empty: the next free one
  std::string station;           // empty: this machine's host name
  bool json = false;
};

// The template's own extended_address and installcode lines ("template.txt:3: ..."), which
// issue refuses: every device needs its own.
std::vector<std::string> template_device_lines(std::string_view text, const std::string &name);

// Returns TOOL_OK; TOOL_INVALID (a bad template, an address issued before, ranges exhausted:
// nothing recorded, no file written); TOOL_USAGE_ERROR (a bad command line, an unreadable
// template, an unusable output directory or registry; or a block that could not be written
// after its record was committed, which the message says).
int run_issue(const issue_options &options, FILE *out, FILE *err);

#endif
