// The counters' recount for the tests; see registry_recount.h.
#include "registry_recount.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "registry_counters.h"
#include "registry_events.h"
#include "registry_lifecycle.h"
#include "registry_orders.h"
#include "registry_test_engines.h"
#include "registry_text.h"
#include "status.h"

namespace recount {

namespace {

std::vector<std::string> in_state(registry &target, device_state state) {
  std::vector<std::string> found;
  for (const device_record &device : target.export_devices({.state = state})) {
    found.push_back(device.extended_address);
  }
  return found;
}

}  // namespace

// Joins all columns but the last into the key: a row of s1, void and 3 becomes "s1|void" -> 3.
// Leaving zeros out lets a counter that went down to 0 equal a GROUP BY that has no such row. A
// key met twice adds up.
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

// Works in two passes: first each address's order from the devices, then one pair of flags for
// each address from all its events. Orders are looked up only at the end, so it does not matter
// whether a unit's events were written before or after its device.
order_yields yields_from_logs(registry_db &db) {
  std::map<std::string, std::string> order_of;
  for (const db_row &row : db.execute(
           "SELECT extended_address, work_order FROM devices WHERE work_order IS NOT NULL")) {
    order_of[row.at(0).value_or("")] = row.at(1).value_or("");
  }
  std::map<std::string, std::pair<bool, bool>> logs;  // address: a step, a failure
  for (const db_row &row : db.execute("SELECT extended_address, event FROM events")) {
    const std::optional<event_kind> kind = parse_event_kind(row.at(1).value_or(""));
    const bool failure = std::find(std::begin(FAILURE_KINDS), std::end(FAILURE_KINDS), *kind) !=
                         std::end(FAILURE_KINDS);
    const bool passed = std::find(std::begin(PASSED_KINDS), std::end(PASSED_KINDS), *kind) !=
                        std::end(PASSED_KINDS);
    // The flags only ever go from false to true, so a unit that failed three times still counts as
    // one attempted and one failed.
    auto &log = logs[row.at(0).value_or("")];
    log.first = log.first || failure || passed;
    log.second = log.second || failure;
  }
  order_yields yields;
  for (const auto &[address, log] : logs) {
    // Addresses with events but no device of an order are passed over; they belong to no order's
    // yield.
    if (const auto found = order_of.find(address); found != order_of.end()) {
      yields.attempted[found->second] += log.first ? 1 : 0;
      yields.failed[found->second] += log.second ? 1 : 0;
    }
  }
  // Adding 0 above still creates the order's entry. Such entries are removed because rows_of
  // leaves zero rows out, and the maps would otherwise differ.
  std::erase_if(yields.attempted, [](const auto &entry) { return entry.second == 0; });
  std::erase_if(yields.failed, [](const auto &entry) { return entry.second == 0; });
  return yields;
}

// Compares whole maps, so a counter row too many fails just as a missing one does, and row order
// does not matter. The first check stops this function when it fails; the later table comparisons
// go on, so one run shows every table that differs.
void expect_recount(registry &target) {
  registry_db &db = target.db();
  ASSERT_TRUE(counters_kept(db, target.postgres()));
  struct pair {
    const char *name;
    const char *counted;
    const char *recounted;
  };
  // Both queries of a pair must give the same key columns in the same order, with the count last,
  // as rows_of builds its keys by position. Devices without a batch are counted under batch 0.
  // Hours are the first 13 characters of a time, which in the form YYYY-MM-DDTHH:MM:SS end after
  // HH. The range joins leave out devices that lie in no range.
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
    // Built by hand in the form rows_of gives, such as "void|s1|damaged". With no reason the key
    // still ends in a bar, as an empty last key column does there.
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
  // The order by id matters here, unlike in the sums above: both a first failure and a run since
  // the last pass depend on which event came earlier.
  for (const db_row &row :
       db.execute("SELECT at, station, event, extended_address FROM events ORDER BY id")) {
    const std::string station = row.at(1).value_or("");
    const std::optional<event_kind> kind = parse_event_kind(row.at(2).value_or(""));
    ASSERT_TRUE(kind);
    if (std::find(std::begin(FAILURE_KINDS), std::end(FAILURE_KINDS), *kind) !=
        std::end(FAILURE_KINDS)) {
      ++runs[station];
      // Marked by address and never cleared, so a pass does not make the next failure a first one
      // again. The count goes to the hour and station of that earliest failure, even if the unit
      // later fails elsewhere.
      if (!failed[row.at(3).value_or("")]) {
        ++first_failures[row.at(0).value_or("").substr(0, 13) + "|" + station];
      }
      failed[row.at(3).value_or("")] = true;
    } else if (std::find(std::begin(PASSED_KINDS), std::end(PASSED_KINDS), *kind) !=
               std::end(PASSED_KINDS)) {
      // A pass ends the run of its station whichever unit it was for: fail, fail, pass, fail
      // leaves 1. Erasing the entry matches rows_of, which drops a counter row of 0. Events of
      // neither kind leave the run as it is.
      runs.erase(station);
    }
  }
  EXPECT_EQ(rows_of(db, "SELECT hour, station, count FROM first_failure_counts"), first_failures);
  EXPECT_EQ(rows_of(db, "SELECT station, count FROM failure_runs"), runs);
  EXPECT_EQ(rows_of(db, "SELECT work_order, state, count FROM order_counts"),
            rows_of(db,
                    "SELECT work_order, state, COUNT(*) FROM devices"
                    " WHERE work_order IS NOT NULL GROUP BY 1, 2"));
  const order_yields yields = yields_from_logs(db);
  EXPECT_EQ(rows_of(db, "SELECT work_order, attempted FROM order_yield_counts"), yields.attempted);
  EXPECT_EQ(rows_of(db, "SELECT work_order, failed FROM order_yield_counts"), yields.failed);
}

// The product comes first because both orders name it. The second order's name holds quotation
// marks, which the counters must carry unchanged for the recount to match.
void add_orders(registry &target) {
  add_product(target, "p", "t\n", {});
  add_order(target, "o1", "p", 100000, std::nullopt, "");
  add_order(target, "line \"B\"", "p", 100000, std::nullopt, "");
}

// The seed fixes the sequence of random numbers. A step that finds no unit in the state it needs
// does nothing, so a run may make fewer writes than `steps`.
void random_run(registry &target, unsigned seed, int steps) {
  std::mt19937 random(seed);
  const std::string stations[] = {"s1", "s2", "line \"A\" \\ 3"};
  const std::string reasons[] = {"damaged", "lost in test", std::string(100, 'x')};
  const std::string orders[] = {"", "o1", "line \"B\""};  // "": a unit of no order
  const event_kind step_kinds[] = {event_kind::PROGRAMMED,     event_kind::TESTED,
                                   event_kind::LABELLED,       event_kind::PROGRAM_FAILED,
                                   event_kind::TEST_FAILED,    event_kind::CONFIRM_REFUSED,
                                   event_kind::STATION_STOPPED};
  // Gives each seed its own 1000 addresses: seed 2 starts at BULK + 2000. A batch takes at most
  // 30, so 33 batches always fit before the next seed's addresses begin.
  std::uint64_t bulk = BULK + std::uint64_t{seed} * 1000;
  // The list must not be empty, since a remainder by 0 is undefined; the cases that pick by state
  // test for that first.
  const auto pick = [&](const std::vector<std::string> &from) {
    return from[random() % from.size()];
  };
  for (int step = 0; step < steps; ++step) {
    const std::string station = stations[random() % 3];
    const lifecycle_actor actor{station, "op"};
    const issue_meta meta{"t", station, orders[random() % 3]};
    // Each value is one step in ten. Confirm or label has two of them, 2 and 3, and 7 has no case
    // of its own and goes to the default.
    switch (random() % 10) {
      case 0:
        // The address is handed to the callback, which builds the record to match it; in the batch
        // case below the addresses are chosen here instead.
        issue_one(target, meta, std::nullopt, [&](const std::string &address) {
          return test_device(*parse_eui64(address), random());
        });
        break;
      case 1: {
        std::vector<device_record> devices;
        // Counts down from a number between 1 and 30, so a batch is never empty.
        for (std::uint64_t i = random() % 30 + 1; i > 0; --i) {
          devices.push_back(test_device(bulk++, random()));
        }
        record_batch(target, meta, devices);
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
          // One of the reasons is 100 characters long, so a void's detail may be longer than the
          // part that is counted; expect_recount cuts it by the same constant.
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
      case 8: {
        const std::vector<std::string> shipped = in_state(target, device_state::SHIPPED);
        if (!shipped.empty()) {
          change_states(target, {pick(shipped)}, transition::RETURN, actor, {"no join", ""});
        }
        break;
      }
      case 9: {
        // A step of any unit, passed or failed, one to three in a transaction.
        std::vector<std::string> all;
        for (const device_record &device : target.export_devices({})) {
          all.push_back(device.extended_address);
        }
        std::vector<device_event> logged;
        // Each event picks its unit anew, so the same unit can appear twice in one transaction.
        // All of them share the step's station, so their order within the transaction decides that
        // station's failure run.
        for (std::uint64_t i = random() % 3 + 1; i > 0; --i) {
          logged.push_back({.id = 0,
                            .at = now_utc(),
                            .extended_address = pick(all),
                            .event = step_kinds[random() % std::size(step_kinds)],
                            .station = station,
                            .operator_name = "op",
                            .detail = "",
                            .evidence_sha256 = "",
                            .synthesised = false});
        }
        registry_transaction transaction(target);
        transaction.record_events(logged);
        transaction.commit();
        break;
      }
      // Logs a failure for one fixed address without looking whether a device has it, so the
      // counters also meet events that may have no device. LABEL_FAILED comes only from here, as
      // step_kinds does not hold it.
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

}  // namespace recount
