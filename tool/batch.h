// batch: one production configuration block per row of a devices table, each built by the
// generator's door from a shared template followed by one "key = value" line per column.
#ifndef TOOL_BATCH_H
#define TOOL_BATCH_H

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "csv_table.h"
#include "device_rows.h"

struct batch_options {
  std::string template_path;
  std::string devices_path;  // may be empty with a registry and a count
  std::string out_dir;
  bool random_installcodes = false;
  bool overwrite = false;
  std::string registry_url;  // empty: no registry
  std::string station;       // for the registry; empty: this machine's host name
  std::size_t count = 0;     // devices to allocate when there is no devices table
};

// The steps of a batch, which the run with a registry (batch_registry.cpp) puts around its
// transaction.
struct batch_input {
  std::string template_text;
  devices_table devices;
};
// Reads and checks the template and the devices table (a table of `count` empty rows when no
// table is named). Returns TOOL_OK, or the status after printing why not.
int read_batch_input(const batch_options &options, batch_input &input, FILE *err);

struct batch_blocks {
  std::vector<device_block> blocks;
  std::vector<std::string> names;  // "<EUI64>.bin"
};
// Builds and checks every block, and checks the output directory (made when missing) for files
// that the batch would replace without --overwrite. Returns the directory's descriptor, or -1
// after messages (TOOL_INVALID) or a printed failure (TOOL_USAGE_ERROR) in `status`.
int build_batch(const batch_options &options, const batch_input &input, bool random_installcodes,
                batch_blocks &result, std::vector<std::string> &messages, int &status, FILE *err);
// Prints the messages (at most 100) and the closing refusal line; returns TOOL_INVALID.
int refuse_batch(const std::vector<std::string> &messages, const char *closing, FILE *err);
// Writes the blocks and then the manifest into the directory, closes it, prints the summary.
int write_batch(const batch_options &options, int dir_fd, const batch_blocks &blocks, FILE *out,
                FILE *err);

// The whole batch: reads and checks everything, then writes each block in the output directory
// so that a final name only ever holds a whole block, manifest last. Messages go to `err`, the
// closing summary to `out`. Returns TOOL_OK, TOOL_INVALID (the batch was refused, nothing
// written) or TOOL_USAGE_ERROR (a file that cannot be read or written).
int run_batch(const batch_options &options, FILE *out, FILE *err);

#endif
