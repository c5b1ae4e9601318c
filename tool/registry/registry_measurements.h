// A unit's functional test: the measurements its test step prints, one JSON object a line
// ({"name": ..., "value": ..., "low": ..., "high": ..., "unit": ...}), checked against their
// limits, and kept in the detail of the unit's `tested` or `test-failed` event as one JSON text,
// which history, find and export read back.
#ifndef TOOL_REGISTRY_MEASUREMENTS_H
#define TOOL_REGISTRY_MEASUREMENTS_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "result.h"

// Bounds of what one test step may record.
constexpr std::size_t MEASUREMENT_LINE_BYTES = 4096;
constexpr std::size_t MEASUREMENT_NAME_BYTES = 64;
constexpr std::size_t MEASUREMENT_UNIT_BYTES = 16;
constexpr std::size_t MEASUREMENTS_PER_TEST = 256;

struct measurement {
  std::string name;
  double value = 0;
  std::optional<double> low;
  std::optional<double> high;
  std::string unit;
  // Within its limits (a limit not given is no limit).
  bool passed() const;
};

// One line of the test's output. nullopt for a line that does not begin with '{' (plain text,
// which the test may print freely); an error naming what is wrong for a line that does but is
// not a measurement (not JSON, no name or value, a value or limit that is not a finite number,
// low above high, a name or unit too long or with control characters, more than
// MEASUREMENT_LINE_BYTES): the caller warns and ignores it.
result<std::optional<measurement>> measurement_of_line(std::string_view line);

// What a test step found: its exit status, its measurements in the order printed, and how many
// lines it ignored. The step passed when its status is 0 and every measurement passed.
struct test_record {
  int exit_status = 0;
  std::vector<measurement> measurements;
  std::size_t ignored_lines = 0;
  bool passed() const;
};

// The measurements of a whole output: each line read by measurement_of_line; at most
// MEASUREMENTS_PER_TEST kept (the rest counted as ignored); `warnings` gets one line for each
// ignored line ("line N: ...").
test_record test_record_of(int exit_status, std::string_view output,
                           std::vector<std::string> &warnings);

// The event's detail and back: {"exit": N, "measurements": [{"name", "value", "low", "high",
// "unit", "passed"}], "ignored": N}. A detail that is not such a text (an event of an older kind,
// a damaged one) gives nullopt.
std::string test_detail(const test_record &record);
std::optional<test_record> test_record_of_detail(std::string_view detail);
nlohmann::ordered_json measurements_json(const std::vector<measurement> &measurements);
// A measurement's number as the shortest text that reads back as the same value ("3", "3.3").
std::string measurement_number(double value);
// The record on one line for people: "exit 0: vcc 3.3 V (3 .. 3.6) passed, rssi -20 dBm (.. -30)
// failed; 1 line ignored". Names and units are checked text (no control characters).
std::string test_text(const test_record &record);

#endif
