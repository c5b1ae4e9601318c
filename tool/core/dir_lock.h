// A batch owns its output directory for its whole run: an exclusive flock on DIR/.batch.lock,
// held until the manifest is in place, so that two batches never write into one directory.
#ifndef TOOL_DIR_LOCK_H
#define TOOL_DIR_LOCK_H

#include <string_view>

#include "result.h"
#include "unique_fd.h"

constexpr std::string_view LOCK_NAME = ".batch.lock";

class dir_lock {
 public:
  dir_lock() = default;
  ~dir_lock();
  dir_lock(const dir_lock &) = delete;
  dir_lock &operator=(const dir_lock &) = delete;

  // Takes the lock of the directory `dir_fd` without waiting. The error's code is EWOULDBLOCK
  // when another process holds it, else the errno of the failure.
  result<> take(int dir_fd);
  bool held() const { return fd_.valid(); }

 private:
  int dir_fd_ = -1;
  unique_fd fd_;
};

#endif
