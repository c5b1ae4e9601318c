// generate: one block from a settings file, as the generator builds it, with the strict rules as
// warnings or errors, written so that the output name only ever holds a whole file.
#ifndef TOOL_GENERATE_COMMAND_H
#define TOOL_GENERATE_COMMAND_H

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "flash_formats.h"

struct generate_options {
  std::string input;         // "-": standard input
  std::string output = "-";  // "-": standard output
  bool strict = false;
  bool json = false;
  std::optional<image_format> format;  // default: bin, or the firmware's own format
  std::optional<std::string> address;  // the flash address of the magic, as given
  std::optional<std::string> merge;    // the firmware file to merge the block into
  std::optional<unsigned> line_bytes;  // data bytes per HEX or S-record line (default 16)
  std::uint64_t max_image_size = DEFAULT_MAX_IMAGE_SIZE;  // of a raw output or raw firmware;
                                                          // a HEX or S-record firmware file
                                                          // may be 4 times as long
};

// Returns TOOL_OK, TOOL_INVALID (strict problems, nothing written; no device type; a firmware
// that does not read or holds data where the block goes) or TOOL_USAGE_ERROR (a bad or missing
// address, unreadable input or firmware, unwritable output).
int run_generate(const generate_options &options, FILE *out, FILE *err);

struct check_options {
  std::vector<std::string> inputs;  // "-": standard input
  bool as_template = false;         // each file a template: no extended_address, no installcode
  bool json = false;                // one JSON object on `out` instead of the verdict lines
};

// check: the strict rules alone over each settings file, no output. TOOL_OK when every file
// passes, TOOL_INVALID when any has a problem, TOOL_USAGE_ERROR when one cannot be read.
int run_check(const check_options &options, FILE *out, FILE *err);

#endif
