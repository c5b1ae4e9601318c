#include "serve_connection.h"

#include <sys/stat.h>

#include <cmath>

namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The file a SQLite registry URL names (PATH or sqlite:PATH).
std::string sqlite_path(const std::string &url) {
  return starts_with(url, "sqlite:") ? url.substr(7) : url;
}

}  // namespace

std::optional<view_connection::file_identity> view_connection::identity_of(
    const std::string &path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) {
    return std::nullopt;
  }
  return file_identity{status.st_dev, status.st_ino};
}

registry &view_connection::get() {
  if (registry_ && file_) {
    const std::optional<file_identity> now = identity_of(sqlite_path(url_));
    if (!now || now->device != file_->device || now->inode != file_->inode) {
      drop();
    }
  }
  if (!registry_) {
    // The file's identity before it is opened: a file moved in between is caught next time.
    const std::optional<file_identity> file = identity_of(sqlite_path(url_));
    registry opened = registry::open_read_only(url_);
    if (opened.postgres()) {
      // A statement the server does not finish within the view's time is cancelled by it.
      const auto milliseconds = static_cast<long long>(std::ceil(timeout_seconds_ * 1000));
      opened.db().execute("SELECT set_config('statement_timeout', $1, false)",
                          {std::to_string(milliseconds)});
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    registry_.emplace(std::move(opened));
    file_ = registry_->postgres() ? std::nullopt : file;
    interrupted_ = false;
  }
  return *registry_;
}

void view_connection::done() {
  bool keep = false;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    keep = registry_ && !interrupted_ && !registry_->db().frozen();
  }
  if (!keep) {
    drop();
  }
}

void view_connection::drop() {
  const std::lock_guard<std::mutex> lock(mutex_);
  registry_.reset();
  file_.reset();
  interrupted_ = false;
}

void view_connection::interrupt() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (registry_) {
    registry_->db().interrupt();
    interrupted_ = true;
  }
}
