// batch: one production configuration block per row of a devices table, each built by the
// generator's own steps from a shared template followed by one "key = value" line per column.
#ifndef PRODUCTION_CONFIG_BATCH_H
#define PRODUCTION_CONFIG_BATCH_H

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "production_config.h"

// The devices table: a header row of input keys and one row of values per device.
struct devices_table {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
};

// Parses RFC 4180 text (quoted fields, doubled quotes, CRLF or LF line ends) with libcsv. A UTF-8
// byte order mark at the start is dropped; empty lines are passed over. Returns false, after
// messages that name `name` and the row, when the text is malformed, has no header or no device
// row, or a row's field count differs from the header's.
bool parse_devices_csv(std::string_view text, const std::string &name, devices_table &devices,
                       std::vector<std::string> &messages);

// The generator's state after the template: the device type row and the block built so far.
struct batch_template {
  int type_row = -1;
  int read_error = 0;  // the errno when the template could not be read to its end
  std::int32_t length = 0;
  std::array<std::uint8_t, PRODUCTION_CONFIG_MAX_SIZE> block{};
};

// Reads an open template exactly as the generator reads its input: type word, set-up, lines.
// Returns false, after messages that name `name`, when the type word names no device type or any
// line or value of the template is refused; returns false with `read_error` set and no message
// when the template could not be read to its end (a directory, a read error).
bool load_template(FILE *input, const std::string &name, batch_template &result,
                   std::vector<std::string> &messages);

struct device_block {
  std::array<std::uint8_t, PRODUCTION_CONFIG_MAX_SIZE> bytes{};
  std::uint8_t length = 0;
};

// Builds one block per row and checks the batch as a whole: every message the generator prints
// for a row's line, values the generator cannot be given as one line, a missing extended_address
// column, a device without an install code, and extended addresses or install codes given to
// more than one row. Messages name `name`, the row (1 = first row under the header) and the
// column. With `random_installcodes` and no installcode column, each row is given a fresh code
// from getrandom(2) as one more line. Returns false when any message was given.
bool build_device_blocks(const batch_template &tmpl, const devices_table &devices,
                         const std::string &name, bool random_installcodes,
                         std::vector<device_block> &blocks, std::vector<std::string> &messages);

// "00124B00ABCDEF01": the block's extended address, most significant digit first.
std::string block_extended_address(const device_block &block);

// The output file of a block: the magic, then the block.
std::string block_file_content(const device_block &block);

// manifest.csv: its header row and one row per block, in the order given.
constexpr std::string_view MANIFEST_NAME = "manifest.csv";
constexpr std::string_view MANIFEST_HEADER =
    "file_name,extended_address,installcode_and_crc,block_checksum,label\r\n";
std::string manifest_row(const device_block &block);

// A "rows done / total" line on a terminal, shown only once the work has taken longer than
// `delay`, redrawn at most every `interval`, and ended with a newline by finish().
class progress_line {
 public:
  using clock_function = std::chrono::steady_clock::time_point (*)();
  progress_line(FILE *stream, bool enabled, std::string label, std::size_t total,
                clock_function now = std::chrono::steady_clock::now);
  void update(std::size_t done);
  void finish();

  static constexpr std::chrono::milliseconds delay{500};
  static constexpr std::chrono::milliseconds interval{100};

 private:
  void draw(std::size_t done);
  FILE *stream_;
  bool enabled_;
  std::string label_;
  std::size_t total_;
  clock_function now_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
  bool shown_ = false;
};

struct batch_options {
  std::string template_path;
  std::string devices_path;
  std::string out_dir;
  bool random_installcodes = false;
  bool overwrite = false;
};

// The whole batch: reads and checks everything, then writes each block as an unnamed file in the
// output directory linked in under its name (by temporary name and rename where the file system
// has no unnamed files, or to replace a file with `overwrite`), manifest last. Messages go to
// `err`, the closing summary to `out`. Returns TOOL_OK, TOOL_INVALID (the batch was refused,
// nothing written) or TOOL_USAGE_ERROR (a file that cannot be read or written).
int run_batch(const batch_options &options, FILE *out, FILE *err);

#endif
