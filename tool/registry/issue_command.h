// issue: one device for a flashing station: the next free address from the registry (or the
// one given), a fresh install code, the block built from the template through the generator's
// door, the record committed, then the block file written: raw, Intel HEX, S-record or merged
// into a firmware image, as generate writes it.
#ifndef TOOL_ISSUE_COMMAND_H
#define TOOL_ISSUE_COMMAND_H

#include <sys/types.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flash_output.h"
#include "issue_unit.h"
#include "registry_events.h"

struct issue_options {
  std::string registry_url;  // --registry, or PC_REGISTRY
  std::string template_path;
  std::string order;    // instead of template_path: the work order whose template and ranges
                        // the unit takes (registry_orders.h), recorded with it
  std::string out;      // the file to write; "-": standard output
  std::string out_dir;  // instead of `out`: a directory, the file named by the address as batch
                        // names it (00124B0000200000.hex)
  std::string extended_address;  // empty: the next free one
  std::string station;           // empty: this machine's host name
  flash_file_options flash;      // format, address, merge, line bytes (input and output unused)
  mode_t mode = 0600;            // of the file written, before the umask
  bool lenient = false;          // the strict rules' findings on the template only warn
  bool outside_ranges = false;   // a given address outside every range is recorded as such
  bool json = false;
  // The unit's serial, recorded with it and unique within its product; nullopt: none.
  std::optional<std::string> serial = std::nullopt;
  // Not on the command line: an event recorded under the issued device in the issue's own
  // transaction (its address and time are the device's), by which the station marks its units.
  std::optional<device_event> mark = std::nullopt;
};

// Returns TOOL_OK; TOOL_INVALID (a bad template, a strict finding without `lenient`, an address
// issued before, a serial recorded already or not one line of MAX_SERIAL_BYTES, ranges exhausted, a
// firmware with data where the block goes: nothing recorded, no file written); TOOL_USAGE_ERROR (a
// bad command line, an unreadable template or firmware, an unusable output directory or registry;
// or a block that could not be written after its record was committed, which the message says: the
// record stays, issued, with no file).
int run_issue(const issue_options &options, FILE *out, FILE *err);

#endif
