// Whole files under final names.
#include "publish.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bytes.h"
#include "stop_signals.h"
#include "unique_fd.h"

namespace {

error not_a_file_to_write() {
  return error{.message = publish_error_text(NOT_A_FILE_TO_WRITE),
               .code = NOT_A_FILE_TO_WRITE,
               .status = 0,
               .detail = {}};
}

// Writes and, with `sync`, flushes the content; then closes `fd`.
result<> fill(unique_fd fd, std::string_view content, bool sync) {
  int error = write_all(fd.get(), content).code();
  if (error == 0 && sync && fsync(fd.get()) != 0) {
    error = errno;
  }
  if (const int closed = fd.close(); error == 0) {
    error = closed;
  }
  return from_errno(error);
}

// The content under its temporary name, then renamed to `name`; `replace` lets the rename
// replace a file of that name. `mode`: the temporary file's exact permissions.
result<> write_by_rename(int dir_fd, const std::string &name, std::string_view content, mode_t mode,
                         bool replace, bool sync) {
  const std::string temporary = temporary_name(name);
  unique_fd fd(openat(dir_fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!fd.valid()) {
    return system_error_of(errno);
  }
  // The umask has applied already; fchmod takes away what the replaced file does not allow.
  int error = fchmod(fd.get(), mode) != 0 ? errno : 0;
  if (error != 0) {
    fd.reset();
  } else {
    error = fill(std::move(fd), content, sync).code();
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
  return from_errno(error);
}

result<> publish_new_file(int dir_fd, const std::string &name, std::string_view content,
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
  return publish_new_file(dir_fd, name, content, settings);
}

namespace {

result<> publish_new_file(int dir_fd, const std::string &name, std::string_view content,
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
               : system_error_of(errno);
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
    return write_by_rename(dir_fd, name, content, settings.mode & ~process_umask(), false,
                           settings.sync);
  }
  return from_errno(error);
}

// Symbolic links followed from `name` in `dir_fd` to the name that is no link (or no file):
// `dir_fd` and `name` then give that name's directory and its last component, so that the
// link's target, not the link, is replaced. ELOOP past 40 links.
result<> follow_links(int &dir_fd, std::string &name, unique_fd &opened) {
  constexpr int max_links = 40;
  for (int links = 0;; ++links) {
    struct stat status {};
    if (fstatat(dir_fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(status.st_mode)) {
      return done();
    }
    if (links == max_links) {
      return system_error_of(ELOOP);
    }
    std::array<char, 4096> target{};
    const ssize_t length = readlinkat(dir_fd, name.c_str(), target.data(), target.size() - 1);
    if (length <= 0) {
      return system_error_of(length < 0 ? errno : ENOENT);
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
        return system_error_of(errno);
      }
      opened.reset(fd);
      dir_fd = fd;
    }
    if (name.empty() || name == "." || name == "..") {
      return system_error_of(EISDIR);
    }
  }
}

// The content written into the device, FIFO or other file that is not a regular one, in place
// (as cp and dd do). `written` false when the name turned out to be a regular file after all.
result<> write_through(int dir_fd, const std::string &name, std::string_view content,
                       bool &written) {
  written = false;
  unique_fd fd(openat(dir_fd, name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) {
    return errno == ENXIO ? not_a_file_to_write() : system_error_of(errno);
  }
  struct stat status {};
  if (fstat(fd.get(), &status) != 0 || S_ISREG(status.st_mode)) {
    return S_ISREG(status.st_mode) ? done() : system_error_of(errno);
  }
  written = true;
  return fill(std::move(fd), content, false);
}

// An unnamed file with the content, given the temporary name and renamed over `name`: the
// content is written once, and a run killed while it writes leaves nothing behind. EOPNOTSUPP
// (and the like) when the file system has no unnamed files.
result<> replace_by_unnamed_file(int dir_fd, const std::string &name, std::string_view content,
                                 mode_t mode, bool sync) {
  unique_fd fd(openat(dir_fd, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0600));
  if (!fd.valid()) {
    return system_error_of(errno);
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
  return from_errno(error);
}

// A regular file (or none) at `name` replaced by an unnamed file linked in and renamed over it,
// or where the file system has no unnamed files by a temporary name; `mode` before the umask
// and never wider than the file replaced.
result<> replace_output(int dir_fd, const std::string &name, std::string_view content, mode_t mode,
                        bool sync = false) {
  result<> replaced = replace_by_unnamed_file(dir_fd, name, content, mode, sync);
  if (const int error = replaced.code();
      error == EOPNOTSUPP || error == EISDIR || error == EINVAL) {
    replaced =
        write_by_rename(dir_fd, name, content, replacement_mode(dir_fd, name, mode), true, sync);
  }
  // The new name on disk too, when the file must outlive a power cut.
  if (replaced && sync && fsync(dir_fd) != 0) {
    return system_error_of(errno);
  }
  return replaced;
}

// publish_output's work; its error's code errno or NOT_A_FILE_TO_WRITE.
result<> write_output(int dir_fd, const std::string &name, std::string_view content, mode_t mode,
                      bool sync) {
  struct stat status {};
  if (fstatat(dir_fd, name.c_str(), &status, 0) == 0 && !S_ISREG(status.st_mode)) {
    if (S_ISDIR(status.st_mode)) {
      return system_error_of(EISDIR);
    }
    bool written = false;
    result<> through = write_through(dir_fd, name, content, written);
    if (written || !through) {
      return through;
    }
  }
  unique_fd opened;
  std::string target = name;
  if (result<> followed = follow_links(dir_fd, target, opened); !followed) {
    return followed;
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
  return replace_output(dir_fd, name, content, mode);
}

result<> follow_output_links(int &dir_fd, std::string &name, unique_fd &opened) {
  return follow_links(dir_fd, name, opened);
}

result<> publish_output(int dir_fd, const std::string &name, std::string_view content, mode_t mode,
                        bool sync) {
  const result<> written = write_output(dir_fd, name, content, mode, sync);
  if (written) {
    return done();
  }
  const int code = written.code();
  return error{.message = publish_error_text(code), .code = code, .status = 0, .detail = {}};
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
