// The scan of a printed label: --scan's command prints on its standard output what a scanner
// read from the label (a scanner in keyboard or serial mode, a camera with a decoder), within
// the step's time limit. The unit is labelled only when that text, less one line end, is its
// label string; anything else is a label-mismatch whose evidence is the text's SHA-256, and
// whose detail says what was read without the install code.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <string_view>

#include "child_output_file.h"
#include "digest.h"
#include "registry_block.h"
#include "station_run.h"
#include "unique_fd.h"

namespace {

// The text less one line end (a scanner in keyboard mode ends what it read with Enter).
std::string_view without_line_end(std::string_view text) {
  if (text.ends_with("\r\n")) {
    text.remove_suffix(2);
  } else if (text.ends_with('\n') || text.ends_with('\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// What the scanner read, said without its install code.
std::string what_was_read(std::string_view text, const std::string &address) {
  if (text.empty()) {
    return "the scanner read nothing";
  }
  const bool label_form =
      text.size() == 57 && text.starts_with("Z:") && text.substr(18, 3) == "$I:";
  if (label_form) {
    std::string read_address(text.substr(2, 16));
    for (char &c : read_address) {
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (read_address != address) {
      return "the scanner read the label of " + std::string(read_address) + ", not of " + address;
    }
    return "the scanner read a label of " + address + " with another install code";
  }
  return "the scanner read " + std::to_string(text.size()) + " bytes that are not " + address +
         "'s label string";
}

}  // namespace

label_outcome scan_label(station_run &run, const device_record &record) {
  label_outcome outcome;
  const std::string &address = record.extended_address;
  const std::string name = address + ".scan";
  run.work.remove(name);
  child_settings settings = unit_child(run, record);
  settings.output_file = run.work.file(name);
  const child_result scanned =
      run_child(*expand_placeholders(run.unit_labels.scan, {{"address", address}}), settings);
  const std::string output = read_output_file(settings.output_file, MAX_SCAN_BYTES);
  run.work.remove(name);
  if (scanned.outcome == child_outcome::STOPPED) {
    outcome.stopped = true;
    return outcome;
  }
  const std::string_view text = without_line_end(output);
  outcome.evidence_sha256 = sha256_hex(text);
  const std::string label = identity_of(record).label;
  if (scanned.succeeded() && output.size() <= MAX_SCAN_BYTES && text == label) {
    return outcome;
  }
  outcome.failure = LABEL_MISMATCH;
  if (!scanned.succeeded()) {
    outcome.detail = "the scan " + step_detail(scanned, run) + "; " + what_was_read(text, address);
  } else if (output.size() > MAX_SCAN_BYTES) {
    outcome.detail = "the scanner printed more than " + std::to_string(MAX_SCAN_BYTES) + " bytes";
  } else {
    outcome.detail = what_was_read(text, address);
  }
  return outcome;
}
