// The floor's figures from the counters: a read per table, each by the hour leading its key.
#include "registry_floor.h"

#include <algorithm>
#include <iterator>
#include <map>

#include "registry_counters.h"

namespace {

// A NULL cell counts as 0. Any other text goes through std::stoll, which throws when it starts
// with no number, so the queries must give a number or NULL in these columns.
std::int64_t floor_count(const std::optional<std::string> &cell) {
  return cell ? std::stoll(*cell) : 0;
}

// Looks the kind up in FAILURE_KINDS, so a kind added to that list is ranked among the failures
// here with no change to this function.
bool is_failure(event_kind kind) {
  return std::find(std::begin(FAILURE_KINDS), std::end(FAILURE_KINDS), kind) !=
         std::end(FAILURE_KINDS);
}

// Runs a whole reading, with all its statements, so that a db_error from any of them leaves as
// what from_db makes of it. The callers pass a lambda, and its result type becomes this
// function's.
template <typename read_type>
auto floor_reading(read_type read) {
  try {
    return read();
  } catch (const db_error &error) {
    throw from_db(error);
  }
}

// A station's figures while they are gathered: its events by hour and kind, the rest as read.
struct gathered {
  station_floor floor;
  // Keyed by hour, then kind, so that station_floors can look up one hour's count once it knows
  // which kind marks a finished unit.
  std::map<std::pair<std::string, event_kind>, std::int64_t> by_hour;
  // An entry can exist without this set: add_events makes one for a first failure and leaves the
  // flag alone. station_floors leaves out the stations where it stayed false.
  bool active = false;  // issued or recorded something in the shift
};

void add_device_states(registry &target, const std::string &first_hour,
                       std::map<std::string, gathered> &stations) {
  for (const db_row &row : target.db().execute(COUNTED_STATION_HOURS, {first_hour})) {
    const std::optional<device_state> state = parse_device_state(row.at(1).value_or(""));
    const std::int64_t count = floor_count(row.at(2));
    // Skipped before stations[] is touched, so a state this program does not know, or a counter
    // that is down to 0, neither makes an entry nor marks a station active.
    if (!state || count <= 0) {
      continue;
    }
    gathered &station = stations[row.at(0).value_or("")];
    station.active = true;
    station.floor.attempted += count;
    // A device still ISSUED counts as attempted only. With 3 labelled, 1 void and 1 issued,
    // attempted is 5, voided 1 and yielded 3.
    if (*state == device_state::VOID) {
      station.floor.voided += count;
    } else if (*state != device_state::ISSUED) {
      station.floor.yielded += count;
    }
  }
}

void add_events(registry &target, const std::string &first_hour,
                const std::string &failure_first_hour, std::map<std::string, gathered> &stations) {
  // Gathered by kind first, because a kind has a row for each hour it occurred in; the sums must
  // be complete before they are ranked.
  std::map<std::string, std::map<event_kind, std::int64_t>> failures;
  for (const db_row &row : target.db().execute(COUNTED_EVENT_HOURS, {first_hour})) {
    const std::optional<event_kind> kind = parse_event_kind(row.at(2).value_or(""));
    if (!kind) {
      continue;  // a kind a newer program records; the panels do not show it
    }
    const std::string hour = row.at(0).value_or("");
    const std::string name = row.at(1).value_or("");
    gathered &station = stations[name];
    station.active = true;
    station.by_hour[{hour, *kind}] += floor_count(row.at(3));
    // Hours compare as text. "YYYY-MM-DDTHH" has a fixed width with the largest unit first, so
    // text order is time order.
    if (is_failure(*kind) && hour >= failure_first_hour) {
      failures[name][*kind] += floor_count(row.at(3));
    }
  }
  for (auto &[name, kinds] : failures) {
    std::vector<failure_count> &list = stations[name].floor.failures;
    for (const auto &[kind, count] : kinds) {
      list.push_back({kind, count});
    }
    // The inner map hands the kinds over in enum order and a stable sort keeps that order among
    // equal counts. Counts of 2, 5 and 2 become 5, then the two 2s with the lower kind first.
    std::stable_sort(list.begin(), list.end(), [](const failure_count &a, const failure_count &b) {
      return a.count > b.count;
    });
  }
  for (const db_row &row : target.db().execute(COUNTED_FIRST_FAILURES, {first_hour})) {
    stations[row.at(0).value_or("")].floor.first_failed += floor_count(row.at(1));
  }
  // This query takes no hour: a run of failures may have begun before the shift, and it puts the
  // station on the floor even if nothing happened there since.
  for (const db_row &row : target.db().execute(COUNTED_FAILURE_RUNS)) {
    gathered &station = stations[row.at(0).value_or("")];
    station.floor.failures_in_row = floor_count(row.at(1));
    station.active = true;
  }
}

}  // namespace

std::vector<station_floor> station_floors(registry &target, const std::vector<std::string> &hours,
                                          const std::string &failure_first_hour,
                                          std::int64_t limit) {
  // The empty check must come first, since hours.front() below has no meaning on an empty list.
  if (hours.empty() || !counters_kept(target.db(), target.postgres())) {
    return {};
  }
  return floor_reading([&] {
    std::map<std::string, gathered> stations;
    add_device_states(target, hours.front(), stations);
    add_events(target, hours.front(), failure_first_hour, stations);
    std::vector<station_floor> floors;
    // The map walks the stations by name, which is what makes the limit keep the first ones by
    // name. Inactive stations are passed over without using up the limit.
    for (auto &[name, station] : stations) {
      if (!station.active || static_cast<std::int64_t>(floors.size()) >= limit) {
        continue;
      }
      station_floor &floor = station.floor;
      floor.station = name;
      bool labels = false;
      for (const auto &[key, count] : station.by_hour) {
        // One labelled event in any hour decides for the whole shift. Adding both kinds together
        // would count a unit twice, once programmed and once labelled.
        labels = labels || (key.second == event_kind::LABELLED && count > 0);
      }
      floor.finished_by = labels ? event_kind::LABELLED : event_kind::PROGRAMMED;
      // Gives one figure for each hour asked for, 0 where there is none, so finished[i] belongs to
      // hours[i].
      for (const std::string &hour : hours) {
        const auto found = station.by_hour.find({hour, floor.finished_by});
        floor.finished.push_back(found == station.by_hour.end() ? 0 : found->second);
      }
      floors.push_back(std::move(floor));
    }
    return floors;
  });
}

std::vector<order_floor> order_floors(registry &target, std::int64_t limit) {
  // The version is checked first, so an older registry gets its empty list before any order query
  // is run.
  if (target.schema_version() < UNITS_SCHEMA_VERSION ||
      !counters_kept(target.db(), target.postgres())) {
    return {};
  }
  return floor_reading([&] {
    std::vector<order_floor> orders;
    for (const db_row &row : target.db().execute(FLOOR_ORDERS, {limit})) {
      order_floor order;
      order.name = row.at(0).value_or("");
      order.product = row.at(1).value_or("");
      order.count = floor_count(row.at(2));
      order.due_at = row.at(3).value_or("");
      order.closed = row.at(4).has_value();
      for (const db_row &state : target.db().execute(COUNTED_ORDER_STATES_OF, {order.name})) {
        if (const std::optional<device_state> parsed =
                parse_device_state(state.at(0).value_or(""))) {
          // The enum value is the index, which holds while DEVICE_STATES keeps the enum's order. A
          // state without a counter row stays at the 0 it was initialised with.
          order.states.at(static_cast<std::size_t>(*parsed)) = floor_count(state.at(1));
        }
      }
      order.done = order.states.at(static_cast<std::size_t>(device_state::LABELLED)) +
                   order.states.at(static_cast<std::size_t>(device_state::SHIPPED));
      // More units can be done than were ordered: with 100 ordered and 103 done, the difference of
      // -3 is shown as 0.
      order.remaining = std::max<std::int64_t>(order.count - order.done, 0);
      // An order without a yield row keeps attempted and first_pass at 0.
      for (const db_row &yield : target.db().execute(COUNTED_ORDER_YIELD_OF, {order.name})) {
        order.attempted = floor_count(yield.at(0));
        order.first_pass = floor_count(yield.at(1));
      }
      orders.push_back(std::move(order));
    }
    return orders;
  });
}

std::vector<range_rate> range_rates(registry &target, const std::string &first_hour) {
  if (!counters_kept(target.db(), target.postgres())) {
    return {};
  }
  return floor_reading([&] {
    std::vector<range_rate> rates;
    for (const db_row &row : target.db().execute(COUNTED_RANGE_HOURS, {first_hour})) {
      // A range whose count is 0 gets no entry, so a caller must read a missing range as none
      // issued.
      if (floor_count(row.at(1)) > 0) {
        rates.push_back({floor_count(row.at(0)), floor_count(row.at(1))});
      }
    }
    return rates;
  });
}
