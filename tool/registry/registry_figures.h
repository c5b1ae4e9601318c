// What a registry holds, counted and listed for a view of it (serve, status): devices by state,
// by station and by hour of issue, the batches, events by kind, a page of devices, and the units
// issued long ago and never programmed. Each reads; each throws registry_error. Where the
// writers keep the counters (registry_counters.h) the counts are read from them, in a few rows
// whatever the number of devices; a registry without them is counted from its rows.
#ifndef TOOL_REGISTRY_FIGURES_H
#define TOOL_REGISTRY_FIGURES_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "registry.h"
#include "registry_events.h"
#include "registry_states.h"

struct named_count {
  std::string name;
  std::int64_t count = 0;
};

struct state_count {
  device_state state = device_state::ISSUED;
  std::int64_t count = 0;
};

struct batch_figures {
  std::int64_t id = 0;
  std::string template_sha256;
  std::string station;
  std::string created_at;
  std::int64_t count = 0;
  std::vector<state_count> states;  // its devices by state
};

// The devices by state, the states in the order of their text; only states some device is in.
std::vector<state_count> devices_by_state(registry &target);
// The devices by station, the first `limit` stations in the order of their text, and how many
// stations there are.
std::vector<named_count> devices_by_station(registry &target, std::int64_t limit);
std::int64_t station_count(registry &target);
// How many ranges there are (registry::ranges(limit) lists the first of them).
std::int64_t range_count(registry &target);
// The devices issued at or after `first_hour` ("YYYY-MM-DDTHH") by hour, each hour a
// "YYYY-MM-DDTHH" with its count; only hours with devices, in no order.
std::vector<named_count> issued_per_hour(registry &target, const std::string &first_hour);

// Up to `limit` batches with an id below `before` (0: from the newest), the newest first, each
// with its devices by state: keyset paging, so that every page costs the same however many
// batches there are. The last batch's id is the next page's `before`.
std::vector<batch_figures> batch_page(registry &target, std::int64_t before, std::int64_t limit);
// The newest `limit` batches, the newest first, with their devices by state.
std::vector<batch_figures> latest_batches(registry &target, std::int64_t limit);

// The counts of each value of `column` ("station" or "batch_id") by state, in the order of the
// values (as bytes; batch ids as numbers, the devices of no batch, id 0, first); only values
// some device has.
struct grouped_states {
  std::string name;     // the station, or the batch id as text ("" for none)
  std::int64_t id = 0;  // the batch id, 0 for none
  std::vector<state_count> states;
};
std::vector<grouped_states> states_by(registry &target, std::string_view column);
// The same for batch_id, but only the devices of no batch and those of the newest `limit`
// batches: a few rows by key whatever the number of batches.
std::vector<grouped_states> states_of_latest_batches(registry &target, std::int64_t limit);
// How many batches there are.
std::int64_t batch_count(registry &target);

// The events counted by kind, station and reason (a void's reason, cut as
// COUNTED_REASON_CHARS says; "" for other kinds), in that order; at most `limit` of them.
struct event_count {
  event_kind kind = event_kind::ISSUED;
  std::string station;
  std::string reason;
  std::int64_t count = 0;
};
std::vector<event_count> events_by_kind(registry &target, std::int64_t limit);
std::optional<batch_figures> find_batch(registry &target, std::int64_t id);

// Up to `limit` devices of batch `batch_id` with an id above `after`, in id order: keyset paging,
// so that every page costs the same however deep it is. The last device's id is the next page's
// `after`.
std::vector<device_record> batch_device_page(registry &target, std::int64_t batch_id,
                                             std::int64_t after, std::int64_t limit);

// Up to `limit` events of the device at `extended_address` with an id above `after`, oldest
// first: keyset paging of a device's history, as batch_device_page pages a batch.
std::vector<device_event> device_event_page(registry &target, const std::string &extended_address,
                                            std::int64_t after, std::int64_t limit);

// The condition of a stale unit, " WHERE ...": issued, and issued before $1. The times are
// fixed-width text, whose byte order is their order: PostgreSQL compares them by bytes
// (COLLATE "C", as the index devices_stale_index holds them), SQLite always does.
std::string stale_where(const registry &target);

// Devices still issued that were issued before `before` (ISO-8601 UTC): how many, and the
// oldest `limit` of them.
std::int64_t stale_count(registry &target, const std::string &before);
std::vector<device_record> oldest_stale(registry &target, const std::string &before,
                                        std::int64_t limit);

#endif
