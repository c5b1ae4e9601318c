// An output written as it is made, so that a large one is never all held: to an open stream
// (standard output) as it comes, or to a file the user named, which then holds the whole output
// or nothing, as publish_output would have written it.
#ifndef TOOL_STREAMED_OUTPUT_H
#define TOOL_STREAMED_OUTPUT_H

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "result.h"
#include "unique_fd.h"

class streamed_output {
 public:
  // Writes to `out` as it comes; write errors are left to the stream (as fwrite leaves them).
  explicit streamed_output(FILE *out) : out_(out) {}

  // The file `name` in `dir_fd`, as publish_output writes it: a device, FIFO or other path that
  // is not a regular file is written through in place (a socket refused with
  // NOT_A_FILE_TO_WRITE, a directory with EISDIR); a symbolic link is followed and its target
  // replaced; a regular file, or none, is replaced when finish() succeeds by an unnamed file
  // (O_TMPFILE) given the temporary name and renamed over it, or where the file system has no
  // unnamed files by a temporary name, after the temporary files of that name left by runs that
  // are gone are removed. `mode` before the umask, never wider than the file replaced. The
  // error's message is publish_error_text's.
  static result<streamed_output> to_file(int dir_fd, const std::string &name, mode_t mode);

  streamed_output(streamed_output &&other) noexcept;
  streamed_output &operator=(streamed_output &&) = delete;
  streamed_output(const streamed_output &) = delete;
  streamed_output &operator=(const streamed_output &) = delete;
  // Without finish(): the temporary file removed, the file named left as it was.
  ~streamed_output();

  // Adds `text`; after a failure, nothing more is written and finish() gives the error.
  result<> write(std::string_view text);
  // The output complete: the file given its name (ECANCELED when a stop signal came first).
  result<> finish();

 private:
  streamed_output() = default;
  result<> flush();
  void discard();

  FILE *out_ = nullptr;    // a stream written directly
  unique_fd fd_;           // the file written: unnamed, temporary, or written through
  unique_fd dir_;          // the directory of the final name
  std::string name_;       // the final name, in `dir_`
  std::string temporary_;  // the temporary name the file has, when it has one yet
  bool through_ = false;   // written in place: nothing to rename
  std::string buffer_;     // written to `fd_` in large pieces
  int error_ = 0;          // the first failure, errno or NOT_A_FILE_TO_WRITE
};

#endif
