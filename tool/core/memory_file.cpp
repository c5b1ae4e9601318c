// A file in memory opened by name; see memory_file.h.
#include "memory_file.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace {

// Keeps bytes in an anonymous memory file that other code can open by path, and turns failed
// system calls into exceptions that carry errno. Reads and writes give their own offsets, so
// neither depends on where an earlier call stopped.
[[noreturn]] void fail(const char *what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

memory_file::memory_file() : fd_(memfd_create("flash_image", MFD_CLOEXEC)) {
  if (!fd_.valid()) {
    fail("could not make a file in memory");
  }
}

std::string memory_file::name() const {
  // The path leads to this descriptor only within this process and while the object lives.
  return "/proc/self/fd/" + std::to_string(fd_.get());
}

void memory_file::write_all(std::span<const std::uint8_t> bytes) const {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n =
        pwrite(fd_.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno != EINTR) {
      fail("could not write a file in memory");
    }
    // A short write goes on from where it stopped, and an interrupted one adds 0 and is tried
    // again.
    done += n > 0 ? static_cast<std::size_t>(n) : 0;
  }
}

std::string memory_file::read_all() const {
  std::string text;
  char chunk[65536];
  for (off_t at = 0;;) {
    const ssize_t n = pread(fd_.get(), chunk, sizeof chunk, at);
    if (n < 0 && errno != EINTR) {
      fail("could not read a file in memory");
    }
    if (n == 0) {
      return text;
    }
    if (n > 0) {
      text.append(chunk, static_cast<std::size_t>(n));
      at += n;
    }
  }
}
