// registry files: the files of a recorded batch written again from the registry, for a batch
// that was recorded but stopped (a signal, a full disk) before its files were all written.
#ifndef TOOL_REGISTRY_FILES_COMMAND_H
#define TOOL_REGISTRY_FILES_COMMAND_H

#include <cstdio>
#include <string>

#include "batch.h"

struct registry_files_options {
  std::string url;
  std::string batch;  // the batch id, decimal
  // The batch's template and devices table (none for a batch of --count devices), and the
  // output: directory, format, modes, overwrite and sync as batch takes them.
  batch_options files;
};

// Builds each recorded device's block again through the generator's door, from the template
// (which must be the one recorded), the table's row and the device's recorded address and
// install code, checks every block against its record (address, install code, checksum, device
// type, what the template made of it), and only then writes them as batch does: the same file
// names, modes, temporary names and existing-file rules, the manifest last. Returns TOOL_OK,
// TOOL_INVALID (no such batch, a template or table that does not make the recorded blocks,
// existing files without --overwrite: nothing written) or TOOL_USAGE_ERROR.
int run_registry_files(const registry_files_options &options, FILE *out, FILE *err);

#endif
