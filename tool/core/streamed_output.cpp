// Outputs written as they are made, into a file published whole.
#include "streamed_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

#include "bytes.h"
#include "publish.h"
#include "stop_signals.h"

namespace {

constexpr std::size_t STREAM_BUFFER_BYTES = 1 << 16;

error stream_error_of(int code) {
  return error{.message = publish_error_text(code), .code = code, .status = 0, .detail = {}};
}

// The name in place when it is a device, FIFO or other file that is not a regular one: its
// descriptor, or none (-1) when it is a regular file or no file. `error` as publish_output's.
unique_fd open_through(int dir_fd, const std::string &name, int &error) {
  error = 0;
  struct stat status {};
  if (fstatat(dir_fd, name.c_str(), &status, 0) != 0 || S_ISREG(status.st_mode)) {
    return {};
  }
  if (S_ISDIR(status.st_mode)) {
    error = EISDIR;
    return {};
  }
  unique_fd fd(openat(dir_fd, name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) {
    error = errno == ENXIO ? NOT_A_FILE_TO_WRITE : errno;
    return {};
  }
  if (fstat(fd.get(), &status) != 0) {
    error = errno;
    return {};
  }
  return S_ISREG(status.st_mode) ? unique_fd() : std::move(fd);  // a regular file after all
}

}  // namespace

result<streamed_output> streamed_output::to_file(int dir_fd, const std::string &name, mode_t mode) {
  streamed_output output;
  int code = 0;
  output.fd_ = open_through(dir_fd, name, code);
  if (code != 0) {
    return stream_error_of(code);
  }
  if (output.fd_.valid()) {
    output.through_ = true;
    return output;
  }
  unique_fd opened;
  output.name_ = name;
  if (result<> followed = follow_output_links(dir_fd, output.name_, opened); !followed) {
    return followed.failure();
  }
  output.dir_.reset(dup(dir_fd));
  if (!output.dir_.valid()) {
    return stream_error_of(errno);
  }
  remove_dead_temporaries(output.dir_.get(), output.name_);
  const mode_t file_mode = replacement_mode(output.dir_.get(), output.name_, mode);
  // An unnamed file is linked in through /proc; without either, a temporary name from the start.
  std::array<char, 64> self{};
  std::snprintf(self.data(), self.size(), "/proc/self/fd/%d", output.dir_.get());
  if (access(self.data(), F_OK) == 0) {
    output.fd_.reset(openat(output.dir_.get(), ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0600));
  }
  if (!output.fd_.valid()) {
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
      return stream_error_of(errno);
    }
    output.temporary_ = temporary_name(output.name_);
    output.fd_.reset(openat(output.dir_.get(), output.temporary_.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, file_mode));
    if (!output.fd_.valid()) {
      const int failed = errno;
      output.temporary_.clear();  // not ours to remove
      return stream_error_of(failed);
    }
  }
  // The umask has applied already; fchmod takes away what the replaced file does not allow.
  if (fchmod(output.fd_.get(), file_mode) != 0) {
    return stream_error_of(errno);
  }
  return output;
}

streamed_output::streamed_output(streamed_output &&other) noexcept
    : out_(other.out_),
      fd_(std::move(other.fd_)),
      dir_(std::move(other.dir_)),
      name_(std::move(other.name_)),
      temporary_(std::exchange(other.temporary_, {})),
      through_(other.through_),
      buffer_(std::move(other.buffer_)),
      error_(other.error_) {}

streamed_output::~streamed_output() {
  discard();
}

void streamed_output::discard() {
  fd_.reset();
  if (!temporary_.empty()) {
    unlinkat(dir_.get(), temporary_.c_str(), 0);
    temporary_.clear();
  }
}

result<> streamed_output::write(std::string_view text) {
  if (out_ != nullptr) {
    std::fwrite(text.data(), 1, text.size(), out_);
    return done();
  }
  if (error_ != 0) {
    return stream_error_of(error_);
  }
  buffer_ += text;
  return buffer_.size() >= STREAM_BUFFER_BYTES ? flush() : done();
}

result<> streamed_output::flush() {
  if (error_ == 0) {
    error_ = write_all(fd_.get(), buffer_).code();
  }
  buffer_.clear();
  return error_ == 0 ? done() : result<>(stream_error_of(error_));
}

result<> streamed_output::finish() {
  if (out_ != nullptr) {
    return done();
  }
  if (result<> flushed = flush(); !flushed) {
    discard();
    return flushed;
  }
  int code = 0;
  if (!through_ && stop_signals::requested()) {
    code = ECANCELED;
  }
  if (code == 0 && !through_ && temporary_.empty()) {
    // The unnamed file gets the temporary name, then the final one.
    std::array<char, 64> path{};
    std::snprintf(path.data(), path.size(), "/proc/self/fd/%d", fd_.get());
    const std::string temporary = temporary_name(name_);
    if (linkat(AT_FDCWD, path.data(), dir_.get(), temporary.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      code = errno;
    } else {
      temporary_ = temporary;
    }
  }
  if (const int closed = fd_.close(); code == 0) {
    code = closed;
  }
  if (code == 0 && !through_ &&
      renameat(dir_.get(), temporary_.c_str(), dir_.get(), name_.c_str()) != 0) {
    code = errno;
  }
  if (code == 0) {
    temporary_.clear();  // it is the file's name now
  }
  discard();
  return code == 0 ? done() : result<>(stream_error_of(code));
}
