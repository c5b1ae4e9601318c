// The registry's event log: one append-only row per thing that happened to a device (issued,
// programmed, labelled, shipped, void, a refused confirm), written in the transaction of the
// change it records. Nothing updates or deletes an event.
#ifndef TOOL_REGISTRY_EVENTS_H
#define TOOL_REGISTRY_EVENTS_H

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "registry.h"
#include "registry_states.h"

struct device_event {
  std::int64_t id = 0;           // set by append_events; the order of events
  std::string at;                // ISO-8601 UTC
  std::string extended_address;  // 16 hex digits; for a refused confirm, the block's
  event_kind event = event_kind::ISSUED;
  std::string station;
  std::string operator_name;
  std::string detail;           // why, or what was found
  std::string evidence_sha256;  // the template's hash for issued, the readback's for confirm
  bool synthesised = false;     // made by the upgrade from a version 1 record
};

// Appends the events (ids from the 'events' counter, in order) in the transaction open on `db`,
// each at the chain's next position with its chain value; the chain's head is locked first and
// left at the last of them. An issued event keeps the hash of its device's record as the
// transaction wrote it (registry_chain.h, record_sha256): its device is recorded first. Throws
// db_error.
void append_events(registry_db &db, std::vector<device_event> &events);
// The same for events whose ids were set aside before (reserve_batch): `first_id` and on.
void append_events_from(registry_db &db, std::vector<device_event> &events, std::int64_t first_id);

// The events of one device, oldest first. Throws registry_error.
std::vector<device_event> device_history(registry &target, const std::string &extended_address);
// The event of a row of `EVENT_COLUMNS FROM events`. Throws db_error for an event of a kind this
// program does not know.
inline constexpr std::string_view EVENT_COLUMNS =
    "SELECT id, at, extended_address, event, station, operator_name, detail, evidence_sha256,"
    " synthesised";
device_event event_of_row(const db_row &row);

// The events as the JSON array of history (and of find --json); a tested or test-failed event
// has its measurements too.
nlohmann::ordered_json events_json(const std::vector<device_event> &events);

// The time now as ISO-8601 UTC.
std::string now_utc();

#endif
