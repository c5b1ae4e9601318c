// The registry on SQLite: a file in WAL mode, so that readers and one writer at a time share it
// across processes; every commit reaches the disk (synchronous=FULL) before it returns.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>

#include "registry_db.h"
#include "unique_fd.h"

namespace {

constexpr int BUSY_TIMEOUT_MS = 60000;
constexpr int WAL_RETRY_MS = 5;
constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

db_failure failure_of(int code) {
  switch (code) {
    case SQLITE_CONSTRAINT_UNIQUE:
    case SQLITE_CONSTRAINT_PRIMARYKEY:
      return db_failure::UNIQUE;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      return db_failure::NOT_DATABASE;
    case SQLITE_CANTOPEN:
      return db_failure::UNREACHABLE;
    default:
      return db_failure::OTHER;
  }
}

class sqlite_db final : public registry_db {
 public:
  sqlite_db(const std::string &path, db_open_mode mode) : path_(path), shown_(mask_password(path)) {
    struct stat status {};
    if (mode != db_open_mode::CREATE && stat(path.c_str(), &status) != 0) {
      throw db_error(db_failure::UNREACHABLE, "cannot open registry " + shown_ + ": " +
                                                  std::strerror(errno) +
                                                  " (registry init creates one)");
    }
    if (mode == db_open_mode::READ_ONLY) {
      open_read_only();
      return;
    }
    if (mode == db_open_mode::CREATE) {
      // The registry holds every install code: its file is made 0600, and SQLite gives its
      // -wal and -shm files the main file's permissions. A file there already keeps its own.
      const unique_fd made(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    }
    open_handle(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX |
                          (mode == db_open_mode::CREATE ? SQLITE_OPEN_CREATE : 0));
    try {
      // WAL mode stays with the file, so it is set only on a registry or on the empty database
      // that registry init is about to make one; another SQLite file is left as it is. The
      // first read also tells a file that is no database.
      const std::vector<std::string> tables = table_names();
      const bool registry_file =
          std::find(tables.begin(), tables.end(), "registry_meta") != tables.end();
      if (registry_file || (mode == db_open_mode::CREATE && tables.empty())) {
        set_wal_mode();
      }
      execute("PRAGMA synchronous = FULL", {});
    } catch (...) {
      close();
      throw;
    }
  }
  ~sqlite_db() override { close(); }
  sqlite_db(const sqlite_db &) = delete;
  sqlite_db &operator=(const sqlite_db &) = delete;

  std::vector<db_row> execute(std::string_view sql, const std::vector<db_value> &params) override {
    sqlite3_stmt *statement = bound(sql, params);
    std::vector<db_row> rows;
    while (next_row(statement)) {
      rows.push_back(row_of(statement));
    }
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    return rows;
  }

  void each_page(std::string_view sql, const std::vector<db_value> &params, std::size_t page_rows,
                 const std::function<bool(const std::vector<db_row> &rows)> &each) override {
    sqlite3_stmt *statement = bound(sql, params);
    // The statement is reset however the reading ends, `each` throwing too.
    const std::unique_ptr<sqlite3_stmt, void (*)(sqlite3_stmt *)> reset(
        statement, [](sqlite3_stmt *used) {
          sqlite3_reset(used);
          sqlite3_clear_bindings(used);
        });
    std::vector<db_row> rows;
    rows.reserve(page_rows);
    for (bool more = next_row(statement); more;) {
      rows.push_back(row_of(statement));
      more = next_row(statement);
      if ((rows.size() == page_rows || !more) && !each(rows)) {
        return;
      }
      if (rows.size() == page_rows) {
        rows.clear();
      }
    }
  }

  void begin() override { execute("BEGIN IMMEDIATE", {}); }
  void begin_unlocked() override { execute("BEGIN DEFERRED", {}); }
  // In WAL mode a deferred transaction's first read fixes the snapshot its reads then see.
  void begin_snapshot() override { execute("BEGIN DEFERRED", {}); }
  void commit() override { execute("COMMIT", {}); }
  void rollback() override {
    if (sqlite3_get_autocommit(db_) == 0) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
  }

  void interrupt() override { sqlite3_interrupt(db_); }
  bool frozen() const override { return frozen_; }

  std::vector<std::string> table_names() override {
    std::vector<std::string> names;
    for (const db_row &row : execute(
             "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' "
             "ESCAPE '\\'",
             {})) {
      names.push_back(row.at(0).value_or(""));
    }
    return names;
  }

 private:
  // Statements are prepared once and kept: a batch records many rows with the same statement.
  // `in_order`: the parameters are $1, $2, ... in the order SQLite numbers them (the order they
  // first appear), so that each binds at its own number without a lookup by name.
  struct prepared_statement {
    sqlite3_stmt *statement = nullptr;
    bool in_order = true;
  };

  // The statement of `sql`, prepared once, with `params` bound.
  sqlite3_stmt *bound(std::string_view sql, const std::vector<db_value> &params) {
    const prepared_statement &entry = prepared(sql);
    sqlite3_stmt *statement = entry.statement;
    for (std::size_t i = 0; i < params.size(); ++i) {
      std::string name = "$";
      name += std::to_string(i + 1);
      const int index = entry.in_order ? static_cast<int>(i + 1)
                                       : sqlite3_bind_parameter_index(statement, name.c_str());
      if (index == 0 || index > sqlite3_bind_parameter_count(statement)) {
        continue;  // a parameter the statement does not use
      }
      int code = SQLITE_OK;
      if (const auto *number = std::get_if<std::int64_t>(&params[i])) {
        code = sqlite3_bind_int64(statement, index, *number);
      } else if (const auto *text = std::get_if<std::string>(&params[i])) {
        code = sqlite3_bind_text(statement, index, text->data(), static_cast<int>(text->size()),
                                 SQLITE_TRANSIENT);
      } else {
        code = sqlite3_bind_null(statement, index);
      }
      if (code != SQLITE_OK) {
        fail(statement);
      }
    }
    return statement;
  }

  // Steps the statement: true when it gave a row, false when done; throws on a failure.
  bool next_row(sqlite3_stmt *statement) {
    const int code = sqlite3_step(statement);
    if (code != SQLITE_ROW && code != SQLITE_DONE) {
      fail(statement);
    }
    return code == SQLITE_ROW;
  }

  static db_row row_of(sqlite3_stmt *statement) {
    db_row row;
    const int columns = sqlite3_column_count(statement);
    row.reserve(static_cast<std::size_t>(columns));
    for (int column = 0; column < columns; ++column) {
      const auto *text = sqlite3_column_text(statement, column);
      if (text == nullptr) {
        row.emplace_back();
      } else {
        row.emplace_back(
            std::string(reinterpret_cast<const char *>(text),
                        static_cast<std::size_t>(sqlite3_column_bytes(statement, column))));
      }
    }
    return row;
  }

  const prepared_statement &prepared(std::string_view sql) {
    const std::string key(sql);
    if (const auto found = statements_.find(key); found != statements_.end()) {
      return found->second;
    }
    prepared_statement entry;
    const int code = sqlite3_prepare_v2(db_, key.c_str(), static_cast<int>(key.size()),
                                        &entry.statement, nullptr);
    if (code != SQLITE_OK) {
      const int extended = sqlite3_extended_errcode(db_);
      throw db_error(failure_of(extended), message(extended));
    }
    const int count = sqlite3_bind_parameter_count(entry.statement);
    for (int i = 1; i <= count && entry.in_order; ++i) {
      const char *name = sqlite3_bind_parameter_name(entry.statement, i);
      entry.in_order =
          name != nullptr && name[0] == '$' && std::string_view(name + 1) == std::to_string(i);
    }
    return statements_.emplace(key, entry).first->second;
  }

  // Switching a new file to WAL takes an exclusive lock, and SQLite reports a process that holds
  // the file meanwhile (another init at the same moment) at once, without its busy handler: so
  // the switch is tried again, within the same time as any other wait for a lock.
  void set_wal_mode() {
    for (int waited_ms = 0;; waited_ms += WAL_RETRY_MS) {
      try {
        execute("PRAGMA journal_mode = WAL", {});
        return;
      } catch (const db_error &) {
        if ((sqlite3_extended_errcode(db_) & 0xFF) != SQLITE_BUSY || waited_ms >= BUSY_TIMEOUT_MS) {
          throw;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(WAL_RETRY_MS));
    }
  }

  [[noreturn]] void fail(sqlite3_stmt *statement) {
    const int extended = sqlite3_extended_errcode(db_);
    const std::string text = engine_text(sqlite3_errmsg(db_));
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    throw db_error(failure_of(extended), message(extended), text);
  }

  // The engine's own text, masked as the path is: it may quote the path or a URI made of it.
  std::string engine_text(const char *text) const { return mask_url_secrets(text, path_); }

  std::string message(int extended) const {
    const std::string text = engine_text(sqlite3_errmsg(db_));
    if (failure_of(extended) == db_failure::NOT_DATABASE) {
      return shown_ + " is not a registry: not a SQLite database (" + text + ")";
    }
    if ((extended & 0xFF) == SQLITE_BUSY) {
      return "registry " + shown_ + " stayed locked by another process: " + text;
    }
    return "registry " + shown_ + ": " + text;
  }

  void open_handle(const std::string &name, int flags) {
    const int code = sqlite3_open_v2(name.c_str(), &db_, flags, nullptr);
    if (code != SQLITE_OK) {
      const std::string message =
          engine_text(db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(code));
      sqlite3_close(db_);
      db_ = nullptr;
      throw db_error(db_failure::UNREACHABLE, "cannot open registry " + shown_ + ": " + message);
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, BUSY_TIMEOUT_MS);
  }

  // A WAL file is read through its shared-memory index (PATH-shm), which a reader makes when it
  // is missing; where it cannot (a read-only file system, a directory the user may not write),
  // a registry without a PATH-wal file, whose content is then all in PATH, is read as a file
  // that does not change (SQLite's immutable=1).
  void open_read_only() {
    open_handle(path_, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX);
    try {
      table_names();
      execute("PRAGMA query_only = ON", {});
      return;
    } catch (const db_error &) {
      const int code = sqlite3_extended_errcode(db_) & 0xFF;
      close();
      struct stat wal {};
      const bool no_wal = stat((path_ + "-wal").c_str(), &wal) != 0 && errno == ENOENT;
      if ((code != SQLITE_READONLY && code != SQLITE_CANTOPEN) || !no_wal) {
        throw;
      }
    }
    open_handle(immutable_uri(path_),
                SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX);
    frozen_ = true;
    try {
      table_names();
      execute("PRAGMA query_only = ON", {});
    } catch (...) {
      close();
      throw;
    }
  }

  // "file:PATH?immutable=1", PATH percent-encoded but for its plain characters.
  static std::string immutable_uri(const std::string &path) {
    std::string uri = "file:";
    for (const char c : path) {
      const auto b = static_cast<unsigned char>(c);
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
          std::string_view("/._-~").find(c) != std::string_view::npos) {
        uri += c;
      } else {
        uri += '%';
        uri += HEX_DIGITS[b >> 4];
        uri += HEX_DIGITS[b & 15];
      }
    }
    return uri + "?immutable=1";
  }

  void close() {
    for (auto &entry : statements_) {
      sqlite3_finalize(entry.second.statement);
    }
    statements_.clear();
    sqlite3_close(db_);
    db_ = nullptr;
  }

  std::string path_;
  std::string shown_;  // the path as messages show it: any password masked
  sqlite3 *db_ = nullptr;
  bool frozen_ = false;  // opened immutable
  std::unordered_map<std::string, prepared_statement> statements_;
};

}  // namespace

std::unique_ptr<registry_db> open_sqlite_db(const std::string &path, db_open_mode mode) {
  return std::make_unique<sqlite_db>(path, mode);
}
