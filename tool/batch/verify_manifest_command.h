// verify --manifest: every file a batch wrote checked against its manifest row, the file names
// taken from the manifest, so that no argument list grows with the batch.
#ifndef TOOL_VERIFY_MANIFEST_COMMAND_H
#define TOOL_VERIFY_MANIFEST_COMMAND_H

#include <cstdio>
#include <string>

// Reads `manifest_path` (DIR/manifest.csv) and checks each row's file in DIR, by content (bin,
// Intel HEX or S-records): it must be there, be a valid block (erased flash after it allowed),
// and hold the row's extended address, install code and CRC, and block checksum. A file in DIR
// named like a block file (.bin, .hex, .srec) that no row names is extra. One verdict line per
// file, in manifest order, the extra files after them, then a summary line; with `json`, one
// document with an element per file and the summary instead. TOOL_OK when every file is there,
// valid and as its row says and none is extra; TOOL_INVALID otherwise or when the manifest does
// not parse (then nothing on `out`); TOOL_USAGE_ERROR when the manifest or DIR cannot be read.
int run_verify_manifest(const std::string &manifest_path, bool json, FILE *out, FILE *err);

#endif
