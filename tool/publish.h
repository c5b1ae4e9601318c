// Putting files into a directory so that a final name only ever holds a whole file.
#ifndef TOOL_PUBLISH_H
#define TOOL_PUBLISH_H

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "progress.h"

// Writes `content` as `name` in the directory `dir_fd`: an unnamed file (O_TMPFILE) linked in
// when whole, or a temporary name and a rename where the file system has no unnamed files or
// `replace` lets it replace a file of that name. Without `replace` a name that exists is EEXIST.
// Returns 0 or the errno of the failure.
int publish_file(int dir_fd, const std::string &name, std::string_view content, bool replace);

// Publishes `count` files with a few threads (file creation is nearly all kernel work, and on a
// journalling file system several threads get through it faster than one), file i named
// names(i) holding content(i). Returns the lowest index that failed, with its errno, or
// {count, 0}.
std::pair<std::size_t, int> publish_files(int dir_fd, std::size_t count,
                                          const std::function<std::string(std::size_t)> &names,
                                          const std::function<std::string(std::size_t)> &content,
                                          bool replace, progress_line &progress);

// The names in a directory. False when it cannot be read.
bool list_directory(int dir_fd, std::unordered_set<std::string> &names);

#endif
