// The floor's figures on both engines, against the same figures worked out here from the
// registry's own rows: each unit's events walked in order, its devices' states and times.
#include "registry_floor.h"

#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "registry_counters.h"
#include "registry_events.h"
#include "registry_lifecycle.h"
#include "registry_test_engines.h"
#include "registry_text.h"

namespace {

// The first address of the ranges the tests add; a second range starts 0x1000 above it, clear of
// the first.
constexpr std::uint64_t FIRST = 0x00124B0000900000ULL;
// In hours, the current one included. It must stay below the ten hours of an O step, or the old
// failure would fall inside the shift.
constexpr std::size_t SHIFT = 8;
// In hours too, and shorter than the shift, so the failure ranking has a first hour of its own.
constexpr std::size_t FAILURE_WINDOW = 4;

using floor_test = registry_engine_test;

// One unit at a station: its steps in order, a letter each. P programmed, L labelled, V void;
// the failures F program-failed, R readback-failed, C confirm-refused, B label-failed,
// M label-mismatch, S station-stopped; O a program-failed recorded ten hours ago.
struct unit_steps {
  std::string station;
  std::string steps;
};

struct floor_case {
  const char *name;
  std::vector<unit_steps> units;
};

// Cuts the time after the hour: "2027-01-01T05:30:00Z" becomes "2027-01-01T05", the form of the
// counters' hours.
std::string hour_text(std::time_t moment) {
  return iso8601_utc(moment).substr(0, 13);
}

// Appends an event directly, in a transaction of its own, without asking for a change of state.
// That allows a failure at any point of a unit's steps, and a time in the past.
void record(registry &target, const std::string &address, event_kind kind,
            const std::string &station, const std::string &at) {
  registry_transaction transaction(target);
  std::vector<device_event> events{{.id = 0,
                                    .at = at,
                                    .extended_address = address,
                                    .event = kind,
                                    .station = station,
                                    .operator_name = "op",
                                    .detail = "injected",
                                    .evidence_sha256 = "",
                                    .synthesised = false}};
  transaction.record_events(events);
  transaction.commit();
}

// Issues one device, then takes its steps one by one, so the order of the letters is the order in
// which the events are recorded. Empty steps leave the device as issued. The seed goes to
// test_device, and the callers give each unit a new one.
void run_unit(registry &target, const unit_steps &unit, std::uint64_t seed) {
  const device_record device = issue_one(
      target, {"t", unit.station}, std::nullopt,
      [&](const std::string &address) { return test_device(*parse_eui64(address), seed); });
  const std::string &address = device.extended_address;
  const lifecycle_actor actor{unit.station, "op"};
  const std::map<char, event_kind> failures = {
      {'F', event_kind::PROGRAM_FAILED},  {'R', event_kind::READBACK_FAILED},
      {'C', event_kind::CONFIRM_REFUSED}, {'B', event_kind::LABEL_FAILED},
      {'M', event_kind::LABEL_MISMATCH},  {'S', event_kind::STATION_STOPPED}};
  for (const char step : unit.steps) {
    if (step == 'P') {
      change_states(target, {address}, transition::CONFIRM, actor, {"", "evidence"});
    } else if (step == 'L') {
      change_states(target, {address}, transition::LABEL, actor, {});
    } else if (step == 'V') {
      change_states(target, {address}, transition::VOID, actor, {"damaged", ""});
    } else if (step == 'O') {
      // 36000 seconds are ten hours, before the first hour of the eight-hour shift.
      record(target, address, event_kind::PROGRAM_FAILED, unit.station,
             iso8601_utc(std::time(nullptr) - std::time_t{36000}));
    } else {
      // at() throws on a letter that is not in the map, so a mistyped step in CASES stops the test
      // instead of being passed over.
      record(target, address, failures.at(step), unit.station, now_utc());
    }
  }
}

// Works on the text of the kind, as the events rows hold it, unlike the function of the same name
// in registry_floor.cpp, which takes the enum.
bool is_failure(const std::string &kind) {
  for (const event_kind failure : FAILURE_KINDS) {
    if (kind == to_text(failure)) {
      return true;
    }
  }
  return false;
}

// The figures worked out from the rows, in the order station_floors gives them.
std::map<std::string, station_floor> expected_floors(registry &target,
                                                     const std::vector<std::string> &hours,
                                                     const std::string &failure_first) {
  std::map<std::string, station_floor> floors;
  // Reads the devices and events tables and leaves the counters alone, so a miscount by the
  // triggers shows up as a difference between the two sides.
  for (const db_row &row : target.db().execute("SELECT station, state, issued_at FROM devices")) {
    if (row.at(2).value_or("").substr(0, 13) < hours.front()) {
      continue;
    }
    station_floor &floor = floors[row.at(0).value_or("")];
    const std::string state = row.at(1).value_or("");
    ++floor.attempted;
    floor.voided += state == "void" ? 1 : 0;
    floor.yielded += state == "programmed" || state == "labelled" || state == "shipped" ? 1 : 0;
  }
  // Keyed by the unit's address, not by station: a unit has one first failure, and it belongs to
  // the station that recorded it.
  std::map<std::string, bool> failed_before;
  // Station, then kind, then hour.
  std::map<std::string, std::map<std::string, std::map<std::string, std::int64_t>>> per_hour;
  std::map<std::string, std::map<std::string, std::int64_t>> reasons;
  for (const db_row &row :
       target.db().execute("SELECT at, station, event, extended_address FROM events ORDER BY id")) {
    const std::string hour = row.at(0).value_or("").substr(0, 13);
    const std::string station = row.at(1).value_or("");
    const std::string kind = row.at(2).value_or("");
    station_floor &floor = floors[station];
    if (is_failure(kind)) {
      // Counted whatever the hour, since a run may reach back before the shift. The steps RRCPML
      // take it to 3, back to 0 at P, to 1 at M and to 0 at L.
      ++floor.failures_in_row;
      if (!failed_before[row.at(3).value_or("")] && hour >= hours.front()) {
        ++floor.first_failed;
      }
      // Set for a failure before the shift as well. In OPL the O marks the unit as failed but adds
      // nothing to first_failed, and a later failure of that unit would add nothing either.
      failed_before[row.at(3).value_or("")] = true;
      if (hour >= failure_first) {
        ++reasons[station][kind];
      }
    } else if (kind == "programmed" || kind == "labelled") {
      // Only these two kinds end a run; being issued or voided leaves it as it stands.
      floor.failures_in_row = 0;
    }
    if (hour >= hours.front()) {
      ++per_hour[station][kind][hour];
    }
  }
  for (auto &[station, floor] : floors) {
    floor.station = station;
    // Entries are made only by the count above, so a kind that is present has at least one event
    // in the shift.
    floor.finished_by =
        per_hour[station].count("labelled") != 0 ? event_kind::LABELLED : event_kind::PROGRAMMED;
    for (const std::string &hour : hours) {
      // An hour without events is created here as 0, which gives one figure for each hour, as
      // station_floors does.
      floor.finished.push_back(per_hour[station][std::string(to_text(floor.finished_by))][hour]);
    }
    for (const auto &[kind, count] : reasons[station]) {
      // These follow the text order of the kinds, not their counts, so the test compares them as a
      // map and checks the ranking separately.
      floor.failures.push_back({*parse_event_kind(kind), count});
    }
  }
  return floors;
}

// Stations carry over from case to case. At s/3 "failures in a row" ends with a run of 3 (F, R,
// S); the next case takes it through FF and B to 6 before its P ends it at 0. At s/2 nothing is
// labelled, so its programmed units count as finished: 3 of 4 attempted, the last one being only
// issued.
const floor_case CASES[] = {
    {"clean", {{"s/1", "PL"}, {"s/1", "PL"}, {"s/1", "PL"}}},
    {"retries", {{"s/1", "FPL"}, {"s/1", "PBL"}, {"s/1", "PL"}, {"s/1", "RRCPML"}}},
    {"no labels", {{"s/2", "P"}, {"s/2", "P"}, {"s/2", "CP"}, {"s/2", ""}}},
    {"failures in a row", {{"s/3", "PL"}, {"s/3", "F"}, {"s/3", "RS"}}},
    {"a pass ends the run", {{"s/3", "FF"}, {"s/3", "BP"}}},
    {"voids", {{"s/4", "PV"}, {"s/4", "V"}, {"s/4", "PL"}}},
    {"two fixtures", {{"line/1", "PL"}, {"line/2", "FFPL"}, {"line/1", "BBL"}}},
    {"an old failure", {{"s/5", "OPL"}, {"s/5", "PL"}}},
};

// The cases run one after the other on one registry, the figures checked after each.
TEST_P(floor_test, figures_equal_those_worked_out_from_the_events) {
  registry target = open_initialised();
  target.add_range(FIRST, 4096, "line");
  std::uint64_t seed = 1;
  for (const floor_case &c : CASES) {
    SCOPED_TRACE(c.name);
    for (const unit_steps &unit : c.units) {
      run_unit(target, unit, seed++);
    }
    // Taken after the units have run, so that what they just recorded cannot lie beyond the last
    // hour.
    const std::time_t now = std::time(nullptr);
    std::vector<std::string> hours;
    // i runs from 8 down to 1, giving offsets of 7 to 0 hours: the oldest hour first, the current
    // one last.
    for (std::size_t i = SHIFT; i > 0; --i) {
      hours.push_back(hour_text(now - static_cast<std::time_t>((i - 1) * 3600)));
    }
    // An offset of 3 hours: the current hour and the three before it make the window of 4.
    const std::string failure_first =
        hour_text(now - static_cast<std::time_t>((FAILURE_WINDOW - 1) * 3600));
    std::map<std::string, station_floor> expected = expected_floors(target, hours, failure_first);
    const std::vector<station_floor> floors = station_floors(target, hours, failure_first, 100);
    // Asserted before the loop, which walks only the stations returned: a station left out would
    // otherwise go unnoticed.
    ASSERT_EQ(floors.size(), expected.size());
    for (const station_floor &floor : floors) {
      SCOPED_TRACE(floor.station);
      const station_floor &want = expected.at(floor.station);
      EXPECT_EQ(floor.attempted, want.attempted);
      EXPECT_EQ(floor.first_failed, want.first_failed);
      EXPECT_EQ(floor.yielded, want.yielded);
      EXPECT_EQ(floor.voided, want.voided);
      EXPECT_EQ(floor.failures_in_row, want.failures_in_row);
      EXPECT_EQ(floor.finished_by, want.finished_by);
      EXPECT_EQ(floor.finished, want.finished);
      // Compared by kind, because kinds with equal counts stand in enum order on one side and in
      // text order on the other.
      std::map<event_kind, std::int64_t> got;
      for (std::size_t i = 0; i < floor.failures.size(); ++i) {
        got[floor.failures[i].kind] = floor.failures[i].count;
        if (i > 0) {
          EXPECT_GE(floor.failures[i - 1].count, floor.failures[i].count) << "ranked";
        }
      }
      std::map<event_kind, std::int64_t> wanted;
      for (const failure_count &failure : want.failures) {
        wanted[failure.kind] = failure.count;
      }
      EXPECT_EQ(got, wanted);
    }
    // The counters filled again from the rows (a registry that had none) give the same figures.
    {
      registry_transaction transaction(target);
      create_counters(target.db(), target.postgres());
      transaction.commit();
    }
    const std::vector<station_floor> refilled = station_floors(target, hours, failure_first, 100);
    ASSERT_EQ(refilled.size(), floors.size());
    // Comparing by index works because both lists come sorted by station name.
    for (std::size_t i = 0; i < floors.size(); ++i) {
      EXPECT_EQ(refilled[i].first_failed, floors[i].first_failed);
      EXPECT_EQ(refilled[i].failures_in_row, floors[i].failures_in_row);
      EXPECT_EQ(refilled[i].finished, floors[i].finished);
      EXPECT_EQ(refilled[i].attempted, floors[i].attempted);
    }
  }
}

TEST_P(floor_test, a_ranges_rate_counts_its_own_devices_in_the_window) {
  registry target = open_initialised();
  target.add_range(FIRST, 8, "small");
  target.add_range(FIRST + 0x1000, 100, "large");
  // Ten devices do not fit in the first range of 8, so issuing has to go on into the second.
  for (std::uint64_t i = 0; i < 10; ++i) {
    issue_one(target, {"t", "s"}, std::nullopt, [&](const std::string &address) {
      return test_device(*parse_eui64(address), i + 1);
    });
  }
  std::map<std::int64_t, std::int64_t> issued;
  // 10800 seconds are three hours, so the window surely holds the devices issued a moment ago.
  for (const range_rate &rate :
       range_rates(target, hour_text(std::time(nullptr) - std::time_t{10800}))) {
    issued[rate.range_id] = rate.issued;
  }
  std::map<std::int64_t, std::int64_t> expected;
  for (const registry_range &range : target.ranges()) {
    expected[range.id] = static_cast<std::int64_t>(range.issued + range.voided);
  }
  EXPECT_EQ(issued, expected);
  EXPECT_EQ(issued.size(), 2U);  // 8 from the first range, 2 from the next
  // Nothing issued in the window: no rate.
  EXPECT_TRUE(range_rates(target, "9999-01-01T00").empty());
}

TEST_P(floor_test, the_station_limit_keeps_the_first_by_name) {
  registry target = open_initialised();
  target.add_range(FIRST, 64, "line");
  std::uint64_t seed = 1;
  // Run out of order on purpose: by order of arrival the limit of 2 would keep c and a, and only
  // an order by name gives a and b.
  for (const char *station : {"c", "a", "b"}) {
    run_unit(target, {station, "P"}, seed++);
  }
  const std::vector<std::string> hours = {hour_text(std::time(nullptr))};
  const std::vector<station_floor> floors = station_floors(target, hours, hours.front(), 2);
  ASSERT_EQ(floors.size(), 2U);
  EXPECT_EQ(floors[0].station, "a");
  EXPECT_EQ(floors[1].station, "b");
}

INSTANTIATE_TEST_SUITE_P(engines, floor_test,
                         ::testing::Values(test_engine::SQLITE, test_engine::POSTGRES),
                         engine_name);

}  // namespace
