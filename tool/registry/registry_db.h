// The registry's database connection: one small interface over SQLite and PostgreSQL, so that the
// registry's logic is one code path for both. SQL text names its parameters $1, $2, ... (both
// engines read that form); values only ever travel as bound parameters.
#ifndef REGISTRY_DB_H
#define REGISTRY_DB_H

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// A bound value: NULL, a 64-bit integer or text.
using db_value = std::variant<std::monostate, std::int64_t, std::string>;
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
  // A transaction that takes the write lock at once (SQLite: BEGIN IMMEDIATE), so that two
  // writers never both read and then both write.
  virtual void begin() = 0;
  virtual void commit() = 0;
  virtual void rollback() = 0;  // never throws
  // The names of the tables in the database (the schema in use for PostgreSQL).
  virtual std::vector<std::string> table_names() = 0;
};

// How an open treats a SQLite file that does not exist yet; READ_ONLY opens an existing registry
// for reading alone (SQLite read-only, PostgreSQL read-only transactions), as a viewer does.
enum class db_open_mode { EXISTING, CREATE, READ_ONLY };

// Opens a registry URL: "postgresql://..." or "postgres://..." (a libpq connection URI),
// "sqlite:PATH" or a plain PATH (a SQLite file in WAL mode, synchronous=FULL, with a busy
// timeout). Throws db_error (UNREACHABLE) with the URL's password masked.
std::unique_ptr<registry_db> open_registry_db(const std::string &url, db_open_mode mode);

// The URL as it may be printed: the password of "scheme://user:password@host" and of a
// "password=..." parameter replaced by "***".
std::string mask_password(std::string_view url);

// The engines, for open_registry_db.
std::unique_ptr<registry_db> open_sqlite_db(const std::string &path, db_open_mode mode);
std::unique_ptr<registry_db> open_postgres_db(const std::string &uri);

#endif
