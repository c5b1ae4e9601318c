// The files of a batch that are in its output directory already: refused without --overwrite.
#ifndef TOOL_EXISTING_FILES_H
#define TOOL_EXISTING_FILES_H

#include <filesystem>
#include <string_view>

#include "batch_messages.h"
#include "duplicates.h"
#include "result.h"

// "00124B00ABCDEF01.bin": 16 upper-case hex digits and ".bin", ".hex" or ".srec", the names
// batch gives its block files.
bool is_block_name(std::string_view name);

// Reads the directory once and gives one message per file a batch would write that is there
// already: the block files (named with `suffix`) of the extended addresses in `addresses`
// (sorted by report()), in row order, then manifest.csv. Messages name `dir_path`. The error is
// the directory's listing's.
result<> find_existing_files(int dir_fd, const std::filesystem::path &dir_path,
                             const duplicate_finder &addresses, std::string_view suffix,
                             batch_messages &messages);

#endif
