/*
 * Reads the registry for the web view: the overview's figures and alarms on one side, the search
 * box on the other. read_status fills a single status_view from one `now`, so that the time
 * windows agree, and calls read_floor last because that works on the ranges already listed. For a
 * search, parse_device_query decides from the text alone what kind of thing was typed, and
 * find_device picks the registry read for that kind and adds a page of history. Times are ISO-8601
 * UTC text, so an hour is the first 13 characters and text order is time order.
 */
#include "serve_data.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <map>
#include <utility>

#include "registry_lookup.h"
#include "registry_text.h"

namespace {

// The moment `hours` before `now` (both ISO-8601 UTC as iso8601_utc writes them).
std::string hours_before(const std::string &now, double hours) {
  std::tm parts{};
  // Text that does not parse comes back unchanged, so a caller still gets a string to compare
  // with.
  if (strptime(now.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts) == nullptr) {
    return now;
  }
  // timegm takes the parts as UTC, where mktime would apply the local zone. The cast drops
  // fractions of a second: 0.5 hours is 1800 seconds.
  const std::time_t moment = timegm(&parts) - static_cast<std::time_t>(hours * 3600.0);
  return iso8601_utc(moment);
}

// Whole minutes from `since` to `now` (both ISO-8601 UTC); 0 for a time that is not one.
std::int64_t minutes_between(const std::string &since, const std::string &now) {
  std::tm from{};
  std::tm to{};
  if (strptime(since.c_str(), "%Y-%m-%dT%H:%M:%SZ", &from) == nullptr ||
      strptime(now.c_str(), "%Y-%m-%dT%H:%M:%SZ", &to) == nullptr) {
    return 0;
  }
  // The division drops the odd seconds: 10 minutes 59 seconds gives 10.
  return static_cast<std::int64_t>((timegm(&to) - timegm(&from)) / 60);
}

// The history a registry without an event log still knows: the issue, and a void.
std::vector<device_event> events_from_record(const device_view &device) {
  std::vector<device_event> events;
  // These events have no row in a log, so their id is 0 and synthesised tells them from logged
  // ones.
  events.push_back({.id = 0,
                    .at = device.issued_at,
                    .extended_address = device.extended_address,
                    .event = event_kind::ISSUED,
                    .station = device.station,
                    .operator_name = "",
                    .detail = "",
                    .evidence_sha256 = "",
                    .synthesised = true});
  if (device.state == device_state::VOID) {
    events.push_back({.id = 0,
                      .at = "",
                      .extended_address = device.extended_address,
                      .event = event_kind::VOID,
                      .station = "",
                      .operator_name = "",
                      .detail = device.void_reason,
                      .evidence_sha256 = "",
                      .synthesised = true});
  }
  return events;
}

// An hour's name, "YYYY-MM-DDTHH": 1 hour before 2027-01-01T05:30:00Z is "2027-01-01T04", and 0
// hours names the current hour.
std::string hour_before(const std::string &now, std::size_t hours) {
  return hours_before(now, static_cast<double>(hours)).substr(0, 13);
}

// The stations' panels, the orders, and the alarms that hold.
void read_floor(registry &target, status_view &status) {
  // Counts down from 8 to 1 and uses i - 1, so the hours run from 7 ago to the current one, and
  // the unsigned index never passes below zero.
  for (std::size_t i = SHIFT_HOURS; i > 0; --i) {
    status.shift_hours.push_back(hour_before(status.now, i - 1));
  }
  // The current hour is one of the FAILURE_HOURS, hence the - 1: at 10:30 the four hours start
  // with 07.
  status.floors = station_floors(target, status.shift_hours,
                                 hour_before(status.now, FAILURE_HOURS - 1), PANEL_STATION_LIMIT);
  for (const station_floor &floor : status.floors) {
    if (floor.failures_in_row >= FAILURES_IN_ROW_ALARM) {
      status.alarms.push_back({.what = alarm_view::kind::STATION_FAILING,
                               .name = floor.station,
                               .count = floor.failures_in_row,
                               .hours_left = 0,
                               .unit = {},
                               .reason = {}});
    }
  }
  status.fixtures = fixture_statuses(target, FIXTURE_LIST_LIMIT);
  for (const fixture_status &fixture : status.fixtures) {
    // A `since` that is not a time gives 0 minutes and so raises no alarm. As whole minutes must
    // exceed 10, the alarm comes at 11 full minutes.
    const std::int64_t minutes = minutes_between(fixture.since, status.now);
    if (fixture.activity == fixture_activity::SET_ASIDE && !fixture.gone() &&
        minutes > SET_ASIDE_ALARM_MINUTES) {
      status.alarms.push_back({.what = alarm_view::kind::FIXTURE_SET_ASIDE,
                               .name = fixture.identity,
                               .count = minutes,
                               .hours_left = 0,
                               .unit = fixture.unit,
                               .reason = fixture.reason});
    }
  }
  status.orders = order_floors(target, ORDER_LIST_LIMIT);
  for (const order_floor &order : status.orders) {
    // Past due: the moment after its due time (both ISO-8601 UTC, compared as text).
    if (!order.closed && !order.due_at.empty() && order.due_at < status.now &&
        order.remaining > 0) {
      status.alarms.push_back({.what = alarm_view::kind::ORDER_PAST_DUE,
                               .name = order.name,
                               .count = order.remaining,
                               .hours_left = 0,
                               .unit = {},
                               .reason = {},
                               .due_at = order.due_at});
    }
  }
  // Keyed by range id, to join the recent rates to the ranges read_status has already put in the
  // view; a range beyond that list raises no alarm here.
  std::map<std::int64_t, std::int64_t> issued;
  for (const range_rate &rate : range_rates(target, hour_before(status.now, RATE_HOURS - 1))) {
    issued[rate.range_id] = rate.issued;
  }
  for (const range_view &range : status.ranges) {
    const auto found = issued.find(range.id);
    if (found == issued.end()) {
      continue;  // nothing issued from it lately: its addresses last
    }
    // 40 addresses issued in the 4 hours make 10 an hour: 200 free ones last 20 hours and raise
    // the alarm, while 240 last exactly 24 and do not.
    const double per_hour = static_cast<double>(found->second) / static_cast<double>(RATE_HOURS);
    // range.issued includes the voided addresses here, so a voided one does not count as free.
    const double free = static_cast<double>(range.size - static_cast<std::uint64_t>(range.issued));
    if (free / per_hour < RANGE_ALARM_HOURS) {
      status.alarms.push_back({.what = alarm_view::kind::RANGE_RUNNING_OUT,
                               .name = range.name,
                               .count = static_cast<std::int64_t>(free),
                               .hours_left = free / per_hour,
                               .unit = {},
                               .reason = {}});
    }
  }
}

}  // namespace

std::string view_now() {
  if (const char *given = std::getenv("PC_REGISTRY_NOW"); given != nullptr) {
    // A value that does not parse is passed over, and the system's clock is used.
    if (std::optional<std::string> now = parse_iso8601_utc(given)) {
      return *now;
    }
  }
  return iso8601_utc(std::time(nullptr));
}

status_view read_status(registry &target, const std::string &now, double stale_hours) {
  status_view status;
  status.now = now;
  status.stale_hours = stale_hours;
  status.states = devices_by_state(target);
  // The total is the sum over the states, so the two figures on the overview cannot disagree.
  for (const state_count &state : status.states) {
    status.devices += state.count;
  }
  status.stations = devices_by_station(target, STATION_LIST_LIMIT);
  status.station_count = station_count(target);
  // One batch more than is shown is asked for, only to learn whether there are older ones: a 21st
  // is taken off again and sets more_batches, while exactly 20 leave it false.
  status.batches = batch_page(target, 0, OVERVIEW_BATCHES + 1);
  if (status.batches.size() > static_cast<std::size_t>(OVERVIEW_BATCHES)) {
    status.batches.pop_back();
    status.more_batches = true;
  }
  status.range_count = range_count(target);
  for (const registry_range &range : target.ranges(RANGE_LIST_LIMIT)) {
    range_view view;
    view.id = range.id;
    view.name = range.name;
    view.first = eui64_text(range.first);
    view.last = eui64_text(range.last);
    // `last` belongs to the range: one from 00124B0000000000 to 00124B0000000063 holds 0x63 + 1 =
    // 100 addresses.
    view.size = range.last - range.first + 1;
    // The 0x02 bit of an EUI-64's first byte marks a locally administered address:
    // 0212340000000000 has it, 00124B0000000000 does not.
    view.locally_administered = (range.first >> 56U & 0x02U) != 0;
    // Voided devices are added back, since their addresses are used up too: 2 issued and 1 voided
    // show as 3.
    view.issued = static_cast<std::int64_t>(range.issued + range.voided);
    status.ranges.push_back(view);
  }
  // The chart's hours end with the current one.
  std::map<std::string, std::int64_t> per_hour;
  const std::string first_hour = hours_before(now, static_cast<double>(CHART_HOURS - 1));
  for (const named_count &hour : issued_per_hour(target, first_hour.substr(0, 13))) {
    per_hour[hour.name] = hour.count;
  }
  // Walks the hours themselves rather than the rows read, so that an hour without a row still gets
  // its entry, with 0. At 2099-01-01T00:30 the entries run from 2098-12-31T01 to 2099-01-01T00.
  for (std::size_t i = 0; i < CHART_HOURS; ++i) {
    const std::string hour =
        hours_before(now, static_cast<double>(CHART_HOURS - 1 - i)).substr(0, 13);
    const auto found = per_hour.find(hour);
    status.hours.push_back({hour, found == per_hour.end() ? 0 : found->second});
  }
  // The count and the list share this one cut-off, so the list is a part of what is counted.
  const std::string stale_before = hours_before(now, stale_hours);
  status.lost_count = stale_count(target, stale_before);
  status.lost = oldest_stale(target, stale_before, LOST_LIST_LIMIT);
  read_floor(target, status);
  return status;
}

namespace {

// Recognises an address, a label or an install code; for anything else the result is INVALID,
// which parse_device_query takes as a sign to try the text as a serial or chip identifier.
device_query address_or_code_query(std::string_view rest) {
  std::string digits;
  // A label string: the address after "Z:", up to "$I:", then the install code with its CRC.
  std::optional<std::string> label_code;
  if (rest.size() > 2 && (rest[0] == 'Z' || rest[0] == 'z') && rest[1] == ':') {
    rest.remove_prefix(2);
    // The upper-case copy lets "$i:" be found as well and puts the code in upper case for
    // find_device's comparison. From z:00124B0000000001$i:83fe, label_code becomes "83FE" and
    // `rest` the 16 digits.
    std::string upper(rest);
    for (char &c : upper) {
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const std::size_t code = upper.find("$I:");
    // A label without the marker gets an empty code, not nullopt: it is still a label, and
    // find_device still reports on its match.
    label_code = code == std::string::npos ? "" : upper.substr(code + 3);
    rest = rest.substr(0, rest.find('$'));
  }
  for (const char c : rest) {
    if (hex_digit_value(c) >= 0) {
      digits += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    } else if (c != ' ' && c != '-' && c != ':' && c != '\t' && c != '\r' && c != '\n') {
      return {};
    }
  }
  // Lengths are counted after the separators are dropped, so "00:12:4B:00:00:00:00:01" has 16
  // digits.
  if (digits.size() == 16) {
    return {device_query::kind::ADDRESS, digits, label_code};
  }
  // A label must carry an address, so 32 digits after "Z:" are not searched as a code. Of 36
  // digits the last 4, the CRC, are cut off and not checked here.
  if (!label_code && (digits.size() == 32 || digits.size() == 36)) {
    return {device_query::kind::INSTALLCODE, digits.substr(0, 32), std::nullopt};
  }
  return {};
}

// `word` must be in lower case, as only the characters of `text` are folded: "SERIAL:" matches
// "serial:".
bool starts_with_word(std::string_view text, std::string_view word) {
  return text.size() >= word.size() &&
         std::equal(word.begin(), word.end(), text.begin(), [](char a, char b) {
           return a == std::tolower(static_cast<unsigned char>(b));
         });
}

}  // namespace

device_query parse_device_query(std::string_view text) {
  const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && blank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && blank(text.back())) {
    text.remove_suffix(1);
  }
  // A label keeps its trailing blanks for its own check (find_device takes them off).
  device_query query = address_or_code_query(text);
  if (query.by != device_query::kind::INVALID) {
    return query;
  }
  for (const auto &[word, by] :
       {std::pair{std::string_view("serial:"), device_query::kind::SERIAL},
        std::pair{std::string_view("chip:"), device_query::kind::CHIP_ID}}) {
    if (starts_with_word(text, word)) {
      text.remove_prefix(word.size());
      query.by = by;
      break;
    }
  }
  // Tested once the prefix is off, so "serial:" alone is INVALID and the limit applies to the
  // identifier itself.
  if (text.empty() || text.size() > MAX_LOOKUP_BYTES) {
    return {};
  }
  query.by = query.by == device_query::kind::INVALID ? device_query::kind::TEXT : query.by;
  query.value = std::string(text);
  return query;
}

namespace {

// The unit a serial or chip identifier names, or nullopt.
std::optional<device_view> find_by_text(registry &target, const device_query &query) {
  if (target.schema_version() < UNITS_SCHEMA_VERSION) {
    return std::nullopt;
  }
  const char *command = "serve's search";
  if (query.by != device_query::kind::CHIP_ID) {
    // Two rows are enough to tell one unit from several.
    std::vector<device_record> found =
        find_by_serial(target, query.value, std::nullopt, 2, command);
    if (found.size() == 1) {
      return std::move(found[0]);
    }
    // Only a plain text that no serial matches goes on to the chip identifiers; "serial:" never
    // does, and an ambiguous serial is not retried as a chip.
    if (query.by == device_query::kind::SERIAL || found.size() > 1) {
      return std::nullopt;  // none, or one in each of several products: not one unit
    }
  }
  return find_by_chip_id(target, query.value, command);
}

}  // namespace

std::optional<found_device> find_device(registry &target, const device_query &query,
                                        std::int64_t events_after) {
  if (query.by == device_query::kind::INVALID) {
    return std::nullopt;
  }
  const bool by_text =
      query.by != device_query::kind::ADDRESS && query.by != device_query::kind::INSTALLCODE;
  std::optional<device_view> device =
      by_text ? find_by_text(target, query) : target.find(query.value);
  if (!device) {
    return std::nullopt;
  }
  // Without an event log, events_after has no effect: the one or two events made from the record
  // come back for any page.
  std::vector<device_event> events =
      target.schema_version() >= EVENTS_SCHEMA_VERSION
          ? device_event_page(target, device->extended_address, events_after, EVENT_PAGE_SIZE)
          : events_from_record(*device);
  std::optional<bool> label_matches;
  if (query.label_code) {
    // Trailing blanks a scanner adds (a line end) are not part of the code.
    std::string_view code = *query.label_code;
    while (!code.empty() && std::isspace(static_cast<unsigned char>(code.back())) != 0) {
      code.remove_suffix(1);
    }
    // The label must hold the code and its CRC together, so the 32 digits without the CRC do not
    // match. This has to come before the return, which moves the device away.
    label_matches = code == device->installcode + device->installcode_crc;
  }
  return found_device{std::move(*device), std::move(events), label_matches, events_after};
}
