// The counters the triggers keep, on both engines: equal to a recount from the rows after a
// random run of every kind of write, after a process killed while it writes, and after a
// registry that lacked them (or lost a trigger) is written again; and the views' reads of them
// found by key, never by a scan of the devices or events.
#include "registry_counters.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <thread>

#include "registry_events.h"
#include "registry_figures.h"
#include "registry_lifecycle.h"
#include "registry_orders.h"
#include "registry_recount.h"
#include "registry_test_engines.h"
#include "registry_text.h"
#include "status.h"

namespace {

using namespace recount;  // NOLINT(google-build-using-namespace)

constexpr std::uint64_t OUTSIDE = 0x00124B0000800000ULL;

using counters_test = registry_engine_test;

TEST_P(counters_test, equal_a_recount_after_a_random_run_of_every_write) {
  registry target = open_initialised();
  target.add_range(LINE, 4096, "line");
  target.add_range(BULK, 100000, "bulk");
  issue_one(
      target, {"t", "s1"}, eui64_text(OUTSIDE),
      [](const std::string &address) { return test_device(*parse_eui64(address), 1); }, true);
  add_orders(target);
  // A unit whose failure is logged before its row is written: counted when the row comes.
  const std::string early = eui64_text(LINE + 4000);
  {
    registry_transaction transaction(target);
    std::vector<device_event> failed{{.id = 0,
                                      .at = now_utc(),
                                      .extended_address = early,
                                      .event = event_kind::PROGRAM_FAILED,
                                      .station = "s1",
                                      .operator_name = "op",
                                      .detail = "",
                                      .evidence_sha256 = "",
                                      .synthesised = false}};
    transaction.record_events(failed);
    transaction.commit();
  }
  issue_one(target, {"t", "s1", "o1"}, early,
            [](const std::string &address) { return test_device(*parse_eui64(address), 2); });
  random_run(target, 1, 150);
  expect_recount(target);
  // Registry status's figures by order read the counters, and equal the yields from the logs.
  const order_yields yields = yields_from_logs(target.db());
  ASSERT_FALSE(yields.failed.empty());
  const order_status status = order_statuses(target);
  ASSERT_EQ(status.orders.size(), 2U);
  for (const order_figures &figures : status.orders) {
    const auto at = [](const counts &from, const std::string &key) {
      const auto found = from.find(key);
      return found == from.end() ? 0 : found->second;
    };
    EXPECT_EQ(static_cast<std::int64_t>(figures.attempted), at(yields.attempted, figures.order));
    EXPECT_EQ(static_cast<std::int64_t>(figures.attempted - figures.first_pass),
              at(yields.failed, figures.order));
    EXPECT_EQ(std::to_string(figures.units),
              target.db()
                  .execute("SELECT COUNT(*) FROM devices WHERE work_order = $1"
                           " AND state <> 'void'",
                           {figures.order})
                  .at(0)
                  .at(0)
                  .value_or(""))
        << figures.order;
  }
  // A unit moved to the other order takes its log's yield along.
  target.db().execute("UPDATE devices SET work_order = 'o1' WHERE extended_address = $1", {early});
  target.db().execute("UPDATE devices SET work_order = 'line \"B\"' WHERE extended_address = $1",
                      {early});
  target.db().execute(
      "UPDATE devices SET work_order = NULL WHERE id = (SELECT MIN(id) FROM devices"
      " WHERE work_order = 'o1')");
  expect_recount(target);
  // A range added over a device issued outside every range counts it.
  target.add_range(OUTSIDE, 16, "late");
  // Rows changed behind the program's back are counted too: the triggers are the database's.
  target.db().execute(
      "UPDATE devices SET station = 'moved' WHERE id = (SELECT MIN(id) FROM devices)");
  target.db().execute("DELETE FROM devices WHERE id = (SELECT MAX(id) FROM devices)");
  expect_recount(target);
  EXPECT_EQ(rows_of(target.db(),
                    "SELECT range_id, devices FROM range_counts r JOIN ranges g"
                    " ON g.id = r.range_id WHERE g.name = 'late'"),
            (counts{{"3", 1}}));
}

TEST_P(counters_test, a_registry_without_them_gets_them_at_its_first_write) {
  {
    registry target = open_initialised();
    target.add_range(LINE, 4096, "line");
    add_orders(target);
    random_run(target, 2, 60);
  }
  // A registry as a program before the counters left it, then one whose trigger was dropped
  // and whose events went on without it.
  const auto remove = [&](registry &target, bool all) {
    registry_db &db = target.db();
    for (const counter_trigger &trigger : COUNTER_TRIGGERS) {
      if (all || trigger.table == std::string_view("events")) {
        db.execute("DROP TRIGGER " + std::string(trigger.name) +
                   (target.postgres() ? " ON " + std::string(trigger.table) : ""));
      }
    }
    if (all) {
      for (const std::string_view table : COUNTER_TABLES) {
        db.execute("DROP TABLE " + std::string(table));
      }
      db.execute("DELETE FROM registry_meta WHERE name = 'counters'");
    }
  };
  for (const bool all : {true, false}) {
    std::vector<state_count> before;
    {
      registry target = registry::open(url);
      before = devices_by_state(target);
      remove(target, all);
      target.db().execute(
          "INSERT INTO events (id, at, extended_address, event, station, operator_name, detail,"
          " synthesised) VALUES ($1, 'x', 'y', 'void', 's1', 'op', 'uncounted', 0)",
          {std::int64_t{all ? 1000000 : 1000001}});
    }
    {
      // Readers count from the rows meanwhile, and still give the same figures.
      registry reader = registry::open_read_only(url);
      EXPECT_FALSE(counters_kept(reader.db(), reader.postgres()));
      const std::vector<state_count> read = devices_by_state(reader);
      ASSERT_EQ(read.size(), before.size());
      for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].count, before[i].count);
      }
    }
    registry writer = registry::open(url);
    writer.upgrade();  // what every write calls first
    expect_recount(writer);
  }
}

// A child that writes until it is killed: batches, confirms and voids, each a transaction.
// Writes batches until killed, from its own part of the range (one part a round), each unit's
// code seeded by its address so that no two units of the run share one. A writer that fails
// ends at once: in the forked test process it must never reach the test's end, whose tear-down
// drops the database.
[[noreturn]] void write_forever(const std::string &url, int round) {
  try {
    registry target = registry::open(url);
    bool ordered = false;
    for (std::uint64_t next = BULK + static_cast<std::uint64_t>(round) * 10000000;;) {
      ordered = !ordered;
      std::vector<device_record> devices;
      devices.reserve(200);
      for (int i = 0; i < 200; ++i) {
        devices.push_back(test_device(next, next));
        ++next;
      }
      // Every other batch of an order, so that its counters are written in killed transactions.
      record_batch(target, {"t", "killed", ordered ? "big" : ""}, devices);
      change_states(target, {devices[0].extended_address, devices[1].extended_address},
                    transition::CONFIRM, {"killed", "op"}, {"", "evidence"});
      change_states(target, {devices[2].extended_address}, transition::VOID, {"killed", "op"},
                    {"killed", ""});
    }
  } catch (const std::exception &error) {
    std::fprintf(stderr, "the writer failed: %s\n", error.what());
  }
  _exit(1);
}

TEST_P(counters_test, a_writer_killed_midway_leaves_them_equal_to_a_recount) {
  {
    registry target = open_initialised();
    target.add_range(BULK, 100000000, "bulk");
    add_product(target, "p", "t\n", {});
    add_order(target, "big", "p", MAX_ORDER_UNITS, std::nullopt, "");
  }
  std::int64_t written = 0;
  for (int round = 0; round < 6; ++round) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      write_forever(url, round);
    }
    // The kill lands while the writer writes: once its first batch is in (at most 20 s on a
    // loaded machine), at a later moment each round.
    {
      registry watching = registry::open(url);
      const auto count = [&] {
        return std::stoll(
            watching.db().execute("SELECT COUNT(*) FROM devices").at(0).at(0).value_or("0"));
      };
      for (int wait = 0; wait < 2000 && count() <= written; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + 37 * round));
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the writer of round " << round << " ended by itself";
    registry target = registry::open(url);
    if (GetParam() == test_engine::POSTGRES) {
      // The server finishes what the killed client sent; look once its session has ended.
      for (int wait = 0; wait < 200; ++wait) {
        if (target.db()
                .execute("SELECT COUNT(*) FROM pg_stat_activity"
                         " WHERE datname = current_database() AND pid <> pg_backend_pid()")
                .at(0)
                .at(0) == "0") {
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    expect_recount(target);
    written =
        std::stoll(target.db().execute("SELECT COUNT(*) FROM devices").at(0).at(0).value_or("0"));
  }
  EXPECT_GT(written, 0);  // the kills landed while it wrote
  registry target = registry::open(url);
  EXPECT_FALSE(rows_of(target.db(), "SELECT state, count FROM order_counts").empty());
  EXPECT_FALSE(rows_of(target.db(), "SELECT attempted FROM order_yield_counts").empty());
}

TEST_P(counters_test, the_views_reads_find_their_rows_by_key) {
  registry target = open_initialised();
  target.add_range(LINE, 4096, "line");
  add_orders(target);
  random_run(target, 3, 40);
  registry_db &db = target.db();
  const bool postgres = target.postgres();
  if (postgres) {
    db.execute("SET enable_seqscan = off");  // a Seq Scan left in a plan has no index to use
  }
  const auto plan = [&](std::string_view sql) {
    std::vector<db_value> params;
    for (std::size_t at = sql.find('$'); at != std::string_view::npos; at = sql.find('$', at + 1)) {
      params.emplace_back(std::string("1"));
    }
    std::string text;
    for (const db_row &row :
         db.execute((postgres ? "EXPLAIN " : "EXPLAIN QUERY PLAN ") + std::string(sql), params)) {
      text += row.back().value_or("") + "\n";
    }
    return text;
  };
  for (const std::string_view sql : COUNTED_READS) {
    const std::string shown = plan(sql);
    for (const char *table : {"devices", "events"}) {
      EXPECT_EQ(shown.find(table), std::string::npos) << sql << "\n" << shown;
    }
  }
  // Those whose tables grow with the registry read by key (the batches' and the hours'), or
  // in key order up to their LIMIT (the newest batches).
  struct keyed_read {
    std::string_view sql;
    const char *sqlite_plan;
  };
  const keyed_read keyed[] = {
      {COUNTED_BATCHES_BETWEEN, "SEARCH batch_counts USING"},
      {COUNTED_HOURS, "SEARCH hour_counts USING"},
      {COUNTED_STATION_HOURS, "SEARCH station_hour_counts USING"},
      {COUNTED_EVENT_HOURS, "SEARCH event_hour_counts USING"},
      {COUNTED_FIRST_FAILURES, "SEARCH first_failure_counts USING"},
      {COUNTED_RANGE_HOURS, "SEARCH range_hour_counts USING"},
      {COUNTED_ORDER_STATES_OF, "SEARCH order_counts USING"},
      {COUNTED_ORDER_YIELD_OF, "SEARCH order_yield_counts USING"},
      {LATEST_BATCHES, "SCAN batches USING INDEX"},
  };
  for (const keyed_read &read : keyed) {
    const std::string shown = plan(read.sql);
    if (postgres) {
      EXPECT_EQ(shown.find("Seq Scan"), std::string::npos) << shown;
    } else {
      EXPECT_EQ(shown.rfind(read.sqlite_plan, 0), 0U) << shown;
    }
  }
  // The stale units: through their index, over the stale ones only.
  const std::string stale = plan("SELECT COUNT(*) FROM devices" + stale_where(target));
  EXPECT_NE(stale.find("devices_stale_index"), std::string::npos) << stale;
}

INSTANTIATE_TEST_SUITE_P(engines, counters_test,
                         ::testing::Values(test_engine::SQLITE, test_engine::POSTGRES),
                         engine_name);

}  // namespace
