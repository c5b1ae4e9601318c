// The report of a station run: a line (or a JSON object) for each unit, and the station's
// unfinished units found as it starts.
#include <nlohmann/json.hpp>

#include "station_run.h"

void print_report(const station_run &run, const unit_report &report) {
  if (run.options.json) {
    const nlohmann::ordered_json line = {
        {"extended_address", report.address},
        {"result", report.result},
        {"state", to_text(report.state)},
        {"attempt", report.attempt},
        {"max_attempts", run.options.max_attempts},
        {"detail", report.detail},
        {"needs", report.needs},
        {"seconds", static_cast<double>(report.elapsed.count()) / 1000},
    };
    std::fprintf(
        run.out, "%s\n",
        line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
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
