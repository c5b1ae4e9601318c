// Several fixtures in one station process, from a station file (--line FILE): each fixture runs
// its own units in a thread of its own, with its own registry connection, private folder and
// lease, so that a failure holds that fixture only. The file's format (docs/station.md):
//
//   # comments and blank lines are skipped
//   program sh flasher.sh --probe {fixture} {image}    (before any fixture: every fixture's)
//   fixture f1                                         (a fixture; the lines below are its own)
//   readback sh dump.sh --probe f1 {readback}
//   print lp -d label-f1 {label}
//
// Words: fixture NAME, program CMD, readback CMD, print CMD, chip-id CMD, test CMD; {fixture} in
// a command is the fixture's name. A fixture without program or readback takes the run's --program
// and
// --readback.
#ifndef TOOL_STATION_LINE_H
#define TOOL_STATION_LINE_H

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "result.h"
#include "station_command.h"

constexpr std::size_t MAX_FIXTURES = 64;                         // of a station file
constexpr std::size_t MAX_STATION_FILE = std::size_t{64} << 10;  // bytes

struct fixture_spec {
  std::string name;
  std::string program;
  std::string readback;
  std::string print;
  std::string chip_id;   // `chip-id CMD`
  std::string test;      // `test CMD`
  std::size_t line = 0;  // of its `fixture` line
};

// The fixtures of the station file `path`, each with the run's commands where it gives none.
// Refused (TOOL_USAGE_ERROR) with the file's name and line: an unknown word, a word given twice
// for one fixture, a fixture name given twice or not plain, no fixture, more than MAX_FIXTURES,
// a fixture without a program or readback, a file over MAX_STATION_FILE.
result<std::vector<fixture_spec>> read_station_file(const std::string &path,
                                                    const station_options &options);

// Runs every fixture of options.line_file at once until each has done options.count units or
// failed one (its unit set aside, issued, for a --retry of that fixture); with until_stopped,
// until `in` ends or says stop, each failed unit set aside for the operator's decision read from
// `in` (operator_desk.h). Gives the highest status of the fixtures'.
int run_line(const station_options &options, FILE *in, FILE *out, FILE *err);

#endif
