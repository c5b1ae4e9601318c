// The report of a station run: a line (or a JSON object) for each unit, and the station's
// unfinished units found as it starts.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "bytes.h"
#include "json_refusal.h"
#include "station_run.h"
#include "status.h"

std::string_view to_text(unit_action action) {
  return std::find_if(UNIT_ACTIONS.begin(), UNIT_ACTIONS.end(),
                      [action](const unit_action_name &name) { return name.action == action; })
      ->text;
}

namespace {

// "f1: " before each text line of a line's fixture, whose lines interleave with the others'.
std::string fixture_prefix(const station_run &run) {
  return run.options.in_line ? run.options.fixture + ": " : std::string();
}

}  // namespace

void print_report(const station_run &run, const unit_report &report) {
  if (run.options.json) {
    nlohmann::ordered_json line = {
        {"fixture", run.options.fixture},
        {"extended_address", report.address},
        {"result", report.result},
        {"state", to_text(report.state)},
        {"attempt", report.attempt},
        {"max_attempts", run.options.max_attempts},
        {"detail", report.detail},
        {"needs", report.needs},
        {"action", to_text(report.action)},
        {"command", report.command},
        {"seconds", static_cast<double>(report.elapsed.count()) / 1000},
    };
    if (!report.void_command.empty()) {
      line["void_command"] = report.void_command;
    }
    if (!report.test_verdict.empty()) {
      line["test"] = {{"verdict", report.test_verdict}, {"measurements", report.measurements}};
    }
    if (!report.warnings.empty()) {
      line["warnings"] = report.warnings;
    }
    std::fprintf(
        run.out, "%s\n",
        line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
  } else if (!report.failed()) {
    const std::string test = report.test_verdict.empty()
                                 ? ""
                                 : "; test " + report.test_verdict + ", " +
                                       std::to_string(report.measurements) + " measurement" +
                                       (report.measurements == 1 ? "" : "s");
    std::fprintf(run.out, "%s%s: %s in %.2f s%s\n", fixture_prefix(run).c_str(),
                 report.address.c_str(), report.result.c_str(),
                 static_cast<double>(report.elapsed.count()) / 1000, test.c_str());
  } else {
    std::fprintf(run.out, "%s%s: %s: %s; %s (%u of %u failed attempts): %s\n",
                 fixture_prefix(run).c_str(), report.address.c_str(), report.result.c_str(),
                 report.detail.c_str(), std::string(to_text(report.state)).c_str(), report.attempt,
                 run.options.max_attempts, report.needs.c_str());
  }
  std::fflush(run.out);
}

void print_board_refusal(const station_run &run, const board_refusal &refusal) {
  const std::string_view result = refusal.kind == board_refusal_kind::SERIAL    ? "serial-refused"
                                  : refusal.kind == board_refusal_kind::CHIP_ID ? "chip-id-failed"
                                                                                : "chip-refused";
  const std::string needs = "set the board aside: it was given no identity";
  if (run.options.json) {
    const nlohmann::ordered_json line = {
        {"fixture", run.options.fixture},
        {"serial", refusal.keys.serial},
        {"chip_id", refusal.keys.chip_id},
        {"result", result},
        {"held_by", refusal.held_by},
        {"detail", refusal.detail},
        {"needs", needs},
    };
    std::fprintf(
        run.out, "%s\n",
        line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
  } else {
    const std::string serial =
        refusal.keys.serial.empty() ? "" : " " + escape_bytes(refusal.keys.serial);
    std::fprintf(run.out, "%sboard%s: %s: %s: %s\n", fixture_prefix(run).c_str(), serial.c_str(),
                 std::string(result).c_str(), refusal.detail.c_str(), needs.c_str());
  }
  std::fflush(run.out);
}

// This station's own units that a run left unfinished: issued by the station command under
// this station name (its mark) and not confirmed, or confirmed and not labelled when this run
// labels. Each is said with what it needs. A unit of this name that `issue` recorded is not the
// station's to finish.
std::vector<unit_report> unfinished_units(station_run &run) {
  std::vector<unit_report> found;
  for (const device_record &device : run.target.export_devices({.station = run.actor.station})) {
    const bool unlabelled = run.labels() && device.state == device_state::PROGRAMMED;
    if (device.batch_id || (device.state != device_state::ISSUED && !unlabelled)) {
      continue;
    }
    const attempt_history history = attempts_of(run, device.extended_address);
    if (!history.station_issued || owner_of(run.target, device) != run.actor.station) {
      continue;  // not the station's, or taken over by another identity since
    }
    if (!run.chip_id.empty() && !device.chip_id.empty()) {
      continue;  // its chip, placed again, gets it back: it holds no board's identity hostage
    }
    unit_report &report = found.emplace_back();
    report.address = device.extended_address;
    report.result = "unfinished";
    report.state = device.state;
    report.attempt = history.failures;
    report.detail = "issued at " + device.issued_at +
                    (history.last.empty() ? ", nothing recorded since" : "; last " + history.last);
    needs_retry(run, report);
    if (!unlabelled) {
      report.action = unit_action::OPERATOR;
      report.void_command = void_command(run.options, run.actor.station, report.address);
      report.needs += ", or void it: " + shell_text(report.void_command);
    }
  }
  return found;
}

int print_refusal(const station_options &options, const error &failure, FILE *out, FILE *err) {
  if (failure.message.empty()) {
    return failure.status;  // a unit's failure: its line said it
  }
  std::fprintf(err, "%s\n", failure.message.c_str());
  if (options.json) {
    const std::string_view reason = !failure.detail.empty() ? std::string_view(failure.detail)
                                    : failure.status == TOOL_USAGE_ERROR ? refusal_reason::USAGE
                                                                         : refusal_reason::REFUSED;
    const std::string line = json_error_line(reason, failure.message);
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
  }
  return failure.status;
}
