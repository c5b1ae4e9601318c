// The floor's figures per station (each a station's name, which for a line's fixture is
// STATION/FIXTURE) and per range, read from the counters that the triggers keep
// (registry_counters.h) by the hour that leads their keys: a few rows per station and hour,
// whatever the number of devices or events. Each throws registry_error; a registry without
// the counters has no figures (empty lists).
#ifndef TOOL_REGISTRY_FLOOR_H
#define TOOL_REGISTRY_FLOOR_H

#include <array>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "registry.h"
#include "registry_states.h"

struct failure_count {
  event_kind kind = event_kind::PROGRAM_FAILED;
  std::int64_t count = 0;
};

struct station_floor {
  std::string station;
  // Units finished in each hour from the shift's first: labelled events, or programmed ones
  // where the station labelled no unit in the shift (finished_by says which).
  std::vector<std::int64_t> finished;
  event_kind finished_by = event_kind::LABELLED;
  std::int64_t attempted = 0;     // units issued at the station in the shift
  std::int64_t first_failed = 0;  // units whose first failure the station recorded in the shift
  std::int64_t yielded = 0;       // of those attempted: programmed, labelled or shipped now
  std::int64_t voided = 0;        // of those attempted: void now
  std::vector<failure_count> failures;  // in the failure window, most first (ties by kind)
  std::int64_t failures_in_row = 0;     // failures since the station's last step passed
};

struct range_rate {
  std::int64_t range_id = 0;
  std::int64_t issued = 0;  // devices of the range issued in the window
};

// A work order as the floor shows it. Done: its units labelled or shipped (the units that left
// the line finished); remaining: count less done, never below 0.
struct order_floor {
  std::string name;
  std::string product;
  std::int64_t count = 0;  // units ordered
  std::string due_at;      // ISO-8601 UTC; empty: none
  bool closed = false;
  std::array<std::int64_t, std::size(DEVICE_STATES)> states{};  // DEVICE_STATES' order
  std::int64_t done = 0;
  std::int64_t remaining = 0;
  std::int64_t attempted = 0;   // units with a step in their log
  std::int64_t first_pass = 0;  // of those, units whose log holds no failure
};

// The stations with a device issued or an event in the hours from `shift_first_hour` (or a
// failure in a row), the first `limit` by name; `hours` is the shift's hours, oldest first,
// each "YYYY-MM-DDTHH"; failures counted from `failure_first_hour`.
std::vector<station_floor> station_floors(registry &target, const std::vector<std::string> &hours,
                                          const std::string &failure_first_hour,
                                          std::int64_t limit);
// The first `limit` orders (FLOOR_ORDERS' order) with their counters: that list, then two reads
// by key an order. None on a registry older than orders or without the counters.
std::vector<order_floor> order_floors(registry &target, std::int64_t limit);
// The devices issued from `first_hour` on, by range (only ranges with some).
std::vector<range_rate> range_rates(registry &target, const std::string &first_hour);

#endif
