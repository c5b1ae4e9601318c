// The station's options and the rules of its commands: what each command may name, and the
// placeholder it must name.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "bytes.h"
#include "flash_readback.h"
#include "station_run.h"
#include "status.h"

namespace {

// An empty required means that no placeholder is compulsory. A required name has to be among the
// placeholders as well, because parse_station_command refuses unlisted names before it looks for
// the required one.
struct command_rule {
  const char *option;
  std::vector<std::string_view> placeholders;
  std::string_view required;
};

const command_rule PROGRAM_RULE{"--program", {"image", "address"}, "image"};
// No placeholder is compulsory here; whether the command really left a file is found out after it
// ran, by readback_file.
const command_rule READBACK_RULE{"--readback", {"readback", "image", "address"}, ""};
const command_rule PRINT_RULE{"--print", {"label", "address"}, "label"};
const command_rule SCAN_RULE{"--scan", {"address"}, ""};
// Before the issue there is no address yet.
const command_rule CHIP_ID_RULE{"--chip-id", {}, ""};
const command_rule TEST_RULE{"--test", {"address"}, ""};

error station_usage_error(std::string message) {
  return error{.message = std::move(message), .code = 0, .status = TOOL_USAGE_ERROR, .detail = {}};
}

// The file type is tested as well as the permission, since a folder usually has its execute bit
// set too. stat follows links, so a link to a program counts as that program.
bool is_executable_file(const std::string &path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         access(path.c_str(), X_OK) == 0;
}

// The program of a command as its run would find it (a name without '/' on PATH, as posix_spawnp
// searches it), so that a command that cannot start is refused before any unit is issued.
result<> check_program(const command_rule &rule, const std::string &program) {
  if (program.find('{') != std::string::npos) {
    return done();  // named by a placeholder: known only for each unit
  }
  // A name with a slash is used as a path as it stands, relative to the current folder if it does
  // not start with one, and PATH is not searched.
  if (program.find('/') != std::string::npos) {
    if (is_executable_file(program)) {
      return done();
    }
    return station_usage_error(std::string("production_config_tool: ") + rule.option + ": " +
                               escape_bytes(program) + " is no executable file");
  }
  // Only an unset PATH gets the default folders. A PATH set to nothing stays empty and gives one
  // empty entry, the current folder.
  const char *path = std::getenv("PATH");
  const std::string_view folders = path != nullptr ? path : "/bin:/usr/bin";
  // The bound is inclusive so that an empty last entry is still visited. For "/bin:" (5
  // characters) the first pass takes 0 to 4, "/bin"; the second starts at 5, takes the empty rest
  // as "."; then at is 6 and the loop ends.
  for (std::size_t at = 0; at <= folders.size();) {
    const std::size_t end = std::min(folders.find(':', at), folders.size());
    const std::string folder(folders.substr(at, end - at));
    if (is_executable_file((folder.empty() ? "." : folder) + "/" + program)) {
      return done();
    }
    at = end + 1;
  }
  return station_usage_error(std::string("production_config_tool: ") + rule.option +
                             ": no program " + escape_bytes(program) + " on PATH");
}

}  // namespace

// Gives the split words with their placeholders still in them, to be filled in for each unit. The
// checks run from the words to the names to the program, and the first failure is the one
// reported.
result<command_words> parse_station_command(station_command_kind kind, const std::string &text) {
  // SCAN is the fallback of this chain, so a new kind without a line of its own would silently be
  // held to the scan's rule.
  const command_rule &rule = kind == station_command_kind::PROGRAM    ? PROGRAM_RULE
                             : kind == station_command_kind::READBACK ? READBACK_RULE
                             : kind == station_command_kind::PRINT    ? PRINT_RULE
                             : kind == station_command_kind::CHIP_ID  ? CHIP_ID_RULE
                             : kind == station_command_kind::TEST     ? TEST_RULE
                                                                      : SCAN_RULE;
  const result<command_words> split = split_command(text);
  if (!split) {
    return station_usage_error(std::string("production_config_tool: ") + rule.option + ": " +
                               split.failure().message);
  }
  // A trial expansion with empty values: only the names matter, and its result is dropped. The
  // same loop lists them for the message, for --print as "{label}, {address}".
  placeholder_values probe;
  std::string names;
  for (const std::string_view name : rule.placeholders) {
    probe.emplace_back(name, "");
    names += std::string(names.empty() ? "" : ", ") + "{" + std::string(name) + "}";
  }
  if (names.empty()) {
    names = "none";
  }
  if (const result<command_words> check = expand_placeholders(*split, probe); !check) {
    return station_usage_error(std::string("production_config_tool: ") + rule.option + ": " +
                               escape_bytes(check.failure().message) + " (it takes " + names + ")");
  }
  // Allowed names alone are not enough: a --program that names only {address} passes the expansion
  // above but is refused here, as it would never receive the image.
  if (!rule.required.empty() && !uses_placeholder(*split, rule.required)) {
    return station_usage_error(std::string("production_config_tool: ") + rule.option +
                               " never names {" + std::string(rule.required) +
                               "}: put it where the command takes its file");
  }
  if (const result<> found = check_program(rule, split->front()); !found) {
    return found.failure();
  }
  return *split;
}

result<> readback_file(const station_run &run, const std::string &path) {
  // Only a missing file is reported as the command's omission; when access fails for another
  // reason, check_readback_file decides. errno is read right after access, before another call can
  // change it.
  if (access(path.c_str(), F_OK) != 0 && errno == ENOENT) {
    return station_usage_error("the readback command wrote no file at {readback}");
  }
  return check_readback_file(path, run.options.flash.max_image_size);
}

result<unit_label_plan> check_station_options(const station_options &options) {
  const char *problem = nullptr;
  // The two sides are equal when both options are given or neither is, so one test refuses both
  // cases.
  if (options.template_path.empty() == options.order.empty()) {
    problem = "give --template FILE or --order NAME, one of them";
  } else if (!options.label_dir.empty() && !options.print.empty()) {
    problem = "give --label-dir or --print, not both";
  } else if (!(options.timeout_seconds > 0 && options.timeout_seconds <= MAX_STATION_TIMEOUT)) {
    // The condition is a negated range, so a NaN, which compares false with everything, would be
    // refused as well. The limits in these messages are plain text and have to be changed together
    // with their constants.
    problem = "--timeout: give seconds above 0, at most 86400";
  } else if (options.max_attempts < 1 || options.max_attempts > MAX_MAX_ATTEMPTS) {
    problem = "--max-attempts: give 1 to 100";
  } else if (options.count < 1 || options.count > MAX_STATION_COUNT) {
    problem = "--count: give 1 to 1000000";
  } else if (!options.retry.empty() && options.until_stopped) {
    problem = "--retry finishes one unit; it takes no --until-stopped";
  }
  if (problem != nullptr) {
    return station_usage_error(std::string("production_config_tool: ") + problem);
  }
  // Planned without a template text, so an --order run's caption stays open until the order has
  // been read.
  return plan_unit_labels(options);
}
