// Copying a command's standard output into its file (child_output_file.h).
#include "child_output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "bytes.h"
#include "unique_fd.h"

bool output_file_copy::copy() {
  std::array<char, 65536> buffer{};
  const ssize_t got = read(pipe_fd_, buffer.data(), buffer.size());
  if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
    open_ = false;  // its end, or a pipe that cannot be read: nothing more comes
    return true;
  }
  if (got < 0) {
    return true;
  }
  copied_ += static_cast<std::uint64_t>(got);
  if (limit_ != 0 && copied_ > limit_) {
    failure_ = "its standard output passed " + std::to_string(limit_) +
               " bytes, the most its file takes: ended";
  } else if (const result<> written =
                 write_all(file_fd_, {buffer.data(), static_cast<std::size_t>(got)});
             !written) {
    failure_ = "cannot write its standard output to " + escape_bytes(name_) + ": " +
               written.failure().message;
  } else {
    return true;
  }
  open_ = false;
  return false;
}

std::string read_output_file(const std::string &path, std::size_t limit) {
  std::string text(limit + 1, '\0');
  const unique_fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  std::size_t got = 0;
  while (fd.valid() && got < text.size()) {
    const ssize_t n = read(fd.get(), text.data() + got, text.size() - got);
    if (n <= 0) {
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  return text;
}
