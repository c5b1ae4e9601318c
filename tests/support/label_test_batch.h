// For the label tests: a small batch made by the built tool, and reading its outputs back.
#ifndef TOOL_LABEL_TEST_BATCH_H
#define TOOL_LABEL_TEST_BATCH_H

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "run_program.h"

struct device {
  std::string address;
  std::string code;
  std::string label;
  std::string serial;  // x_serial_number, in the manifest with extras
  std::string note;    // x_note, likewise: empty, or wider than a label line
};

// A note too wide for one line of a label, and the lines it is drawn as.
inline constexpr std::string_view LONG_NOTE = "Smart plug EU 16 A - batch 2026-12 line 3";
inline const std::vector<std::string> LONG_NOTE_LINES = {"Smart plug EU 16 A", "- batch 2026-12",
                                                         "line 3"};

std::vector<std::string> split(const std::string &text, std::string_view separator);

// A batch of `count` smart plugs with random install codes, written by the tool's batch into
// dir/out; also dir/extras.csv, the same manifest with x_serial_number and x_note columns.
std::vector<device> make_batch(const temp_dir &dir, std::size_t count);

// What zbarimg reads in an image: one line per QR code.
std::vector<std::string> decoded(const temp_dir &dir, const std::string &image);

// The names of the files in a directory, or none when there is no directory.
std::set<std::string> names_in(const std::filesystem::path &dir);

// A label command refused for its options: standard error starts with `message`.
struct label_refusal {
  std::vector<std::string> options;
  std::string message;
};

// Runs the tool with `command` and each case's options in `dir`: exit 2, the message, nothing
// on standard output, and no file made or removed in `dir`.
void expect_label_refusals(const temp_dir &dir, const std::vector<std::string> &command,
                           const std::vector<label_refusal> &cases);

#endif
