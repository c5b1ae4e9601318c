// A database that stops answering: the view's connection on both engines (read-only settings,
// a statement interrupted from another thread), and serve over a PostgreSQL server whose
// backends are stopped (SIGSTOP) under it: the style sheet is served meanwhile, a page gets 503
// at --timeout, new connections serve again, and SIGTERM ends serve at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "registry_test_engines.h"
#include "serve_connection.h"
#include "serve_http.h"
#include "serve_test_server.h"

namespace {

using steady = std::chrono::steady_clock;

class serve_connection_engines : public registry_engine_test {};

TEST_P(serve_connection_engines, reads_only_within_the_timeout_and_can_be_interrupted) {
  ASSERT_TRUE(registry::init(url));
  // A timeout longer than the bound below: only the interrupt can end the long statement.
  view_connection connection(url, 120);
  registry_db &db = connection.get().db();
  const bool postgres = GetParam() == test_engine::POSTGRES;
  const struct {
    const char *sql;
    const char *value;
  } settings[] = {
      {"PRAGMA query_only", "1"},
      {"SHOW default_transaction_read_only", "on"},
      {"SHOW statement_timeout", "2min"},
  };
  for (const auto &setting : settings) {
    if (postgres == (setting.sql[0] == 'S')) {
      EXPECT_EQ(db.execute(setting.sql).at(0).at(0).value_or(""), setting.value) << setting.sql;
    }
  }
  EXPECT_THROW(db.execute("CREATE TABLE written (x INTEGER)"), db_error);
  connection.done();
  // A statement that would run for a minute or forever, interrupted from another thread (again
  // until it ends: SQLite forgets an interrupt that comes before the statement starts).
  std::atomic<bool> ended{false};
  std::thread interrupter([&] {
    while (!ended) {
      connection.interrupt();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  const steady::time_point started = steady::now();
  try {
    connection.get().db().execute(
        postgres ? "SELECT pg_sleep(60)"
                 : "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
                   "SELECT count(*) FROM c");
    ADD_FAILURE() << "the statement ended without an error";
  } catch (const db_error &) {
  }
  ended = true;
  interrupter.join();
  EXPECT_LT(steady::now() - started, std::chrono::seconds(30)) << "interrupted, not run out";
  connection.done();  // drops the interrupted connection: the next is a new one
  EXPECT_FALSE(connection.get().db().execute("SELECT 1").empty());
}

INSTANTIATE_TEST_SUITE_P(engines, serve_connection_engines,
                         ::testing::Values(test_engine::SQLITE, test_engine::POSTGRES),
                         engine_name);

// The server's backends of one database, stopped until the end of the test whatever happens.
class stopped_backends {
 public:
  explicit stopped_backends(const std::string &database) : database_(database) {}
  ~stopped_backends() { resume(); }
  stopped_backends(const stopped_backends &) = delete;
  stopped_backends &operator=(const stopped_backends &) = delete;

  // Stops each backend connected to the database now; returns how many.
  std::size_t stop() {
    auto admin = open_registry_db(std::getenv("PC_TEST_POSTGRES_URL"), db_open_mode::EXISTING);
    for (const db_row &row :
         admin->execute("SELECT pid FROM pg_stat_activity WHERE datname = $1", {database_})) {
      const pid_t pid = std::stoi(row.at(0).value_or("0"));
      if (pid > 0 && kill(pid, SIGSTOP) == 0) {
        stopped_.push_back(pid);
      }
    }
    return stopped_.size();
  }
  void resume() {
    for (const pid_t pid : stopped_) {
      kill(pid, SIGCONT);
    }
    stopped_.clear();
  }

 private:
  std::string database_;
  std::vector<pid_t> stopped_;
};

class serve_stalled_database : public registry_engine_test {};

TEST_P(serve_stalled_database, answers_503_at_the_timeout_and_stops_at_once) {
  ASSERT_TRUE(registry::init(url));
  // "postgresql:///NAME?host=...": the name between the third '/' and the '?'.
  const std::size_t name_at = url.find(":///") + 4;
  const std::string database = url.substr(name_at, url.find('?') - name_at);
  server serving(serve_start{url, {"--timeout", "2"}, {}});
  // Requests at once, so that several workers hold a connection.
  {
    std::vector<std::unique_ptr<connection>> clients;
    for (int i = 0; i < 8; ++i) {
      clients.push_back(std::make_unique<connection>(serving.port));
      clients.back()->send(get_request("/api/status"));
    }
    for (const auto &client : clients) {
      EXPECT_EQ(client->receive().status(), 200);
    }
  }
  stopped_backends backends(database);
  ASSERT_GT(backends.stop(), 0U) << "serve's backends";
  // More requests than workers, each held by a stopped backend or answered on a new connection.
  const steady::time_point asked = steady::now();
  std::vector<std::unique_ptr<connection>> held;
  for (std::size_t i = 0; i < SERVE_REGISTRY_WORKERS + 2; ++i) {
    held.push_back(std::make_unique<connection>(serving.port));
    held.back()->send(get_request("/api/status"));
  }
  EXPECT_EQ(exchange(serving.port, {get_request("/style.css")}).status(), 200)
      << "the style sheet needs no registry";
  int stalled = 0;
  for (const auto &client : held) {
    const answer got = client->receive();
    if (got.status() == 503) {
      ++stalled;
      EXPECT_NE(got.bytes.find("did not answer within 2 s"), std::string::npos) << got.bytes;
      EXPECT_GE(steady::now() - asked, std::chrono::seconds(2)) << "it waited for --timeout";
    } else {
      EXPECT_EQ(got.status(), 200) << got.bytes.substr(0, 300);
    }
  }
  EXPECT_GT(stalled, 0) << "a request held by a stopped backend gets 503";
  // The stalled connections are dropped as their requests time out: new ones serve again while
  // the old backends are still stopped.
  int status = 0;
  for (int tries = 0; status != 200 && tries < 8; ++tries) {
    status = exchange(serving.port, {get_request("/")}).status();
  }
  EXPECT_EQ(status, 200) << "served again on a new connection";
  // A request held by a stopped backend when SIGTERM comes.
  backends.stop();
  connection pending(serving.port);
  pending.send(get_request("/"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // for the request to reach it
  const steady::time_point stopping = steady::now();
  const finished_child stopped = serving.stop();
  const auto stop_took = steady::now() - stopping;
  EXPECT_EQ(stopped.result.status, 0) << stopped.result.err;
  EXPECT_LT(stop_took, std::chrono::seconds(2)) << "SIGTERM ends serve while the backends wait";
  backends.resume();
}

INSTANTIATE_TEST_SUITE_P(engines, serve_stalled_database, ::testing::Values(test_engine::POSTGRES),
                         engine_name);

}  // namespace
