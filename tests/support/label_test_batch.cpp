/*
 * Sets the label tests up by running real programs in a temporary directory. make_batch writes a
 * template and a device list, runs the tool's batch on them, and turns the manifest it leaves into
 * device records, writing a second manifest with two more columns on the way. The remaining checks
 * read a label image back through zbarimg, or run refused commands and compare the directory's
 * names before and after.
 */
#include "label_test_batch.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <stdexcept>

#include "test_programs.h"

namespace fs = std::filesystem;

// Empty parts in the middle are kept, but a separator at the very end adds none: "a,,b," gives
// "a", "" and "b". The separator must not be empty, or the search would never move on.
std::vector<std::string> split(const std::string &text, std::string_view separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find(separator, start)) != std::string::npos;
       start = end + separator.size()) {
    parts.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) {
    parts.push_back(text.substr(start));
  }
  return parts;
}

std::vector<device> make_batch(const temp_dir &dir, std::size_t count) {
  std::string template_text;
  for (const std::string &line :
       split(read_file(fs::path(EXAMPLES_DIR) / "smart_plug.txt"), "\n")) {
    if (!line.starts_with("extended_address") && !line.starts_with("installcode")) {
      template_text += line + "\n";
    }
  }
  write_file(dir / "template.txt", template_text);
  std::string devices = "extended_address\n";
  for (std::size_t i = 1; i <= count; ++i) {
    // Twelve fixed digits, four from i and the closing null make 17: i = 10 gives
    // 00124B0000AB000A. Above 65535 the number needs a fifth digit, which would be cut off.
    std::array<char, 17> address{};
    std::snprintf(address.data(), address.size(), "00124B0000AB%04zX", i);
    devices += std::string(address.data()) + "\n";
  }
  write_file(dir / "devices.csv", devices);
  const run_result batch = run_program(TOOL_PATH,
                                       {"batch", "--template", "template.txt", "--devices",
                                        "devices.csv", "--out-dir", "out", "--random-installcodes"},
                                       dir.path);
  if (batch.status != 0) {
    throw std::runtime_error("batch failed: " + batch.err);
  }
  std::vector<device> result;
  std::string extras;
  for (const std::string &row : split(read_file(dir / "out/manifest.csv"), "\r\n")) {
    // Only the header row finds extras empty, so it gets the column names and makes no device.
    if (extras.empty()) {
      extras = row + ",x_serial_number,x_note\r\n";
      continue;
    }
    const std::vector<std::string> fields = split(row, ",");
    const std::string serial = "SN-" + std::to_string(1000 + result.size());
    const std::string note = result.size() % 2 == 0 ? std::string(LONG_NOTE) : "";
    result.push_back({fields.at(1), fields.at(2), fields.at(4), serial, note});
    extras += row;
    extras += "," + serial;
    extras += "," + note + "\r\n";
  }
  write_file(dir / "extras.csv", extras);
  return result;
}

std::vector<std::string> decoded(const temp_dir &dir, const std::string &image) {
  const run_result result = run_tool_program("zbarimg", {"--raw", "-q", image}, dir.path);
  EXPECT_EQ(result.status, 0) << image << ": " << result.err;
  return split(result.out, "\n");
}

std::set<std::string> names_in(const fs::path &dir) {
  std::set<std::string> names;
  // With an error code the iterator does not throw on a missing directory; it starts at its end
  // and the set stays empty.
  std::error_code error;
  for (const auto &entry : fs::directory_iterator(dir, error)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

void expect_label_refusals(const temp_dir &dir, const std::vector<std::string> &command,
                           const std::vector<label_refusal> &cases) {
  for (const label_refusal &test : cases) {
    SCOPED_TRACE(test.message);
    const std::set<std::string> before = names_in(dir.path);
    std::vector<std::string> args = command;
    args.insert(args.end(), test.options.begin(), test.options.end());
    const run_result result = tool(dir, args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err.substr(0, test.message.size()), test.message) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(names_in(dir.path), before);
  }
}
