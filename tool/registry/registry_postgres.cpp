// The registry on a PostgreSQL server, through libpq: statements are prepared once per
// connection and run with their parameters as text; the server converts them to the columns'
// types. Commits wait for the server's disk (synchronous_commit on).
#include <libpq-fe.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "registry_db.h"

namespace {

constexpr std::string_view UNIQUE_VIOLATION = "23505";
// The advisory lock of registry init: one number for this program's schema ("pcregist").
constexpr std::int64_t SCHEMA_LOCK = 0x7063726567697374;

using result_ptr = std::unique_ptr<PGresult, decltype(&PQclear)>;

std::string trimmed_message(const char *text) {
  std::string message = text != nullptr ? text : "";
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
    message.pop_back();
  }
  return message;
}

// libpq reports a server's notices on standard error by default; the registry's messages are
// its own.
void ignore_notice(void * /*arg*/, const char * /*message*/) {}

class postgres_db final : public registry_db {
 public:
  postgres_db(const std::string &uri, db_open_mode mode)
      : uri_(uri), shown_(mask_password(uri)), conn_(PQconnectdb(uri.c_str())) {
    if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) {
      // libpq's message may quote a part of the URL, the password among them (a bad %
      // escape in it, say).
      const std::string message =
          conn_ != nullptr ? trimmed_message(PQerrorMessage(conn_)) : "out of memory";
      PQfinish(conn_);
      conn_ = nullptr;
      throw db_error(db_failure::UNREACHABLE,
                     "cannot reach registry " + shown_ + ": " + mask_url_secrets(message, uri_));
    }
    PQsetNoticeProcessor(conn_, ignore_notice, nullptr);
    try {
      execute("SET synchronous_commit TO on", {});
      if (mode == db_open_mode::READ_ONLY) {
        execute("SET default_transaction_read_only TO on", {});
      }
    } catch (...) {
      PQfinish(conn_);
      conn_ = nullptr;
      throw;
    }
  }
  ~postgres_db() override { PQfinish(conn_); }
  postgres_db(const postgres_db &) = delete;
  postgres_db &operator=(const postgres_db &) = delete;

  std::vector<db_row> execute(std::string_view sql, const std::vector<db_value> &params) override {
    std::vector<std::string> texts(params.size());
    std::vector<const char *> values(params.size(), nullptr);
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (const auto *number = std::get_if<std::int64_t>(&params[i])) {
        texts[i] = std::to_string(*number);
        values[i] = texts[i].c_str();
      } else if (const auto *text = std::get_if<std::string>(&params[i])) {
        values[i] = text->c_str();
      }
    }
    const std::string &name = prepared(sql, static_cast<int>(params.size()));
    const result_ptr result(PQexecPrepared(conn_, name.c_str(), static_cast<int>(values.size()),
                                           values.data(), nullptr, nullptr, 0),
                            PQclear);
    check(result.get());
    std::vector<db_row> rows;
    const int count = PQntuples(result.get());
    const int columns = PQnfields(result.get());
    rows.reserve(static_cast<std::size_t>(count));
    for (int r = 0; r < count; ++r) {
      db_row &row = rows.emplace_back();
      for (int c = 0; c < columns; ++c) {
        if (PQgetisnull(result.get(), r, c) != 0) {
          row.emplace_back();
        } else {
          row.emplace_back(std::string(PQgetvalue(result.get(), r, c),
                                       static_cast<std::size_t>(PQgetlength(result.get(), r, c))));
        }
      }
    }
    return rows;
  }

  void begin() override { simple("BEGIN"); }
  void begin_unlocked() override { simple("BEGIN"); }  // row locks are taken by the writes
  void commit() override {
    // COMMIT in a transaction that failed ends it as a rollback without an error.
    if (simple("COMMIT") != "COMMIT") {
      throw db_error(db_failure::OTHER, "registry " + shown_ + ": the transaction was rolled back");
    }
  }
  void rollback() override {
    if (conn_ != nullptr && PQtransactionStatus(conn_) != PQTRANS_IDLE) {
      PQclear(PQexec(conn_, "ROLLBACK"));
    }
  }

  void lock_schema() override { execute("SELECT pg_advisory_xact_lock($1)", {SCHEMA_LOCK}); }

  std::vector<std::string> table_names() override {
    std::vector<std::string> names;
    for (const db_row &row : execute("SELECT table_name FROM information_schema.tables "
                                     "WHERE table_schema = current_schema()",
                                     {})) {
      names.push_back(row.at(0).value_or(""));
    }
    return names;
  }

 private:
  std::string simple(const char *sql) {
    const result_ptr result(PQexec(conn_, sql), PQclear);
    check(result.get());
    return PQcmdStatus(result.get());
  }

  const std::string &prepared(std::string_view sql, int parameters) {
    const std::string key(sql);
    if (const auto found = statements_.find(key); found != statements_.end()) {
      return found->second;
    }
    std::string name = "s";
    name += std::to_string(statements_.size());
    const result_ptr result(PQprepare(conn_, name.c_str(), key.c_str(), parameters, nullptr),
                            PQclear);
    check(result.get());
    return statements_.emplace(key, name).first->second;
  }

  void check(const PGresult *result) const {
    const ExecStatusType status = PQresultStatus(result);
    if (result != nullptr && (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)) {
      return;
    }
    const std::string message =
        result != nullptr ? trimmed_message(PQresultErrorMessage(result)) : "";
    const std::string text =
        mask_url_secrets(message.empty() ? trimmed_message(PQerrorMessage(conn_)) : message, uri_);
    if (PQstatus(conn_) != CONNECTION_OK) {
      throw db_error(db_failure::UNREACHABLE, "lost registry " + shown_ + ": " + text);
    }
    const char *state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    if (state != nullptr && state == UNIQUE_VIOLATION) {
      const char *constraint = PQresultErrorField(result, PG_DIAG_CONSTRAINT_NAME);
      throw db_error(db_failure::UNIQUE, "registry " + shown_ + ": " + text,
                     constraint != nullptr ? constraint : "");
    }
    throw db_error(db_failure::OTHER, "registry " + shown_ + ": " + text);
  }

  std::string uri_;  // for masking its passwords in libpq's messages; never shown
  std::string shown_;
  PGconn *conn_;
  std::unordered_map<std::string, std::string> statements_;
};

}  // namespace

std::unique_ptr<registry_db> open_postgres_db(const std::string &uri, db_open_mode mode) {
  return std::make_unique<postgres_db>(uri, mode);
}
