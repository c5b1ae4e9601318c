// station --chip-id on both engines: the chip's identifier recorded with a new unit; a chip the
// registry knows given its own unit again in each state (the same address and install code in
// the flash file), refused when that unit is shipped or void; the reader's failures; and no
// sequence of kills, nor two stations at once, giving one chip two identities.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "registry_lifecycle.h"
#include "registry_unit_keys.h"
#include "station_board_fixture.h"
#include "status.h"

namespace {

using namespace station_board;  // NOLINT(google-build-using-namespace)

constexpr int KILLED = 128 + 9;
constexpr std::size_t RACE_ROUNDS = 3;  // of two stations reading one chip at once

class station_chip_test : public board_test {
 protected:
  run_result chip_station(const std::string &chip, const std::vector<std::string> &extra = {},
                          bool labels = true) const {
    write_file(dir / "chip.txt", chip + "\n");
    std::vector<std::string> words = {"--chip-id", CHIP_ID};
    words.insert(words.end(), extra.begin(), extra.end());
    return station(words, {}, labels);
  }
  // The units recorded with `chip`: never more than one.
  std::vector<device_record> units_of(const std::string &chip) const {
    std::vector<device_record> found;
    for (const device_record &unit : devices()) {
      if (unit.chip_id == chip) {
        found.push_back(unit);
      }
    }
    return found;
  }
  void move(const std::string &address, const std::vector<transition> &steps) const {
    registry target = registry::open(url);
    for (const transition step : steps) {
      change_states(target, {address}, step, {"test", "tester"}, {"set by the test", ""});
    }
  }
};

struct known_case {
  const char *name;
  // The first run's fault and labels, then what the test does to the unit.
  const char *first_fault;  // SIM_PROGRAM_FAIL for a unit left issued, or empty
  bool first_labels;
  std::vector<transition> then;
  std::vector<std::string> second_options;  // the run that places the board again
  int status;                               // of that run
  const char *result;                       // its line's result (for a refused board, its kind)
  device_state state;                       // the unit's state after
  bool flashed;                             // the flash written again with the unit's identity
};

TEST_P(station_chip_test, a_known_chip_gets_its_own_unit_again_unless_it_left_the_line) {
  const std::vector<known_case> cases = {
      {"issued (its programmer failed)",
       "1",
       true,
       {},
       {},
       TOOL_OK,
       "labelled",
       device_state::LABELLED,
       true},
      {"programmed, not labelled",
       "",
       false,
       {},
       {},
       TOOL_OK,
       "labelled",
       device_state::LABELLED,
       false},
      {"labelled: nothing to do",
       "",
       true,
       {},
       {},
       TOOL_OK,
       "known",
       device_state::LABELLED,
       false},
      {"returned: reworked with its identity",
       "",
       true,
       {transition::SHIP, transition::RETURN},
       {},
       TOOL_OK,
       "labelled",
       device_state::LABELLED,
       true},
      {"shipped: a clone",
       "",
       true,
       {transition::SHIP},
       {},
       TOOL_INVALID,
       "chip-refused",
       device_state::SHIPPED,
       false},
      {"void",
       "1",
       true,
       {transition::VOID},
       {},
       TOOL_INVALID,
       "chip-refused",
       device_state::VOID,
       false},
      {"another identity's, without --take-over",
       "1",
       true,
       {},
       {"--station", "st-2"},
       TOOL_INVALID,
       "chip-refused",
       device_state::ISSUED,
       false},
      {"another identity's, taken over",
       "1",
       true,
       {},
       {"--station", "st-2", "--take-over"},
       TOOL_OK,
       "labelled",
       device_state::LABELLED,
       true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const known_case &c = cases[i];
    const std::string chip = "CHIP-" + std::to_string(i);
    if (*c.first_fault != '\0') {
      setenv("SIM_PROGRAM_FAIL", c.first_fault, 1);
    }
    const run_result first = chip_station(chip, {}, c.first_labels);
    unsetenv("SIM_PROGRAM_FAIL");
    ASSERT_EQ(first.status, *c.first_fault != '\0' ? TOOL_INVALID : TOOL_OK) << c.name << first.err;
    ASSERT_EQ(units_of(chip).size(), 1U) << c.name;
    const device_record unit = units_of(chip).at(0);
    move(unit.extended_address, c.then);
    std::filesystem::remove(dir / "flash.bin");

    std::vector<std::string> options = c.second_options;
    options.emplace_back("--json");
    const run_result second = chip_station(chip, options);
    EXPECT_EQ(second.status, c.status) << c.name << "\n" << second.out << second.err;
    expect_schema_valid(second.out);
    const nlohmann::json line = nlohmann::json::parse(second.out.substr(0, second.out.find('\n')));
    EXPECT_EQ(line.at("result"), c.result) << c.name << "\n" << second.out;
    if (c.status != TOOL_OK) {
      EXPECT_EQ(line.at("held_by"), unit.extended_address) << c.name;
      EXPECT_EQ(line.at("chip_id"), chip) << c.name;
    } else {
      EXPECT_EQ(line.at("extended_address"), unit.extended_address) << c.name;
    }
    // One unit of the chip, ever, with its address and install code.
    const std::vector<device_record> now = units_of(chip);
    ASSERT_EQ(now.size(), 1U) << c.name;
    EXPECT_EQ(identity(now[0]), identity(unit)) << c.name;
    EXPECT_EQ(now[0].state, c.state) << c.name;
    EXPECT_EQ(std::filesystem::exists(dir / "flash.bin"), c.flashed) << c.name;
    if (c.flashed) {
      EXPECT_EQ(flash_identity(), identity(unit)) << c.name;
    }
  }
  EXPECT_EQ(devices().size(), cases.size());
  // The clone's line names the unit that has the chip, in words.
  const std::string shipped = units_of("CHIP-4").at(0).extended_address;
  const run_result text = chip_station("CHIP-4");
  EXPECT_EQ(text.out, "board: chip-refused: chip identifier CHIP-4 is " + shipped +
                          "'s, which is shipped and not recorded as returned: a clone or a "
                          "swapped board: set the board aside: it was given no identity\n");
}

struct reader_case {
  const char *name;
  std::string printed;  // the chip.txt the reader prints
  const char *fail;     // SIM_CHIP_FAIL
  std::string detail;   // empty: the unit is issued with `printed`, trimmed
};

TEST_P(station_chip_test, what_the_reader_prints_is_the_chip_or_the_board_is_refused) {
  const std::string longest(MAX_CHIP_ID_BYTES, 'C');
  const std::vector<reader_case> cases = {
      {"a plain identifier, blanks around it", "  0x1234ABCD \n", "", ""},
      {"the longest", longest, "", ""},
      {"one byte past the longest", longest + "D", "",
       "the chip-id command printed more than 128 bytes"},
      {"nothing", "\n", "", "the chip-id command printed no identifier"},
      {"two words", "AB CD", "",
       "the chip-id command printed \"AB CD\", not one word of printable "
       "ASCII"},
      {"a control character", "AB\x07", "",
       "the chip-id command printed \"AB\\x07\", not one "
       "word of printable ASCII"},
      {"a failed reader", "CHIP", "1",
       "the chip-id command exited with status 1: chip-id: no answer from the target"},
  };
  std::size_t issued = 0;
  for (const reader_case &c : cases) {
    write_file(dir / "chip.txt", c.printed);
    if (*c.fail != '\0') {
      setenv("SIM_CHIP_FAIL", c.fail, 1);
    }
    const run_result run = station({"--chip-id", CHIP_ID, "--json"});
    unsetenv("SIM_CHIP_FAIL");
    expect_schema_valid(run.out);
    const nlohmann::json line = nlohmann::json::parse(run.out.substr(0, run.out.find('\n')));
    if (c.detail.empty()) {
      EXPECT_EQ(run.status, TOOL_OK) << c.name << run.err;
      ++issued;
      ASSERT_EQ(devices().size(), issued) << c.name;
      const std::size_t begin = c.printed.find_first_not_of(" \n");
      EXPECT_EQ(devices().back().chip_id,
                c.printed.substr(begin, c.printed.find_last_not_of(" \n") - begin + 1))
          << c.name;
      continue;
    }
    EXPECT_EQ(run.status, TOOL_INVALID) << c.name;
    EXPECT_EQ(line.at("result"), "chip-id-failed") << c.name;
    EXPECT_EQ(line.at("detail"), c.detail) << c.name;
    EXPECT_EQ(devices().size(), issued) << c.name;  // nothing recorded
  }
  // A command that cannot be split, or names a placeholder there is none of before the issue.
  const run_result bad = station({"--chip-id", "reader {address}"});
  EXPECT_EQ(bad.status, TOOL_USAGE_ERROR);
  EXPECT_EQ(bad.err,
            "production_config_tool: --chip-id: unknown placeholder {address} in word 2 (it takes "
            "none)\n");
}

struct kill_case {
  const char *name;
  const char *variable;
  const char *value;
  bool recorded;  // the unit was issued before the kill
};

TEST_P(station_chip_test, no_kill_between_the_chip_id_and_the_issue_gives_a_chip_two_identities) {
  const std::vector<kill_case> cases = {
      {"after the chip-id printed", "SIM_CHIP_KILL_STATION", "1", false},
      {"before the programmer writes", "SIM_KILL_STATION", "before-program", true},
      {"after the programmer wrote", "SIM_KILL_STATION", "after-program", true},
      {"after the readback", "SIM_KILL_STATION", "after-readback", true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const kill_case &c = cases[i];
    const std::string chip = "KILL-" + std::to_string(i);
    setenv(c.variable, c.value, 1);
    const run_result killed = chip_station(chip);
    unsetenv(c.variable);
    EXPECT_EQ(killed.status, KILLED) << c.name << killed.err;
    ASSERT_EQ(units_of(chip).size(), c.recorded ? 1U : 0U) << c.name;
    const std::string before = c.recorded ? identity(units_of(chip).at(0)) : "";
    // The next run: the same chip gets the unit recorded before the kill, or its first one.
    const run_result next = chip_station(chip);
    EXPECT_EQ(next.status, TOOL_OK) << c.name << next.out << next.err;
    ASSERT_EQ(units_of(chip).size(), 1U) << c.name;
    const device_record unit = units_of(chip).at(0);
    EXPECT_EQ(unit.state, device_state::LABELLED) << c.name;
    if (c.recorded) {
      EXPECT_EQ(identity(unit), before) << c.name;
    }
    EXPECT_EQ(flash_identity(), identity(unit)) << c.name;
    // And again: nothing to do, still one identity.
    EXPECT_EQ(chip_station(chip).status, TOOL_OK) << c.name;
    EXPECT_EQ(units_of(chip).size(), 1U) << c.name;
  }
}

TEST_P(station_chip_test, two_stations_reading_one_chip_at_once_record_it_once) {
  // Both readers print at once, so that both look the chip up before either issues: the
  // registry's UNIQUE index then refuses the second issue, which finds the first's unit (another
  // identity's, live: refused).
  for (std::size_t round = 0; round < RACE_ROUNDS; ++round) {
    const std::string chip = "RACE-" + std::to_string(round);
    write_file(dir / "chip.txt", chip);
    const std::filesystem::path barrier = dir / ("barrier-" + std::to_string(round));
    std::filesystem::create_directories(barrier);
    std::filesystem::remove(dir / "flash-0.bin");
    std::filesystem::remove(dir / "flash-1.bin");
    setenv("SIM_CHIP_BARRIER", barrier.c_str(), 1);
    setenv("SIM_CHIP_BARRIER_COUNT", "2", 1);
    std::vector<run_result> results(2);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < 2; ++i) {
      threads.emplace_back([&, i] {
        std::vector<std::string> words =
            args({"--chip-id", CHIP_ID, "--station", "race-" + std::to_string(i), "--json"});
        // Each station its own flash file, so that the winner's is not overwritten.
        words[6] = "sh " + TESTDATA + "/sim_program.sh {image} flash-" + std::to_string(i) + ".bin";
        words[8] =
            "sh " + TESTDATA + "/sim_readback.sh flash-" + std::to_string(i) + ".bin {readback}";
        results[i] = run_program(TOOL_PATH, words, dir.path);
      });
    }
    for (std::thread &thread : threads) {
      thread.join();
    }
    unsetenv("SIM_CHIP_BARRIER");
    unsetenv("SIM_CHIP_BARRIER_COUNT");
    ASSERT_EQ(units_of(chip).size(), 1U) << round;
    const device_record unit = units_of(chip).at(0);
    const std::size_t winner = unit.station == "race-0" ? 0 : 1;
    EXPECT_EQ(results[winner].status, TOOL_OK) << results[winner].err;
    EXPECT_EQ(results[1 - winner].status, TOOL_INVALID) << results[1 - winner].out;
    const nlohmann::json refused = nlohmann::json::parse(results[1 - winner].out);
    EXPECT_EQ(refused.at("result"), "chip-refused");
    EXPECT_EQ(refused.at("held_by"), unit.extended_address);
    EXPECT_EQ(flash_identity("flash-" + std::to_string(winner) + ".bin"), identity(unit));
    EXPECT_FALSE(std::filesystem::exists(dir / ("flash-" + std::to_string(1 - winner) + ".bin")));
  }
  EXPECT_EQ(devices().size(), RACE_ROUNDS);
}

TEST_P(station_chip_test, a_retry_of_a_returned_unit_programs_it_again_with_its_identity) {
  ASSERT_EQ(station({}).status, TOOL_OK);
  const device_record unit = devices().at(0);
  move(unit.extended_address, {transition::SHIP, transition::RETURN});
  std::filesystem::remove(dir / "flash.bin");
  const run_result retried = station({"--retry", unit.extended_address});
  ASSERT_EQ(retried.status, TOOL_OK) << retried.out << retried.err;
  EXPECT_EQ(devices().at(0).state, device_state::LABELLED);
  EXPECT_EQ(flash_identity(), identity(unit));
  EXPECT_EQ(events(unit.extended_address),
            (std::vector<std::string>{"issued", "station-issued", "programmed", "labelled",
                                      "shipped", "returned", "programmed", "labelled"}));
  // Shipped and not returned, it is refused as before.
  move(unit.extended_address, {transition::SHIP});
  const run_result shipped = station({"--retry", unit.extended_address});
  EXPECT_EQ(shipped.status, TOOL_INVALID);
  EXPECT_EQ(shipped.err, "--retry: " + unit.extended_address + " is shipped; nothing to do\n");
}

TEST_P(station_chip_test, a_retry_with_chip_id_programs_only_the_units_own_board) {
  setenv("SIM_PROGRAM_FAIL", "1", 1);
  const run_result failed = chip_station("CHIP-A");
  unsetenv("SIM_PROGRAM_FAIL");
  ASSERT_EQ(failed.status, TOOL_INVALID);
  const device_record unit = devices().at(0);
  // Its hint names the chip-id step, so that the retry checks the board.
  EXPECT_NE(failed.out.find(" --chip-id 'sh "), std::string::npos) << failed.out;
  // Another board on the fixture: refused, nothing programmed.
  const run_result other = chip_station("CHIP-B", {"--retry", unit.extended_address});
  EXPECT_EQ(other.status, TOOL_INVALID);
  EXPECT_EQ(other.err, "--retry: " + unit.extended_address +
                           ": the board on the fixture has chip identifier CHIP-B, not the "
                           "unit's CHIP-A: not its board\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "flash.bin"));
  // Its own board: finished.
  const run_result own = chip_station("CHIP-A", {"--retry", unit.extended_address});
  EXPECT_EQ(own.status, TOOL_OK) << own.err;
  EXPECT_EQ(flash_identity(), identity(unit));
}

INSTANTIATE_TEST_SUITE_P(engines, station_chip_test,
                         ::testing::Values(test_engine::SQLITE, test_engine::POSTGRES),
                         engine_name);

}  // namespace
