// The lock file: made when missing, removed by its holder when done. A process that locked a
// file another holder removed meanwhile sees that the name now leads elsewhere, and tries again.
#include "dir_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

result<> dir_lock::take(int dir_fd) {
  const std::string name(LOCK_NAME);
  for (int attempt = 0; attempt < 100; ++attempt) {
    unique_fd fd(openat(dir_fd, name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) {
      return system_error_of(errno);
    }
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      return system_error_of(errno);
    }
    struct stat locked {};
    struct stat named {};
    if (fstat(fd.get(), &locked) == 0 &&
        fstatat(dir_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        locked.st_ino == named.st_ino && locked.st_dev == named.st_dev) {
      dir_fd_ = dir_fd;
      fd_ = std::move(fd);
      return done();
    }
    // Closed here: the holder removed it after it finished, and the name is free again.
  }
  return system_error_of(EWOULDBLOCK);
}

dir_lock::~dir_lock() {
  if (fd_.valid()) {
    unlinkat(dir_fd_, std::string(LOCK_NAME).c_str(), 0);
  }
}
