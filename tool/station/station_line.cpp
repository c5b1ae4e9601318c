// Several fixtures in one station; see station_line.h.
#include "station_line.h"

#include <unistd.h>

#include <algorithm>
#include <optional>
#include <set>
#include <thread>

#include "bytes.h"
#include "operator_desk.h"
#include "station_identity.h"
#include "station_run.h"
#include "status.h"
#include "stop_signals.h"
#include "work_folder.h"

namespace {

// Turns a station file into one set of options per fixture and runs the fixtures side by side, a
// thread each. read_station_file parses the file into fixture_spec entries, starting from the
// command line's commands as defaults; run_line checks the commands of every entry and only then
// starts the threads, which call run_fixture. The threads share the output streams, the stop
// signals and, when running until stopped, one operator_desk that the calling thread feeds from
// standard input. The result is the highest status among the fixtures.
error file_error(const std::string &path, std::size_t line, const std::string &message) {
  return error{.message = "production_config_tool: " + escape_bytes(path) +
                          (line == 0 ? "" : ":" + std::to_string(line)) + ": " + message,
               .code = 0,
               .status = TOOL_USAGE_ERROR,
               .detail = {}};
}

// `text` with each {fixture} replaced by `name` (a plain name: nothing in it is special).
std::string with_fixture(std::string text, const std::string &name) {
  const std::string placeholder = "{fixture}";
  // The search goes on behind the inserted name, so replaced text is not looked at again.
  for (std::size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + name.size())) {
    text.replace(at, placeholder.size(), name);
  }
  return text;
}

struct key_line {
  std::string key;
  std::string value;
};

key_line split_line(const std::string &line) {
  const std::size_t begin = line.find_first_not_of(" \t");
  const std::size_t space = line.find_first_of(" \t", begin);
  key_line split;
  split.key = line.substr(begin, space == std::string::npos ? std::string::npos : space - begin);
  if (space != std::string::npos) {
    const std::size_t value = line.find_first_not_of(" \t", space);
    split.value = value == std::string::npos ? "" : line.substr(value);
  }
  while (!split.value.empty() && (split.value.back() == ' ' || split.value.back() == '\t')) {
    split.value.pop_back();
  }
  return split;
}

}  // namespace

// Words before the first fixture line change the defaults; later ones belong to the fixture above
// them. A fixture's own command thus wins over the file's default, and that over the command
// line's.
result<std::vector<fixture_spec>> read_station_file(const std::string &path,
                                                    const station_options &options) {
  const result<file_bytes> file = read_file_capped(path, MAX_STATION_FILE, "a station file");
  if (!file) {
    return file_error(path, 0, file.failure().message);
  }
  fixture_spec defaults{.name = "",
                        .program = options.program,
                        .readback = options.readback,
                        .print = options.print,
                        .chip_id = options.chip_id,
                        .test = options.test,
                        .line = 0};
  std::vector<fixture_spec> fixtures;
  std::set<std::string> names;
  std::set<std::string> given;  // the words of the fixture at hand (or of the defaults)
  const std::string_view text = as_text(file->bytes);
  std::size_t number = 0;
  for (std::size_t begin = 0; begin < text.size();) {
    // A last line without a newline ends at the text's size; begin then lies past it and the loop
    // ends.
    const std::size_t end = std::min(text.find('\n', begin), text.size());
    const std::string line(text.substr(begin, end - begin));
    begin = end + 1;
    ++number;
    // '#' starts a comment only as the line's first non-blank character; further on it is part of
    // a command.
    if (line.find_first_not_of(" \t") == std::string::npos ||
        line[line.find_first_not_of(" \t")] == '#') {
      continue;
    }
    const key_line split = split_line(line);
    if (split.key == "fixture") {
      if (const result<> named = check_fixture_name(split.value); !named) {
        return file_error(path, number,
                          "fixture \"" + escape_bytes(split.value) +
                              "\": give 1 to 64 letters, digits, '-', '_' or '.'");
      }
      if (!names.insert(split.value).second) {
        return file_error(path, number, "fixture " + split.value + " is given twice");
      }
      // Tested before adding, so exactly MAX_FIXTURES are accepted. The message spells the limit
      // out and has to follow the constant.
      if (fixtures.size() == MAX_FIXTURES) {
        return file_error(path, number, "more than 64 fixtures");
      }
      // The defaults are final by now, since no later line can reach them.
      fixtures.push_back(defaults);
      fixtures.back().name = split.value;
      fixtures.back().line = number;
      // Lets a fixture give a word again that the defaults or the fixture before it gave.
      given.clear();
      continue;
    }
    fixture_spec &target = fixtures.empty() ? defaults : fixtures.back();
    std::string *value = split.key == "program"    ? &target.program
                         : split.key == "readback" ? &target.readback
                         : split.key == "print"    ? &target.print
                         : split.key == "chip-id"  ? &target.chip_id
                         : split.key == "test"     ? &target.test
                                                   : nullptr;
    if (value == nullptr) {
      return file_error(path, number,
                        "unknown word \"" + escape_bytes(split.key) +
                            "\" (a line is fixture NAME, program CMD, readback CMD, print CMD, "
                            "chip-id CMD or test CMD)");
    }
    if (split.value.empty() || !given.insert(split.key).second) {
      return file_error(path, number,
                        split.value.empty() ? split.key + " without its command"
                                            : split.key + " is given twice for one fixture");
    }
    *value = split.value;
  }
  if (fixtures.empty()) {
    return file_error(path, 0, "no fixture (a line \"fixture NAME\")");
  }
  // Waits for the whole file, because a fixture's commands follow its name. Only program and
  // readback are required; the other commands may stay empty.
  for (fixture_spec &fixture : fixtures) {
    if (fixture.program.empty() || fixture.readback.empty()) {
      return file_error(path, fixture.line,
                        "fixture " + fixture.name + " has no " +
                            (fixture.program.empty() ? "program" : "readback") +
                            " (give it, or --program and --readback for every fixture)");
    }
    // Done after the defaults are copied, so one "flash --port {fixture}" becomes "flash --port A"
    // for A and "flash --port B" for B.
    fixture.program = with_fixture(fixture.program, fixture.name);
    fixture.readback = with_fixture(fixture.readback, fixture.name);
    fixture.print = with_fixture(fixture.print, fixture.name);
    fixture.chip_id = with_fixture(fixture.chip_id, fixture.name);
    fixture.test = with_fixture(fixture.test, fixture.name);
  }
  return fixtures;
}

int run_line(const station_options &options, FILE *in, FILE *out, FILE *err) {
  const char *problem = !options.retry.empty()     ? "--retry finishes one unit: give its "
                                                     "--fixture, not --line"
                        : !options.fixture.empty() ? "give --fixture or --line, not both"
                                                   : nullptr;
  if (problem != nullptr) {
    return print_refusal(options,
                         error{.message = std::string("production_config_tool: ") + problem,
                               .code = 0,
                               .status = TOOL_USAGE_ERROR,
                               .detail = {}},
                         out, err);
  }
  const result<std::vector<fixture_spec>> fixtures = read_station_file(options.line_file, options);
  if (!fixtures) {
    return print_refusal(options, fixtures.failure(), out, err);
  }
  std::vector<station_options> each;
  for (const fixture_spec &fixture : *fixtures) {
    station_options one = options;
    one.line_file.clear();
    one.in_line = true;
    one.fixture = fixture.name;
    one.program = fixture.program;
    one.readback = fixture.readback;
    one.print = fixture.print;
    one.chip_id = fixture.chip_id;
    one.test = fixture.test;
    // A fixture that prints writes no label files, even when the options name a folder for the
    // others.
    if (!one.print.empty()) {
      one.label_dir.clear();
    }
    // Every fixture's commands are checked before any fixture issues a unit.
    for (const auto &[kind, text] : {std::pair{station_command_kind::PROGRAM, one.program},
                                     std::pair{station_command_kind::READBACK, one.readback},
                                     std::pair{station_command_kind::PRINT, one.print},
                                     std::pair{station_command_kind::CHIP_ID, one.chip_id},
                                     std::pair{station_command_kind::TEST, one.test}}) {
      if (text.empty()) {
        continue;
      }
      if (const result<command_words> parsed = parse_station_command(kind, text); !parsed) {
        error failure = parsed.failure();
        // The number is that of the fixture's own line, as a command may come from the defaults.
        failure.message += " (fixture " + fixture.name + ", " + escape_bytes(options.line_file) +
                           ":" + std::to_string(fixture.line) + ")";
        return print_refusal(options, failure, out, err);
      }
    }
    each.push_back(std::move(one));
  }
  const stop_signals guard;  // for every fixture: none of them puts the old actions back alone
  sweep_temporary_work_folders();  // before any fixture's folder exists (each is this process's)
  // Until stopped, the operator's lines on standard input decide each set-aside unit.
  std::vector<std::string> names;
  for (const fixture_spec &fixture : *fixtures) {
    names.push_back(fixture.name);
  }
  std::optional<operator_desk> desk;
  if (options.until_stopped) {
    desk.emplace(names);
    for (const std::string &name : names) {
      // Set before any thread starts; otherwise a fixture that ends at once could have its IDLE
      // overwritten with RUNNING.
      desk->set_state(name, fixture_state::RUNNING);
    }
    if (isatty(fileno(in)) != 0) {
      std::fprintf(err, "A failed unit is set aside on its fixture; type %s (Ctrl-D stops)\n",
                   operator_usage().c_str());
    }
  }
  operator_desk *const shared = desk ? &*desk : nullptr;
  // Sized before the threads start: each writes only its own element, so no lock is needed.
  std::vector<int> statuses(each.size(), TOOL_OK);
  std::vector<std::thread> threads;
  threads.reserve(each.size());
  for (std::size_t i = 0; i < each.size(); ++i) {
    // i is captured by value because the loop goes on changing it. The rest is by reference and
    // must outlive the threads, which the joins below ensure.
    threads.emplace_back([&, i] {
      statuses[i] = run_fixture(each[i], nullptr, out, err, false, shared);
      if (shared != nullptr) {
        shared->set_state(names[i], fixture_state::IDLE);
      }
    });
  }
  // Runs on the calling thread while the fixtures work; the joins begin once it returns.
  if (shared != nullptr) {
    read_operator_lines(fileno(in), *shared, out, options.json);
  }
  for (std::thread &thread : threads) {
    thread.join();
  }
  // There is at least one status, since read_station_file refuses a file without fixtures.
  const int status = *std::max_element(statuses.begin(), statuses.end());
  // A stop that still left every fixture with TOOL_OK returns normally; otherwise the signal is
  // raised again, after all threads have ended.
  if (stop_signals::requested() && status != TOOL_OK) {
    stop_signals::raise_again();
  }
  return status;
}
