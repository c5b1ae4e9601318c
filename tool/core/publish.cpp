// Whole files under final names.
#include "publish.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "bytes.h"
#include "stop_signals.h"

namespace {

constexpr std::string_view TEMPORARY_SUFFIX = ".tmp";

// Writes and, with `sync`, flushes the content; then closes `fd`. Returns 0 or errno.
int fill(int fd, std::string_view content, bool sync) {
  int error = write_all(fd, content);
  if (error == 0 && sync && fsync(fd) != 0) {
    error = errno;
  }
  if (close(fd) != 0 && error == 0) {
    error = errno;
  }
  return error;
}

// The content under its temporary name, then renamed to `name`; `replace` lets the rename
// replace a file of that name. `mode`: the temporary file's exact permissions.
int write_by_rename(int dir_fd, const std::string &name, std::string_view content, mode_t mode,
                    bool replace, bool sync) {
  const std::string temporary = temporary_name(name);
  const int fd = openat(dir_fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    return errno;
  }
  // The umask has applied already; fchmod takes away what the replaced file does not allow.
  int error = fchmod(fd, mode) != 0 ? errno : 0;
  if (error != 0) {
    close(fd);
  } else {
    error = fill(fd, content, sync);
  }
  if (error == 0 && stop_signals::requested()) {
    error = ECANCELED;
  }
  if (error == 0) {
    if (!replace) {
      error = rename_no_replace(dir_fd, temporary, name);
    } else if (renameat(dir_fd, temporary.c_str(), dir_fd, name.c_str()) != 0) {
      error = errno;
    }
  }
  if (error != 0) {
    unlinkat(dir_fd, temporary.c_str(), 0);
  }
  return error;
}

bool is_digits(std::string_view text) {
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

mode_t process_umask() {
  static const mode_t AT_START = [] {
    const mode_t value = umask(077);
    umask(value);
    return value;
  }();
  return AT_START;
}

mode_t replacement_mode(int dir_fd, const std::string &name, mode_t mode) {
  mode &= ~process_umask() & 07777;
  struct stat status {};
  if (fstatat(dir_fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
    mode &= status.st_mode & 07777;
  }
  return mode;
}

int publish_file(int dir_fd, const std::string &name, std::string_view content,
                 const publish_settings &settings) {
  if (settings.replace) {
    return write_by_rename(dir_fd, name, content, replacement_mode(dir_fd, name, settings.mode),
                           true, settings.sync);
  }
  const int fd = openat(dir_fd, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, settings.mode);
  if (fd < 0) {
    return errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL
               ? write_by_rename(dir_fd, name, content, settings.mode & ~process_umask(), false,
                                 settings.sync)
               : errno;
  }
  int error = write_all(fd, content);
  if (error == 0 && settings.sync && fsync(fd) != 0) {
    error = errno;
  }
  if (error == 0 && stop_signals::requested()) {
    error = ECANCELED;
  }
  if (error == 0) {
    std::array<char, 64> path{};
    std::snprintf(path.data(), path.size(), "/proc/self/fd/%d", fd);
    if (linkat(AT_FDCWD, path.data(), dir_fd, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      error = errno;
    }
  }
  if (close(fd) != 0 && error == 0) {
    error = errno;
  }
  if (error == ENOENT) {  // no /proc: the unnamed file cannot be linked
    error = write_by_rename(dir_fd, name, content, settings.mode & ~process_umask(), false,
                            settings.sync);
  }
  return error;
}

int publish_file(int dir_fd, const std::string &name, std::string_view content, bool replace) {
  // An unnamed file first: a process stopped while it writes (by a file size limit, say) leaves
  // nothing behind. Only a name that exists costs a second write, under the temporary name.
  const int error = publish_file(dir_fd, name, content, publish_settings{0666, false, false});
  return error == EEXIST && replace
             ? write_by_rename(dir_fd, name, content, replacement_mode(dir_fd, name, 0666), true,
                               false)
             : error;
}

int rename_no_replace(int dir_fd, const std::string &from, const std::string &to) {
  if (renameat2(dir_fd, from.c_str(), dir_fd, to.c_str(), RENAME_NOREPLACE) == 0) {
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS) {
    return errno;
  }
  if (linkat(dir_fd, from.c_str(), dir_fd, to.c_str(), 0) != 0) {
    return errno;
  }
  unlinkat(dir_fd, from.c_str(), 0);
  return 0;
}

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
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || !is_digits(name.substr(dot + 1))) {
    return false;
  }
  final_name = name.substr(0, dot);
  return true;
}

int list_directory(int dir_fd, const std::function<void(std::string_view name)> &each) {
  const int copy = dup(dir_fd);
  DIR *dir = copy < 0 ? nullptr : fdopendir(copy);
  if (dir == nullptr) {
    const int error = errno;
    if (copy >= 0) {
      close(copy);
    }
    return error;
  }
  rewinddir(dir);
  errno = 0;
  while (const dirent *entry = readdir(dir)) {
    each(entry->d_name);
    errno = 0;
  }
  const int error = errno;  // readdir's, when it ended on one
  closedir(dir);
  return error;
}

int remove_stale_temporaries(int dir_fd, bool (*ours)(std::string_view final_name),
                             std::size_t &removed) {
  removed = 0;
  std::vector<std::string> stale;
  if (const int error = list_directory(dir_fd, [&](std::string_view name) {
        std::string_view final_name;
        if (is_temporary_name(name, final_name) && ours(final_name)) {
          stale.emplace_back(name);
        }
      })) {
    return error;
  }
  for (const std::string &name : stale) {
    if (unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT) {
      return errno;
    }
    ++removed;
  }
  return 0;
}

int sync_directory(int dir_fd) {
  return fsync(dir_fd) == 0 ? 0 : errno;
}

int make_directories(const std::string &path, mode_t mode) {
  std::string prefix;
  std::size_t at = 0;
  while (at != std::string::npos) {
    const std::size_t slash = path.find('/', at + 1);
    prefix = path.substr(0, slash);
    at = slash;
    if (prefix.empty() || prefix == "/" || prefix.ends_with("/")) {
      continue;
    }
    if (mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) {
      return errno;
    }
  }
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) {
    return errno;
  }
  return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
}
