// batch: one production configuration block per row of a devices table, each built by the
// generator's door from a shared template followed by one "key = value" line per column.
#ifndef TOOL_BATCH_H
#define TOOL_BATCH_H

#include <cstdio>
#include <string>

struct batch_options {
  std::string template_path;
  std::string devices_path;
  std::string out_dir;
  bool random_installcodes = false;
  bool overwrite = false;
};

// The whole batch: reads and checks everything, then writes each block in the output directory
// so that a final name only ever holds a whole block, manifest last. Messages go to `err`, the
// closing summary to `out`. Returns TOOL_OK, TOOL_INVALID (the batch was refused, nothing
// written) or TOOL_USAGE_ERROR (a file that cannot be read or written).
int run_batch(const batch_options &options, FILE *out, FILE *err);

#endif
