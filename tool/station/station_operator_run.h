// Running the built tool's station with a scripted operator on its standard input, for the
// tests of a line run until stopped.
#ifndef TOOL_STATION_OPERATOR_RUN_H
#define TOOL_STATION_OPERATOR_RUN_H

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

struct operator_run {
  int status = -1;
  std::vector<std::string> lines;  // standard output, a line each
  std::string err;
};

// The tool's station run in `cwd` with `args`, its standard input written by `answer`, which is
// given each line of its standard output as it comes and returns what to write (or nothing).
// The input is closed when the output ends; a run that outlives `limit` is killed and fails.
operator_run run_with_operator(const std::vector<std::string> &args,
                               const std::filesystem::path &cwd,
                               const std::function<std::string(const std::string &)> &answer,
                               std::chrono::seconds limit);

// Every line valid against docs/station.schema.json, checked by python3-jsonschema.
void expect_schema_valid(const std::vector<std::string> &lines, const std::filesystem::path &cwd);

// One line of the station's standard output as JSON; a line that is not fails the test (and is
// given as null).
nlohmann::json json_line(const std::string &text);

#endif
