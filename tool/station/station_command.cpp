// station: issue, program, read back, confirm, label; one unit at a time (station_command.h).
#include "station_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "block_build.h"
#include "bytes.h"
#include "child_process.h"
#include "command_words.h"
#include "db_transaction.h"
#include "device_identity.h"
#include "digest.h"
#include "issue.h"
#include "manifest.h"
#include "production_config.h"
#include "publish.h"
#include "registry.h"
#include "registry_block.h"
#include "registry_commands.h"
#include "registry_confirm.h"
#include "registry_events.h"
#include "registry_lifecycle.h"
#include "registry_text.h"
#include "status.h"
#include "stop_signals.h"
#include "terminal_text.h"
#include "unique_fd.h"

namespace {

using ordered_json = nlohmann::ordered_json;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The station's own events. A failed program or readback, and confirm's refusal, are attempts
// that count towards --max-attempts; a stop or a label that could not be made are not.
constexpr event_kind PROGRAM_FAILED = event_kind::PROGRAM_FAILED;
constexpr event_kind READBACK_FAILED = event_kind::READBACK_FAILED;
constexpr event_kind CONFIRM_REFUSED = event_kind::CONFIRM_REFUSED;  // recorded by confirm itself
constexpr event_kind LABEL_FAILED = event_kind::LABEL_FAILED;
constexpr event_kind STATION_STOPPED = event_kind::STATION_STOPPED;
// Recorded under each unit the station issues, in the issue's transaction: the mark by which a
// station started again tells its own unfinished units from those that `issue` (whose station
// name is the host name too, by default) or another program recorded under its name.
constexpr event_kind STATION_ISSUED = event_kind::STATION_ISSUED;
constexpr std::array<event_kind, 3> ATTEMPT_EVENTS = {PROGRAM_FAILED, READBACK_FAILED,
                                                      CONFIRM_REFUSED};

constexpr std::size_t KEPT_OUTPUT_BYTES = 1024;  // of a command's output, in its event
constexpr std::size_t MAX_REASON = 400;          // of a void's reason

// What each command may name, and the placeholder it must name.
struct command_rule {
  const char *option;
  std::vector<std::string_view> placeholders;
  std::string_view required;
};

const command_rule PROGRAM_RULE{"--program", {"image", "address"}, "image"};
const command_rule READBACK_RULE{"--readback", {"readback", "image", "address"}, ""};
const command_rule PRINT_RULE{"--print", {"label", "address"}, "label"};

bool parse_command(const command_rule &rule, const std::string &text,
                   std::vector<std::string> &words, FILE *err) {
  const result<command_words> split = split_command(text);
  if (!split) {
    std::fprintf(err, "production_config_tool: %s: %s\n", rule.option,
                 split.failure().message.c_str());
    return false;
  }
  placeholder_values probe;
  std::string names;
  for (const std::string_view name : rule.placeholders) {
    probe.emplace_back(name, "");
    names += std::string(names.empty() ? "" : ", ") + "{" + std::string(name) + "}";
  }
  if (const result<command_words> check = expand_placeholders(*split, probe); !check) {
    std::fprintf(err, "production_config_tool: %s: %s (it takes %s)\n", rule.option,
                 escape_bytes(check.failure().message).c_str(), names.c_str());
    return false;
  }
  if (!rule.required.empty() && !uses_placeholder(*split, rule.required)) {
    std::fprintf(err,
                 "production_config_tool: %s never names {%s}: put it where the command takes "
                 "its file\n",
                 rule.option, std::string(rule.required).c_str());
    return false;
  }
  words = *split;
  return true;
}

// What a command writes into a FILE, kept in memory (open_memstream).
class captured_output {
 public:
  captured_output() : stream_(open_memstream(&buffer_, &size_)) {
    if (stream_ == nullptr) {
      throw registry_error(TOOL_USAGE_ERROR, std::string("open_memstream: ") + strerror(errno));
    }
  }
  ~captured_output() {
    std::fclose(stream_);
    std::free(buffer_);
  }
  captured_output(const captured_output &) = delete;
  captured_output &operator=(const captured_output &) = delete;
  FILE *stream() const { return stream_; }
  std::string text() {
    std::fflush(stream_);
    return {buffer_, size_};
  }

 private:
  char *buffer_ = nullptr;
  std::size_t size_ = 0;
  FILE *stream_;
};

// The private folders of runs are named for the station's process, so that a later run can
// tell a folder whose station is gone (SIGKILL, a power cut) from one in use:
// $TMPDIR/production_config_station.PID.XXXXXX.
constexpr std::string_view WORK_FOLDER_PREFIX = "production_config_station.";
constexpr std::size_t WORK_FOLDER_RANDOM = 6;  // mkdtemp's XXXXXX
constexpr int MAX_WORK_FOLDER_DEPTH = 16;      // of folders a command made inside one

std::string temporary_base() {
  const char *base = std::getenv("TMPDIR");
  return base != nullptr && *base != '\0' ? base : "/tmp";
}

// The station process whose private folder `name` is, or 0 for a name of any other form.
pid_t work_folder_owner(std::string_view name) {
  if (!name.starts_with(WORK_FOLDER_PREFIX)) {
    return 0;
  }
  name.remove_prefix(WORK_FOLDER_PREFIX.size());
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos || name.size() - dot - 1 != WORK_FOLDER_RANDOM ||
      !std::all_of(name.begin() + static_cast<std::ptrdiff_t>(dot) + 1, name.end(),
                   [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; })) {
    return 0;
  }
  const std::string_view digits = name.substr(0, dot);
  pid_t pid = 0;
  const auto [end, failed] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  const bool whole = failed == std::errc() && end == digits.data() + digits.size();
  return whole && digits.front() != '0' && pid > 0 ? pid : 0;
}

// Removes what the folder `fd` holds, never following a symbolic link (a link is removed, not
// what it names).
void remove_folder_contents(int fd, int depth) {
  std::vector<std::string> names;
  static_cast<void>(list_directory(fd, [&names](std::string_view name) {
    if (name != "." && name != "..") {
      names.emplace_back(name);
    }
  }));
  for (const std::string &name : names) {
    if (unlinkat(fd, name.c_str(), 0) == 0 || depth >= MAX_WORK_FOLDER_DEPTH) {
      continue;
    }
    const unique_fd inner(
        openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (inner.valid()) {
      remove_folder_contents(inner.get(), depth + 1);
      unlinkat(fd, name.c_str(), AT_REMOVEDIR);
    }
  }
}

// Removes the private folders in `base` of this user's stations that are gone: each a folder
// (not a link to one) of the exact name, owned by this user, whose process no longer runs. A
// folder whose process runs, or whose name's process id another process has taken since, stays.
void sweep_dead_work_folders(const std::string &base) {
  const unique_fd dir(open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) {
    return;  // mkdtemp says what is wrong with it
  }
  std::vector<std::string> dead;
  static_cast<void>(list_directory(dir.get(), [&dead](std::string_view name) {
    const pid_t pid = work_folder_owner(name);
    if (pid != 0 && (pid == getpid() || (kill(pid, 0) != 0 && errno == ESRCH))) {
      dead.emplace_back(name);
    }
  }));
  for (const std::string &name : dead) {
    struct stat named {};
    struct stat opened {};
    const unique_fd folder(
        openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid() || fstatat(dir.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        fstat(folder.get(), &opened) != 0 || named.st_ino != opened.st_ino ||
        named.st_dev != opened.st_dev || opened.st_uid != geteuid()) {
      continue;
    }
    remove_folder_contents(folder.get(), 0);
    unlinkat(dir.get(), name.c_str(), AT_REMOVEDIR);
  }
}

// The private folder of one run: the image, the readback and the label of the unit at hand,
// 0700 and removed with what it holds at the end.
class work_folder {
 public:
  work_folder() = default;
  ~work_folder() {
    fd_.reset();
    if (!path_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(path_, ignored);
    }
  }
  work_folder(const work_folder &) = delete;
  work_folder &operator=(const work_folder &) = delete;

  // Sweeps the folders of this user's stations that are gone first.
  bool make(FILE *err) {
    const std::string base = temporary_base();
    sweep_dead_work_folders(base);
    std::string pattern = base + "/" + std::string(WORK_FOLDER_PREFIX) + std::to_string(getpid()) +
                          "." + std::string(WORK_FOLDER_RANDOM, 'X');
    if (mkdtemp(pattern.data()) == nullptr) {
      std::fprintf(err, "Could not make a private folder %s: %s\n", escape_bytes(pattern).c_str(),
                   std::strerror(errno));
      return false;
    }
    path_ = pattern;
    fd_.reset(open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd_.valid();
  }
  std::string file(const std::string &name) const { return path_ + "/" + name; }
  void remove(const std::string &name) const { unlinkat(fd_.get(), name.c_str(), 0); }
  int fd() const { return fd_.get(); }

 private:
  std::string path_;
  unique_fd fd_;
};

// One unit's outcome, as its line says it.
struct unit_report {
  std::string address;
  std::string result;  // "labelled", "programmed", or the event of the failure
  device_state state = device_state::ISSUED;  // the unit's state in the registry now
  std::string detail;
  std::string needs;  // what the operator does next; empty when nothing
  unsigned attempt = 0;
  milliseconds elapsed{0};
  bool failed() const { return !needs.empty(); }
};

struct station_run {
  const station_options &options;
  FILE *out;
  FILE *err;
  registry &target;
  lifecycle_actor actor;
  const flash_output &output;
  std::vector<std::string> program;
  std::vector<std::string> readback;
  std::vector<std::string> print;
  work_folder &work;
  int label_dir_fd = -1;
  child_settings child;
  bool labels() const { return !options.label_dir.empty() || !options.print.empty(); }
};

// The command's output on one line, without the unit's install code.
std::string one_line(std::string text, const device_record &record) {
  const std::string code = record.installcode + record.installcode_crc;
  for (std::string secret : {code, record.installcode}) {
    for (int round = 0; round < 2 && !secret.empty(); ++round) {
      for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret)) {
        text.replace(at, secret.size(), "[install code]");
      }
      std::transform(secret.begin(), secret.end(), secret.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    }
  }
  std::replace(text.begin(), text.end(), '\n', '|');
  return terminal_safe(text);
}

std::string step_detail(const child_result &result, const station_run &run,
                        const device_record &record) {
  std::string detail = outcome_text(result, run.child);
  if (!result.output.empty()) {
    detail += ": " + one_line(result.output, record);
  }
  return detail;
}

void record_event(station_run &run, const std::string &address, event_kind event,
                  const std::string &detail) {
  std::vector<device_event> events{{.id = 0,
                                    .at = now_utc(),
                                    .extended_address = address,
                                    .event = event,
                                    .station = run.actor.station,
                                    .operator_name = run.actor.operator_name,
                                    .detail = detail,
                                    .evidence_sha256 = "",
                                    .synthesised = false}};
  registry_db &db = run.target.db();
  try {
    db_transaction transaction(db);
    append_events(db, events);
    transaction.commit();
  } catch (const db_error &error) {
    throw from_db(error);
  }
}

struct attempt_history {
  unsigned failures = 0;
  std::string last;             // "program-failed at ...: detail", or empty
  bool station_issued = false;  // the unit has the station's mark (STATION_ISSUED)
};

attempt_history attempts_of(station_run &run, const std::string &address) {
  attempt_history history;
  for (const device_event &event : device_history(run.target, address)) {
    if (std::find(ATTEMPT_EVENTS.begin(), ATTEMPT_EVENTS.end(), event.event) !=
        ATTEMPT_EVENTS.end()) {
      ++history.failures;
    }
    if (event.event == STATION_ISSUED) {
      history.station_issued = true;
    } else if (event.event != event_kind::ISSUED) {
      history.last = std::string(to_text(event.event)) + " at " + event.at + " by " +
                     event.station + (event.detail.empty() ? "" : ": " + event.detail);
    }
  }
  return history;
}

std::string retry_needs(const std::string &address) {
  return "put the unit back and run station --retry " + address;
}

std::string label_needs(const std::string &address) {
  return "the unit is programmed; run station --retry " + address + " for its label";
}

// A failed attempt: its event (unless confirm recorded it), then void after the last one.
unit_report failed(station_run &run, unit_report report, event_kind event,
                   const std::string &detail, bool recorded) {
  if (!recorded) {
    record_event(run, report.address, event, detail);
  }
  report.result = to_text(event);
  report.detail = detail;
  report.attempt = attempts_of(run, report.address).failures;
  if (report.attempt < run.options.max_attempts) {
    report.state = device_state::ISSUED;
    report.needs = retry_needs(report.address);
    return report;
  }
  std::string reason = "station " + run.actor.station + ": " + std::to_string(report.attempt) +
                       " failed attempts, the last " + std::string(to_text(event)) + ": " + detail;
  if (reason.size() > MAX_REASON) {
    reason.resize(MAX_REASON);
  }
  change_states(run.target, {report.address}, transition::VOID, run.actor, {reason, ""});
  report.state = device_state::VOID;
  report.needs = "set the unit aside: its address is void";
  return report;
}

unit_report stopped(station_run &run, unit_report report, const std::string &step) {
  const std::string detail = "stopped by signal " + std::to_string(stop_signals::number()) +
                             " during " + step + "; not counted as an attempt";
  record_event(run, report.address, STATION_STOPPED, detail);
  report.result = to_text(STATION_STOPPED);
  report.detail = detail;
  report.attempt = attempts_of(run, report.address).failures;
  report.needs = report.state == device_state::PROGRAMMED ? label_needs(report.address)
                                                          : retry_needs(report.address);
  return report;
}

// The shape of every label file the station draws.
label_shape station_label_shape(const station_options &options) {
  return label_shape{.width_mm = options.label_width_mm};
}

// The label file of the unit as the label command draws it; its file name in `name`.
result<std::string> draw_label(const station_run &run, const device_record &record,
                               std::string &name) {
  const label_record shown{identity_of(record), {}};
  name = label_file_name(shown, run.options.labels);
  label_drawing drawing;
  if (const result<> prepared = drawing.prepare(shown); !prepared) {
    return prepared.failure();
  }
  return render_label_file(drawing, run.options.labels, station_label_shape(run.options));
}

// Writes or prints the label (`stopped` set when a stop ended the printing).
result<> label_unit(station_run &run, const device_record &record, bool &stopped) {
  std::string name;
  const result<std::string> drawn = draw_label(run, record, name);
  if (!drawn) {
    return error_of("the label could not be drawn: " + drawn.failure().message);
  }
  const std::string &content = *drawn;
  const publish_settings secret{.mode = 0600, .replace = true, .sync = true};
  if (run.print.empty()) {
    if (const result<> written = publish_file(run.label_dir_fd, name, content, secret); !written) {
      return error_of("could not write " + escape_bytes(run.options.label_dir + "/" + name) + ": " +
                      written.failure().message);
    }
    return done();
  }
  if (const result<> written = publish_file(run.work.fd(), name, content, secret); !written) {
    return error_of("could not write the label: " + written.failure().message);
  }
  // parse_command checked that the command names no other placeholder: the expansion is whole.
  const command_words command = *expand_placeholders(
      run.print, {{"label", run.work.file(name)}, {"address", record.extended_address}});
  const child_result printed = run_child(command, run.child);
  run.work.remove(name);
  stopped = printed.outcome == child_outcome::STOPPED;
  const std::string detail =
      printed.succeeded() ? std::string() : step_detail(printed, run, record);
  return detail.empty() ? done() : error_of(detail);
}

// Confirm on the readback file, done when the unit is now programmed. Else the error says why
// not, its status confirm's (TOOL_INVALID when it refused the unit), and `recorded` is set when
// confirm kept the refusal as an event (not when the file held no block at all).
result<> confirm_unit(station_run &run, const std::string &address, const std::string &path,
                      bool &recorded) {
  registry_confirm_options confirm;
  confirm.url = run.options.registry_url;
  confirm.readbacks = {path};
  confirm.readback.address = run.output.address;
  confirm.station = run.actor.station;
  confirm.operator_name = run.actor.operator_name;
  confirm.expected_address = address;
  confirm.json = true;
  captured_output verdicts;
  captured_output messages;
  const int status = run_registry_confirm(confirm, verdicts.stream(), messages.stream());
  const ordered_json found = ordered_json::parse(verdicts.text(), nullptr, false);
  std::string detail;
  if (found.is_array() && !found.empty() && found[0].contains("detail")) {
    detail = found[0]["detail"].get<std::string>();
    recorded = found[0]["extended_address"].is_string();
  }
  if (status == TOOL_OK) {
    return done();
  }
  std::string text = messages.text();
  while (!text.empty() && text.back() == '\n') {
    text.pop_back();
  }
  std::string why;
  if (status != TOOL_INVALID) {
    // The readback could not be read, or the registry could not be used: nothing recorded.
    why = text.empty() ? "confirm failed" : one_line(text, {});
  } else {
    why = detail.empty() ? one_line(text, {}) : detail;
  }
  return error{.message = std::move(why), .code = 0, .status = status, .detail = {}};
}

// Program, read back, confirm and label one recorded unit whose image is in the work folder
// (`image` empty for a unit confirmed before: its label only).
unit_report finish_unit(station_run &run, const device_record &record, const std::string &image) {
  const steady_clock::time_point start = steady_clock::now();
  unit_report report;
  report.address = record.extended_address;
  const std::string &address = record.extended_address;
  const std::string readback_name = address + ".readback";
  const auto done = [&](unit_report finished) {
    run.work.remove(image);
    run.work.remove(readback_name);
    finished.elapsed = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start);
    return finished;
  };
  if (!image.empty()) {
    const std::string image_path = run.work.file(image);
    const std::string readback_path = run.work.file(readback_name);
    const child_result programmed =
        run_child(*expand_placeholders(run.program, {{"image", image_path}, {"address", address}}),
                  run.child);
    if (programmed.outcome == child_outcome::STOPPED) {
      return done(stopped(run, report, "program"));
    }
    if (!programmed.succeeded()) {
      return done(failed(run, report, PROGRAM_FAILED, step_detail(programmed, run, record), false));
    }
    run.work.remove(readback_name);
    child_settings readback_settings = run.child;
    if (!uses_placeholder(run.readback, "readback")) {
      readback_settings.output_file = readback_path;
    }
    const child_result read =
        run_child(*expand_placeholders(
                      run.readback,
                      {{"readback", readback_path}, {"image", image_path}, {"address", address}}),
                  readback_settings);
    if (read.outcome == child_outcome::STOPPED) {
      return done(stopped(run, report, "readback"));
    }
    if (!read.succeeded()) {
      return done(failed(run, report, READBACK_FAILED, step_detail(read, run, record), false));
    }
    if (access(readback_path.c_str(), F_OK) != 0) {
      return done(failed(run, report, READBACK_FAILED,
                         "the readback command wrote no file at {readback}", false));
    }
    bool recorded = false;
    const result<> confirmed = confirm_unit(run, address, readback_path, recorded);
    if (!confirmed && confirmed.failure().status == TOOL_INVALID) {
      return done(failed(run, report, CONFIRM_REFUSED, confirmed.failure().message, recorded));
    }
    if (!confirmed) {
      throw registry_error(TOOL_USAGE_ERROR,
                           address + ": confirm failed: " + confirmed.failure().message +
                               "; the unit stays issued: " + retry_needs(address));
    }
    // Confirmed: the image and the readback are of no more use.
    run.work.remove(image);
    run.work.remove(readback_name);
  }
  report.attempt = attempts_of(run, address).failures + 1;
  if (!run.labels()) {
    report.state = device_state::PROGRAMMED;
    report.result = to_text(report.state);
    return done(report);
  }
  bool stopped_printing = false;
  const result<> labelled = label_unit(run, record, stopped_printing);
  if (stopped_printing) {
    report.state = device_state::PROGRAMMED;
    return done(stopped(run, report, "printing"));
  }
  if (!labelled) {
    const std::string &error = labelled.failure().message;
    record_event(run, address, LABEL_FAILED, error);
    report.result = to_text(LABEL_FAILED);
    report.state = device_state::PROGRAMMED;
    report.detail = error;
    report.needs = label_needs(address);
    return done(report);
  }
  change_states(run.target, {address}, transition::LABEL, run.actor, {});
  report.state = device_state::LABELLED;
  report.result = to_text(report.state);
  return done(report);
}

void print_report(const station_run &run, const unit_report &report) {
  if (run.options.json) {
    const ordered_json line = {
        {"extended_address", report.address},
        {"result", report.result},
        {"state", to_text(report.state)},
        {"attempt", report.attempt},
        {"max_attempts", run.options.max_attempts},
        {"detail", report.detail},
        {"needs", report.needs},
        {"seconds", static_cast<double>(report.elapsed.count()) / 1000},
    };
    std::fprintf(run.out, "%s\n",
                 line.dump(-1, ' ', false, ordered_json::error_handler_t::replace).c_str());
  } else if (!report.failed()) {
    std::fprintf(run.out, "%s: %s in %.2f s\n", report.address.c_str(), report.result.c_str(),
                 static_cast<double>(report.elapsed.count()) / 1000);
  } else {
    std::fprintf(run.out, "%s: %s: %s; %s (%u of %u failed attempts): %s\n", report.address.c_str(),
                 report.result.c_str(), report.detail.c_str(),
                 std::string(to_text(report.state)).c_str(), report.attempt,
                 run.options.max_attempts, report.needs.c_str());
  }
  std::fflush(run.out);
}

// This station's own units that a run left unfinished: issued by the station command under
// this station name (its mark) and not confirmed, or confirmed and not labelled when this run
// labels. Each is said with what it needs. A unit of this name that `issue` recorded is not the
// station's to finish.
std::size_t report_unfinished(station_run &run) {
  std::size_t found = 0;
  for (const device_record &device : run.target.export_devices({.station = run.actor.station})) {
    const bool unlabelled = run.labels() && device.state == device_state::PROGRAMMED;
    if (device.batch_id || (device.state != device_state::ISSUED && !unlabelled)) {
      continue;
    }
    const attempt_history history = attempts_of(run, device.extended_address);
    if (!history.station_issued) {
      continue;
    }
    ++found;
    unit_report report;
    report.address = device.extended_address;
    report.result = "unfinished";
    report.state = device.state;
    report.attempt = history.failures;
    report.detail = "issued at " + device.issued_at +
                    (history.last.empty() ? ", nothing recorded since" : "; last " + history.last);
    report.needs = unlabelled ? label_needs(device.extended_address)
                              : retry_needs(device.extended_address) +
                                    ", or void it: registry void " + device.extended_address;
    print_report(run, report);
  }
  return found;
}

// The image of a recorded unit built again from the template: the same address and install
// code. False after the message when the template is not the one the unit was issued from.
bool rebuild_image(station_run &run, const device_record &record, const std::string &name) {
  const result<file_bytes> template_file = read_file(run.options.template_path);
  if (!template_file) {
    std::fprintf(run.err, "Could not read template %s: %s\n",
                 escape_bytes(run.options.template_path).c_str(),
                 template_file.failure().message.c_str());
    return false;
  }
  const std::string_view text = as_text(template_file->bytes);
  if (sha256_hex(text) != record.template_sha256) {
    std::fprintf(run.err, "%s: %s was issued from another template (SHA-256 %s); give that one\n",
                 escape_bytes(run.options.template_path).c_str(), record.extended_address.c_str(),
                 record.template_sha256.c_str());
    return false;
  }
  const block_build built =
      build_block_from_text(text, "extended_address = " + record.extended_address +
                                      "\ninstallcode = " + record.installcode + "\n");
  const std::span<const std::uint8_t> block(built.file.data() + production_config_header.size(),
                                            built.file.size() - production_config_header.size());
  const device_record rebuilt = built.refused ? device_record{} : device_record_of(block);
  if (rebuilt.installcode_crc != record.installcode_crc ||
      rebuilt.block_checksum != record.block_checksum) {
    std::fprintf(run.err, "%s: the block built again is not the one recorded for %s\n",
                 escape_bytes(run.options.template_path).c_str(), record.extended_address.c_str());
    return false;
  }
  const result<std::string> file =
      flash_file_for(built.file, run.output,
                     run.options.flash.merge ? escape_bytes(*run.options.flash.merge) : "");
  if (!file) {
    std::fprintf(run.err, "production_config_tool: %s\n", file.failure().message.c_str());
    return false;
  }
  const publish_settings secret{.mode = 0600, .replace = true, .sync = false};
  if (const result<> written = publish_file(run.work.fd(), name, *file, secret); !written) {
    std::fprintf(run.err, "Could not write the image: %s\n", written.failure().message.c_str());
    return false;
  }
  return true;
}

std::string image_name(const station_run &run, const std::string &address) {
  return address + std::string(file_suffix(run.output.format));
}

int retry_unit(station_run &run) {
  const std::optional<std::uint64_t> value = parse_eui64(run.options.retry);
  const std::optional<device_record> record =
      value ? run.target.find(eui64_text(*value)) : std::nullopt;
  if (!value || !record) {
    std::fprintf(run.err, "--retry: %s is %s\n", escape_bytes(run.options.retry).c_str(),
                 value ? "not in the registry" : "not an EUI-64 (16 hex digits)");
    return value ? TOOL_INVALID : TOOL_USAGE_ERROR;
  }
  const bool programmed = record->state == device_state::PROGRAMMED;
  if (record->state != device_state::ISSUED && !(programmed && run.labels())) {
    std::fprintf(run.err, "--retry: %s is %s%s; nothing to do\n", record->extended_address.c_str(),
                 std::string(to_text(record->state)).c_str(),
                 record->void_reason.empty()
                     ? ""
                     : (" (" + escape_bytes(record->void_reason) + ")").c_str());
    return TOOL_INVALID;
  }
  std::string image;
  if (!programmed) {
    image = image_name(run, record->extended_address);
    if (!rebuild_image(run, *record, image)) {
      return TOOL_INVALID;
    }
  }
  const unit_report report = finish_unit(run, *record, image);
  print_report(run, report);
  return report.failed() ? TOOL_INVALID : TOOL_OK;
}

// Issues the next unit into the work folder through issue itself: its strict template check,
// its allocation and its file, and the station's mark (STATION_ISSUED) in the issue's own
// transaction, so that no unit the station issued is ever without it. Returns the record and
// the image's name, or the status after issue's messages.
int issue_unit(station_run &run, device_record &record, std::string &image) {
  issue_options issue;
  issue.registry_url = run.options.registry_url;
  issue.template_path = run.options.template_path;
  issue.out_dir = run.work.file("");
  issue.station = run.actor.station;
  issue.flash = run.options.flash;
  issue.mode = 0600;
  issue.json = true;
  issue.mark = device_event{.id = 0,
                            .at = "",
                            .extended_address = "",
                            .event = STATION_ISSUED,
                            .station = run.actor.station,
                            .operator_name = run.actor.operator_name,
                            .detail = "issued by the station command",
                            .evidence_sha256 = "",
                            .synthesised = false};
  captured_output row;
  const int status = run_issue(issue, row.stream(), run.err);
  if (status != TOOL_OK) {
    return status;
  }
  const ordered_json issued = ordered_json::parse(row.text(), nullptr, false);
  const std::optional<device_record> found =
      issued.is_object() && issued.contains("extended_address")
          ? run.target.find(issued["extended_address"].get<std::string>())
          : std::nullopt;
  if (!found) {
    throw registry_error(TOOL_USAGE_ERROR, "issue recorded a device the registry does not show");
  }
  record = *found;
  image = issued["file_name"].get<std::string>();
  return TOOL_OK;
}

// Reads a line of `in`; false at its end or when the station is asked to stop.
bool wait_for_unit(FILE *in, FILE *err) {
  const int fd = fileno(in);
  if (isatty(fd) != 0) {
    std::fprintf(err, "Place the next unit and press Enter (Ctrl-D ends): ");
    std::fflush(err);
  }
  while (!stop_signals::requested()) {
    char c = 0;
    const ssize_t got = read(fd, &c, 1);
    if (got == 1 && c == '\n') {
      return true;
    }
    if (got == 0 || (got < 0 && errno != EINTR)) {
      return false;
    }
  }
  return false;
}

int run_units(station_run &run, FILE *in) {
  if (!run.options.retry.empty()) {
    return retry_unit(run);
  }
  if (const std::size_t unfinished = report_unfinished(run)) {
    std::fprintf(run.err,
                 "station %s: %zu unfinished unit%s (above); nothing issued until each is "
                 "retried or void\n",
                 escape_bytes(run.actor.station).c_str(), unfinished, unfinished == 1 ? "" : "s");
    return TOOL_INVALID;
  }
  std::size_t finished = 0;
  while (run.options.until_stopped || finished < run.options.count) {
    if (stop_signals::requested() || (run.options.until_stopped && !wait_for_unit(in, run.err))) {
      break;
    }
    device_record record;
    std::string image;
    if (const int status = issue_unit(run, record, image)) {
      return status;
    }
    const unit_report report = finish_unit(run, record, image);
    print_report(run, report);
    if (report.failed()) {
      return TOOL_INVALID;
    }
    ++finished;
  }
  std::fprintf(
      run.err, "station %s: %zu unit%s %s%s\n", escape_bytes(run.actor.station).c_str(), finished,
      finished == 1 ? "" : "s",
      std::string(to_text(run.labels() ? device_state::LABELLED : device_state::PROGRAMMED))
          .c_str(),
      stop_signals::requested() ? "; stopped between units" : "");
  return TOOL_OK;
}

// The label command's rule for the text of label files, held before anything is issued: the
// width label takes, and text at MIN_TEXT_POINTS or more unless small_text, measured as label
// measures it (fit_label_file, then text_size). A station's labels all have text of one size:
// each shows a 16-digit address and a 36-digit install code with its CRC, with no extra value
// or caption, and its QR code holds a label string of one length, so one probe label of that
// form gives the size of every unit's.
result<> check_label_text(const station_options &options) {
  std::array<char, 256> text{};
  const auto refused = [&text] {
    return error{.message = text.data(), .code = 0, .status = TOOL_USAGE_ERROR, .detail = {}};
  };
  if (options.label_dir.empty() && options.print.empty()) {
    return done();
  }
  if (!(options.label_width_mm >= MIN_LABEL_WIDTH_MM &&
        options.label_width_mm <= MAX_LABEL_WIDTH_MM)) {
    std::snprintf(text.data(), text.size(),
                  "station: --label-size %g: the label width must be %g to %g mm",
                  options.label_width_mm, MIN_LABEL_WIDTH_MM, MAX_LABEL_WIDTH_MM);
    return refused();
  }
  const label_record probe{
      make_identity(std::string(16, '0'), std::string(36, '0'), std::string(8, '0')), {}};
  label_drawing drawing;
  if (const result<> prepared = drawing.prepare(probe); !prepared) {
    std::snprintf(text.data(), text.size(), "station: the labels cannot be drawn: %s",
                  prepared.failure().message.c_str());
    return refused();
  }
  const label_fit fit = fit_label_file(drawing, station_label_shape(options));
  const double points =
      drawing.text_size(fit.width, fit.arrangement, fit.text_scale) * POINTS_PER_MM;
  if (points < MIN_TEXT_POINTS && !options.small_text) {
    std::snprintf(text.data(), text.size(),
                  "station: the text of each unit's label would print at %.1f pt on %g mm label "
                  "files, below %g pt: give larger labels (--label-size), or --small-text to "
                  "print it anyway",
                  points, options.label_width_mm, MIN_TEXT_POINTS);
    return refused();
  }
  return done();
}

bool check_options(const station_options &options, FILE *err) {
  const char *problem = nullptr;
  if (!options.label_dir.empty() && !options.print.empty()) {
    problem = "give --label-dir or --print, not both";
  } else if (!(options.timeout_seconds > 0 && options.timeout_seconds <= MAX_STATION_TIMEOUT)) {
    problem = "--timeout: give seconds above 0, at most 86400";
  } else if (options.max_attempts < 1 || options.max_attempts > MAX_MAX_ATTEMPTS) {
    problem = "--max-attempts: give 1 to 100";
  } else if (options.count < 1 || options.count > MAX_STATION_COUNT) {
    problem = "--count: give 1 to 1000000";
  } else if (!options.retry.empty() && options.until_stopped) {
    problem = "--retry finishes one unit; it takes no --until-stopped";
  }
  if (problem != nullptr) {
    std::fprintf(err, "production_config_tool: %s\n", problem);
    return false;
  }
  if (const result<> labels = check_label_text(options); !labels) {
    std::fprintf(err, "%s\n", labels.failure().message.c_str());
    return false;
  }
  return true;
}

}  // namespace

int run_station(const station_options &options, FILE *in, FILE *out, FILE *err) {
  const font_caches_release fonts;  // the labels' fonts let go at the end, as label does
  std::vector<std::string> program;
  std::vector<std::string> readback;
  std::vector<std::string> print;
  if (!check_options(options, err) || !parse_command(PROGRAM_RULE, options.program, program, err) ||
      !parse_command(READBACK_RULE, options.readback, readback, err) ||
      (!options.print.empty() && !parse_command(PRINT_RULE, options.print, print, err))) {
    return TOOL_USAGE_ERROR;
  }
  flash_file_options flash = options.flash;
  flash.input = options.template_path;
  flash.output = "image";
  flash.output_option = "--format";
  flash_image firmware;
  flash_output output;
  if (const result<> prepared = prepare_flash_output(flash, firmware, output); !prepared) {
    std::fprintf(err, "production_config_tool: %s\n", prepared.failure().message.c_str());
    return prepared.failure().status;
  }
  unique_fd label_dir;
  if (!options.label_dir.empty()) {
    // Made when missing, as label --out-dir makes its directory; open() tells what is wrong.
    std::error_code ignored;
    std::filesystem::create_directories(options.label_dir, ignored);
    label_dir.reset(open(options.label_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (label_dir.valid() && faccessat(label_dir.get(), ".", W_OK, AT_EACCESS) != 0) {
      const int error = errno;
      label_dir.reset();
      errno = error;
    }
    if (!label_dir.valid()) {
      std::fprintf(err, "Could not use label directory %s: %s\n",
                   escape_bytes(options.label_dir).c_str(), std::strerror(errno));
      return TOOL_USAGE_ERROR;
    }
  }
  int status = TOOL_OK;
  bool stopped_in_unit = false;
  {
    const stop_signals guard;
    work_folder work;
    try {
      require_registry_url(options.registry_url);
      registry target = registry::open(options.registry_url);
      target.upgrade();
      if (!work.make(err)) {
        status = TOOL_USAGE_ERROR;
      } else {
        station_run run{options,
                        out,
                        err,
                        target,
                        {station_name(options.station), options.operator_name},
                        output,
                        program,
                        readback,
                        print,
                        work,
                        label_dir.get(),
                        {}};
        run.child.time_limit = milliseconds(std::llround(options.timeout_seconds * 1000));
        run.child.kept_bytes = KEPT_OUTPUT_BYTES;
        const bool stop_before = stop_signals::requested();
        status = run_units(run, in);
        stopped_in_unit = !stop_before && stop_signals::requested() && status != TOOL_OK;
      }
    } catch (const registry_error &error) {
      status = report_registry_error(error, err);
    }
  }
  if (stopped_in_unit) {
    stop_signals::raise_again();  // after the work folder is gone, as the signal would have
  }
  return status;
}
