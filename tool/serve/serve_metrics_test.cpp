// serve's /metrics: label values escaped as the format requires, and on both engines, after a
// run that issues, programs, fails and voids units, a text that Debian's promtool accepts
// whose counters equal the events and whose gauges equal the devices. A real Prometheus
// server scrapes it in serve_prometheus_test.sh.
#include "serve_metrics.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>

#include "registry_events.h"
#include "registry_fixtures.h"
#include "registry_lease.h"
#include "registry_lifecycle.h"
#include "registry_orders.h"
#include "registry_test_engines.h"
#include "registry_text.h"
#include "serve_connection.h"
#include "serve_routes.h"

namespace {

// The first range starts here with 64 addresses and the second at BASE + 1000, so the two don't
// overlap and an address tells which range it came from.
constexpr std::uint64_t BASE = 0x00124B0000900000ULL;

// Quote, backslash and line feed get a backslash form, valid UTF-8 passes through, and a byte that
// belongs to no valid sequence is replaced on its own by U+FFFD, the bytes EF BF BD. The surrogate
// ED A0 80 therefore gives three replacement characters, not one.
TEST(serve_metrics, label_values_are_escaped_as_the_format_requires) {
  struct label_case {
    const char *given;
    // What is expected between the label's quotes in the text, without the quotes themselves.
    const char *written;
  };
  const label_case cases[] = {
      {"line-1", "line-1"},
      {"a\"b", "a\\\"b"},
      {"a\\b", "a\\\\b"},
      {"a\nb", "a\\nb"},
      {"\\n", "\\\\n"},                          // a backslash and an n, not a line feed
      {"caf\xC3\xA9", "caf\xC3\xA9"},            // UTF-8 kept
      {"\xF0\x9F\x8F\xAD", "\xF0\x9F\x8F\xAD"},  // four bytes
      {"a\xFF", "a\xEF\xBF\xBD"},                // no UTF-8 byte
      {"\xC3", "\xEF\xBF\xBD"},                  // a cut sequence
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"", ""},
  };
  // EXPECT rather than ASSERT lets the cases after a failed one still run, and the given text is
  // printed to tell which one it was.
  for (const label_case &c : cases) {
    EXPECT_EQ(metric_label_value(c.given), c.written) << c.given;
  }
}

using metrics_test = registry_engine_test;

// "name{labels} value" lines of the text, by name and labels; comments left out.
std::map<std::string, std::int64_t> samples_of(const std::string &text) {
  std::map<std::string, std::int64_t> samples;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line[0] != '#') {
      // The split is at the last space because a label value may hold spaces itself: the sample
      // for range "line \"A\"" with value 52 must keep its whole label as the key. Line feeds
      // inside values are escaped, so one sample stays on one line.
      const std::size_t space = line.rfind(' ');
      samples[line.substr(0, space)] = std::stoll(line.substr(space + 1));
    }
  }
  return samples;
}

// A first registry is filled and closed, /metrics is then answered in process by route, and the
// samples are compared with a map worked out from a second, read-only registry. Names, stations,
// reasons and orders hold quotes, backslashes and line feeds on purpose, so that escaping is
// tested on the way.
TEST_P(metrics_test, promtool_accepts_them_and_they_equal_the_events) {
  {
    registry target = open_initialised();
    target.add_range(BASE, 64, "line \"A\"");
    target.add_range(BASE + 1000, 8, "spare\\1");
    const lifecycle_actor line{"station \"7\"", "op"};
    // Twelve units come from the first range. Later steps pick them by index: 0 to 3 are
    // confirmed, 0 is also labelled, 4 to 6 are voided, and 7 gets the failures.
    std::vector<std::string> units;
    for (std::uint64_t i = 0; i < 12; ++i) {
      units.push_back(
          issue_one(target, {"t", line.station}, std::nullopt, [&](const std::string &address) {
            return test_device(*parse_eui64(address), 40 + i);
          }).extended_address);
    }
    change_states(target, {units[0], units[1], units[2], units[3]}, transition::CONFIRM, line,
                  {"", "evidence"});
    change_states(target, {units[0]}, transition::LABEL, line, {});
    // This reason has a backslash and quotes, and it becomes the reason label of the void event.
    // The next call voids two units for another reason, which must be a series of its own with the
    // value 2.
    change_states(target, {units[4]}, transition::VOID, line, {"damaged \\ \"bent\"", ""});
    change_states(target, {units[5], units[6]}, transition::VOID, line, {"lost", ""});
    registry_transaction transaction(target);
    std::vector<device_event> failures;
    // PROGRAM_FAILED stands twice so that one series has to count to 2 while the other two kinds
    // stay at 1.
    for (const event_kind kind : {event_kind::PROGRAM_FAILED, event_kind::PROGRAM_FAILED,
                                  event_kind::READBACK_FAILED, event_kind::CONFIRM_REFUSED}) {
      failures.push_back({.id = 0,
                          .at = now_utc(),
                          .extended_address = units[7],
                          .event = kind,
                          .station = "station\n2/f1",  // a line's, by another program, say
                          .operator_name = "op",
                          .detail = "exited with status 1: " + units[7],
                          .evidence_sha256 = "",
                          .synthesised = false});
    }
    transaction.record_events(failures);
    transaction.commit();
    // Orders: one with a unit labelled and one programmed, one with none, one closed.
    add_product(target, "plug", "t\n", {"spare\\1"});
    // Order of 5 whose name needs escaping. Its product draws on the second range, so the two
    // units issued below lower that range's free count and not the first's.
    add_order(target, "o \"1\" \\", "plug", 5, std::nullopt, "");
    add_order(target, "o2", "plug", 3, std::nullopt, "2027-01-01T00:00:00Z");
    add_order(target, "closed", "plug", 1, std::nullopt, "");
    // Closing takes the order out of the remaining-units gauge, so a sample for it would be one
    // too many in the comparison below.
    close_order(target, "closed");
    std::vector<std::string> ordered;
    for (std::uint64_t i = 0; i < 2; ++i) {
      ordered.push_back(issue_one(target, order_issue_meta(*order_of(target, "o \"1\" \\"), "s"),
                                  std::nullopt,
                                  [&](const std::string &address) {
                                    return test_device(*parse_eui64(address), 80 + i);
                                  })
                            .extended_address);
    }
    change_states(target, ordered, transition::CONFIRM, line, {"", "evidence"});
    // Just one of the two confirmed units is labelled, which shows that a programmed unit still
    // counts as remaining: 5 - 1 = 4.
    change_states(target, {ordered[0]}, transition::LABEL, line, {});
    // Fixtures: one gone (running by its record, no lease), one idle, one holding a unit.
    record_fixture_activity(target, "line/f1", fixture_activity::RUNNING);
    record_fixture_activity(target, "line/f2", fixture_activity::IDLE);
    // The test process itself takes the lease for 60 seconds before the set-aside unit is
    // recorded, so f3 has a holder, unlike f1.
    take_lease(target, "line/f3", this_holder(std::chrono::seconds(60)));
    record_fixture_activity(target, "line/f3", fixture_activity::SET_ASIDE, units[7],
                            "program-failed");
  }
  serve_options options;
  options.url = url;
  view_connection connection(options.url, options.timeout_seconds);
  const served answer = route("/metrics", options, connection, [] { return false; });
  // ASSERT, since everything after this line reads the body as metrics text.
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.content_type, "text/plain; version=0.0.4; charset=utf-8");

  write_file(dir / "metrics.txt", answer.body);
  // The shell feeds the file to promtool and joins its error output to the normal one, so a
  // complaint shows in the failure message. Where promtool isn't installed the shell exits with
  // 127 and the test fails instead of being skipped.
  const run_result checked =
      run_program("/bin/sh", {"-c", "promtool check metrics < metrics.txt 2>&1"}, dir.path);
  EXPECT_EQ(checked.status, 0) << checked.out << answer.body;

  // The counters as the event log tells them, and the gauges as the devices do.
  std::map<std::string, std::int64_t> expected;
  registry target = registry::open_read_only(url);
  for (const db_row &row : target.db().execute("SELECT event, station, detail FROM events")) {
    const std::string kind = row.at(0).value_or("");
    // The detail is a label for void events alone. Other kinds may carry free text there, such as
    // the failures above with an address in it, which would make a series per unit.
    const std::string reason = kind == "void" ? row.at(2).value_or("") : "";
    const std::string station = row.at(1).value_or("");
    // The station column holds "station/fixture" or just a station. "station\n2/f1" splits into
    // station "station\n2" and fixture "f1"; without a slash the find gives npos, substr keeps the
    // whole text, and the fixture label is empty.
    const std::size_t slash = station.find('/');
    ++expected["production_config_events_total{kind=\"" + kind + "\",station=\"" +
               metric_label_value(station.substr(0, slash)) + "\",fixture=\"" +
               (slash == std::string::npos ? "" : metric_label_value(station.substr(slash + 1))) +
               "\",reason=\"" + metric_label_value(reason) + "\"}"];
  }
  // States that have no devices are expected too, with the value 0.
  for (const named_value<device_state> &state : DEVICE_STATES) {
    expected["production_config_devices{state=\"" + std::string(state.text) + "\"}"] =
        static_cast<std::int64_t>(target.export_devices({.state = state.value}).size());
  }
  // Twelve units were issued from this range, and the three voided ones still count: voiding gives
  // no address back.
  expected["production_config_range_free_addresses{range=\"line \\\"A\\\"\"}"] = 64 - 12;
  expected["production_config_range_free_addresses{range=\"spare\\\\1\"}"] = 8 - 2;
  // Each open order's count less its units labelled or shipped, from the rows.
  for (const db_row &row :
       target.db().execute("SELECT o.name, o.quantity - (SELECT COUNT(*) FROM devices d WHERE"
                           " d.work_order = o.name AND d.state IN ('labelled', 'shipped'))"
                           " FROM orders o WHERE o.closed_at IS NULL")) {
    expected["production_config_order_remaining_units{order=\"" +
             metric_label_value(row.at(0).value_or("")) + "\"}"] =
        std::stoll(row.at(1).value_or(""));
  }
  // f1 was recorded as running but has no lease, so it must count as gone and leave running at 0.
  expected["production_config_fixtures{activity=\"running\"}"] = 0;
  expected["production_config_fixtures{activity=\"idle\"}"] = 1;
  expected["production_config_fixtures{activity=\"set-aside\"}"] = 1;
  expected["production_config_fixtures{activity=\"gone\"}"] = 1;
  // Comparing whole maps fails on a sample that is missing, extra or different.
  EXPECT_EQ(samples_of(answer.body), expected) << answer.body;
  // The map above is computed from the database, so these last checks pin three values to numbers
  // worked out by hand. A key that was absent would be created with 0 and fail here.
  EXPECT_EQ(expected["production_config_events_total{kind=\"program-failed\",station=\""
                     "station\\n2\",fixture=\"f1\",reason=\"\"}"],
            2);
  EXPECT_EQ(expected["production_config_devices{state=\"void\"}"], 3);
  EXPECT_EQ(expected["production_config_order_remaining_units{order=\"o \\\"1\\\" \\\\\"}"], 4);
}

INSTANTIATE_TEST_SUITE_P(engines, metrics_test,
                         ::testing::Values(test_engine::SQLITE, test_engine::POSTGRES),
                         engine_name);

}  // namespace
