// An open file descriptor owned by one scope: closed when the owner ends, unless released.
#ifndef TOOL_UNIQUE_FD_H
#define TOOL_UNIQUE_FD_H

#include <unistd.h>

#include <cerrno>
#include <utility>

class unique_fd {
 public:
  unique_fd() = default;
  explicit unique_fd(int fd) : fd_(fd) {}
  ~unique_fd() { reset(); }
  unique_fd(unique_fd &&other) noexcept : fd_(other.release()) {}
  unique_fd &operator=(unique_fd &&other) noexcept {
    if (this != &other) {
      reset(other.release());
    }
    return *this;
  }
  unique_fd(const unique_fd &) = delete;
  unique_fd &operator=(const unique_fd &) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up to the caller, who closes it.
  int release() { return std::exchange(fd_, -1); }
  // Closes the descriptor held, if any, and holds `fd`.
  void reset(int fd = -1) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = fd;
  }
  // Closes the descriptor now: 0, or the errno of close(2) (a write that failed late, say).
  int close() {
    const int fd = release();
    return fd < 0 || ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_ = -1;
};

// A file open for reading, by descriptor, closed at the end when it was opened here (not so
// standard input).
class input_file {
 public:
  explicit input_file(int fd, bool owned) : fd_(fd), owned_(owned ? fd : -1) {}
  input_file(input_file &&) noexcept = default;
  input_file &operator=(input_file &&) noexcept = default;
  input_file(const input_file &) = delete;
  input_file &operator=(const input_file &) = delete;
  ~input_file() = default;
  int fd() const { return fd_; }
  bool owned() const { return owned_.valid(); }

 private:
  int fd_;
  unique_fd owned_;  // fd_ when it was opened here
};

#endif
