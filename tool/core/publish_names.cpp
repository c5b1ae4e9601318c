// Temporary names, directory listings and the sweep of temporary files whose process is gone:
// publish.cpp's names, and the directory helpers around them.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "dead_process.h"
#include "publish.h"
#include "unique_fd.h"

namespace {

// Builds and recognises the temporary names that carry a process number, and uses them to clean
// directories. temporary_name() and is_temporary_name() must agree on the format, because both
// sweeps pick their files by it. Each sweep first gathers names through list_directory() and
// unlinks them only after the listing has ended, so the directory does not change while it is
// read.
constexpr std::string_view TEMPORARY_SUFFIX = ".tmp";

bool is_temporary_digits(std::string_view text) {
  if (text.empty()) {
    return false;
  }
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string temporary_name(std::string_view name) {
  std::string temporary = ".";
  temporary += name;
  temporary += '.';
  temporary += std::to_string(getpid());
  temporary += TEMPORARY_SUFFIX;
  return temporary;
}

bool is_temporary_name(std::string_view name, std::string_view &final_name) {
  if (name.size() < 2 || name.front() != '.' || !name.ends_with(TEMPORARY_SUFFIX)) {
    return false;
  }
  name.remove_prefix(1);
  name.remove_suffix(TEMPORARY_SUFFIX.size());
  // The last dot is the one before the process number, as the final name may hold dots itself:
  // ".out.bin.12.tmp" is cut to "out.bin.12" and gives "out.bin". A dot at 0 would mean an empty
  // final name.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || !is_temporary_digits(name.substr(dot + 1))) {
    return false;
  }
  final_name = name.substr(0, dot);
  return true;
}

result<> list_directory(int dir_fd, const std::function<void(std::string_view name)> &each) {
  unique_fd copy(dup(dir_fd));
  DIR *dir = copy.valid() ? fdopendir(copy.get()) : nullptr;
  if (dir == nullptr) {
    return system_error_of(errno);  // taken before the copy closes
  }
  copy.release();  // the directory stream's now: closedir closes it
  // A duplicated descriptor shares its read position with dir_fd, so without this a second listing
  // would begin where the first one stopped.
  rewinddir(dir);
  // readdir returns null both at the end and on an error; only errno tells them apart. It is
  // cleared again after each callback, which may have changed it.
  errno = 0;
  while (const dirent *entry = readdir(dir)) {
    each(entry->d_name);
    errno = 0;
  }
  const int error = errno;  // readdir's, when it ended on one
  closedir(dir);
  return from_errno(error);
}

result<std::size_t> remove_stale_temporaries(int dir_fd,
                                             bool (*ours)(std::string_view final_name)) {
  std::vector<std::string> stale;
  if (result<> listed =
          list_directory(dir_fd,
                         [&](std::string_view name) {
                           std::string_view final_name;
                           if (is_temporary_name(name, final_name) && ours(final_name)) {
                             // Copied into a string, since the view points into an entry that the
                             // next readdir may overwrite.
                             stale.emplace_back(name);
                           }
                         });
      !listed) {
    return listed.failure();
  }
  std::size_t removed = 0;
  for (const std::string &name : stale) {
    if (unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT) {
      return system_error_of(errno);
    }
    ++removed;
  }
  return removed;
}

result<> sync_directory(int dir_fd) {
  return fsync(dir_fd) == 0 ? done() : system_error_of(errno);
}

result<> make_directories(const std::string &path, mode_t mode) {
  std::string prefix;
  std::size_t at = 0;
  while (at != std::string::npos) {
    // Searching from at + 1 steps over the slash found last, or a leading one. "a/b/c" gives the
    // prefixes "a", "a/b" and, when no slash is left, the whole path.
    const std::size_t slash = path.find('/', at + 1);
    prefix = path.substr(0, slash);
    at = slash;
    if (prefix.empty() || prefix == "/" || prefix.ends_with("/")) {
      continue;
    }
    // EEXIST also comes back when the name is a plain file, so the stat after the loop checks that
    // the path really is a directory.
    if (mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) {
      return system_error_of(errno);
    }
  }
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) {
    return system_error_of(errno);
  }
  return from_errno(S_ISDIR(status.st_mode) ? 0 : ENOTDIR);
}

void remove_dead_temporaries(int dir_fd, const std::string &name) {
  std::vector<std::string> stale;
  // A directory that cannot be listed leaves its temporary files for a later run.
  static_cast<void>(list_directory(dir_fd, [&](std::string_view entry) {
    std::string_view final_name;
    if (!is_temporary_name(entry, final_name) || final_name != name) {
      return;
    }
    // Skips the leading dot, the final name and the dot after it: in ".out.bin.12.tmp" that is 7 +
    // 2 = 9 characters, leaving "12.tmp". strtol then stops at the dot.
    const std::string_view digits = entry.substr(final_name.size() + 2);
    const long pid = std::strtol(std::string(digits).c_str(), nullptr, 10);
    if (owner_is_gone(static_cast<pid_t>(pid))) {
      stale.emplace_back(entry);
    }
  }));
  for (const std::string &entry : stale) {
    unlinkat(dir_fd, entry.c_str(), 0);
  }
}
