// Whole files under final names.
#include "publish.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bytes.h"
#include "stop_signals.h"
#include "unique_fd.h"

namespace {

constexpr std::string_view TEMPORARY_SUFFIX = ".tmp";

// Writes and, with `sync`, flushes the content; then closes `fd`. Returns 0 or errno.
int fill(unique_fd fd, std::string_view content, bool sync) {
  int error = write_all(fd.get(), content).code();
  if (error == 0 && sync && fsync(fd.get()) != 0) {
    error = errno;
  }
  if (const int closed = fd.close(); error == 0) {
    error = closed;
  }
  return error;
}

// The content under its temporary name, then renamed to `name`; `replace` lets the rename
// replace a file of that name. `mode`: the temporary file's exact permissions.
int write_by_rename(int dir_fd, const std::string &name, std::string_view content, mode_t mode,
                    bool replace, bool sync) {
  const std::string temporary = temporary_name(name);
  unique_fd fd(openat(dir_fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!fd.valid()) {
    return errno;
  }
  // The umask has applied already; fchmod takes away what the replaced file does not allow.
  int error = fchmod(fd.get(), mode) != 0 ? errno : 0;
  if (error != 0) {
    fd.reset();
  } else {
    error = fill(std::move(fd), content, sync);
  }
  if (error == 0 && stop_signals::requested()) {
    error = ECANCELED;
  }
  if (error == 0) {
    if (!replace) {
      error = rename_no_replace(dir_fd, temporary, name).code();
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

// publish_file with settings: 0 or errno.
int publish_new_file(int dir_fd, const std::string &name, std::string_view content,
                     const publish_settings &settings);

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

result<> publish_file(int dir_fd, const std::string &name, std::string_view content,
                      const publish_settings &settings) {
  return from_errno(publish_new_file(dir_fd, name, content, settings));
}

namespace {

int publish_new_file(int dir_fd, const std::string &name, std::string_view content,
                     const publish_settings &settings) {
  if (settings.replace) {
    return write_by_rename(dir_fd, name, content, replacement_mode(dir_fd, name, settings.mode),
                           true, settings.sync);
  }
  unique_fd fd(openat(dir_fd, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, settings.mode));
  if (!fd.valid()) {
    return errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL
               ? write_by_rename(dir_fd, name, content, settings.mode & ~process_umask(), false,
                                 settings.sync)
               : errno;
  }
  int error = write_all(fd.get(), content).code();
  if (error == 0 && settings.sync && fsync(fd.get()) != 0) {
    error = errno;
  }
  if (error == 0 && stop_signals::requested()) {
    error = ECANCELED;
  }
  if (error == 0) {
    std::array<char, 64> path{};
    std::snprintf(path.data(), path.size(), "/proc/self/fd/%d", fd.get());
    if (linkat(AT_FDCWD, path.data(), dir_fd, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      error = errno;
    }
  }
  if (const int closed = fd.close(); error == 0) {
    error = closed;
  }
  if (error == ENOENT) {  // no /proc: the unnamed file cannot be linked
    error = write_by_rename(dir_fd, name, content, settings.mode & ~process_umask(), false,
                            settings.sync);
  }
  return error;
}

// Symbolic links followed from `name` in `dir_fd` to the name that is no link (or no file):
// `dir_fd` and `name` then give that name's directory and its last component, so that the
// link's target, not the link, is replaced. Returns 0 or errno (ELOOP past 40 links).
int follow_links(int &dir_fd, std::string &name, unique_fd &opened) {
  constexpr int max_links = 40;
  for (int links = 0;; ++links) {
    struct stat status {};
    if (fstatat(dir_fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(status.st_mode)) {
      return 0;
    }
    if (links == max_links) {
      return ELOOP;
    }
    std::array<char, 4096> target{};
    const ssize_t length = readlinkat(dir_fd, name.c_str(), target.data(), target.size() - 1);
    if (length <= 0) {
      return length < 0 ? errno : ENOENT;
    }
    std::string path(target.data(), static_cast<std::size_t>(length));
    while (path.size() > 1 && path.ends_with('/')) {
      path.pop_back();
    }
    const std::size_t slash = path.rfind('/');
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (slash != std::string::npos) {
      const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
      const int fd = openat(dir_fd, parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) {
        return errno;
      }
      opened.reset(fd);
      dir_fd = fd;
    }
    if (name.empty() || name == "." || name == "..") {
      return EISDIR;
    }
  }
}

// The content written into the device, FIFO or other file that is not a regular one, in place
// (as cp and dd do). `written` false when the name turned out to be a regular file after all.
int write_through(int dir_fd, const std::string &name, std::string_view content, bool &written) {
  written = false;
  unique_fd fd(openat(dir_fd, name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) {
    return errno == ENXIO ? NOT_A_FILE_TO_WRITE : errno;
  }
  struct stat status {};
  if (fstat(fd.get(), &status) != 0 || S_ISREG(status.st_mode)) {
    return S_ISREG(status.st_mode) ? 0 : errno;
  }
  written = true;
  return fill(std::move(fd), content, false);
}

// An unnamed file with the content, given the temporary name and renamed over `name`: the
// content is written once, and a run killed while it writes leaves nothing behind. EOPNOTSUPP
// (and the like) when the file system has no unnamed files.
int replace_by_unnamed_file(int dir_fd, const std::string &name, std::string_view content,
                            mode_t mode, bool sync) {
  unique_fd fd(openat(dir_fd, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0600));
  if (!fd.valid()) {
    return errno;
  }
  int error = fchmod(fd.get(), replacement_mode(dir_fd, name, mode)) != 0 ? errno : 0;
  if (error == 0) {
    error = write_all(fd.get(), content).code();
  }
  if (error == 0 && sync && fsync(fd.get()) != 0) {
    error = errno;
  }
  if (error == 0 && stop_signals::requested()) {
    error = ECANCELED;
  }
  const std::string temporary = temporary_name(name);
  if (error == 0) {
    std::array<char, 64> path{};
    std::snprintf(path.data(), path.size(), "/proc/self/fd/%d", fd.get());
    if (linkat(AT_FDCWD, path.data(), dir_fd, temporary.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      error = errno == ENOENT ? EOPNOTSUPP : errno;  // no /proc: no link to the unnamed file
    } else if (renameat(dir_fd, temporary.c_str(), dir_fd, name.c_str()) != 0) {
      error = errno;
      unlinkat(dir_fd, temporary.c_str(), 0);
    }
  }
  if (const int closed = fd.close(); error == 0) {
    error = closed;
  }
  return error;
}

// A regular file (or none) at `name` replaced by an unnamed file linked in and renamed over it,
// or where the file system has no unnamed files by a temporary name; `mode` before the umask
// and never wider than the file replaced.
int replace_output(int dir_fd, const std::string &name, std::string_view content, mode_t mode,
                   bool sync = false) {
  int error = replace_by_unnamed_file(dir_fd, name, content, mode, sync);
  if (error == EOPNOTSUPP || error == EISDIR || error == EINVAL) {
    error =
        write_by_rename(dir_fd, name, content, replacement_mode(dir_fd, name, mode), true, sync);
  }
  // The new name on disk too, when the file must outlive a power cut.
  if (error == 0 && sync && fsync(dir_fd) != 0) {
    error = errno;
  }
  return error;
}

// publish_output's work: 0, errno or NOT_A_FILE_TO_WRITE.
int write_output(int dir_fd, const std::string &name, std::string_view content, mode_t mode,
                 bool sync) {
  struct stat status {};
  if (fstatat(dir_fd, name.c_str(), &status, 0) == 0 && !S_ISREG(status.st_mode)) {
    if (S_ISDIR(status.st_mode)) {
      return EISDIR;
    }
    bool written = false;
    const int error = write_through(dir_fd, name, content, written);
    if (written || error != 0) {
      return error;
    }
  }
  unique_fd opened;
  std::string target = name;
  if (const int error = follow_links(dir_fd, target, opened)) {
    return error;
  }
  remove_dead_temporaries(dir_fd, target);
  return replace_output(dir_fd, target, content, mode, sync);
}

}  // namespace

result<> publish_file(int dir_fd, const std::string &name, std::string_view content, bool replace,
                      mode_t mode) {
  if (!replace) {
    // An unnamed file first: a process stopped while it writes (by a file size limit, say)
    // leaves nothing behind.
    return publish_file(dir_fd, name, content, publish_settings{mode, false, false});
  }
  return from_errno(replace_output(dir_fd, name, content, mode));
}

result<> follow_output_links(int &dir_fd, std::string &name, unique_fd &opened) {
  return from_errno(follow_links(dir_fd, name, opened));
}

result<> publish_output(int dir_fd, const std::string &name, std::string_view content, mode_t mode,
                        bool sync) {
  const int code = write_output(dir_fd, name, content, mode, sync);
  if (code == 0) {
    return done();
  }
  return error{.message = publish_error_text(code), .code = code, .status = 0, .detail = {}};
}

void remove_dead_temporaries(int dir_fd, const std::string &name) {
  std::vector<std::string> stale;
  // A directory that cannot be listed leaves its temporary files for a later run.
  static_cast<void>(list_directory(dir_fd, [&](std::string_view entry) {
    std::string_view final_name;
    if (!is_temporary_name(entry, final_name) || final_name != name) {
      return;
    }
    const std::string_view digits = entry.substr(final_name.size() + 2);
    const long pid = std::strtol(std::string(digits).c_str(), nullptr, 10);
    if (pid == getpid() || (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)) {
      stale.emplace_back(entry);
    }
  }));
  for (const std::string &entry : stale) {
    unlinkat(dir_fd, entry.c_str(), 0);
  }
}

std::string publish_error_text(int error) {
  return error == NOT_A_FILE_TO_WRITE
             ? "a socket or a device with nothing behind it, not a file to write"
             : std::strerror(error);
}

result<> rename_no_replace(int dir_fd, const std::string &from, const std::string &to) {
  if (renameat2(dir_fd, from.c_str(), dir_fd, to.c_str(), RENAME_NOREPLACE) == 0) {
    return done();
  }
  if (errno != EINVAL && errno != ENOSYS) {
    return system_error_of(errno);
  }
  if (linkat(dir_fd, from.c_str(), dir_fd, to.c_str(), 0) != 0) {
    return system_error_of(errno);
  }
  unlinkat(dir_fd, from.c_str(), 0);
  return done();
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

result<> list_directory(int dir_fd, const std::function<void(std::string_view name)> &each) {
  unique_fd copy(dup(dir_fd));
  DIR *dir = copy.valid() ? fdopendir(copy.get()) : nullptr;
  if (dir == nullptr) {
    return system_error_of(errno);  // taken before the copy closes
  }
  copy.release();  // the directory stream's now: closedir closes it
  rewinddir(dir);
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
    const std::size_t slash = path.find('/', at + 1);
    prefix = path.substr(0, slash);
    at = slash;
    if (prefix.empty() || prefix == "/" || prefix.ends_with("/")) {
      continue;
    }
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
