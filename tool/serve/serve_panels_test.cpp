// The overview's floor panels and alarm band on both engines: each alarm shown when it holds,
// at its limit and one short of it, and gone when it no longer holds; the panels' figures and
// the fixtures' activity as the page and /api/status show them.
#include "serve_panels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>

#include "registry_events.h"
#include "registry_fixtures.h"
#include "registry_lease.h"
#include "registry_lifecycle.h"
#include "registry_orders.h"
#include "registry_test_engines.h"
#include "registry_text.h"
#include "serve_json.h"
#include "serve_pages.h"

namespace {

// Every range these tests add starts here or, for the second range of the running-out test, 0x1000
// above it, clear of the 28 addresses of the first.
constexpr std::uint64_t FIRST = 0x00124B0000A00000ULL;

using serve_panels_test = registry_engine_test;

// Passing nullopt leaves the choice of address to the registry, and the callback then builds the
// device for the address it is given. The seed tells the devices of one test apart, so callers
// pass a different one for each unit.
std::string issue(registry &target, const std::string &station, std::uint64_t seed) {
  return issue_one(
             target, {"t", station}, std::nullopt,
             [&](const std::string &address) { return test_device(*parse_eui64(address), seed); })
      .extended_address;
}

// Logs a failure without going through change_states, so the same unit can fail several times in a
// row and still be confirmed afterwards, as the tests below do.
void fail(registry &target, const std::string &address, const std::string &station,
          event_kind kind) {
  registry_transaction transaction(target);
  std::vector<device_event> events{{.id = 0,
                                    .at = now_utc(),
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

// The alarms of the page and of the API at `now`, each as "kind name".
std::vector<std::string> alarms_of(registry &target, const std::string &now = view_now()) {
  // One status feeds both the page and the JSON, so the two lists can be compared without the
  // registry or the clock moving between them.
  const status_view status = read_status(target, now, 24);
  const std::string page = overview_page(status);
  std::vector<std::string> shown;
  for (std::size_t at = page.find("data-alarm=\""); at != std::string::npos;
       at = page.find("data-alarm=\"", at + 1)) {
    // 12 is the length of data-alarm=" and 11 below that of data-name=", so both positions land on
    // the first character of the value. The markup has to give each alarm its data-name after its
    // data-alarm. The name is taken as it stands in the HTML, still escaped, so the names alarmed
    // in these tests need no escaping.
    const std::size_t kind = at + 12;
    const std::size_t name = page.find("data-name=\"", kind) + 11;
    shown.push_back(page.substr(kind, page.find('"', kind) - kind) + " " +
                    page.substr(name, page.find('"', name) - name));
  }
  // The band's element must be there exactly when at least one alarm is, so an empty band fails
  // here in whichever test calls this.
  EXPECT_EQ(page.find("id=\"alarms\"") != std::string::npos, !shown.empty());
  std::vector<std::string> api;
  const nlohmann::json answer = nlohmann::json::parse(status_json(status));
  for (const auto &alarm : answer.at("alarms")) {
    // An alarm names its subject under a key that depends on its kind. The nested defaults take
    // the first of station, range, fixture and order that is present, and an empty name if none
    // is.
    api.push_back(
        alarm.at("alarm").get<std::string>() + " " +
        alarm.value("station",
                    alarm.value("range", alarm.value("fixture", alarm.value("order", "")))));
  }
  // Compares the vectors element by element, so the page and the API must also list the alarms in
  // the same order.
  EXPECT_EQ(api, shown);
  return shown;
}

// The row counts failures of a station whatever their kind: a failed program, a failed readback
// and a refused confirm make three. Two raise nothing, the third raises the alarm, and a confirm
// at the same station ends it.
TEST_P(serve_panels_test, a_station_failing_is_alarmed_from_three_in_a_row_until_it_passes) {
  registry target = open_initialised();
  target.add_range(FIRST, 4096, "line");
  const std::string unit = issue(target, "line/2", 1);
  fail(target, unit, "line/2", event_kind::PROGRAM_FAILED);
  fail(target, unit, "line/2", event_kind::READBACK_FAILED);
  EXPECT_TRUE(alarms_of(target).empty()) << "two in a row";
  fail(target, unit, "line/2", event_kind::CONFIRM_REFUSED);
  EXPECT_EQ(alarms_of(target), std::vector<std::string>{"station-failing line/2"});
  // Another fixture's failure and pass change nothing of this one's.
  const std::string other = issue(target, "line/1", 2);
  fail(target, other, "line/1", event_kind::LABEL_FAILED);
  change_states(target, {other}, transition::CONFIRM, {"line/1", "op"}, {"", "evidence"});
  EXPECT_EQ(alarms_of(target), std::vector<std::string>{"station-failing line/2"});
  change_states(target, {unit}, transition::CONFIRM, {"line/2", "op"}, {"", "evidence"});
  EXPECT_TRUE(alarms_of(target).empty()) << "passed";
}

TEST_P(serve_panels_test, a_range_is_alarmed_when_its_free_addresses_last_less_than_a_day) {
  // Four issued in the rate's four hours: one an hour, so 24 free addresses last a day.
  registry target = open_initialised();
  // 28 addresses less the four issued below leave 24, which at one an hour is exactly 24 hours.
  // The limit is strict, so this range must stay quiet.
  target.add_range(FIRST, 28, "a day");
  // 27 less four leaves 23, one short of a day.
  target.add_range(FIRST + 0x1000, 27, "less");
  for (std::uint64_t i = 0; i < 4; ++i) {
    issue(target, "s", i + 1);
  }
  EXPECT_TRUE(alarms_of(target).empty()) << "24 free at 1 an hour";
  // These ask for their addresses by name so that they come out of the second range. Seeds 10 to
  // 13 keep clear of the 1 to 4 used above.
  for (std::uint64_t i = 0; i < 4; ++i) {
    issue_one(target, {"t", "s"}, eui64_text(FIRST + 0x1000 + i),
              [&](const std::string &given) { return test_device(*parse_eui64(given), 10 + i); });
  }
  // The first range stays quiet because the rate is taken per range. Pooled, the eight issues
  // would make two an hour, and its 24 free addresses would last only 12 hours.
  EXPECT_EQ(alarms_of(target), std::vector<std::string>{"range-running-out less"});
  const status_view status = read_status(target, view_now(), 24);
  ASSERT_EQ(status.alarms.size(), 1U);
  // For this alarm count carries the free addresses, and hours_left is that count over the hourly
  // rate: 23 / 1 = 23.0.
  EXPECT_EQ(status.alarms[0].count, 23);
  EXPECT_DOUBLE_EQ(status.alarms[0].hours_left, 23.0);
}

// `seconds` after the ISO-8601 UTC time `at`.
std::string seconds_after(const std::string &at, std::time_t seconds) {
  // Zeroed first because strptime sets only the fields its format names. timegm then reads them as
  // UTC, where mktime would shift the result by the machine's time zone. A negative number of
  // seconds gives an earlier time, which the order tests use.
  std::tm parts{};
  strptime(at.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts);
  return iso8601_utc(timegm(&parts) + seconds);
}

TEST_P(serve_panels_test, a_fixture_holding_a_unit_past_ten_minutes_is_alarmed_unless_gone) {
  registry target = open_initialised();
  // The lease is what makes f1's station present. Without it f1 would show as gone, like f2 below,
  // and its set-aside unit would raise no alarm.
  take_lease(target, "line/f1", this_holder(std::chrono::seconds(3600)));
  record_fixture_activity(target, "line/f1", fixture_activity::SET_ASIDE, "00124B0000A00001",
                          "program-failed");
  record_fixture_activity(target, "line/f2", fixture_activity::SET_ASIDE, "00124B0000A00002",
                          "test-failed");  // no lease: its station is gone
  record_fixture_activity(target, "line/f3", fixture_activity::IDLE);
  // The start is read back from the registry instead of taken from the clock, so the offsets below
  // are exact to the second. Entry 0 is line/f1.
  const std::string since = fixture_statuses(target, 10).at(0).since;
  // The time held counts in whole minutes and must exceed ten: 600 s and 659 s are both 10
  // minutes, and 660 s is 11. The last case shows that the alarm does not lapse after a day.
  const struct {
    std::time_t after;
    bool alarmed;
  } cases[] = {{0, false}, {600, false}, {659, false}, {660, true}, {86400, true}};
  for (const auto &c : cases) {
    EXPECT_EQ(alarms_of(target, seconds_after(since, c.after)),
              c.alarmed ? std::vector<std::string>{"fixture-set-aside line/f1"}
                        : std::vector<std::string>{})
        << c.after << " s";
  }
  const status_view status = read_status(target, seconds_after(since, 660), 24);
  ASSERT_EQ(status.alarms.size(), 1U);
  // 660 s / 60 = 11, the minutes the unit has been held.
  EXPECT_EQ(status.alarms[0].count, 11);
  EXPECT_EQ(status.alarms[0].unit, "00124B0000A00001");
  // The page and the API say what each fixture does now.
  const std::string page = overview_page(status);
  // f2 is recorded as set aside but shows as gone for want of a lease. f3 has no lease either and
  // still shows as idle, so a missing lease matters only to a fixture recorded as busy with a
  // unit.
  for (const char *row : {"data-fixture=\"line/f1\" data-activity=\"set-aside\"",
                          "data-fixture=\"line/f2\" data-activity=\"gone\"",
                          "data-fixture=\"line/f3\" data-activity=\"idle\""}) {
    EXPECT_NE(page.find(row), std::string::npos) << row;
  }
  const nlohmann::json fixtures = nlohmann::json::parse(status_json(status)).at("fixtures");
  ASSERT_EQ(fixtures.size(), 3U);
  EXPECT_EQ(fixtures[0]["activity"], "set-aside");
  EXPECT_EQ(fixtures[0]["reason"], "program-failed");
  EXPECT_FALSE(fixtures[0]["lease"].is_null());
  EXPECT_TRUE(fixtures[1]["gone"]);
  // An idle fixture holds no unit, and the API says so with null, not with an empty string.
  EXPECT_TRUE(fixtures[2]["extended_address"].is_null());
  release_lease(target, "line/f1", this_holder(std::chrono::seconds(1)));
}

TEST_P(serve_panels_test, the_page_and_the_api_show_the_figures_of_the_floor) {
  registry target = open_initialised();
  target.add_range(FIRST, 4096, "line");
  // Three units: one passes, one passes after a failed program, one fails twice and stays.
  const std::string clean = issue(target, "s/1", 1);
  const std::string retried = issue(target, "s/1", 2);
  const std::string stuck = issue(target, "s/1", 3);
  // Both units end up labelled and so count towards the final yield. Only the second fails before
  // its confirm, which costs it the first pass for good.
  for (const std::string &unit : {clean, retried}) {
    if (unit == retried) {
      fail(target, unit, "s/1", event_kind::PROGRAM_FAILED);
    }
    change_states(target, {unit}, transition::CONFIRM, {"s/1", "op"}, {"", "evidence"});
    change_states(target, {unit}, transition::LABEL, {"s/1", "op"}, {});
  }
  fail(target, stuck, "s/1", event_kind::LABEL_MISMATCH);
  fail(target, stuck, "s/1", event_kind::LABEL_MISMATCH);
  const status_view status = read_status(target, view_now(), 24);
  const std::string page = overview_page(status);
  // The stuck unit failed twice but is one unit attempted. Two of the three units failed at least
  // once, so first pass is (3 - 2) / 3 = 33.3 %, and final is 2 / 3 = 66.7 %.
  EXPECT_NE(page.find("<td class=\"count attempted\">3</td>"), std::string::npos);
  EXPECT_NE(page.find("<td class=\"count first-pass\">33.3 %</td>"), std::string::npos);
  EXPECT_NE(page.find("<td class=\"count final\">66.7 %</td>"), std::string::npos);
  // The stuck unit's two failures come last. The program failure before them was ended by the
  // confirm that followed, so the row is 2 and not 3, one short of the alarm.
  EXPECT_NE(page.find("<td class=\"count in-row\">2</td>"), std::string::npos);
  // Ranked: label-mismatch (2) before program-failed (1).
  const std::size_t mismatch = page.find("data-reason=\"label-mismatch\" data-count=\"2\"");
  const std::size_t failed = page.find("data-reason=\"program-failed\" data-count=\"1\"");
  ASSERT_NE(mismatch, std::string::npos);
  ASSERT_NE(failed, std::string::npos);
  EXPECT_LT(mismatch, failed);
  const nlohmann::json api = nlohmann::json::parse(status_json(status));
  ASSERT_EQ(api.at("floor").size(), 1U);
  const nlohmann::json &floor = api.at("floor")[0];
  EXPECT_EQ(floor.at("station"), "s/1");
  EXPECT_EQ(floor.at("finished_by"), "labelled");
  EXPECT_EQ(floor.at("finished").back().at("count"), 2);
  // The API gives the yields as plain fractions, and only the page turns them into percentages
  // with one decimal.
  EXPECT_DOUBLE_EQ(floor.at("first_pass_yield").get<double>(), 1.0 / 3.0);
  EXPECT_DOUBLE_EQ(floor.at("final_yield").get<double>(), 2.0 / 3.0);
  EXPECT_EQ(floor.at("failures")[0].at("reason"), "label-mismatch");
}

// One unit of `order`, through the steps given: each event logged, then confirmed, labelled
// and shipped as far as `state` says.
void order_unit(registry &target, const std::string &order, std::uint64_t seed,
                const std::vector<event_kind> &failures, device_state state) {
  // The metadata made from the order is what ties the unit to it. order_of is dereferenced
  // unchecked, so the order must have been added first.
  const std::string unit =
      issue_one(
          target, order_issue_meta(*order_of(target, order), "s/1"), std::nullopt,
          [&](const std::string &address) { return test_device(*parse_eui64(address), seed); })
          .extended_address;
  // The failures come before the confirm, so a unit given one has lost its first pass whatever
  // state it reaches.
  for (const event_kind kind : failures) {
    fail(target, unit, "s/1", kind);
  }
  const lifecycle_actor actor{"s/1", "op"};
  // Each state builds on the one before: PROGRAMMED takes the confirm alone, LABELLED adds the
  // label and SHIPPED adds both. A unit left ISSUED without failures does not count as attempted.
  if (state != device_state::ISSUED) {
    change_states(target, {unit}, transition::CONFIRM, actor, {"", "evidence"});
  }
  if (state == device_state::LABELLED || state == device_state::SHIPPED) {
    change_states(target, {unit}, transition::LABEL, actor, {});
  }
  if (state == device_state::SHIPPED) {
    change_states(target, {unit}, transition::SHIP, actor, {});
  }
}

TEST_P(serve_panels_test, the_orders_show_done_remaining_and_yield_and_late_ones_alarm) {
  registry target = open_initialised();
  target.add_range(FIRST, 4096, "line");
  add_product(target, "plug", "t\n", {});
  // Taken once and used for the due times and for the view, so the time spent issuing units cannot
  // move an order across its limit.
  const std::string now = view_now();
  const std::string hour_ago = seconds_after(now, -3600);
  const std::string two_hours_ago = seconds_after(now, -7200);
  const std::string tomorrow = seconds_after(now, 86400);
  struct unit_case {
    std::vector<event_kind> failures;
    device_state state;
  };
  // Done counts labelled and shipped units, and remaining is the count less those. The "retried"
  // order wants 3 and has one labelled and one merely issued: done 1, remaining 2, attempted 1.
  // That one failed first, so first pass is 0 of 1.
  const struct order_case {
    const char *name;
    std::uint64_t count;
    std::string due;
    std::vector<unit_case> units;
    bool closed;
    // What the panel shows: done, remaining, attempted, first pass, its yield as the page has it.
    std::int64_t done, remaining, attempted, first_pass;
    const char *yield;
  } cases[] = {
      {"complete",
       2,
       "",
       {{{}, device_state::LABELLED}, {{}, device_state::SHIPPED}},
       false,
       2,
       0,
       2,
       2,
       "100.0 %"},
      {"retried <&\"",
       3,
       tomorrow,
       {{{event_kind::PROGRAM_FAILED}, device_state::LABELLED}, {{}, device_state::ISSUED}},
       false,
       1,
       2,
       1,
       0,
       "0.0 %"},
      {"closed", 4, hour_ago, {{{}, device_state::PROGRAMMED}}, true, 0, 4, 1, 1, "100.0 %"},
      {"late", 2, hour_ago, {{{}, device_state::PROGRAMMED}}, false, 0, 2, 1, 1, "100.0 %"},
      {"late but done",
       1,
       two_hours_ago,
       {{{}, device_state::LABELLED}},
       false,
       1,
       0,
       1,
       1,
       "100.0 %"},
  };
  // Runs on across the orders, so no two units of this test share a seed.
  std::uint64_t seed = 0;
  for (const order_case &c : cases) {
    add_order(target, c.name, "plug", c.count, std::nullopt, c.due);
    for (const unit_case &unit : c.units) {
      order_unit(target, c.name, ++seed, unit.failures, unit.state);
    }
    if (c.closed) {
      close_order(target, c.name);
    }
  }
  // Only the open order past its due time with units remaining raises an alarm.
  EXPECT_EQ(alarms_of(target, now), std::vector<std::string>{"order-past-due late"});
  const status_view status = read_status(target, now, 24);
  const std::string page = overview_page(status);
  const nlohmann::json api = nlohmann::json::parse(status_json(status)).at("orders");
  // Open ones by due time, those with none after them, then the closed one.
  const std::vector<std::string> order = {"late but done", "late", "retried <&\"", "complete",
                                          "closed"};
  // Stops the test on a wrong size, since the loop below indexes the JSON by position.
  ASSERT_EQ(api.size(), order.size());
  const order_status figures = order_statuses(target);
  for (std::size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(api[i].at("order"), order[i]);
    EXPECT_EQ(status.orders.at(i).name, order[i]);
  }
  // The table is in another order than the API's answer, so each case is looked up by name.
  for (const order_case &c : cases) {
    const auto found = std::find_if(
        api.begin(), api.end(), [&](const nlohmann::json &o) { return o.at("order") == c.name; });
    ASSERT_NE(found, api.end()) << c.name;
    const nlohmann::json &o = *found;
    EXPECT_EQ(o.at("done"), c.done) << c.name;
    EXPECT_EQ(o.at("remaining"), c.remaining) << c.name;
    EXPECT_EQ(o.at("attempted"), c.attempted) << c.name;
    EXPECT_EQ(o.at("first_pass"), c.first_pass) << c.name;
    EXPECT_EQ(o.at("closed"), c.closed) << c.name;
    EXPECT_EQ(o.at("due_at").is_null(), c.due.empty()) << c.name;
    // Registry status gives the same units per state and yield.
    for (const order_figures &f : figures.orders) {
      if (f.order == c.name) {
        EXPECT_EQ(o.at("attempted"), f.attempted) << c.name;
        EXPECT_EQ(o.at("first_pass"), f.first_pass) << c.name;
        // The API keys the counts by the state's text and the registry indexes them by its enum
        // value; walking DEVICE_STATES checks that both agree for each listed state.
        for (const named_value<device_state> &state : DEVICE_STATES) {
          EXPECT_EQ(o.at("states").at(std::string(state.text)),
                    f.states.at(static_cast<std::size_t>(state.value)))
              << c.name << " " << state.text;
        }
      }
    }
    // The page's row: its figures in their cells, the name escaped.
    const std::string key = "data-order=\"" + html_escape(c.name) + "\"";
    const std::size_t row = page.find(key);
    ASSERT_NE(row, std::string::npos) << c.name;
    // Cut at the end of the row, so that a figure in another order's row cannot satisfy the
    // search.
    const std::string cells = page.substr(row, page.find("</tr>", row) - row);
    for (const std::string &cell :
         {"<td class=\"count done\">" + std::to_string(c.done) + "</td>",
          "<td class=\"count remaining\">" + std::to_string(c.remaining) + "</td>",
          "<td class=\"count first-pass\">" + std::string(c.yield) + "</td>"}) {
      EXPECT_NE(cells.find(cell), std::string::npos) << c.name << ": " << cell << "\n" << cells;
    }
  }
  // Positions 2 and 3 are "retried" and "complete". A yield of 0 out of 1 is the number 0.0,
  // unlike the null of an order with no unit attempted.
  EXPECT_DOUBLE_EQ(api[2].at("first_pass_yield").get<double>(), 0.0);
  EXPECT_DOUBLE_EQ(api[3].at("first_pass_yield").get<double>(), 1.0);
}

TEST_P(serve_panels_test, an_order_is_past_due_one_second_after_its_due_time) {
  registry target = open_initialised();
  target.add_range(FIRST, 4096, "line");
  add_product(target, "plug", "t\n", {});
  const std::string due = "2027-01-04T12:00:00Z";
  add_order(target, "o", "plug", 1, std::nullopt, due);
  // The due second itself is still in time: at 0 there is no alarm, at 1 there is.
  const struct {
    std::time_t after;
    bool alarmed;
  } cases[] = {{-1, false}, {0, false}, {1, true}, {86400, true}};
  for (const auto &c : cases) {
    EXPECT_EQ(alarms_of(target, seconds_after(due, c.after)),
              c.alarmed ? std::vector<std::string>{"order-past-due o"} : std::vector<std::string>{})
        << c.after << " s";
  }
  const status_view status = read_status(target, seconds_after(due, 1), 24);
  ASSERT_EQ(status.alarms.size(), 1U);
  // For this alarm count is the number of units remaining: 1 ordered less 0 done.
  EXPECT_EQ(status.alarms[0].count, 1);
  EXPECT_EQ(status.alarms[0].due_at, due);
  EXPECT_TRUE(nlohmann::json::parse(status_json(status))
                  .at("orders")[0]
                  .at("first_pass_yield")
                  .is_null());  // none attempted
  // Its last unit labelled: done, no alarm.
  order_unit(target, "o", 1, {}, device_state::LABELLED);
  // The same moment raised the alarm above, so it is the finished unit and not the time that
  // clears it.
  EXPECT_TRUE(alarms_of(target, seconds_after(due, 1)).empty());
}

TEST(serve_panels, shares_as_percentages) {
  struct share_case {
    std::int64_t part;
    std::int64_t whole;
    const char *text;
  };
  // A whole of zero or less gives "-", while 0 of 5 is a real share and gives "0.0 %".
  const share_case cases[] = {
      {0, 0, "-"}, {1, 3, "33.3 %"}, {3, 3, "100.0 %"}, {0, 5, "0.0 %"}, {2, -1, "-"}};
  for (const share_case &c : cases) {
    EXPECT_EQ(percent_text(c.part, c.whole), c.text) << c.part << "/" << c.whole;
  }
}

// A default status stands for a floor with nothing recorded. The alarm band and the orders vanish
// altogether, but the floor panels leave a note in their place.
TEST(serve_panels, no_band_and_a_note_without_stations) {
  const status_view status;
  EXPECT_EQ(alarm_band_html(status), "");
  EXPECT_NE(floor_panels_html(status).find("id=\"no-floor\""), std::string::npos);
  EXPECT_EQ(orders_html(status), "");
}

// Runs each TEST_P above once on SQLite and once on PostgreSQL. The two plain TESTs open no
// registry and run once.
INSTANTIATE_TEST_SUITE_P(engines, serve_panels_test,
                         ::testing::Values(test_engine::SQLITE, test_engine::POSTGRES),
                         engine_name);

}  // namespace
