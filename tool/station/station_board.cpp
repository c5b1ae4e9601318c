// The board on the fixture given its identity (station_run.h: place_board): its serial from the
// operator's placing line, its chip's own identifier from --chip-id, then the unit the registry
// holds for that chip again, or a new one. The registry's UNIQUE indexes decide: a chip that
// another process recorded between the look-up and the issue makes the issue fail, and the
// board then gets that unit, so that no chip ever has two identities.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>

#include "bytes.h"
#include "child_output_file.h"
#include "registry_text.h"
#include "registry_unit_keys.h"
#include "station_run.h"
#include "status.h"
#include "unique_fd.h"
#include "utf8.h"

namespace {

// A board that gets no identity: its line (or JSON object), counted; nullopt for place_board.
std::optional<unit_report> refuse_board(station_run &run, const board_keys &keys,
                                        const board_refusal_kind kind, std::string detail,
                                        const std::string &held_by = {}) {
  ++run.refused_boards;
  print_board_refusal(
      run, {.keys = keys, .kind = kind, .held_by = held_by, .detail = std::move(detail)});
  return std::nullopt;
}

std::string without_blanks(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) {
    return {};
  }
  const std::size_t end = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(begin, end - begin + 1));
}

struct chip_reading {
  bool stopped = false;
  std::string chip_id;  // empty: `failure` says why there is none
  std::string failure;
};

// --chip-id run: its standard output, less blanks around it, is the chip's identifier: at most
// MAX_CHIP_ID_BYTES of printable ASCII without blanks inside.
chip_reading read_chip_id(station_run &run) {
  const std::string name = "chip-id.out";
  run.work.remove(name);
  child_settings settings = run.child;
  settings.output_file = run.work.file(name);
  // Room for blanks around the identifier; past it the command is ended.
  settings.output_file_limit = 2 * MAX_CHIP_ID_BYTES;
  const child_result ran = run_child(run.chip_id, settings);
  const std::string output = read_output_file(settings.output_file, 2 * MAX_CHIP_ID_BYTES);
  run.work.remove(name);
  chip_reading reading;
  if (ran.outcome == child_outcome::STOPPED) {
    reading.stopped = true;
    return reading;
  }
  const std::string text = without_blanks(output);
  const auto printable = [](char c) { return c > ' ' && c < '\x7F'; };
  if (!ran.succeeded()) {
    reading.failure = "the chip-id command " + step_detail(ran, run);
  } else if (text.empty()) {
    reading.failure = "the chip-id command printed no identifier";
  } else if (text.size() > MAX_CHIP_ID_BYTES) {
    reading.failure =
        "the chip-id command printed more than " + std::to_string(MAX_CHIP_ID_BYTES) + " bytes";
  } else if (!std::all_of(text.begin(), text.end(), printable)) {
    reading.failure = "the chip-id command printed \"" + escape_bytes(text) +
                      "\", not one word of printable ASCII";
  } else {
    reading.chip_id = text;
  }
  return reading;
}

// A chip the registry holds: its unit programmed again with its identity, as --retry does, or
// nothing to do for a unit that is done, or refused for one that left the line.
result<std::optional<unit_report>> known_chip(station_run &run, const board_keys &keys,
                                              const device_record &unit) {
  const std::string &address = unit.extended_address;
  if (unit.state == device_state::SHIPPED || unit.state == device_state::VOID) {
    return refuse_board(
        run, keys, board_refusal_kind::CHIP,
        "chip identifier " + escape_bytes(keys.chip_id) + " is " + address + "'s, which is " +
            std::string(to_text(unit.state)) +
            (unit.state == device_state::SHIPPED ? " and not recorded as returned" : "") +
            ": a clone or a swapped board",
        address);
  }
  if (!keys.serial.empty() && !unit.serial.empty() && keys.serial != unit.serial) {
    return refuse_board(run, keys, board_refusal_kind::SERIAL,
                        "chip identifier " + escape_bytes(keys.chip_id) + " is " + address +
                            "'s, recorded with serial " + escape_bytes(unit.serial) + ", not " +
                            escape_bytes(keys.serial) + ": a swapped board or serial label",
                        address);
  }
  const bool done_already = unit.state == device_state::LABELLED ||
                            (unit.state == device_state::PROGRAMMED && !run.labels());
  if (done_already) {
    unit_report report;
    report.address = address;
    report.result = "known";
    report.state = unit.state;
    report.detail = "chip identifier " + escape_bytes(keys.chip_id) + " is this unit's, " +
                    std::string(to_text(unit.state)) + " already: nothing to do";
    return std::optional<unit_report>(std::move(report));
  }
  result<unit_report> again = retry_address(run, address);
  if (!again) {
    // Not this identity's to finish (without --take-over), another template: said, not issued.
    if (again.failure().status == TOOL_INVALID && !again.failure().message.empty()) {
      return refuse_board(run, keys, board_refusal_kind::CHIP,
                          "chip identifier " + escape_bytes(keys.chip_id) + " is " + address +
                              "'s: " + again.failure().message,
                          address);
    }
    return again.failure();
  }
  return std::optional<unit_report>(std::move(again).value());
}

}  // namespace

result<> check_board_chip(station_run &run, const device_record &record) {
  const chip_reading chip = read_chip_id(run);
  const auto refused = [&](std::string message) {
    return error{.message = "--retry: " + record.extended_address + ": " + std::move(message),
                 .code = 0,
                 .status = TOOL_INVALID,
                 .detail = {}};
  };
  if (chip.stopped) {
    return refused("stopped while its chip was read");
  }
  if (chip.chip_id.empty()) {
    return refused(chip.failure);
  }
  if (!record.chip_id.empty() && chip.chip_id != record.chip_id) {
    return refused("the board on the fixture has chip identifier " + escape_bytes(chip.chip_id) +
                   ", not the unit's " + escape_bytes(record.chip_id) + ": not its board");
  }
  return done();
}

result<std::optional<unit_report>> place_board(station_run &run, const station_template &source,
                                               const std::string &placing) {
  board_keys keys;
  keys.serial = without_blanks(placing);
  if (keys.serial.size() > MAX_SERIAL_BYTES) {
    keys.serial = utf8_head(keys.serial, MAX_SERIAL_BYTES);
    return refuse_board(run, keys, board_refusal_kind::SERIAL,
                        "the line read is longer than " + std::to_string(MAX_SERIAL_BYTES) +
                            " bytes, the longest serial");
  }
  if (const result<> checked = check_recorded_text("serial", keys.serial); !checked) {
    keys.serial.clear();  // not shown raw
    return refuse_board(run, keys, board_refusal_kind::SERIAL, checked.failure().message);
  }
  if (!run.chip_id.empty()) {
    const chip_reading chip = read_chip_id(run);
    if (chip.stopped) {
      return std::optional<unit_report>{};
    }
    if (chip.chip_id.empty()) {
      return refuse_board(run, keys, board_refusal_kind::CHIP_ID, chip.failure);
    }
    keys.chip_id = chip.chip_id;
    if (const std::optional<device_record> known = device_with_chip_id(run.target, keys.chip_id)) {
      return known_chip(run, keys, *known);
    }
  }
  const result<issued_image> issued = issue_next_unit(run, source, keys);
  if (!issued) {
    // Refused by a UNIQUE index: a chip recorded meanwhile, or a serial a unit has already.
    if (const std::optional<device_record> known = device_with_chip_id(run.target, keys.chip_id)) {
      return known_chip(run, keys, *known);
    }
    if (const std::optional<device_record> holder =
            device_with_serial(run.target, source.meta.product, keys.serial)) {
      return refuse_board(run, keys, board_refusal_kind::SERIAL,
                          "serial " + escape_bytes(keys.serial) + " is recorded already, for " +
                              holder->extended_address + "; nothing recorded",
                          holder->extended_address);
    }
    return issued.failure();
  }
  result<unit_report> report = finish_unit(run, issued->record, issued->image);
  if (!report) {
    return report.failure();
  }
  return std::optional<unit_report>(std::move(report).value());
}
