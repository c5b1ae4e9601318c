// A failed unit set aside on its fixture in a line run until stopped, and the operator's decision
// carried out by the same calls as the unit's printed hints (operator_desk.h).
#include <chrono>

#include "bytes.h"
#include "registry_fixtures.h"
#include "registry_text.h"
#include "station_run.h"
#include "stop_signals.h"

namespace {

// How long the fixture waits on the desk at a time before it looks at the stop signals again.
constexpr std::chrono::milliseconds DESK_SLICE{100};

operator_answer answer_to(const station_run &run, const operator_decision &decision,
                          const std::string &address) {
  return operator_answer{.line = decision.line,
                         .fixture = run.options.fixture,
                         .decision = std::string(to_text(decision.verb)),
                         .address = address,
                         .result = {},
                         .message = "line " + std::to_string(decision.line) + ": " +
                                    run.options.fixture + " " +
                                    std::string(to_text(decision.verb)) + ": " + address + ": "};
}

// A decision that could not be carried out: the unit set aside again, and the answer says why.
void refused(const station_run &run, operator_answer answer, const std::string &message) {
  run.desk->set_aside(run.options.fixture, answer.address);
  answer.decision = "refused";
  answer.result = "refused";
  answer.message += message + "; still set aside";
  print_answer(run.out, run.options.json, answer);
}

// The decision for the set-aside unit `address`, waiting while renewing the lease; nullopt when
// the run stops first.
result<std::optional<operator_decision>> wait_for_decision(station_run &run,
                                                           const std::string &address) {
  auto renewed_at = std::chrono::steady_clock::now();
  while (!stop_signals::requested() && !run.desk->stopping()) {
    std::optional<operator_decision> decision =
        run.desk->wait_decision(run.options.fixture, address, DESK_SLICE);
    if (decision) {
      return decision;
    }
    if (std::chrono::steady_clock::now() - renewed_at >= LEASE_RENEWAL) {
      if (const result<> renewed = run.lease->renew(); !renewed) {
        return renewed.failure();
      }
      renewed_at = std::chrono::steady_clock::now();
    }
  }
  return std::optional<operator_decision>{};
}

}  // namespace

void set_aside_report(const station_run &run, unit_report &report) {
  if (report.state == device_state::VOID || stop_signals::requested()) {
    return;  // nothing to decide, or the run ends here
  }
  const std::string &fixture = run.options.fixture;
  run.desk->set_aside(fixture, report.address);
  record_fixture_activity(run.target, run.actor.station, fixture_activity::SET_ASIDE,
                          report.address, report.result);
  report.action = unit_action::OPERATOR;
  report.void_command = void_command(run.options, run.actor.station, report.address);
  report.needs = "set aside on fixture " + fixture + ": type \"" + fixture + " retry\", \"" +
                 fixture + " void REASON\" or \"" + fixture +
                 " next\" (or later run: " + shell_text(report.command) +
                 ", or void it: " + shell_text(report.void_command) + ")";
}

namespace {

result<bool> settle(station_run &run, const unit_report &report) {
  unit_report current = report;
  while (current.failed() && current.state != device_state::VOID) {
    const result<std::optional<operator_decision>> waited = wait_for_decision(run, current.address);
    if (!waited) {
      return waited.failure();
    }
    if (!*waited) {
      ++run.set_aside;  // stopped: the unit stays issued, found unfinished by the next start
      return false;
    }
    const operator_decision &decision = **waited;
    operator_answer answer = answer_to(run, decision, current.address);
    if (decision.verb == operator_verb::NEXT) {
      ++run.set_aside;
      answer.result = "set-aside";
      answer.message += "left set aside (" + std::string(to_text(current.state)) + ")";
      print_answer(run.out, run.options.json, answer);
      return false;
    }
    if (decision.verb == operator_verb::VOID) {
      try {
        const device_record voided = run.target.void_device(
            current.address, decision.reason, operator_name(run.options.operator_name));
        answer.result = to_text(voided.state);
        answer.message += "void (" + escape_bytes(voided.void_reason) + ")";
        print_answer(run.out, run.options.json, answer);
        return false;
      } catch (const registry_error &error) {
        refused(run, answer, error.what());
        continue;
      }
    }
    result<unit_report> retried = retry_address(run, current.address);
    if (!retried) {
      refused(run, answer, retried.failure().message);
      continue;
    }
    current = std::move(retried).value();
    if (current.failed()) {
      set_aside_report(run, current);
    }
    print_report(run, current);
    answer.result = current.result;
    answer.message +=
        current.result +
        (current.failed() && current.state != device_state::VOID ? " (set aside again)" : "");
    print_answer(run.out, run.options.json, answer);
  }
  return !current.failed();
}

}  // namespace

result<bool> settle_set_aside(station_run &run, const unit_report &report) {
  result<bool> settled = settle(run, report);
  // Decided and carried out (or left set aside by next): the fixture runs on, and a decision
  // for it is refused as one for a fixture with nothing set aside.
  if (!run.desk->stopping()) {
    run.desk->set_state(run.options.fixture, fixture_state::RUNNING);
    record_fixture_activity(run.target, run.actor.station, fixture_activity::RUNNING);
  }
  return settled;
}
