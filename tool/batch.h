// batch: one production configuration block per row of a devices table, each built by the
// generator's door from a shared template followed by one "key = value" line per column.
#ifndef TOOL_BATCH_H
#define TOOL_BATCH_H

#include <sys/types.h>

#include <cstdio>
#include <string>

struct batch_options {
  std::string template_path;
  std::string devices_path;
  std::string out_dir;
  bool random_installcodes = false;
  bool overwrite = false;
  bool sync = true;      // every block, the directory and the manifest flushed to disk
  mode_t mode = 0600;    // of the files written; directories made get it with search added
  char delimiter = ',';  // between the fields of the devices table
};

// The whole batch: takes the output directory's lock, checks everything in a first pass over
// the table, then writes each block in a second so that a final name only ever holds a whole
// block, manifest last. Messages go to `err`, the closing summary to `out`. Returns TOOL_OK,
// TOOL_INVALID (the batch was refused, nothing written) or TOOL_USAGE_ERROR (a file that cannot
// be read or written). A SIGTERM, SIGINT or SIGHUP ends it, temporary files removed, by that
// signal.
int run_batch(const batch_options &options, FILE *out, FILE *err);

// The mode of a directory the batch makes: `mode` with search permission wherever it gives read.
mode_t directory_mode(mode_t mode);

#endif
