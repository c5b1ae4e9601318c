// manifest.csv: one row per block a batch wrote, the record that commissioning works from.
#ifndef TOOL_MANIFEST_H
#define TOOL_MANIFEST_H

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "device_identity.h"
#include "publish.h"
#include "unique_fd.h"

constexpr std::string_view MANIFEST_NAME = "manifest.csv";
// The first column of the header; the identity's columns and the extra columns follow it.
constexpr std::string_view MANIFEST_FILE_NAME_COLUMN = "file_name";

// The row of one device: its file name, then its identity's columns (extended address, install
// code and CRC as stored, the CRC low byte first, block checksum, label string, and the link key
// a trust centre derives from the install code and its CRC), then its extra values (guarded
// against spreadsheet formulas: append_csv_text_field).
std::string manifest_row(const device_identity &device, std::string_view file_name);
// The row of one block (without the magic), with no extra values.
std::string manifest_row(std::span<const std::uint8_t> block, std::string_view file_name);

// The manifest as it is written: rows appended to a temporary file as their blocks go out, the
// file put under its name only by finish(). Until then, or when the object goes without
// finish(), the temporary file is removed, so a manifest.csv that exists is a whole one.
class manifest_writer {
 public:
  manifest_writer() = default;
  ~manifest_writer() { abandon(); }
  manifest_writer(const manifest_writer &) = delete;
  manifest_writer &operator=(const manifest_writer &) = delete;

  // Makes the temporary file in `dir_fd` and writes the header, with `extra_columns` (the devices
  // table's x_ columns) after the link key. The error's code is the errno.
  result<> open(int dir_fd, const publish_settings &settings,
                const std::vector<std::string> &extra_columns = {});
  // The same rows to `stream` instead (a dry run's standard output): finish() flushes it and
  // neither closes nor renames anything.
  void open_stream(FILE *stream, const std::vector<std::string> &extra_columns = {});
  // Appends a block's row, with the values of the extra columns (guarded against spreadsheet
  // formulas: append_csv_text_field); the rows are written out in pieces.
  result<> add(std::span<const std::uint8_t> block, std::string_view file_name,
               const std::vector<std::string_view> &extra_values = {});
  // Writes the rest, flushes it (with `sync`), renames it to manifest.csv.
  result<> finish();
  // Removes the temporary file.
  void abandon();

 private:
  result<> flush_buffer();
  void start(const std::vector<std::string> &extra_columns);
  FILE *stream_ = nullptr;
  int dir_fd_ = -1;
  unique_fd fd_;
  std::string temporary_;
  std::string buffer_;
  publish_settings settings_;
};

#endif
