// The registry's database connection: one small interface over SQLite and PostgreSQL, so that the
// registry's logic is one code path for both. SQL text names its parameters $1, $2, ... (both
// engines read that form); values only ever travel as bound parameters.
#ifndef REGISTRY_DB_H
#define REGISTRY_DB_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "result.h"

// A bound value: NULL, a 64-bit integer or text.
using db_value = std::variant<std::monostate, std::int64_t, std::string>;

// The text as a parameter, NULL when it is empty: the columns that hold nothing as NULL.
inline db_value text_or_null(const std::string &text) {
  return text.empty() ? db_value{} : db_value{text};
}

// A result cell as text, or nullopt for NULL.
using db_row = std::vector<std::optional<std::string>>;

// What went wrong in the database, so that the registry can tell a refusal from a failure.
enum class db_failure {
  UNREACHABLE,   // cannot open the file or reach the server
  NOT_DATABASE,  // the file is no database of the engine
  UNIQUE,        // a UNIQUE constraint refused a row; detail() names the constraint or column
  OTHER,
};

class db_error : public std::runtime_error {
 public:
  db_error(db_failure failure, const std::string &message, std::string detail = {})
      : std::runtime_error(message), failure_(failure), detail_(std::move(detail)) {}
  db_failure failure() const { return failure_; }
  const std::string &detail() const { return detail_; }

 private:
  db_failure failure_;
  std::string detail_;
};

class registry_db {
 public:
  virtual ~registry_db() = default;
  registry_db() = default;
  registry_db(const registry_db &) = delete;
  registry_db &operator=(const registry_db &) = delete;

  // Runs one statement with its parameters and returns its rows (none for most writes).
  // Throws db_error.
  virtual std::vector<db_row> execute(std::string_view sql,
                                      const std::vector<db_value> &params = {}) = 0;
  // Runs one query and hands its rows to `each` a page of at most `page_rows` at a time, so that
  // a large result is never all held (SQLite: its statement stepped; PostgreSQL: a cursor read
  // with FETCH). Only inside a transaction. `each` returns false to stop early; it may run
  // other statements (execute), neither this one nor another each_page. Throws db_error.
  virtual void each_page(std::string_view sql, const std::vector<db_value> &params,
                         std::size_t page_rows,
                         const std::function<bool(const std::vector<db_row> &rows)> &each) = 0;
  // A transaction that takes the write lock at once (SQLite: BEGIN IMMEDIATE), so that two
  // writers never both read and then both write.
  virtual void begin() = 0;
  // A transaction that takes no lock on the registry's tables until it writes one (SQLite:
  // BEGIN DEFERRED): for filling a temporary table while other stations write.
  virtual void begin_unlocked() = 0;
  // A transaction that only reads, every statement in it seeing the database as it was at its
  // first read (SQLite: BEGIN DEFERRED, a read snapshot in WAL; PostgreSQL: REPEATABLE READ
  // READ ONLY).
  virtual void begin_snapshot() = 0;
  virtual void commit() = 0;
  virtual void rollback() = 0;  // never throws
  // The names of the tables in the database (the schema in use for PostgreSQL).
  virtual std::vector<std::string> table_names() = 0;
  // In a transaction begun by begin(): waits for, then holds until the transaction ends, the
  // lock that registry init takes, so that concurrent inits of one database run one after the
  // other (PostgreSQL: an advisory lock; SQLite's BEGIN IMMEDIATE serialises them already).
  virtual void lock_schema() {}
  // From another thread, while a statement runs: makes it fail at once (SQLite:
  // sqlite3_interrupt; PostgreSQL: the connection's socket shut, so that a server that stopped
  // answering holds the caller no longer). The connection is to be dropped after it.
  virtual void interrupt() {}
  // Whether the connection reads its file as one that does not change (SQLite's immutable):
  // right for one short read, never for a reader that stays open.
  virtual bool frozen() const { return false; }
  // What a SELECT ends with to lock the rows it reads until the transaction ends (PostgreSQL:
  // " FOR UPDATE"); empty where a write transaction holds the whole database (SQLite).
  virtual std::string_view row_lock_clause() const { return {}; }
};

// How an open treats the database: EXISTING and CREATE read and write (CREATE makes a SQLite
// file that does not exist yet); READ_ONLY never writes (SQLite opens the file read-only, so
// that a registry on a read-only file system or in a directory the user cannot write is still
// read; SQLite sets query_only, PostgreSQL default_transaction_read_only).
enum class db_open_mode { EXISTING, CREATE, READ_ONLY };

// Opens a registry URL: "postgresql://..." or "postgres://..." (a libpq connection URI),
// "sqlite:PATH" or a plain PATH (a SQLite file in WAL mode, synchronous=FULL, with a busy
// timeout). Refuses (UNREACHABLE) an empty path, ":memory:", SQLite's "file:" URIs and URLs
// of other kinds ("mysql://...", "PostgreSQL://...", "postgresql:name", after blanks too) or
// text that holds a password ("host=db password=..."), which name no file the other commands would
// open. Throws db_error (UNREACHABLE) with the URL's
// password masked.
std::unique_ptr<registry_db> open_registry_db(const std::string &url, db_open_mode mode);

// The URL, or a message that holds URLs, as it may be printed: every password replaced by "***":
// that of each "scheme:user:password@host" in the text, whatever its scheme, case and slashes
// (to the last '@' of its word, or of the text when the word has none, since a password may hold
// an unencoded '/', '?', '#', '@' or blank) and the value of each "password=" and "sslpassword="
// parameter, its key in any case or percent-encoding ("%70assword="), in a URI query or a key=value
// string.
std::string mask_password(std::string_view url);
// `text` (libpq's own message, say) masked as mask_password does, and each password of `url`
// masked in every form it may take there: as the URL gives it, percent-decoded or unquoted
// (anywhere, when 4 bytes or longer), and any quoted piece of the text ("...") that holds a piece
// of one (libpq quotes the parts of a URL it cannot read).
std::string mask_url_secrets(std::string_view text, std::string_view url);
// The passwords of `url` as they stand in it, percent-decoded and unquoted: what a command's
// output must not show (the station's children, child_settings::secrets).
std::vector<std::string> url_secrets(std::string_view url);

// Masks (mask_password) every word of the command line that holds a password, in place in
// `argv`, so that ps and /proc/PID/cmdline no longer show it, and returns the words as they
// were for the parser.
std::vector<std::string> hide_argument_passwords(int argc, char **argv);

// Whether a SQLite registry path is taken; the error says why not ("is an in-memory database,
// ...").
result<> check_sqlite_path(std::string_view path);

// The engines, for open_registry_db. Each is built into a module of its own (module.h), which
// gives its opener as DB_ENGINE_OPEN, so that a SQLite registry never loads libpq and a command
// without a registry loads neither library.
std::unique_ptr<registry_db> open_sqlite_db(const std::string &path, db_open_mode mode);
std::unique_ptr<registry_db> open_postgres_db(const std::string &uri, db_open_mode mode);
using db_engine_open = std::unique_ptr<registry_db> (*)(const std::string &, db_open_mode);
constexpr const char *SQLITE_ENGINE_MODULE = "registry_sqlite.so";
constexpr const char *POSTGRES_ENGINE_MODULE = "registry_postgres.so";

#endif
