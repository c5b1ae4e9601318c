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
#include "registry_test_engines.h"
#include "registry_text.h"
#include "status.h"

namespace {

constexpr std::uint64_t LINE = 0x00124B0000600000ULL;
constexpr std::uint64_t BULK = 0x00124B0000700000ULL;
constexpr std::uint64_t OUTSIDE = 0x00124B0000800000ULL;

using counters_test = registry_engine_test;
using counts = std::map<std::string, std::int64_t>;

// The rows of `sql` as "key|key..." -> the last column, rows whose count is 0 left out.
counts rows_of(registry_db &db, const std::string &sql) {
  counts result;
  for (const db_row &row : db.execute(sql)) {
    std::string key;
    for (std::size_t i = 0; i + 1 < row.size(); ++i) {
      key += (i == 0 ? "" : "|") + row[i].value_or("NULL");
    }
    const std::int64_t count = std::stoll(row.back().value_or("0"));
    if (count != 0) {
      result[key] += count;
    }
  }
  return result;
}

// Each counter table against the same figure counted from the rows, in the test's own SQL.
void expect_recount(registry &target) {
  registry_db &db = target.db();
  ASSERT_TRUE(counters_kept(db, target.postgres()));
  struct pair {
    const char *name;
    const char *counted;
    const char *recounted;
  };
  const pair pairs[] = {
      {"states", "SELECT state, count FROM state_counts",
       "SELECT state, COUNT(*) FROM devices GROUP BY state"},
      {"stations", "SELECT station, state, count FROM station_counts",
       "SELECT station, state, COUNT(*) FROM devices GROUP BY station, state"},
      {"batches", "SELECT batch_id, state, count FROM batch_counts",
       "SELECT COALESCE(batch_id, 0), state, COUNT(*) FROM devices GROUP BY 1, 2"},
      {"hours", "SELECT hour, count FROM hour_counts",
       "SELECT SUBSTR(issued_at, 1, 13), COUNT(*) FROM devices GROUP BY 1"},
      {"range devices", "SELECT range_id, devices FROM range_counts",
       "SELECT r.id, COUNT(*) FROM ranges r JOIN devices d"
       " ON d.address_key BETWEEN r.first_key AND r.last_key GROUP BY r.id"},
      {"range voids", "SELECT range_id, voided FROM range_counts",
       "SELECT r.id, COUNT(*) FROM ranges r JOIN devices d"
       " ON d.address_key BETWEEN r.first_key AND r.last_key WHERE d.state = 'void'"
       " GROUP BY r.id"},
      {"station hours", "SELECT hour, station, state, count FROM station_hour_counts",
       "SELECT SUBSTR(issued_at, 1, 13), station, state, COUNT(*) FROM devices GROUP BY 1, 2, 3"},
      {"range hours", "SELECT hour, range_id, count FROM range_hour_counts",
       "SELECT SUBSTR(d.issued_at, 1, 13), r.id, COUNT(*) FROM ranges r JOIN devices d"
       " ON d.address_key BETWEEN r.first_key AND r.last_key GROUP BY 1, 2"},
      {"event hours", "SELECT hour, station, event, count FROM event_hour_counts",
       "SELECT SUBSTR(at, 1, 13), station, event, COUNT(*) FROM events GROUP BY 1, 2, 3"},
  };
  for (const pair &p : pairs) {
    EXPECT_EQ(rows_of(db, p.counted), rows_of(db, p.recounted)) << p.name;
  }
  // The events' reasons made here from the rows: a void's detail, cut; nothing for the rest.
  counts events;
  for (const db_row &row : db.execute("SELECT event, station, detail FROM events")) {
    const std::string kind = row.at(0).value_or("");
    const std::string reason =
        kind == "void" ? row.at(2).value_or("").substr(0, COUNTED_REASON_CHARS) : "";
    std::string key = kind;
    key += "|";
    key += row.at(1).value_or("");
    key += "|";
    key += reason;
    ++events[key];
  }
  EXPECT_EQ(rows_of(db, "SELECT event, station, reason, count FROM event_counts"), events);
  // Each unit's first failure, and each station's failures since its last step passed, from the
  // events walked in order.
  counts first_failures;
  counts runs;
  std::map<std::string, bool> failed;
  for (const db_row &row :
       db.execute("SELECT at, station, event, extended_address FROM events ORDER BY id")) {
    const std::string station = row.at(1).value_or("");
    const std::optional<event_kind> kind = parse_event_kind(row.at(2).value_or(""));
    ASSERT_TRUE(kind);
    if (std::find(std::begin(FAILURE_KINDS), std::end(FAILURE_KINDS), *kind) !=
        std::end(FAILURE_KINDS)) {
      ++runs[station];
      if (!failed[row.at(3).value_or("")]) {
        ++first_failures[row.at(0).value_or("").substr(0, 13) + "|" + station];
      }
      failed[row.at(3).value_or("")] = true;
    } else if (*kind == event_kind::PROGRAMMED || *kind == event_kind::LABELLED) {
      runs.erase(station);
    }
  }
  EXPECT_EQ(rows_of(db, "SELECT hour, station, count FROM first_failure_counts"), first_failures);
  EXPECT_EQ(rows_of(db, "SELECT station, count FROM failure_runs"), runs);
}

std::vector<std::string> in_state(registry &target, device_state state) {
  std::vector<std::string> found;
  for (const device_record &device : target.export_devices({.state = state})) {
    found.push_back(device.extended_address);
  }
  return found;
}

// A random run of every write the registry makes: issues and batches on three stations,
// confirm, label, ship and void (some refused), failures, a device outside the ranges that a
// range added later takes in.
void random_run(registry &target, unsigned seed, int steps) {
  std::mt19937 random(seed);
  const std::string stations[] = {"s1", "s2", "line \"A\" \\ 3"};
  const std::string reasons[] = {"damaged", "lost in test", std::string(100, 'x')};
  std::uint64_t bulk = BULK + std::uint64_t{seed} * 1000;
  const auto pick = [&](const std::vector<std::string> &from) {
    return from[random() % from.size()];
  };
  for (int step = 0; step < steps; ++step) {
    const std::string station = stations[random() % 3];
    const lifecycle_actor actor{station, "op"};
    switch (random() % 8) {
      case 0:
        issue_one(target, {"t", station}, std::nullopt, [&](const std::string &address) {
          return test_device(*parse_eui64(address), random());
        });
        break;
      case 1: {
        std::vector<device_record> devices;
        for (std::uint64_t i = random() % 30 + 1; i > 0; --i) {
          devices.push_back(test_device(bulk++, random()));
        }
        record_batch(target, {"t", station}, devices);
        break;
      }
      case 2:
      case 3: {
        const std::vector<std::string> issued = in_state(target, device_state::ISSUED);
        if (!issued.empty()) {
          change_states(target, {pick(issued)},
                        random() % 2 != 0U ? transition::CONFIRM : transition::LABEL, actor,
                        {"", "evidence"});
        }
        break;
      }
      case 4: {
        const std::vector<std::string> labelled = in_state(target, device_state::LABELLED);
        if (!labelled.empty()) {
          change_states(target, {pick(labelled)}, transition::SHIP, actor, {});
        }
        break;
      }
      case 5: {
        const std::vector<std::string> programmed = in_state(target, device_state::PROGRAMMED);
        if (!programmed.empty()) {
          change_states(target, {pick(programmed)}, transition::VOID, actor,
                        {reasons[random() % 3], ""});
        }
        break;
      }
      case 6: {
        // Refused: nothing moves, nothing is counted.
        const std::vector<std::string> issued = in_state(target, device_state::ISSUED);
        if (!issued.empty()) {
          EXPECT_EQ(refusal([&] {
                      change_states(target, {pick(issued)}, transition::SHIP, actor, {});
                    }).status(),
                    TOOL_INVALID);
        }
        break;
      }
      default: {
        registry_transaction transaction(target);
        std::vector<device_event> failed{
            {.id = 0,
             .at = now_utc(),
             .extended_address = eui64_text(LINE),
             .event = random() % 2 != 0U ? event_kind::PROGRAM_FAILED : event_kind::LABEL_FAILED,
             .station = station,
             .operator_name = "op",
             .detail = "exited with status 1: no probe",
             .evidence_sha256 = "",
             .synthesised = false}};
        transaction.record_events(failed);
        transaction.commit();
      }
    }
  }
}

TEST_P(counters_test, equal_a_recount_after_a_random_run_of_every_write) {
  registry target = open_initialised();
  target.add_range(LINE, 4096, "line");
  target.add_range(BULK, 100000, "bulk");
  issue_one(
      target, {"t", "s1"}, eui64_text(OUTSIDE),
      [](const std::string &address) { return test_device(*parse_eui64(address), 1); }, true);
  random_run(target, 1, 150);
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
    for (std::uint64_t next = BULK + static_cast<std::uint64_t>(round) * 10000000;;) {
      std::vector<device_record> devices;
      devices.reserve(200);
      for (int i = 0; i < 200; ++i) {
        devices.push_back(test_device(next, next));
        ++next;
      }
      record_batch(target, {"t", "killed"}, devices);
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
}

TEST_P(counters_test, the_views_reads_find_their_rows_by_key) {
  registry target = open_initialised();
  target.add_range(LINE, 4096, "line");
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
