// A command's standard output copied from its pipe into a file, up to a limit: the station's
// child runner reads the pipe as data comes, so that a command that writes without end fills
// no disk past the limit.
#ifndef TOOL_CHILD_OUTPUT_FILE_H
#define TOOL_CHILD_OUTPUT_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>

class output_file_copy {
 public:
  // From `pipe_fd` into `file_fd` (named `name` in messages), at most `limit` bytes (0: no
  // limit). The descriptors stay the caller's; -1 for both copies nothing.
  output_file_copy(int pipe_fd, int file_fd, std::uint64_t limit, std::string name)
      : pipe_fd_(pipe_fd), file_fd_(file_fd), limit_(limit), name_(std::move(name)) {}

  // Whether the pipe is still to be read.
  bool open() const { return open_; }
  int fd() const { return pipe_fd_; }
  // Reads what the pipe holds and writes it to the file. False when the copy has failed: the
  // output passed the limit (the file holds no byte past it) or the file could not be
  // written; failure() says why, and the pipe is read no more.
  bool copy();
  const std::string &failure() const { return failure_; }

 private:
  int pipe_fd_;
  int file_fd_;
  std::uint64_t limit_;
  std::string name_;
  bool open_ = pipe_fd_ >= 0;
  std::uint64_t copied_ = 0;
  std::string failure_;
};

// At most `limit` + 1 bytes of the file at `path` (one more than the limit tells that it is over
// it); empty when it cannot be opened. What the station reads back of a command's output file.
std::string read_output_file(const std::string &path, std::size_t limit);

#endif
