// Whole files under final names.
#include "publish.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Returns 0 or the errno. write may take only part: of 10 bytes it may accept 4, and the next call
// then offers the 6 from offset 4. An interrupted call (EINTR) adds nothing and is repeated.
int write_all(int fd, std::string_view content) {
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno != EINTR) {
      return errno;
    }
    done += n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  return 0;
}

// Writes `content` under a temporary name in the directory and renames it to `name`, replacing
// a file of that name. Returns 0 or the errno of the failure.
int write_by_rename(int dir_fd, const std::string &name, std::string_view content) {
  // The temporary file lies in the target directory because a rename cannot cross file systems;
  // the process id keeps two processes writing the same name apart.
  const std::string temporary = "." + name + "." + std::to_string(getpid()) + ".tmp";
  const int fd = openat(dir_fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    return errno;
  }
  int error = write_all(fd, content);
  // close can report a write error that write did not, so it is checked before the rename; an
  // earlier error is kept.
  if (close(fd) != 0 && error == 0) {
    error = errno;
  }
  if (error == 0 && renameat(dir_fd, temporary.c_str(), dir_fd, name.c_str()) != 0) {
    error = errno;
  }
  if (error != 0) {
    unlinkat(dir_fd, temporary.c_str(), 0);
  }
  return error;
}

}  // namespace

int publish_file(int dir_fd, const std::string &name, std::string_view content, bool replace) {
  // An unnamed file disappears when its descriptor is closed unless it was linked, so a failed
  // write leaves nothing to remove.
  const int fd = openat(dir_fd, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666);
  if (fd < 0) {
    return errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL
               ? write_by_rename(dir_fd, name, content)
               : errno;
  }
  int error = write_all(fd, content);
  if (error == 0) {
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    // The /proc entry is a symbolic link; without AT_SYMLINK_FOLLOW the link itself would be the
    // source, not the open file.
    if (linkat(AT_FDCWD, path.c_str(), dir_fd, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      error = errno;
    }
  }
  close(fd);
  if ((error == EEXIST && replace) || error == ENOENT) {  // ENOENT: no /proc
    error = write_by_rename(dir_fd, name, content);
  }
  return error;
}

std::pair<std::size_t, int> publish_files(int dir_fd, std::size_t count,
                                          const std::function<std::string(std::size_t)> &names,
                                          const std::function<std::string(std::size_t)> &content,
                                          bool replace, progress_line &progress) {
  constexpr std::size_t max_threads = 4;
  constexpr std::size_t files_per_thread = 256;
  // One thread per 256 files, within the processor count and 4: 100 files give 0, raised to 1;
  // 1000 give at most 3. A hardware_concurrency of 0 (unknown) also becomes 1.
  const std::size_t threads = std::clamp<std::size_t>(
      std::min<std::size_t>(std::thread::hardware_concurrency(), count / files_per_thread), 1,
      max_threads);
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> written{0};
  std::atomic<bool> failed{false};
  std::mutex failure_mutex;
  std::pair<std::size_t, int> failure{count, 0};
  // Several threads may run this at once, so names and content must bear concurrent calls.
  auto work = [&] {
    // failed is tested before an index is taken, and a taken index is still tried. Indices go out
    // in ascending order, so the lowest failure is found, and the files before it were written.
    for (std::size_t i; !failed && (i = next++) < count;) {
      if (const int error = publish_file(dir_fd, names(i), content(i), replace)) {
        const std::lock_guard lock(failure_mutex);
        failed = true;
        failure = std::min(failure, std::pair{i, error});
        return;
      }
      ++written;
    }
  };
  std::vector<std::thread> pool;
  for (std::size_t t = 1; t < threads; ++t) {
    pool.emplace_back(work);
  }
  if (threads == 1) {
    work();
  } else {
    // Only the calling thread touches progress; the workers just raise the atomic count.
    while (written < count && !failed) {
      progress.update(written);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    work();  // a last hand, also when the others stopped early
  }
  // After the joins no worker is left, so failure can be read without its mutex.
  for (std::thread &thread : pool) {
    thread.join();
  }
  progress.update(written);
  return failure;
}

bool list_directory(int dir_fd, std::unordered_set<std::string> &names) {
  // closedir closes the descriptor it was given; the duplicate keeps the caller's dir_fd open.
  const int copy = dup(dir_fd);
  DIR *dir = copy < 0 ? nullptr : fdopendir(copy);
  if (dir == nullptr) {
    if (copy >= 0) {
      close(copy);
    }
    return false;
  }
  while (const dirent *entry = readdir(dir)) {
    names.emplace(entry->d_name);
  }
  closedir(dir);
  return true;
}
