// station --test on both engines: the functional test after the confirm, its exit status and
// measurement lines deciding pass or fail, recorded as a `tested` or `test-failed` event whose
// detail holds the measurements; a failed test an attempt (not labelled, --retry programming it
// again from the programmer), malformed lines warned about and ignored.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "registry_lifecycle.h"
#include "registry_measurements.h"
#include "station_board_fixture.h"
#include "status.h"

namespace {

using namespace station_board;  // NOLINT(google-build-using-namespace)

// Runs the station against a simulated test script and checks what it prints, what the registry
// keeps and whether a label was drawn. The fixture's tested() puts the wanted output in a file and
// the wanted exit status in the environment, then starts the station with this command, in which
// the station fills in the address. One test walks a table of verdicts; the others follow a unit
// through a failed test and its retry. The registry is opened afresh to read the events, so the
// checks see what was committed.
const std::string TEST = "sh " + TESTDATA + "/sim_test.sh {address} test-output.txt";

class station_test_step_test : public board_test {
 protected:
  // Does one station run whose test prints output and ends with exit; extra holds further options
  // such as --retry. The variable is unset after the run so that it does not reach a later one.
  run_result tested(const std::string &output, const std::vector<std::string> &extra = {},
                    const std::string &exit = "0") const {
    write_file(dir / "test-output.txt", output);
    setenv("SIM_TEST_EXIT", exit.c_str(), 1);
    std::vector<std::string> words = {"--test", TEST};
    words.insert(words.end(), extra.begin(), extra.end());
    run_result run = station(words);
    unsetenv("SIM_TEST_EXIT");
    return run;
  }
  std::vector<device_event> history(const std::string &address) const {
    registry target = registry::open(url);
    return device_history(target, address);
  }
};

// One row of the table: name, output and exit go in, the other fields are what must come out.
struct verdict_case {
  const char *name;
  std::string output;  // what the test prints
  const char *exit;
  bool passed;
  // Counts the well-formed measurement lines, those outside their limits included.
  std::size_t measurements;
  // Only the start of a warning is given here; the comparison cuts the real text to the same
  // length.
  std::vector<std::string> warnings;
  const char *detail;  // the failure's, in the line
};

TEST_P(station_test_step_test, the_tests_status_and_measurements_decide_and_are_recorded) {
  const std::string vdd = R"({"name": "vdd", "value": 3.31, "low": 3.0, "high": 3.6, "unit": "V"})";
  const std::string rssi = R"({"name": "rssi", "value": -48, "low": -70})";
  // The rows part the two grounds for failure, a value outside a limit and a status other than 0.
  // In the first, rssi has no high limit, so -48 passes on being above -70. Its line "testing..."
  // draws no warning, while "{not json" does.
  const std::vector<verdict_case> cases = {
      {"within limits", "testing...\n" + vdd + "\n" + rssi + "\n", "0", true, 2, {}, ""},
      {"no measurement, status 0", "ok\n", "0", true, 0, {}, ""},
      {"below its low limit",
       vdd + "\n" + R"({"name": "rssi", "value": -80.5, "low": -70, "unit": "dBm"})" + "\n",
       "0",
       false,
       2,
       {},
       "1 of 2 measurements outside their limits: rssi -80.5 dBm (-70 to )"},
      {"above its high limit",
       R"({"name": "vdd", "value": 3.9, "high": 3.6, "unit": "V"})"
       "\n",
       "0",
       false,
       1,
       {},
       "1 of 1 measurements outside their limits: vdd 3.9 V ( to 3.6)"},
      {"measurements within limits, status 1",
       vdd + "\n",
       "1",
       false,
       1,
       {},
       "the test exited with status 1"},
      {"malformed lines ignored with a warning",
       "{not json\n" + vdd + "\n" + R"({"name": "x"})" + "\n",
       "0",
       true,
       1,
       {"line 1: not a JSON object", "line 3: no \"value\""},
       ""},
  };
  // The rows share one registry, and each run issues a new unit, which is why the last device is
  // the one to look at.
  for (const verdict_case &c : cases) {
    const run_result run = tested(c.output, {"--json"}, c.exit);
    EXPECT_EQ(run.status, c.passed ? TOOL_OK : TOOL_INVALID) << c.name << run.err;
    expect_schema_valid(run.out);
    const nlohmann::json line = nlohmann::json::parse(run.out);
    const device_record unit = devices().back();
    EXPECT_EQ(line.at("result"), c.passed ? "labelled" : "test-failed") << c.name;
    EXPECT_EQ(line.at("test").at("verdict"), c.passed ? "passed" : "failed") << c.name;
    EXPECT_EQ(line.at("test").at("measurements"), c.measurements) << c.name;
    EXPECT_EQ(unit.state, c.passed ? device_state::LABELLED : device_state::PROGRAMMED) << c.name;
    if (c.warnings.empty()) {
      EXPECT_FALSE(line.contains("warnings")) << c.name;
    } else {
      std::vector<std::string> warnings;
      for (const auto &warning : line.at("warnings")) {
        // The index is the number of warnings gathered so far, which pairs a warning with its row
        // entry. One warning more than expected makes at() throw, which fails the test.
        warnings.push_back(
            warning.get<std::string>().substr(0, c.warnings.at(warnings.size()).size()));
      }
      EXPECT_EQ(warnings, c.warnings) << c.name;
      EXPECT_NE(run.err.find(unit.extended_address + ": test: " + c.warnings[0]), std::string::npos)
          << run.err;
    }
    if (!c.passed) {
      EXPECT_EQ(line.at("detail"), c.detail) << c.name;
      // The unit is new in this row, so its failed test is attempt 1 and the action is still a
      // retry.
      EXPECT_EQ(line.at("attempt"), 1) << c.name;
      EXPECT_EQ(line.at("action"), "retry") << c.name;
      // The label is drawn after the test, so a failed unit must have no label file.
      EXPECT_FALSE(std::filesystem::exists(dir / "labels" / (unit.extended_address + ".png")))
          << c.name;
    }
    // The event after the confirm: its verdict, and the measurements as its detail.
    const std::vector<device_event> events = history(unit.extended_address);
    const auto verdict = std::find_if(events.begin(), events.end(), [](const device_event &e) {
      return e.event == event_kind::TESTED || e.event == event_kind::TEST_FAILED;
    });
    ASSERT_NE(verdict, events.end()) << c.name;
    EXPECT_EQ(verdict->event, c.passed ? event_kind::TESTED : event_kind::TEST_FAILED) << c.name;
    // The verdict must directly follow the confirm's event. Stepping back one is valid because a
    // unit's history begins with its issue events.
    EXPECT_EQ((verdict - 1)->event, event_kind::PROGRAMMED) << c.name;
    // Parsing the stored detail again shows that the measurements, the ignored lines and the exit
    // status can be recovered from the event alone.
    const std::optional<test_record> kept = test_record_of_detail(verdict->detail);
    ASSERT_TRUE(kept) << verdict->detail;
    EXPECT_EQ(kept->measurements.size(), c.measurements) << c.name;
    EXPECT_EQ(kept->ignored_lines, c.warnings.size()) << c.name;
    EXPECT_EQ(kept->exit_status, std::stoi(c.exit)) << c.name;
    if (!c.passed) {
      // Set aside, so that the next case's start is not held by it as unfinished.
      registry target = registry::open(url);
      change_states(target, {unit.extended_address}, transition::VOID, {"test", "tester"},
                    {"set aside by the test", ""});
    }
  }
}

// Follows one unit from a failed test through a retry to its label, then a second unit to its last
// attempt. The value 2.5 is below the low limit 3.0, so the failure comes from the measurement
// while the script exits with 0.
TEST_P(station_test_step_test, a_failed_test_is_an_attempt_and_retry_programs_the_unit_again) {
  const std::string low = R"({"name": "vdd", "value": 2.5, "low": 3.0})"
                          "\n";
  const run_result failed = tested(low, {}, "0");
  ASSERT_EQ(failed.status, TOOL_INVALID) << failed.err;
  const device_record unit = devices().at(0);
  EXPECT_NE(failed.out.find(unit.extended_address +
                            ": test-failed: 1 of 1 measurements outside their limits: vdd 2.5 "
                            "(3 to ); programmed (1 of 3 failed attempts): put the unit back and "
                            "run: production_config_tool station --retry " +
                            unit.extended_address),
            std::string::npos)
      << failed.out;
  // The printed retry command must carry the test along, quoted as one shell word; without it the
  // retry would skip the test.
  EXPECT_NE(failed.out.find(" --test 'sh "), std::string::npos) << failed.out;

  // The retry writes the flash again (from the programmer on), checks its readback holds the
  // block confirmed before, and tests again: passing now, it is labelled.
  std::filesystem::remove(dir / "flash.bin");
  const run_result passed = tested(R"({"name": "vdd", "value": 3.3, "low": 3.0})"
                                   "\n",
                                   {"--retry", unit.extended_address});
  ASSERT_EQ(passed.status, TOOL_OK) << passed.out << passed.err;
  EXPECT_NE(passed.out.find(unit.extended_address + ": labelled in "), std::string::npos);
  EXPECT_NE(passed.out.find("; test passed, 1 measurement\n"), std::string::npos) << passed.out;
  EXPECT_EQ(flash_identity(), identity(unit));
  // There is one "programmed" although the flash was written twice: the retry compares the block
  // with the confirmed one and does not confirm it again.
  EXPECT_EQ(events(unit.extended_address),
            (std::vector<std::string>{"issued", "station-issued", "programmed", "test-failed",
                                      "tested", "labelled"}));
  // The retry used the unit already issued and did not take a new address.
  EXPECT_EQ(devices().size(), 1U);

  // At the last attempt a unit failing its test is made void.
  const run_result first = tested(low, {"--max-attempts", "2"});
  const std::string second_unit = devices().at(1).extended_address;
  EXPECT_EQ(first.status, TOOL_INVALID);
  // This is the second failure of the unit with a limit of 2, so no attempt is left and the unit
  // goes void.
  const run_result last = tested(low, {"--max-attempts", "2", "--retry", second_unit});
  EXPECT_EQ(last.status, TOOL_INVALID);
  EXPECT_EQ(devices().at(1).state, device_state::VOID);
  EXPECT_NE(devices().at(1).void_reason.find("2 failed attempts, the last test-failed"),
            std::string::npos)
      << devices().at(1).void_reason;
}

// The first run leaves a programmed unit with a failed test, and the second gets a readback that
// differs from the block confirmed for it.
TEST_P(station_test_step_test, a_retry_after_a_failed_test_refuses_a_flash_of_another_block) {
  const run_result failed = tested(R"({"name": "vdd", "value": 2.5, "low": 3.0})"
                                   "\n");
  ASSERT_EQ(failed.status, TOOL_INVALID);
  const device_record unit = devices().at(0);
  // The readback reads one byte of the block changed: not the block confirmed before.
  setenv("SIM_READBACK_FLIP", "20", 1);
  // Empty output with status 0 would pass the test, so the failure here can only come from the
  // steps before it.
  const run_result retried = tested("", {"--retry", unit.extended_address});
  unsetenv("SIM_READBACK_FLIP");
  EXPECT_EQ(retried.status, TOOL_INVALID);
  EXPECT_NE(retried.out.find(": readback-failed: the readback's block is not the one confirmed "
                             "for " +
                             unit.extended_address),
            std::string::npos)
      << retried.out;
  // The refusal does not undo the confirm, and with three attempts allowed the unit is not yet
  // void.
  EXPECT_EQ(devices().at(0).state, device_state::PROGRAMMED);
  // The test did not run for it.
  EXPECT_EQ(read_file(dir / "test-output.txt.runs"), unit.extended_address + "\n");
}

// The whole suite runs once on each engine, so the events and states have to agree on both.
INSTANTIATE_TEST_SUITE_P(engines, station_test_step_test,
                         ::testing::Values(test_engine::SQLITE, test_engine::POSTGRES),
                         engine_name);

}  // namespace
