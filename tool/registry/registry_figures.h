// What a registry holds, counted and listed for a view of it (serve): devices by state, by
// station and by hour of issue, the batches, a page of devices, and the units issued long ago
// and never programmed. Each reads; each throws registry_error.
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
