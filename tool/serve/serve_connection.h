// One registry worker's read-only connection (serve_workers.h). It is opened when first needed
// and again after a failure; a SQLite file that is no longer the one opened (another file moved
// or made at its path, or none there) is noticed at the next request, before it is read; a
// connection that reads its file as unchanging (SQLite's immutable, the one way to read a WAL
// file without a -shm file when none can be made) serves one request and is dropped, so that
// the next one sees what was written meanwhile; on PostgreSQL every statement runs under the
// view's timeout, and any statement can be interrupted from another thread.
#ifndef SERVE_CONNECTION_H
#define SERVE_CONNECTION_H

#include <sys/types.h>

#include <mutex>
#include <optional>
#include <string>

#include "registry.h"

class view_connection {
 public:
  view_connection(std::string url, double timeout_seconds)
      : url_(std::move(url)), timeout_seconds_(timeout_seconds) {}

  // The registry, (re)opened as need be. Throws registry_error or db_error.
  registry &get();
  // After a request: lets go of a connection that may not be kept (immutable, interrupted).
  void done();
  void drop();
  // From another thread: makes the statement running now fail; the connection is dropped at
  // done().
  void interrupt();

 private:
  struct file_identity {
    dev_t device = 0;
    ino_t inode = 0;
  };
  static std::optional<file_identity> identity_of(const std::string &path);

  std::string url_;
  double timeout_seconds_;
  std::mutex mutex_;  // guards registry_ against interrupt() while it is opened or dropped
  std::optional<registry> registry_;
  std::optional<file_identity> file_;  // the SQLite file opened
  bool interrupted_ = false;
};

#endif
