// Reading a test step's measurements and keeping them in its event.
#include "registry_measurements.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "registry_text.h"

namespace {

// A missing key and a JSON null count as the same thing. measurements_json writes null for a limit
// that was not given, so a recorded row can be read back through here. An optional member then
// gives an empty optional, a required one an error.
result<std::optional<double>> number_member(const nlohmann::json &object, const char *key,
                                            bool required) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) {
    if (required) {
      return error_of(std::string("no \"") + key + "\"");
    }
    return std::optional<double>();
  }
  if (!found->is_number() || !std::isfinite(found->get<double>())) {
    return error_of(std::string("\"") + key + "\" is not a finite number");
  }
  return std::optional<double>(found->get<double>());
}

// A missing optional text becomes the empty string, which is how a measurement without a unit is
// kept. The limit counts bytes, not characters, and applies to the text after JSON escapes are
// decoded, as does check_recorded_text: an escaped control character is seen as the character
// itself.
result<std::string> text_member(const nlohmann::json &object, const char *key, bool required,
                                std::size_t limit) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) {
    if (required) {
      return error_of(std::string("no \"") + key + "\"");
    }
    return std::string();
  }
  if (!found->is_string()) {
    return error_of(std::string("\"") + key + "\" is not a string");
  }
  std::string text = found->get<std::string>();
  if (text.size() > limit) {
    return error_of(std::string("\"") + key + "\" is longer than " + std::to_string(limit) +
                    " bytes");
  }
  if (required && text.empty()) {
    return error_of(std::string("\"") + key + "\" is empty");
  }
  if (const result<> checked = check_recorded_text(key, text); !checked) {
    return checked.failure();
  }
  return text;
}

}  // namespace

bool measurement::passed() const {
  return (!low || value >= *low) && (!high || value <= *high);
}

// With no measurements all_of is true, so the exit status alone decides. Ignored lines do not fail
// the step.
bool test_record::passed() const {
  return exit_status == 0 && std::all_of(measurements.begin(), measurements.end(),
                                         [](const measurement &m) { return m.passed(); });
}

result<std::optional<measurement>> measurement_of_line(std::string_view line) {
  // Output with CR LF line ends is split at the LF alone, so the CR is still on the line here. It
  // is dropped before the length is measured.
  if (!line.empty() && line.back() == '\r') {
    line.remove_suffix(1);
  }
  const std::size_t start = line.find_first_not_of(" \t");
  // Plain text leaves here before the length check, so a long log line is never reported as a
  // malformed measurement.
  if (start == std::string_view::npos || line[start] != '{') {
    return std::optional<measurement>();
  }
  // Checked before parsing, which bounds the work one line can cause. Leading blanks count towards
  // the length.
  if (line.size() > MEASUREMENT_LINE_BYTES) {
    return error_of("longer than " + std::to_string(MEASUREMENT_LINE_BYTES) + " bytes");
  }
  // With exceptions turned off a syntax error gives a discarded value, so bad output from a test
  // becomes a warning rather than a throw.
  const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
  if (object.is_discarded() || !object.is_object()) {
    return error_of("not a JSON object");
  }
  measurement found;
  const result<std::string> name = text_member(object, "name", true, MEASUREMENT_NAME_BYTES);
  if (!name) {
    return name.failure();
  }
  found.name = *name;
  const result<std::string> unit = text_member(object, "unit", false, MEASUREMENT_UNIT_BYTES);
  if (!unit) {
    return unit.failure();
  }
  found.unit = *unit;
  const result<std::optional<double>> value = number_member(object, "value", true);
  const result<std::optional<double>> low = number_member(object, "low", false);
  const result<std::optional<double>> high = number_member(object, "high", false);
  // If several numbers are bad, the first in the order value, low, high is the one reported.
  for (const auto *member : {&value, &low, &high}) {
    if (!*member) {
      return member->failure();
    }
  }
  // The first star opens the result, the second the optional. The second needs no check because a
  // required number_member gives either an error or a number.
  found.value = **value;
  found.low = *low;
  found.high = *high;
  // Equal limits are accepted and allow exactly one value.
  if (found.low && found.high && *found.low > *found.high) {
    return error_of("\"low\" is above \"high\"");
  }
  return std::optional<measurement>(std::move(found));
}

test_record test_record_of(int exit_status, std::string_view output,
                           std::vector<std::string> &warnings) {
  test_record record;
  record.exit_status = exit_status;
  std::size_t number = 0;
  while (!output.empty()) {
    const std::size_t end = output.find('\n');
    // On a last line without a line end, `end` is npos and substr takes all that is left. For
    // "a\nb" the first round reads "a" and removes 2 characters, the second reads "b" and empties
    // the view.
    const std::string_view line = output.substr(0, end);
    output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
    // Plain text lines are counted too, so the number in a warning is the line's place in the
    // whole output.
    ++number;
    const result<std::optional<measurement>> read = measurement_of_line(line);
    if (!read) {
      // A malformed line costs only itself; reading goes on with the next one.
      ++record.ignored_lines;
      warnings.push_back("line " + std::to_string(number) + ": " + read.failure().message);
    } else if (*read && record.measurements.size() == MEASUREMENTS_PER_TEST) {
      ++record.ignored_lines;
      warnings.push_back("line " + std::to_string(number) + ": more than " +
                         std::to_string(MEASUREMENTS_PER_TEST) + " measurements");
    } else if (*read) {
      record.measurements.push_back(**read);
    }
  }
  return record;
}

nlohmann::ordered_json measurements_json(const std::vector<measurement> &measurements) {
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  // A limit not given is written as null, so each row has the same keys.
  const auto limit = [](const std::optional<double> &value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json();
  };
  for (const measurement &m : measurements) {
    rows.push_back({{"name", m.name},
                    {"value", m.value},
                    {"low", limit(m.low)},
                    {"high", limit(m.high)},
                    {"unit", m.unit},
                    {"passed", m.passed()}});
  }
  return rows;
}

std::string measurement_number(double value) {
  std::array<char, 32> text{};  // the longest double is 24 characters
  const auto written = std::to_chars(text.data(), text.data() + text.size(), value);
  // to_chars writes no terminating zero; the end it returns gives the length.
  return std::string(text.data(), written.ptr);
}

std::string test_text(const test_record &record) {
  const auto number = measurement_number;
  std::string text = "exit " + std::to_string(record.exit_status);
  const char *separator = ": ";
  for (const measurement &m : record.measurements) {
    text += separator;
    text += m.name + " " + number(m.value) + (m.unit.empty() ? "" : " " + m.unit);
    // Two limits give "(3 .. 3.6)", a low one alone "(3 ..)", a high one alone "(.. -30)", and
    // none no brackets.
    if (m.low || m.high) {
      text += " (" + (m.low ? number(*m.low) + " " : std::string()) + ".." +
              (m.high ? " " + number(*m.high) : std::string()) + ")";
    }
    text += m.passed() ? " passed" : " failed";
    separator = ", ";
  }
  if (record.ignored_lines != 0) {
    text += "; " + std::to_string(record.ignored_lines) +
            (record.ignored_lines == 1 ? " line ignored" : " lines ignored");
  }
  return text;
}

std::string test_detail(const test_record &record) {
  return nlohmann::ordered_json{{"exit", record.exit_status},
                                {"measurements", measurements_json(record.measurements)},
                                {"ignored", record.ignored_lines}}
      .dump();
}

std::optional<test_record> test_record_of_detail(std::string_view detail) {
  // Details that are plain text are expected here, so a parse failure must give nullopt and not
  // throw.
  const nlohmann::json object = nlohmann::json::parse(detail, nullptr, false);
  if (object.is_discarded() || !object.is_object() || !object.contains("exit") ||
      !object["exit"].is_number_integer() || !object.contains("measurements") ||
      !object["measurements"].is_array()) {
    return std::nullopt;
  }
  test_record record;
  record.exit_status = object["exit"].get<int>();
  // A detail without a usable count is still accepted, with 0 ignored lines.
  if (object.contains("ignored") && object["ignored"].is_number_unsigned()) {
    record.ignored_lines = object["ignored"].get<std::size_t>();
  }
  for (const nlohmann::json &row : object["measurements"]) {
    // Each row goes back through the check that a printed line gets, so both share one set of
    // rules. The row's "passed" member is not read: passed() works it out again from the value and
    // limits. One bad row refuses the whole detail, so a caller never gets part of a record.
    const result<std::optional<measurement>> read = measurement_of_line(row.dump());
    if (!read || !*read) {
      return std::nullopt;
    }
    record.measurements.push_back(**read);
  }
  return record;
}
