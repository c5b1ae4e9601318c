// One device issued on a registry the caller has open, with a flash output it has prepared (its
// firmware read and parsed once): the address allocated, the block built from the template
// through the generator's door, the record committed, and the block's file returned, not
// written. issue (run_issue) and the station call it; each writes the file where it goes.
#ifndef TOOL_ISSUE_UNIT_H
#define TOOL_ISSUE_UNIT_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flash_output.h"
#include "registry.h"
#include "registry_events.h"
#include "result.h"

// The template's own extended_address and installcode lines ("template.txt:3: ..."), which
// issue refuses: every device needs its own.
std::vector<std::string> template_device_lines(std::string_view text, const std::string &name);

// The template's findings as issue prints them, a line each: its refusals (its own address or
// code, the generator's refusals, no device type) and the strict rules' findings (warnings
// when `lenient`), then, when the template is refused, the line that says nothing was done.
struct template_verdict {
  std::string text;
  bool refused = false;
};
template_verdict check_issue_template(std::string_view text, const std::string &name, bool lenient);

// The template's text, read as issue reads it (at most MAX_SETTINGS_SIZE); the error's message
// is the line to print, its status TOOL_USAGE_ERROR.
result<std::string> read_issue_template(const std::string &path);

// What the devices issued from the template under the station name (empty: this machine's host
// name) are recorded with; batch --registry records its batch with the same.
issue_meta issue_meta_of(std::string_view template_text, const std::string &station);

struct issue_request {
  std::string_view template_text;  // read and checked by the caller (check_issue_template)
  issue_meta meta;                 // issue_meta_of(template_text, ...)
  std::optional<std::uint64_t> extended_address;  // nullopt: the next free one
  const flash_output &output;                     // prepared by the caller
  std::string merge_name;       // the firmware's name in the output's messages, escaped
  bool outside_ranges = false;  // a given address outside every range is recorded as such
  // Recorded under the device in the issue's own transaction (its address and time the
  // device's), by which the station marks its units; null: none.
  const device_event *mark = nullptr;
};

// The device as recorded, its block (without the magic) and the file for it.
struct issued_unit {
  device_record record;
  std::vector<std::uint8_t> block;
  std::string file;
};

// Issues one device. The error's message holds the lines to print (the registry's refusal, a
// template the door refused with this address, a firmware with data where the block goes), its
// status TOOL_INVALID or TOOL_USAGE_ERROR and its detail the --json reason when there is one;
// nothing is recorded then.
result<issued_unit> issue_unit(registry &target, const issue_request &request);

// The error for a block file that could not be written (`cause`) after its device was recorded:
// the device stays issued with no file.
error recorded_without_file(const std::string &shown, const error &cause,
                            const std::string &address);

#endif
