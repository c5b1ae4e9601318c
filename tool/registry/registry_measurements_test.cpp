/*
 * Checks how test output becomes a test record and survives being stored. Single lines go through
 * measurement_of_line from a table of cases, then whole outputs go through test_record_of, where
 * line numbers, warnings and the cap on measurements matter. The last test writes a record with
 * test_detail and reads it back with test_record_of_detail. The tests share no state, and need no
 * registry or files.
 */
#include "registry_measurements.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// `error` and `measured` are never both true: a refused line holds no measurement. With both false
// the line is plain text. `passed` is compared only for a line that gave a measurement.
struct line_case {
  const char *what;
  std::string line;
  bool error;     // refused as a malformed measurement (a warning)
  bool measured;  // a measurement
  bool passed;    // within its limits
};

// Most rows sit on one side of a rule's edge: a name of 64 bytes is taken and one of 65 refused, a
// value equal to a limit passes, and the 19-byte unit is over the limit of 16.
TEST(measurement_test, each_line_is_text_a_measurement_or_malformed) {
  const std::string name_64(MEASUREMENT_NAME_BYTES, 'n');
  // The padding sits under a key the reader does not look at, so the line is valid JSON with a
  // good name and value, and its length is the one reason to refuse it.
  const std::string long_line =
      R"({"name": "x", "value": 1, "pad": ")" + std::string(MEASUREMENT_LINE_BYTES, 'p') + "\"}";
  const line_case cases[] = {
      {"plain text", "current test starting", false, false, false},
      {"an empty line", "", false, false, false},
      {"a JSON array is text", "[1, 2]", false, false, false},
      {"inside both limits", R"({"name": "vcc", "value": 3.3, "low": 3.0, "high": 3.6})", false,
       true, true},
      {"at the low limit", R"({"name": "vcc", "value": 3.0, "low": 3.0})", false, true, true},
      {"at the high limit", R"({"name": "vcc", "value": 3.6, "high": 3.6})", false, true, true},
      {"below low", R"({"name": "vcc", "value": 2.99, "low": 3.0, "high": 3.6})", false, true,
       false},
      {"above high", R"({"name": "rssi", "value": -20, "high": -30, "unit": "dBm"})", false, true,
       false},
      {"no limits", R"({"name": "temperature", "value": 21.5, "unit": "C"})", false, true, true},
      {"null limits are none", R"({"name": "t", "value": 1, "low": null, "high": null})", false,
       true, true},
      {"indented, with a CR", "  {\"name\": \"t\", \"value\": 1}\r", false, true, true},
      {"a name of the limit", R"({"name": ")" + name_64 + R"(", "value": 1})", false, true, true},
      {"a name one past", R"({"name": ")" + name_64 + R"(n", "value": 1})", true, false, false},
      {"not JSON", "{oops", true, false, false},
      {"no name", R"({"value": 1})", true, false, false},
      {"an empty name", R"({"name": "", "value": 1})", true, false, false},
      {"no value", R"({"name": "vcc"})", true, false, false},
      {"a value as text", R"({"name": "vcc", "value": "3.3"})", true, false, false},
      {"an infinite value", R"({"name": "vcc", "value": 1e999})", true, false, false},
      {"a limit as text", R"({"name": "vcc", "value": 1, "low": "0"})", true, false, false},
      {"low above high", R"({"name": "vcc", "value": 1, "low": 2, "high": 1})", true, false, false},
      {"a control character in the name", "{\"name\": \"v\\u001bcc\", \"value\": 1}", true, false,
       false},
      {"a unit too long", R"({"name": "v", "value": 1, "unit": "volts and then some"})", true,
       false, false},
      {"a line too long", long_line, true, false, false},
  };
  for (const line_case &c : cases) {
    // `read` has two layers: the result says whether the line was malformed, the optional inside
    // whether it was a measurement. Each is tested before the next is opened.
    const result<std::optional<measurement>> read = measurement_of_line(c.line);
    EXPECT_EQ(!read, c.error) << c.what;
    if (read) {
      EXPECT_EQ(read->has_value(), c.measured) << c.what;
      if (*read) {
        EXPECT_EQ((*read)->passed(), c.passed) << c.what;
      }
    }
  }
}

TEST(measurement_test, a_test_passes_on_exit_0_with_every_measurement_inside) {
  // The last line has no line end on purpose, to show that it is still read.
  const std::string output =
      "self test\n"
      "{\"name\": \"vcc\", \"value\": 3.3, \"low\": 3.0, \"high\": 3.6, \"unit\": \"V\"}\n"
      "{broken\n"
      "{\"name\": \"rssi\", \"value\": -40, \"high\": -30}";
  std::vector<std::string> warnings;
  const test_record record = test_record_of(0, output, warnings);
  ASSERT_EQ(record.measurements.size(), 2U);
  EXPECT_EQ(record.measurements[1].name, "rssi");
  EXPECT_EQ(record.ignored_lines, 1U);
  ASSERT_EQ(warnings.size(), 1U);
  EXPECT_EQ(warnings[0], "line 3: not a JSON object");
  // The ignored line does not fail the test: -40 is under its high limit of -30 and vcc is inside
  // both of its own.
  EXPECT_TRUE(record.passed());
  // This call appends its own warning to the same vector, so the count of warnings has to be
  // checked before it.
  EXPECT_FALSE(test_record_of(1, output, warnings).passed());  // the status decides too

  // Here the status is 0 and the value 9 is over its limit of 5, so the measurement alone fails
  // the test.
  std::vector<std::string> more;
  EXPECT_FALSE(test_record_of(0, R"({"name": "i", "value": 9, "high": 5})", more).passed());
}

TEST(measurement_test, at_most_the_limit_of_measurements_are_kept) {
  std::string output;
  // The loop includes its bound, giving 257 lines, m0 to m256; the last is the one past the cap.
  for (std::size_t i = 0; i <= MEASUREMENTS_PER_TEST; ++i) {
    output += R"({"name": "m)" + std::to_string(i) + R"(", "value": 1})" + "\n";
  }
  std::vector<std::string> warnings;
  const test_record record = test_record_of(0, output, warnings);
  EXPECT_EQ(record.measurements.size(), MEASUREMENTS_PER_TEST);
  EXPECT_EQ(record.ignored_lines, 1U);
  ASSERT_EQ(warnings.size(), 1U);
  EXPECT_NE(warnings[0].find("line 257: more than 256"), std::string::npos) << warnings[0];
}

TEST(measurement_test, the_detail_gives_back_what_was_recorded) {
  std::vector<std::string> warnings;
  // The record has a nonzero status, a failed value, a missing limit, a missing unit and an
  // ignored line, so each has to survive the trip. 2.5 and -0.125 are exact in binary, so
  // comparing them with equality is sound.
  const test_record record = test_record_of(
      3,
      "{\"name\": \"vcc\", \"value\": 2.5, \"low\": 3, \"unit\": \"V\"}\n{\"name\": \"t\", "
      "\"value\": -0.125}\n{x\n",
      warnings);
  const std::string detail = test_detail(record);
  const std::optional<test_record> back = test_record_of_detail(detail);
  ASSERT_TRUE(back) << detail;
  EXPECT_EQ(back->exit_status, 3);
  EXPECT_EQ(back->ignored_lines, 1U);
  ASSERT_EQ(back->measurements.size(), 2U);
  EXPECT_EQ(back->measurements[0].unit, "V");
  EXPECT_EQ(back->measurements[0].low, 3.0);
  EXPECT_FALSE(back->measurements[0].high);
  EXPECT_FALSE(back->measurements[0].passed());
  EXPECT_EQ(back->measurements[1].value, -0.125);
  // Writing the record again and comparing texts also covers the fields not checked one by one
  // above.
  EXPECT_EQ(test_detail(*back), detail);

  // These stop at different checks: text that does not parse, a status that is not an integer, and
  // a row without a name, which refuses the whole detail.
  for (const char *other : {"", "program exited with status 2", "{\"exit\": \"0\"}",
                            "{\"exit\": 0, \"measurements\": [{\"value\": 1}]}"}) {
    EXPECT_FALSE(test_record_of_detail(other)) << other;
  }
}

}  // namespace
