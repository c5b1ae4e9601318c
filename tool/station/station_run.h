// The parts of one station run (station_command.h), shared by its files: the loop
// (station_command.cpp), one unit's steps and attempts (station_unit.cpp), --retry
// (station_retry.cpp), the report of each unit (station_report.cpp) and the commands its hints
// give (station_hints.cpp), the fixture's identity and lease (station_identity.cpp), the labels
// (station_label.cpp) and the rules of its commands and options (station_rules.cpp).
#ifndef TOOL_STATION_RUN_H
#define TOOL_STATION_RUN_H

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.h"
#include "command_words.h"
#include "flash_output.h"
#include "label_plan.h"
#include "operator_desk.h"
#include "registry.h"
#include "registry_lifecycle.h"
#include "registry_orders.h"
#include "result.h"
#include "station_command.h"
#include "station_hints.h"
#include "station_identity.h"
#include "work_folder.h"

// The station's own events. A failed program or readback, and confirm's refusal, are attempts
// that count towards --max-attempts; a stop or a label that could not be made are not.
inline constexpr event_kind PROGRAM_FAILED = event_kind::PROGRAM_FAILED;
inline constexpr event_kind READBACK_FAILED = event_kind::READBACK_FAILED;
inline constexpr event_kind CONFIRM_REFUSED = event_kind::CONFIRM_REFUSED;  // recorded by confirm
inline constexpr event_kind LABEL_FAILED = event_kind::LABEL_FAILED;
inline constexpr event_kind STATION_STOPPED = event_kind::STATION_STOPPED;
// Recorded under each unit the station issues, in the issue's transaction: the mark by which a
// station started again tells its own unfinished units from those that `issue` (whose station
// name is the host name too, by default) or another program recorded under its name.
inline constexpr event_kind STATION_ISSUED = event_kind::STATION_ISSUED;
inline constexpr event_kind LABEL_MISMATCH = event_kind::LABEL_MISMATCH;
// The functional test's verdict (--test), its measurements in the detail; a failed test is an
// attempt, as a failed programmer is.
inline constexpr event_kind TESTED = event_kind::TESTED;
inline constexpr event_kind TEST_FAILED = event_kind::TEST_FAILED;
// How often a station waiting for its next unit, or for an operator's decision, renews its lease.
inline constexpr std::chrono::milliseconds LEASE_RENEWAL{30000};
inline constexpr std::array<event_kind, 4> ATTEMPT_EVENTS = {PROGRAM_FAILED, READBACK_FAILED,
                                                             CONFIRM_REFUSED, TEST_FAILED};

// What a unit's line asks for next (the JSON `action`): nothing; the unit put back and retried
// (`command`); the unit set aside, its address void; an operator's choice between a retry and
// a void (a unit found unfinished).
enum class unit_action { NONE, RETRY, VOID, OPERATOR };
struct unit_action_name {
  unit_action action;
  std::string_view text;
};
inline constexpr std::array<unit_action_name, 4> UNIT_ACTIONS = {
    {{unit_action::NONE, "none"},
     {unit_action::RETRY, "retry"},
     {unit_action::VOID, "void"},
     {unit_action::OPERATOR, "operator"}}};
std::string_view to_text(unit_action action);

// One unit's outcome, as its line says it.
struct unit_report {
  std::string address;
  unit_action action = unit_action::NONE;
  command_line command;       // the retry that finishes it, when it needs one
  command_line void_command;  // the void that sets it aside, for an operator's choice
  std::string result;         // "labelled", "programmed", or the event of the failure
  device_state state = device_state::ISSUED;  // the unit's state in the registry now
  std::string detail;
  std::string needs;  // what the operator does next; empty when nothing
  unsigned attempt = 0;
  std::chrono::milliseconds elapsed{0};
  // The test's verdict ("passed", "failed"; empty when no test ran) and its measurements.
  std::string test_verdict;
  std::size_t measurements = 0;
  std::vector<std::string> warnings;  // the test's lines ignored, each "line N: why"
  bool failed() const { return !needs.empty(); }
};

// The template the run issues from: read and checked once, before the first unit.
struct station_template {
  std::string text;
  issue_meta meta;
};

// The template's text and how messages name it: --template's file, or the product's template
// of the work order that --order names (read from the registry, with the order).
struct template_source {
  std::string text;
  std::string shown;
  std::optional<order_record> order;
};
result<template_source> read_station_template(registry &target, const station_options &options);

// Each unit's label as label draws it: label's options for the station's one output, their
// plan, the caption every unit's label shows (the template's model id, or none), and the scan
// of the printed label.
struct unit_label_plan {
  label_options options;
  label_plan plan;
  std::string caption;
  command_words scan;  // --scan, split and checked; empty for none
};

struct station_run {
  const station_options &options;
  FILE *out;
  FILE *err;
  registry &target;  // opened once for the run
  lifecycle_actor actor;
  const flash_output &output;  // its firmware read and parsed once for the run
  command_words program;
  command_words readback;
  command_words print;
  work_folder &work;
  int label_dir_fd = -1;
  child_settings child;
  unit_label_plan unit_labels{};
  identity_lease *lease = nullptr;  // on actor.station, renewed before each step
  operator_desk *desk = nullptr;    // a line run until stopped: failed units set aside
  std::size_t set_aside = 0;        // units this run left set aside (issued) at its end
  std::size_t refused_boards = 0;   // boards given no identity (station_board.cpp)
  command_words chip_id{};          // --chip-id, split and checked; empty for none
  command_words test{};             // --test, the same
  bool labels() const { return !options.label_dir.empty() || !options.print.empty(); }
};

// station_command.cpp: one fixture's run, all of run_station but the labels' fonts (and, unless
// `own_signals`, the stop signals' catching and the sweep of dead folders, which a run of several
// fixtures does once for all of them).
// With `desk` (a line run until stopped), the fixture runs units until the desk stops, each
// failed unit set aside for the operator's decision (station_set_aside.cpp).
int run_fixture(const station_options &options, FILE *in, FILE *out, FILE *err, bool own_signals,
                operator_desk *desk = nullptr);

// station_set_aside.cpp: a failed unit's report as the line says it when it is set aside (the
// operator's retry, void or next, with both hints), and the fixture's wait for the decision and
// its carrying out: a retry by retry_address, a void by the registry's void_device, as the hints
// do. Gives whether the unit ended done (labelled or programmed); a unit left set aside (next, or
// a stop) is counted in run.set_aside. The error: the lease was taken over.
void set_aside_report(const station_run &run, unit_report &report);
result<bool> settle_set_aside(station_run &run, const unit_report &report);

// station_rules.cpp: the options (and the labels' plan, checked), and each command split and
// checked against the placeholders it may name. The errors' messages are the lines to print.
result<unit_label_plan> check_station_options(const station_options &options);
enum class station_command_kind { PROGRAM, READBACK, PRINT, SCAN, CHIP_ID, TEST };
result<command_words> parse_station_command(station_command_kind kind, const std::string &text);
// Whether the readback command's file at `path` may be read: there, a regular file (a FIFO, a
// device or a link is refused unread) and within the run's image limit. The message says why not.
result<> readback_file(const station_run &run, const std::string &path);

// station_label.cpp: label's rules for the text's size and the QR code's module held to each
// unit's label before anything is issued, and one unit's label written or printed, then scanned
// (station_scan.cpp) when the run has --scan.
// `template_text`: the template to take --caption model_id from, when it is not --template's
// file (an order's); without it, an --order run's caption is left to the plan made once the
// order is read.
result<unit_label_plan> plan_unit_labels(const station_options &options,
                                         const std::string *template_text = nullptr);
struct label_outcome {
  bool stopped = false;               // a stop ended the printing or the scan
  std::optional<event_kind> failure;  // LABEL_FAILED or LABEL_MISMATCH, with its detail
  std::string detail;
  std::string evidence_sha256;  // of the scanned text: the labelled or label-mismatch event's
};
label_outcome label_unit(station_run &run, const device_record &record);
// station_scan.cpp: the scan of a unit's printed label; `failure` unset when it read the unit's
// label string.
label_outcome scan_label(station_run &run, const device_record &record);

// station_unit.cpp.
// The template read and checked as issue checks it; the error's message is issue's.
result<station_template> prepare_template(const station_run &run);
// The next unit issued (issue_unit) with the station's mark and the board's serial and chip
// identifier (empty: none), and its image written into the work folder: the record and the
// image's name.
struct board_keys {
  std::string serial;
  std::string chip_id;
};
struct issued_image {
  device_record record;
  std::string image;
};
result<issued_image> issue_next_unit(station_run &run, const station_template &source,
                                     const board_keys &keys = {});

// station_board.cpp: the board on the fixture given its identity. Its serial (the operator's
// placing line, trimmed) and its chip's identifier (--chip-id) are read and checked; a chip the
// registry knows gets its own unit again (retry_address), a new one a new unit (issue_next_unit)
// recorded with both. Gives the unit's report, or nullopt when the board gets no identity (its
// line printed, counted in run.refused_boards) or the run was stopped during the chip's step.
// The error: a refusal of the run (the ranges exhausted, the registry unreachable, ...).
result<std::optional<unit_report>> place_board(station_run &run, const station_template &source,
                                               const std::string &placing);
// For --retry with --chip-id: the board on the fixture is the unit's (its chip read, and the
// unit's when it has one recorded); the error says why not.
result<> check_board_chip(station_run &run, const device_record &record);
// The image file's name for a unit, and the --merge firmware's name for messages.
std::string image_name(const station_run &run, const std::string &address);
std::string merge_name(const station_run &run);

// station_retry.cpp: --retry, the recorded unit programmed again (or only labelled, when it is
// programmed) after the checks that it is this identity's and has something to do, and its line
// printed. retry_address: the same for `address`, its report not printed.
result<> retry_unit(station_run &run);
result<unit_report> retry_address(station_run &run, const std::string &address);
// Program, read back, confirm and label one recorded unit whose image is in the work folder
// (`image` empty for a unit confirmed before: its label only). The error: confirm could not be
// run (the unit stays issued).
result<unit_report> finish_unit(station_run &run, const device_record &record,
                                const std::string &image);
// The settings of a command run for `record`: the run's, with the unit's install code (with and
// without its CRC) and link key among the secrets masked in its output.
child_settings unit_child(const station_run &run, const device_record &record);
// A command's outcome and output on one line (its secrets masked by unit_child).
std::string step_detail(const child_result &result, const station_run &run);
struct attempt_history {
  unsigned failures = 0;
  bool test_failed = false;     // the unit's last test verdict is test-failed
  std::string last;             // "program-failed at ...: detail", or empty
  bool station_issued = false;  // the unit has the station's mark (STATION_ISSUED)
};
attempt_history attempts_of(station_run &run, const std::string &address);
// A report that needs a retry: its action, command and the words of `needs`.
void needs_retry(const station_run &run, unit_report &report);

// A board that got no identity: its serial refused (recorded already, too long, not text), its
// chip's identifier not read, or its chip's unit not to be given again (shipped, void, another
// serial, another identity's). `held_by`: the unit that holds its serial or chip, when one does.
enum class board_refusal_kind { SERIAL, CHIP_ID, CHIP };
struct board_refusal {
  board_keys keys;
  board_refusal_kind kind = board_refusal_kind::SERIAL;
  std::string held_by;
  std::string detail;
};

// station_test_step.cpp: the test (--test) of a confirmed unit, run and its verdict recorded as a
// `tested` or `test-failed` event (test_detail), in a transaction of its own; and, for a unit
// programmed again after a failed test, whether its readback holds the block confirmed before
// (the SHA-256 of its block the record's readback_sha256), confirm moving issued units only.
struct test_outcome {
  bool stopped = false;
  bool passed = false;
  std::size_t measurements = 0;
  std::string detail;                 // why it failed
  std::vector<std::string> warnings;  // lines ignored, "line N: why"
};
test_outcome run_test_step(station_run &run, const device_record &record);
result<> same_block_as_confirmed(const station_run &run, const device_record &record,
                                 const std::string &path);

// station_report.cpp: a refused board's line (or JSON object) on `out`; a unit's line (or JSON
// object) on `out`, and this station's unfinished
// units reported, a line each; gives their count.
void print_report(const station_run &run, const unit_report &report);
void print_board_refusal(const station_run &run, const board_refusal &refusal);
// A refusal of the run: its message on `err` and, with --json, the error object of
// docs/error.schema.json on one line of `out` (its reason the error's detail, else usage or
// refused by its status). Gives its status.
int print_refusal(const station_options &options, const error &failure, FILE *out, FILE *err);
// This station identity's units that a run left unfinished, each as its report (result
// "unfinished", with the retry and void it needs), not yet printed.
std::vector<unit_report> unfinished_units(station_run &run);

#endif
