// The serial of a unit at a station run until stopped: the operator's placing line, trimmed,
// recorded with the unit; a serial a unit holds already, one too long or not text refused with
// nothing recorded, and the station going on with the next line. On both engines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "station_board_fixture.h"
#include "station_command.h"
#include "status.h"

namespace {

using namespace station_board;  // NOLINT(google-build-using-namespace)

class station_serial_test : public board_test {};

struct placing_case {
  const char *name;
  std::string line;    // the operator's line, without its end
  std::string serial;  // recorded; for a refused board: the refusal's detail (FIRST: the holder)
  bool refused;
};

TEST_P(station_serial_test, each_placing_line_is_the_units_serial_unless_refused) {
  const std::string longest(MAX_SERIAL_BYTES, 'S');
  const std::vector<placing_case> cases = {
      {"a serial", "SN-0001", "SN-0001", false},
      {"blanks around it are trimmed", " \tSN-0002 \r", "SN-0002", false},
      {"an empty line is no serial", "", "", false},
      {"a blank line is no serial", "   ", "", false},
      {"the longest serial", longest, longest, false},
      {"a serial a unit holds", "SN-0001", "serial SN-0001 is recorded already, for FIRST", true},
      {"one byte past the longest", longest + "S",
       "the line read is longer than 128 bytes, the longest serial", true},
      {"a control character", "SN\x01X",
       "serial \"SN\\x01X\" holds a control character (\\x01 at byte 3)", true},
  };
  std::string input;
  for (const placing_case &c : cases) {
    input += c.line + "\n";
  }
  const run_result run = station({"--until-stopped", "--json"}, input);
  EXPECT_EQ(run.status, TOOL_INVALID) << run.err;  // boards were refused
  EXPECT_EQ(run.err, "station st-1: 5 units labelled; 3 boards refused\n");
  expect_schema_valid(run.out);

  const std::vector<device_record> units = devices();
  ASSERT_EQ(units.size(), 5U) << run.out;  // nothing recorded for a refused board
  std::vector<nlohmann::json> lines;
  for (std::size_t at = 0, end = run.out.find('\n'); end != std::string::npos;
       at = end + 1, end = run.out.find('\n', at)) {
    lines.push_back(nlohmann::json::parse(run.out.substr(at, end - at)));
  }
  ASSERT_EQ(lines.size(), cases.size()) << run.out;
  std::size_t unit = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const placing_case &c = cases[i];
    const nlohmann::json &line = lines[i];
    if (!c.refused) {
      EXPECT_EQ(line.at("result"), "labelled") << c.name;
      EXPECT_EQ(units.at(unit).serial, c.serial) << c.name;
      EXPECT_EQ(line.at("extended_address"), units.at(unit).extended_address) << c.name;
      ++unit;
      continue;
    }
    EXPECT_EQ(line.at("result"), "serial-refused") << c.name;
    std::string detail = c.serial;
    if (const std::size_t at = detail.find("FIRST"); at != std::string::npos) {
      detail.replace(at, 5, units.at(0).extended_address);
      EXPECT_EQ(line.at("held_by"), units.at(0).extended_address) << c.name;
    }
    EXPECT_TRUE(line.at("detail").get<std::string>().starts_with(detail))
        << c.name << ": " << line.at("detail");
  }
}

TEST_P(station_serial_test, a_refused_serial_in_text_names_the_unit_and_a_count_run_ends) {
  const run_result first = station({"--until-stopped"}, "SN-7\n");
  ASSERT_EQ(first.status, TOOL_OK) << first.err;
  const std::string holder = devices().at(0).extended_address;
  // The text line names the board and the unit that has its serial; the next line goes on.
  const run_result again = station({"--until-stopped"}, "SN-7\nSN-8\n");
  EXPECT_EQ(again.status, TOOL_INVALID);
  EXPECT_TRUE(
      again.out.starts_with("board SN-7: serial-refused: serial SN-7 is recorded "
                            "already, for " +
                            holder +
                            "; nothing recorded: set the board aside: it was given no "
                            "identity\n"))
      << again.out;
  ASSERT_EQ(devices().size(), 2U);
  EXPECT_EQ(devices().at(1).serial, "SN-8");
  EXPECT_EQ(events(holder),
            (std::vector<std::string>{"issued", "station-issued", "programmed", "labelled"}));
}

INSTANTIATE_TEST_SUITE_P(engines, station_serial_test,
                         ::testing::Values(test_engine::SQLITE, test_engine::POSTGRES),
                         engine_name);

}  // namespace
