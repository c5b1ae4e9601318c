// One unit of a station run: issued (issue_unit, on the run's registry and flash output), its
// image programmed and read back, the readback confirmed (confirm_readback), then labelled; each
// failed step recorded as an attempt, the last attempt making the unit void.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <mutex>
#include <optional>

#include "block_build.h"
#include "bytes.h"
#include "digest.h"
#include "issue_unit.h"
#include "json_refusal.h"
#include "link_key.h"
#include "production_config.h"
#include "publish.h"
#include "registry_block.h"
#include "registry_confirm.h"
#include "registry_events.h"
#include "registry_text.h"
#include "station_run.h"
#include "status.h"
#include "stop_signals.h"
#include "terminal_text.h"
#include "utf8.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Takes one unit from issue to label. issue_next_unit records the unit and writes its image;
// finish_unit then programs it, reads it back, has the block confirmed, runs the test if there is
// one and labels the unit, and with an empty image it goes straight to the label. The attempts are
// counted from the registry's events and not in memory, so an event must be committed before the
// count is taken. A step that fails on the unit gives a report, while a lost lease or a confirm
// that could not be carried out gives an error and no attempt.
constexpr std::size_t MAX_REASON = 400;  // of a void's reason

// The command's output on one line, as UTF-8 text; the run's and the unit's secrets were masked
// in it already (unit_child).
std::string one_line(std::string text) {
  // Newlines become bars before the text is made safe for a terminal, so "erase\nwrite" is kept as
  // "erase|write" and the line breaks stay visible.
  std::replace(text.begin(), text.end(), '\n', '|');
  return utf8_safe(terminal_safe(text));
}

}  // namespace

// Copies the run's child settings and adds the unit's secrets to those masked in the output. The
// copy matters: the secrets of one unit do not pile up in the settings of the run. Any child
// started for a unit needs these settings, as its output can end up in events and reports.
child_settings unit_child(const station_run &run, const device_record &record) {
  child_settings settings = run.child;
  const std::string code = record.installcode + record.installcode_crc;
  settings.secrets.push_back(code);
  // The code is listed without its CRC as well, since output that prints only this part would not
  // match the longer text.
  settings.secrets.push_back(record.installcode);
  // Two hex digits stand for a byte, so only a code of the full length is used to derive the link
  // key, which is then masked too.
  if (code.size() == 2 * INSTALLCODE_AND_CRC_SIZE) {
    settings.secrets.push_back(link_key_text(code));
  }
  return settings;
}

// Gives the outcome, followed by the end of the child's output if it printed anything. The text
// goes into the event and the report, so it has to stay on one line and within kept_bytes for the
// output part.
std::string step_detail(const child_result &result, const station_run &run) {
  std::string detail = outcome_text(result, run.child);
  if (!result.output.empty()) {
    // The bound holds after escaping, which makes a control byte four.
    detail += ": " + std::string(utf8_tail(one_line(result.output), run.child.kept_bytes));
  }
  return detail;
}

namespace {

// Commits one event in a transaction of its own. It is durable on return, which failed() and
// stopped() need because they count the attempts right after.
void record_event(station_run &run, const std::string &address, event_kind event,
                  const std::string &detail, const std::string &evidence_sha256 = {}) {
  std::vector<device_event> events{{.id = 0,
                                    .at = now_utc(),
                                    .extended_address = address,
                                    .event = event,
                                    .station = run.actor.station,
                                    .operator_name = run.actor.operator_name,
                                    .detail = detail,
                                    .evidence_sha256 = evidence_sha256,
                                    .synthesised = false}};
  registry_transaction transaction(run.target);
  transaction.record_events(events);
  transaction.commit();
}

}  // namespace

// Rebuilds a unit's attempts from its events. The number therefore holds over a restart of the
// station and includes failures recorded elsewhere for the same address.
attempt_history attempts_of(station_run &run, const std::string &address) {
  attempt_history history;
  for (const device_event &event : device_history(run.target, address)) {
    if (std::find(ATTEMPT_EVENTS.begin(), ATTEMPT_EVENTS.end(), event.event) !=
        ATTEMPT_EVENTS.end()) {
      ++history.failures;
    }
    // A later verdict replaces an earlier one: after "test-failed" and then "tested" the flag is
    // false.
    if (event.event == TESTED || event.event == TEST_FAILED) {
      history.test_failed = event.event == TEST_FAILED;
    }
    // The two issue events do not count as something that happened to the unit, so last stays
    // empty for a unit only issued. Otherwise the latest event overwrites it.
    if (event.event == STATION_ISSUED) {
      history.station_issued = true;
    } else if (event.event != event_kind::ISSUED) {
      history.last = std::string(to_text(event.event)) + " at " + event.at + " by " +
                     event.station + (event.detail.empty() ? "" : ": " + event.detail);
    }
  }
  return history;
}

// Fills in what the operator has to do next. It reads the report's address, state and result, so
// the caller must set these first.
void needs_retry(const station_run &run, unit_report &report) {
  report.action = unit_action::RETRY;
  report.command = retry_command(run.options, report.address);
  // A programmed unit normally lacks only its label and need not go back on the fixture. After a
  // failed test it must, because the retry writes the flash again.
  report.needs = (report.state == device_state::PROGRAMMED && report.result != to_text(TEST_FAILED)
                      ? "the unit is programmed; for its label run: "
                      : "put the unit back and run: ") +
                 shell_text(report.command);
}

namespace {

// A failed attempt: its event (unless confirm recorded it), then void after the last one.
unit_report failed(station_run &run, unit_report report, event_kind event,
                   const std::string &detail, bool recorded) {
  // A second event for the same failure would use up two attempts, so the caller says whether one
  // is there already.
  if (!recorded) {
    record_event(run, report.address, event, detail);
  }
  report.result = to_text(event);
  report.detail = detail;
  // Counted after the event above, so this failure is included. With a limit of 3, the first and
  // second failure lead to a retry and the third makes the unit void.
  report.attempt = attempts_of(run, report.address).failures;
  if (report.attempt < run.options.max_attempts) {
    // Issued, or returned for a unit that came back and is programmed again.
    const std::optional<device_record> now = run.target.find(report.address);
    report.state = now ? now->state : device_state::ISSUED;
    needs_retry(run, report);
    return report;
  }
  std::string reason = "station " + run.actor.station + ": " + std::to_string(report.attempt) +
                       " failed attempts, the last " + std::string(to_text(event)) + ": " + detail;
  // Cutting from the end keeps the station, the count and the event, which stand in front, and
  // shortens the detail.
  reason = utf8_head(reason, MAX_REASON);
  change_states(run.target, {report.address}, transition::VOID, run.actor, {reason, ""});
  report.state = device_state::VOID;
  report.action = unit_action::VOID;
  report.needs = "set the unit aside: its address is void";
  return report;
}

// Ends a unit's run after a stop signal. The event it records is not among the failures, so the
// attempt reported is the number of earlier ones, and the unit can be retried without losing one.
unit_report stopped(station_run &run, unit_report report, const std::string &step) {
  const std::string detail = "stopped by signal " + std::to_string(stop_signals::number()) +
                             " during " + step + "; not counted as an attempt";
  record_event(run, report.address, STATION_STOPPED, detail);
  report.result = to_text(STATION_STOPPED);
  report.detail = detail;
  report.attempt = attempts_of(run, report.address).failures;
  needs_retry(run, report);
  return report;
}

// Confirm on the readback file, done when the unit is now programmed. Else the error says why
// not, its status confirm's (TOOL_INVALID when it refused the unit), and `recorded` is set when
// confirm kept the refusal as an event (not when the file held no block at all).
result<> confirm_unit(station_run &run, const std::string &address, const std::string &path,
                      bool &recorded) {
  readback_options readback;
  readback.address = run.output.address;
  readback.regular_only = true;  // as readback_file found it, whatever changed it since
  readback.max_image_size = run.options.flash.max_image_size;
  const result<readback_verdicts> found = confirm_readback(
      run.target,
      {.path = path, .readback = readback, .actor = run.actor, .expected_address = address});
  int status = TOOL_OK;
  std::string text;  // what confirm would have said on its standard error
  std::string detail;
  if (!found) {
    // Confirm can fail as a whole, on reading the file, or by a verdict on the unit. The three are
    // folded into one status and one text here.
    status = found.failure().status;
    text = found.failure().message;
  } else {
    if (!found->read) {
      status = found->read.failure().status;
      text = "production_config_tool: " + found->read.failure().message;
    }
    for (const confirm_verdict &verdict : found->verdicts) {
      // Taking the larger value means that a good verdict cannot lower the status a failed read
      // has set.
      status = std::max(status, verdict.confirmed ? TOOL_OK : TOOL_INVALID);
    }
    if (!found->verdicts.empty()) {
      detail = found->verdicts[0].detail;
      // A verdict with an address is one confirm could attach to a unit and record. Without an
      // address recorded stays false, and failed() writes the event.
      recorded = !found->verdicts[0].address.empty();
    }
  }
  if (status == TOOL_OK) {
    return done();
  }
  // Trailing newlines go first, or one_line would turn them into bars at the end of the message.
  while (!text.empty() && text.back() == '\n') {
    text.pop_back();
  }
  std::string why;
  if (status != TOOL_INVALID) {
    // The readback could not be read, or the registry could not be used: nothing recorded.
    why = text.empty() ? "confirm failed" : one_line(text);
  } else {
    // The verdict's detail says best why the unit was refused; confirm's error text serves when
    // there is none.
    why = detail.empty() ? one_line(text) : detail;
  }
  // The status travels on because finish_unit decides by it: TOOL_INVALID counts as an attempt,
  // another one ends in an error.
  return error{.message = std::move(why), .code = 0, .status = status, .detail = {}};
}

}  // namespace

std::string image_name(const station_run &run, const std::string &address) {
  return address + std::string(file_suffix(run.output.format));
}

// Empty when nothing is merged. The order check in prepare_template and the issue both take the
// name from here, so they see the same escaped text.
std::string merge_name(const station_run &run) {
  return run.options.flash.merge ? escape_bytes(*run.options.flash.merge) : "";
}

// The station's mark (STATION_ISSUED) goes into the issue's own transaction, so that no unit
// the station issued is ever without it.
result<issued_image> issue_next_unit(station_run &run, const station_template &source,
                                     const board_keys &keys) {
  // Time and address are left empty because the address is not known until issue_unit has chosen
  // one.
  const device_event mark{.id = 0,
                          .at = "",
                          .extended_address = "",
                          .event = STATION_ISSUED,
                          .station = run.actor.station,
                          .operator_name = run.actor.operator_name,
                          .detail = "issued by the station command",
                          .evidence_sha256 = "",
                          .synthesised = false};
  // The template's meta is shared by the units of the run, so the serial and chip of this board go
  // into a copy.
  issue_meta meta = source.meta;
  meta.serial = keys.serial;
  meta.chip_id = keys.chip_id;
  const result<issued_unit> issued = issue_unit(run.target, {.template_text = source.text,
                                                             .meta = meta,
                                                             .extended_address = std::nullopt,
                                                             .output = run.output,
                                                             .merge_name = merge_name(run),
                                                             .outside_ranges = false,
                                                             .mark = &mark});
  if (!issued) {
    error refused = issued.failure();
    // The line break is added only behind an existing message, so the text does not begin with an
    // empty line.
    refused.message += (refused.message.empty() ? "" : "\n");
    refused.message += "Issue refused: nothing recorded, no file written";
    return refused;
  }
  const std::string &address = issued->record.extended_address;
  const std::string image = image_name(run, address);
  // The record is durable already; the image and its name become so before it is programmed.
  if (const result<> written = publish_output(run.work.fd(), image, issued->file, 0600, true);
      !written) {
    // The unit exists in the registry although its image could not be written, so the error is
    // built with its address and the path of the file.
    return recorded_without_file(run.work.file(image), written.failure(), address);
  }
  return issued_image{issued->record, image};
}

// Does the steps after the issue, or only the label when image is empty. A report comes back for
// success, a failed step and a stop; an error means that the lease was lost or the confirm could
// not be done, and neither uses up an attempt.
result<unit_report> finish_unit(station_run &run, const device_record &record,
                                const std::string &image) {
  const steady_clock::time_point start = steady_clock::now();
  unit_report report;
  report.address = record.extended_address;
  const std::string &address = record.extended_address;
  const std::string readback_name = address + ".readback";
  // Closes a report: the work files go, whichever step ended the run, and the elapsed time is set.
  // The clock starts with this function, so the issue is not in it.
  const auto done = [&](unit_report finished) {
    run.work.remove(image);
    run.work.remove(readback_name);
    finished.elapsed = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start);
    return finished;
  };
  // Losing the lease says nothing about the unit, so no event is recorded and the message offers
  // the retry command.
  const auto lease_lost = [&](const error &lost) {
    return error{.message = address + ": " + lost.message + "; the unit stays as it was: " +
                            shell_text(retry_command(run.options, address)),
                 .code = 0,
                 .status = lost.status,
                 .detail = lost.detail};
  };
  if (!image.empty()) {
    // The lease is renewed ahead of the programming, the readback, the test and the label, as the
    // children may run for long. If that fails, the next step is not begun.
    if (const result<> renewed = run.lease->renew(); !renewed) {
      return lease_lost(renewed.failure());
    }
    const std::string image_path = run.work.file(image);
    const std::string readback_path = run.work.file(readback_name);
    const child_result programmed =
        run_child(*expand_placeholders(run.program, {{"image", image_path}, {"address", address}}),
                  unit_child(run, record));
    if (programmed.outcome == child_outcome::STOPPED) {
      return done(stopped(run, report, "program"));
    }
    if (!programmed.succeeded()) {
      return done(failed(run, report, PROGRAM_FAILED, step_detail(programmed, run), false));
    }
    // If the readback command wrote nothing, an older file under this name would otherwise be
    // confirmed in its place.
    run.work.remove(readback_name);
    if (const result<> renewed = run.lease->renew(); !renewed) {
      return lease_lost(renewed.failure());
    }
    child_settings readback_settings = unit_child(run, record);
    // A command that does not name {readback} is taken to print the image, so its standard output
    // is sent to the file. The bound allows for an image written as text, which takes several
    // characters for a byte.
    if (!uses_placeholder(run.readback, "readback")) {
      readback_settings.output_file = readback_path;
      readback_settings.output_file_limit =
          TEXT_SIZE_PER_IMAGE_BYTE * run.options.flash.max_image_size;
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
      return done(failed(run, report, READBACK_FAILED, step_detail(read, run), false));
    }
    // An exit status of 0 does not prove that there is a usable file, so the file is checked by
    // itself before the confirm.
    if (const result<> kept = readback_file(run, readback_path); !kept) {
      return done(failed(run, report, READBACK_FAILED, kept.failure().message, false));
    }
    bool recorded = false;
    // A unit programmed already (again after a failed test) is not confirmed again: its readback
    // must hold the block confirmed before.
    const bool confirmed_before = record.state == device_state::PROGRAMMED;
    const result<> confirmed = confirmed_before
                                   ? same_block_as_confirmed(run, record, readback_path)
                                   : confirm_unit(run, address, readback_path, recorded);
    // Only a refusal of the unit is a failed attempt. On the path of a unit confirmed before,
    // recorded is still false, so failed() writes the event.
    if (!confirmed && confirmed.failure().status == TOOL_INVALID) {
      return done(failed(run, report, confirmed_before ? READBACK_FAILED : CONFIRM_REFUSED,
                         confirmed.failure().message, recorded));
    }
    if (!confirmed) {
      return error{.message = address + ": confirm failed: " + confirmed.failure().message +
                              "; the unit stays issued: put it back and run: " +
                              shell_text(retry_command(run.options, address)),
                   .code = 0,
                   .status = TOOL_USAGE_ERROR,
                   .detail = {}};
    }
    // Confirmed: the image and the readback are of no more use.
    run.work.remove(image);
    run.work.remove(readback_name);
    if (!run.test.empty()) {
      if (const result<> renewed = run.lease->renew(); !renewed) {
        return lease_lost(renewed.failure());
      }
      const test_outcome tested = run_test_step(run, record);
      if (tested.stopped) {
        // The confirm is done by now, so the state has to say programmed before stopped() picks
        // the operator's next step by it.
        report.state = device_state::PROGRAMMED;
        return done(stopped(run, report, "test"));
      }
      report.test_verdict = tested.passed ? "passed" : "failed";
      report.measurements = tested.measurements;
      report.warnings = tested.warnings;
      if (!tested.passed) {
        // Passed as recorded, because run_test_step has committed the test-failed event already.
        return done(failed(run, report, TEST_FAILED, tested.detail, true));
      }
    }
  }
  // The present attempt is one more than the failures before it: after two failed attempts this
  // reports 3.
  report.attempt = attempts_of(run, address).failures + 1;
  // A run that prints no labels ends here with the unit programmed, which counts as its finished
  // state.
  if (!run.labels()) {
    report.state = device_state::PROGRAMMED;
    report.result = to_text(report.state);
    return done(report);
  }
  if (const result<> renewed = run.lease->renew(); !renewed) {
    return lease_lost(renewed.failure());
  }
  // The lambda limits the lock to the drawing and printing of the label, so other fixtures do not
  // wait for the registry writes that follow.
  const label_outcome labelled = [&] {
    // One label at a time in the process: the fixtures of a line share the fonts' caches.
    static std::mutex drawing;
    const std::lock_guard<std::mutex> held(drawing);
    return label_unit(run, record);
  }();
  if (labelled.stopped) {
    report.state = device_state::PROGRAMMED;
    return done(stopped(run, report, "printing"));
  }
  // A label that fails does not go through failed(), so it cannot make the unit void here: the
  // block is confirmed, and a retry is offered. State and result are set before needs_retry, which
  // reads them.
  if (labelled.failure) {
    record_event(run, address, *labelled.failure, labelled.detail, labelled.evidence_sha256);
    report.result = to_text(*labelled.failure);
    report.state = device_state::PROGRAMMED;
    report.detail = labelled.detail;
    needs_retry(run, report);
    return done(report);
  }
  // The state changes only after label_unit has succeeded, and the hash of its evidence is stored
  // with the change. A station that ends before this leaves the unit programmed, ready for a
  // retry.
  change_states(run.target, {address}, transition::LABEL, run.actor,
                {"", labelled.evidence_sha256});
  report.state = device_state::LABELLED;
  report.result = to_text(report.state);
  return done(report);
}
