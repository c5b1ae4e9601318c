// The registry on a PostgreSQL server, through libpq: statements run with their parameters as
// text, and the server converts them to the columns' types. A statement's first run is sent
// whole with its parameters (one round trip); one run a second time is prepared then, so that a
// batch's repeated inserts are parsed and planned once per connection while an issue, which runs
// each of its statements once, pays no round trip for preparing. Commits wait for the server's
// disk (synchronous_commit on).
#include <libpq-fe.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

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

// Connects with settings the URL may override: a connect that gives up after 10 s (unless
// PGCONNECT_TIMEOUT says otherwise), and TCP keepalives, so that a server gone from the network
// is noticed within about two minutes rather than the system's two hours.
PGconn *connect(const std::string &uri) {
  std::vector<const char *> keys = {"keepalives", "keepalives_idle", "keepalives_interval",
                                    "keepalives_count"};
  std::vector<const char *> values = {"1", "60", "10", "6"};
  if (std::getenv("PGCONNECT_TIMEOUT") == nullptr) {
    keys.push_back("connect_timeout");
    values.push_back("10");
  }
  // Last, so that what the URL sets overrides what comes before it.
  keys.push_back("dbname");
  values.push_back(uri.c_str());
  keys.push_back(nullptr);
  values.push_back(nullptr);
  return PQconnectdbParams(keys.data(), values.data(), 1);
}

// libpq reports a server's notices on standard error by default; the registry's messages are
// its own.
void ignore_notice(void * /*arg*/, const char * /*message*/) {}

// The parameters as libpq takes them: text, or a null pointer for NULL.
struct parameter_texts {
  explicit parameter_texts(const std::vector<db_value> &params)
      : texts(params.size()), pointers(params.size(), nullptr) {
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (const auto *number = std::get_if<std::int64_t>(&params[i])) {
        texts[i] = std::to_string(*number);
        pointers[i] = texts[i].c_str();
      } else if (const auto *text = std::get_if<std::string>(&params[i])) {
        pointers[i] = text->c_str();
      }
    }
  }
  std::vector<std::string> texts;
  std::vector<const char *> pointers;
};

std::vector<db_row> rows_of(const PGresult *result) {
  std::vector<db_row> rows;
  const int count = PQntuples(result);
  const int columns = PQnfields(result);
  rows.reserve(static_cast<std::size_t>(count));
  for (int r = 0; r < count; ++r) {
    db_row &row = rows.emplace_back();
    for (int c = 0; c < columns; ++c) {
      if (PQgetisnull(result, r, c) != 0) {
        row.emplace_back();
      } else {
        row.emplace_back(std::string(PQgetvalue(result, r, c),
                                     static_cast<std::size_t>(PQgetlength(result, r, c))));
      }
    }
  }
  return rows;
}

class postgres_db final : public registry_db {
 public:
  postgres_db(const std::string &uri, db_open_mode mode)
      : uri_(uri), shown_(mask_password(uri)), conn_(connect(uri)) {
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
    const parameter_texts values(params);
    const int count = static_cast<int>(params.size());
    const std::string *name = prepared(sql, count);
    const result_ptr result(name != nullptr
                                ? PQexecPrepared(conn_, name->c_str(), count,
                                                 values.pointers.data(), nullptr, nullptr, 0)
                                : PQexecParams(conn_, std::string(sql).c_str(), count, nullptr,
                                               values.pointers.data(), nullptr, nullptr, 0),
                            PQclear);
    check(result.get());
    return rows_of(result.get());
  }

  void each_page(std::string_view sql, const std::vector<db_value> &params, std::size_t page_rows,
                 const std::function<bool(const std::vector<db_row> &rows)> &each) override {
    // A cursor of the transaction: it ends with it, however the reading ends.
    const parameter_texts values(params);
    const std::string declare = "DECLARE pc_page_cursor NO SCROLL CURSOR FOR " + std::string(sql);
    const result_ptr declared(PQexecParams(conn_, declare.c_str(), static_cast<int>(params.size()),
                                           nullptr, values.pointers.data(), nullptr, nullptr, 0),
                              PQclear);
    check(declared.get());
    const std::string fetch = "FETCH FORWARD " + std::to_string(page_rows) + " FROM pc_page_cursor";
    for (;;) {
      const result_ptr fetched(PQexec(conn_, fetch.c_str()), PQclear);
      check(fetched.get());
      const std::vector<db_row> rows = rows_of(fetched.get());
      if (rows.empty() || !each(rows) || rows.size() < page_rows) {
        break;
      }
    }
    simple("CLOSE pc_page_cursor");
  }

  void begin() override { simple("BEGIN"); }
  void begin_unlocked() override { simple("BEGIN"); }  // row locks are taken by the writes
  void begin_snapshot() override { simple("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"); }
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

  // The socket shut: libpq's wait for the server ends at once, the connection lost.
  void interrupt() override {
    if (const int socket = PQsocket(conn_); socket >= 0) {
      shutdown(socket, SHUT_RDWR);
    }
  }

  void lock_schema() override { execute("SELECT pg_advisory_xact_lock($1)", {SCHEMA_LOCK}); }
  std::string_view row_lock_clause() const override { return " FOR UPDATE"; }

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

  // The prepared statement of `sql`, or null when it runs for the first time (it is then sent
  // unnamed, and prepared should it come again).
  const std::string *prepared(std::string_view sql, int parameters) {
    const std::string key(sql);
    auto found = statements_.find(key);
    if (found == statements_.end()) {
      statements_.emplace(key, std::string());
      return nullptr;
    }
    if (found->second.empty()) {
      std::string name = "s";
      name += std::to_string(prepared_count_);
      const result_ptr result(PQprepare(conn_, name.c_str(), key.c_str(), parameters, nullptr),
                              PQclear);
      check(result.get());
      ++prepared_count_;
      found->second = std::move(name);
    }
    return &found->second;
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
  // Each statement run on this connection, with its prepared name once it has one.
  std::unordered_map<std::string, std::string> statements_;
  std::size_t prepared_count_ = 0;
};

}  // namespace

std::unique_ptr<registry_db> open_postgres_db(const std::string &uri, db_open_mode mode) {
  return std::make_unique<postgres_db>(uri, mode);
}
