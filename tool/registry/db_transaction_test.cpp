// The transaction guard on both engines: only commit() keeps what was written; leaving the scope
// by its end, by a return or by an exception rolls it back, and the database is usable after.
#include "db_transaction.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "registry_test_engines.h"

namespace {

using db_transaction_test = registry_engine_test;

bool has_row(registry_db &db, const std::string &name) {
  return !db.execute("SELECT value FROM registry_meta WHERE name = $1", {name}).empty();
}

TEST_P(db_transaction_test, only_a_commit_keeps_what_was_written) {
  struct guard_case {
    const char *name;
    bool commit;
    bool thrown;  // the scope is left by an exception, after the commit when there is one
  };
  const guard_case cases[] = {
      {.name = "committed", .commit = true, .thrown = false},
      {.name = "committed_then_thrown", .commit = true, .thrown = true},
      {.name = "scope_ended", .commit = false, .thrown = false},
      {.name = "thrown", .commit = false, .thrown = true},
  };
  registry target = open_initialised();
  registry_db &db = target.db();
  for (const guard_case &c : cases) {
    try {
      db_transaction transaction(db);
      db.execute("INSERT INTO registry_meta (name, value) VALUES ($1, 'x')", {c.name});
      if (c.commit) {
        transaction.commit();
      }
      if (c.thrown) {
        throw std::runtime_error("refused");
      }
    } catch (const std::runtime_error &) {
    }
    EXPECT_EQ(has_row(db, c.name), c.commit) << c.name;
  }
}

TEST_P(db_transaction_test, a_failed_statement_ends_with_the_guard_and_the_next_one_runs) {
  registry target = open_initialised();
  registry_db &db = target.db();
  std::optional<db_transaction> transaction(std::in_place, db);
  db.execute("INSERT INTO registry_meta (name, value) VALUES ('first', 'x')");
  EXPECT_THROW(db.execute("INSERT INTO registry_meta (name, value) VALUES ('first', 'y')"),
               db_error);
  transaction.reset();
  EXPECT_FALSE(has_row(db, "first"));
  // A new transaction begins on the same connection, as issue's refusal asks after the failure.
  db_transaction next(db);
  db.execute("INSERT INTO registry_meta (name, value) VALUES ('second', 'x')");
  next.commit();
  EXPECT_TRUE(has_row(db, "second"));
}

INSTANTIATE_TEST_SUITE_P(engines, db_transaction_test,
                         ::testing::Values(test_engine::SQLITE, test_engine::POSTGRES),
                         engine_name);

}  // namespace
