/*
 * Turns views already read from the registry into the JSON bodies of the answers; nothing here
 * reads the registry itself. Small helpers build the parts, and the functions after the unnamed
 * namespace put them together and send the result through one common dump. Keys come out in the
 * order they are written here, because the ordered JSON type keeps insertion order. Paged lists
 * carry a cursor that is null when the page is not full, and device objects take the view options
 * that decide whether secrets are shown.
 */
#include "serve_json.h"

#include <nlohmann/json.hpp>

#include "registry_command.h"
#include "serve_panels.h"

namespace {

using ordered_json = nlohmann::ordered_json;

// The names become keys, in the order of the vector. Should a name occur twice, the later count
// replaces the earlier. An empty vector gives {} and not null, because the value starts as an
// object.
ordered_json counts_json(const std::vector<named_count> &counts) {
  ordered_json object = ordered_json::object();
  for (const named_count &count : counts) {
    object[count.name] = count.count;
  }
  return object;
}

// Shared by the status, the list of batches and the page of one batch, so a field added here
// appears in all three.
ordered_json batch_object(const batch_view &batch) {
  return {{"id", batch.id},           {"template_sha256", batch.template_sha256},
          {"station", batch.station}, {"created_at", batch.created_at},
          {"count", batch.count},     {"states", counts_json(state_names(batch.states))}};
}

// The record as registry find --json gives it, its secrets masked unless shown, and the link key.
ordered_json device_object(const device_view &device, const view_options &options) {
  const bool show = options.show_secrets;
  // The code and its CRC joined are what the label carries and what the link key is derived from,
  // so all three fields below start from this one string.
  const std::string code = device.installcode + device.installcode_crc;
  ordered_json object = device_record_json(device);
  object["installcode_and_crc"] = masked(code, show);
  object["block_checksum"] = hidden(device.block_checksum, show);
  // Built from the masked code: with the plain one, the label would give away what the field above
  // hides.
  object["label"] = "Z:" + device.extended_address + "$I:" + masked(code, show);
  const std::string key = link_key_of_code(code);
  // Null means that no key came from the code, and this is told even while secrets are masked, as
  // the test is made on the key before it is hidden.
  object["link_key"] = key.empty() ? ordered_json(nullptr) : ordered_json(hidden(key, show));
  object["masked"] = !show;
  return object;
}

// Keeps "no value" apart from a real 0: an empty optional becomes null, while 0.0 stays a number.
ordered_json share(const std::optional<double> &value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

// The stations' panels: the hours of the shift with the units finished in each, the yields as
// fractions (null without units), the failures by reason most first.
ordered_json floor_json(const status_view &status) {
  ordered_json floors = ordered_json::array();
  for (const station_floor &floor : status.floors) {
    ordered_json finished = ordered_json::array();
    // Counts and hours are paired by position, and the loop ends with the shorter of the two: 8
    // counts against 7 hours give 7 entries, with no read past either end.
    for (std::size_t i = 0; i < floor.finished.size() && i < status.shift_hours.size(); ++i) {
      finished.push_back({{"hour", status.shift_hours[i]}, {"count", floor.finished[i]}});
    }
    ordered_json failures = ordered_json::array();
    for (const failure_count &failure : floor.failures) {
      failures.push_back(
          {{"reason", std::string(to_text(failure.kind))}, {"count", failure.count}});
    }
    floors.push_back({{"station", floor.station},
                      {"finished_by", std::string(to_text(floor.finished_by))},
                      {"finished", finished},
                      {"attempted", floor.attempted},
                      {"first_failed", floor.first_failed},
                      {"yielded", floor.yielded},
                      {"voided", floor.voided},
                      {"first_pass_yield", share(first_pass_yield(floor))},
                      {"final_yield", share(final_yield(floor))},
                      {"failures", failures},
                      {"failures_in_row", floor.failures_in_row}});
  }
  return floors;
}

// Each kind of alarm has its own keys, and `count` changes its meaning with the kind: failures in
// a row, units remaining, minutes set aside or addresses free. It must therefore be read only
// together with the kind.
ordered_json alarms_json(const status_view &status) {
  ordered_json alarms = ordered_json::array();
  for (const alarm_view &alarm : status.alarms) {
    if (alarm.what == alarm_view::kind::STATION_FAILING) {
      alarms.push_back({{"alarm", "station-failing"},
                        {"station", alarm.name},
                        {"failures_in_row", alarm.count}});
    } else if (alarm.what == alarm_view::kind::ORDER_PAST_DUE) {
      alarms.push_back({{"alarm", alarm_name(alarm.what)},
                        {"order", alarm.name},
                        {"remaining", alarm.count},
                        {"due_at", alarm.due_at}});
    } else if (alarm.what == alarm_view::kind::FIXTURE_SET_ASIDE) {
      alarms.push_back({{"alarm", "fixture-set-aside"},
                        {"fixture", alarm.name},
                        {"minutes", alarm.count},
                        {"extended_address", alarm.unit},
                        {"reason", alarm.reason}});
    } else {
      // The last branch takes every kind not tested above, so a new kind needs its own branch
      // before this one or it is reported as a range running out.
      alarms.push_back({{"alarm", "range-running-out"},
                        {"range", alarm.name},
                        {"free", alarm.count},
                        {"hours_left", alarm.hours_left}});
    }
  }
  return alarms;
}

// The orders with the panel's figures; the yield a fraction, null with no unit attempted.
ordered_json orders_json(const status_view &status) {
  ordered_json orders = ordered_json::array();
  for (const order_floor &order : status.orders) {
    ordered_json states = ordered_json::object();
    // Goes through the table of all states rather than the counts, so a state with no unit is
    // still listed, with 0. The state's enum value is the index of its count, which ties the order
    // of the enum to that of the counts.
    for (const named_value<device_state> &state : DEVICE_STATES) {
      states[std::string(state.text)] = order.states.at(static_cast<std::size_t>(state.value));
    }
    // Both figures are cast before the division: 45 of 50 gives 0.9, where integers would give 0.
    orders.push_back(
        {{"order", order.name},
         {"product", order.product},
         {"count", order.count},
         {"closed", order.closed},
         {"due_at", order.due_at.empty() ? ordered_json(nullptr) : ordered_json(order.due_at)},
         {"states", states},
         {"done", order.done},
         {"remaining", order.remaining},
         {"attempted", order.attempted},
         {"first_pass", order.first_pass},
         {"first_pass_yield", order.attempted > 0
                                  ? ordered_json(static_cast<double>(order.first_pass) /
                                                 static_cast<double>(order.attempted))
                                  : ordered_json(nullptr)}});
  }
  return orders;
}

ordered_json fixtures_json(const status_view &status) {
  ordered_json fixtures = ordered_json::array();
  const auto text_or_null = [](const std::string &text) {
    // A default-made JSON value is null, so a fixture without a unit or a reason shows null and
    // not "".
    return text.empty() ? ordered_json() : ordered_json(text);
  };
  for (const fixture_status &fixture : status.fixtures) {
    // Stays null when nobody holds the fixture, so the key "lease" is present either way.
    ordered_json holder;
    if (fixture.holder) {
      holder = {{"host", fixture.holder->host},
                {"pid", fixture.holder->pid},
                {"renewed_at", fixture.holder->renewed_at},
                {"expires_at", fixture.holder->expires_at}};
    }
    fixtures.push_back({{"fixture", fixture.identity},
                        {"activity", to_text(fixture.activity)},
                        {"since", fixture.since},
                        {"extended_address", text_or_null(fixture.unit)},
                        {"reason", text_or_null(fixture.reason)},
                        {"gone", fixture.gone()},
                        {"lease", holder}});
  }
  return fixtures;
}

// Compact, on one line, with UTF-8 left as it is. Text from the registry may hold bytes that are
// not valid UTF-8; by default the library throws on them, while this handler puts the replacement
// character in their place, so one bad name cannot cost the whole answer.
std::string dumped(const ordered_json &value) {
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace

std::string status_json(const status_view &status) {
  ordered_json ranges = ordered_json::array();
  for (const range_view &range : status.ranges) {
    // The subtraction is unsigned: a size of 10 with 3 issued leaves 7, but it holds only while no
    // more are issued than the range has, as a smaller size would wrap to a huge number.
    ranges.push_back({{"name", range.name},
                      {"first", range.first},
                      {"last", range.last},
                      {"issued", range.issued},
                      {"free", range.size - static_cast<std::uint64_t>(range.issued)},
                      {"locally_administered", range.locally_administered}});
  }
  ordered_json batches = ordered_json::array();
  for (const batch_view &batch : status.batches) {
    batches.push_back(batch_object(batch));
  }
  // An array of pairs, unlike the counts by name: readers of JSON need not keep the order of an
  // object's keys, and the hours are a sequence.
  ordered_json hours = ordered_json::array();
  for (const named_count &hour : status.hours) {
    hours.push_back({{"hour", hour.name}, {"count", hour.count}});
  }
  // Just three fields of each device, so no secret gets into the status, which takes no view
  // options.
  ordered_json lost = ordered_json::array();
  for (const device_view &device : status.lost) {
    lost.push_back({{"extended_address", device.extended_address},
                    {"station", device.station},
                    {"issued_at", device.issued_at}});
  }
  // The counts of stations, ranges and lost devices come from the view and not from the lengths of
  // the lists beside them, so a list may be shorter than its count.
  return dumped({{"now", status.now},
                 {"devices", status.devices},
                 {"states", counts_json(state_names(status.states))},
                 {"stations", counts_json(status.stations)},
                 {"station_count", status.station_count},
                 {"batches", batches},
                 {"ranges", ranges},
                 {"range_count", status.range_count},
                 {"hours", hours},
                 {"stale_hours", status.stale_hours},
                 {"lost_count", status.lost_count},
                 {"lost", lost},
                 {"shift_hours", static_cast<std::int64_t>(SHIFT_HOURS)},
                 {"failure_hours", static_cast<std::int64_t>(FAILURE_HOURS)},
                 {"floor", floor_json(status)},
                 {"fixtures", fixtures_json(status)},
                 {"orders", orders_json(status)},
                 {"alarms", alarms_json(status)}});
}

std::string device_json(const found_device &found, const view_options &options) {
  ordered_json object = device_object(found.device, options);
  // Tests whether a value is held, not what it is: a mismatch is written as false, and null is
  // left for a lookup with no comparison to report.
  object["label_matches"] =
      found.label_matches ? ordered_json(*found.label_matches) : ordered_json(nullptr);
  object["events"] = events_json(found.events);
  // A full page gives its last event's id as the cursor. If the events end exactly there, the next
  // page is empty and gives null. The last element is read only for a full page, so an empty list
  // is never asked for one.
  object["events_next_after"] = static_cast<std::int64_t>(found.events.size()) == EVENT_PAGE_SIZE
                                    ? ordered_json(found.events.back().id)
                                    : ordered_json(nullptr);
  return dumped(object);
}

// The cursor is the id of the last batch given, so the caller must pass the batches in the order
// in which the pages follow each other, and at most one page of them.
std::string batches_json(const std::vector<batch_view> &batches) {
  ordered_json list = ordered_json::array();
  for (const batch_view &batch : batches) {
    list.push_back(batch_object(batch));
  }
  return dumped({{"batches", list},
                 {"next_before", static_cast<std::int64_t>(batches.size()) == BATCHES_PAGE_SIZE
                                     ? ordered_json(batches.back().id)
                                     : ordered_json(nullptr)}});
}

std::string batch_json(const batch_view &batch, const std::vector<device_view> &devices,
                       const view_options &options) {
  ordered_json object = batch_object(batch);
  ordered_json list = ordered_json::array();
  for (const device_view &device : devices) {
    list.push_back(device_object(device, options));
  }
  object["devices"] = list;
  // The cursor is the device's id, not its extended address.
  object["next_after"] = static_cast<std::int64_t>(devices.size()) == BATCH_PAGE_SIZE
                             ? ordered_json(devices.back().id)
                             : ordered_json(nullptr);
  return dumped(object);
}

// The message may repeat text from outside; since it goes through the same dump, malformed bytes
// in it cannot make the error answer itself fail.
std::string error_json(int status, std::string_view reason, std::string_view message) {
  return dumped(
      {{"error",
        {{"reason", std::string(reason)}, {"message", std::string(message)}, {"status", status}}}});
}
