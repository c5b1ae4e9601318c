// Counters the database keeps beside the devices and events, so that a view of the registry
// (status, serve's overview and /metrics) reads a few small rows instead of scanning every
// device: devices by state, by station and state, by batch and state, issued per hour, devices
// and void ones per range, and events by kind, station and reason; and for the floor's panels
// (registry_floor.h) devices by hour of issue, station and state, devices by range and hour of
// issue, events by hour, station and kind, the units' first failures by station and hour, and
// each station's failures since its last success; and per work order its units by state, and its
// units attempted and failed (the first-pass yield registry status gives). Triggers keep them, in
// the transaction of the change they count, for every writer (SQLite: a trigger per row;
// PostgreSQL: one per statement over its transition tables, so that a batch's rows are counted in
// one aggregate).
#ifndef TOOL_REGISTRY_COUNTERS_H
#define TOOL_REGISTRY_COUNTERS_H

#include <cstddef>
#include <string_view>

#include "registry_db.h"
#include "registry_states.h"

// The longest reason an event's counter keeps (a void's reason, cut to this many characters).
constexpr std::size_t COUNTED_REASON_CHARS = 64;

// The counters' tables, in the order a change touches them.
inline constexpr std::string_view COUNTER_TABLES[] = {
    "state_counts",        "station_counts",       "batch_counts",      "hour_counts",
    "station_hour_counts", "range_counts",         "range_hour_counts", "event_counts",
    "event_hour_counts",   "first_failure_counts", "failure_runs",      "order_counts",
    "order_yield_counts"};

// The kinds of event that are a failed step of a unit, and those that are a step passed: a
// station's failures in a row are its failures since its last step passed.
inline constexpr event_kind FAILURE_KINDS[] = {
    event_kind::PROGRAM_FAILED, event_kind::READBACK_FAILED, event_kind::CONFIRM_REFUSED,
    event_kind::LABEL_FAILED,   event_kind::LABEL_MISMATCH,  event_kind::STATION_STOPPED,
    event_kind::TEST_FAILED};
inline constexpr event_kind PASSED_KINDS[] = {event_kind::PROGRAMMED, event_kind::TESTED,
                                              event_kind::LABELLED};

// The statements the views run on the counters (registry_figures.cpp, registry::ranges): each
// reads a few rows by key, none a row per device; tests check each one's plan.
inline constexpr std::string_view COUNTED_STATES =
    "SELECT state, count FROM state_counts WHERE count > 0 ORDER BY state";
inline constexpr std::string_view COUNTED_STATIONS =
    "SELECT station, SUM(count) FROM station_counts GROUP BY station HAVING SUM(count) > 0"
    " ORDER BY station";
inline constexpr std::string_view COUNTED_STATION_STATES =
    "SELECT station, state, count FROM station_counts WHERE count > 0";
inline constexpr std::string_view COUNTED_BATCH_STATES =
    "SELECT batch_id, state, count FROM batch_counts WHERE count > 0";
inline constexpr std::string_view COUNTED_BATCHES_BETWEEN =
    "SELECT batch_id, state, count FROM batch_counts"
    " WHERE batch_id >= $1 AND batch_id <= $2 AND count > 0 ORDER BY batch_id, state";
inline constexpr std::string_view COUNTED_HOURS =
    "SELECT hour, count FROM hour_counts WHERE hour >= $1 AND count > 0";
inline constexpr std::string_view COUNTED_EVENTS =
    "SELECT event, station, reason, count FROM event_counts"
    " WHERE count > 0 ORDER BY event, station, reason LIMIT $1";
inline constexpr std::string_view COUNTED_RANGES =
    "SELECT r.id, r.name, r.first_address, r.last_address, r.next_address,"
    " c.devices - c.voided, c.voided"
    " FROM ranges r JOIN range_counts c ON c.range_id = r.id ORDER BY r.first_key";
inline constexpr std::string_view LATEST_BATCHES =
    "SELECT id, template_sha256, station, created_at, count FROM batches"
    " ORDER BY id DESC LIMIT $1";
// The floor's panels: each from the hour $1 ("YYYY-MM-DDTHH") on, found by the hour that leads
// each table's key; the failures in a row of the stations, one row each.
inline constexpr std::string_view COUNTED_STATION_HOURS =
    "SELECT station, state, SUM(count) FROM station_hour_counts WHERE hour >= $1"
    " GROUP BY station, state";
inline constexpr std::string_view COUNTED_EVENT_HOURS =
    "SELECT hour, station, event, count FROM event_hour_counts WHERE hour >= $1 AND count > 0";
inline constexpr std::string_view COUNTED_FIRST_FAILURES =
    "SELECT station, SUM(count) FROM first_failure_counts WHERE hour >= $1 GROUP BY station";
inline constexpr std::string_view COUNTED_RANGE_HOURS =
    "SELECT range_id, SUM(count) FROM range_hour_counts WHERE hour >= $1 GROUP BY range_id";
inline constexpr std::string_view COUNTED_FAILURE_RUNS =
    "SELECT station, count FROM failure_runs WHERE count > 0";
// Each work order's units by state, and its units attempted and first-pass (attempted less
// failed): a row an order, by key.
inline constexpr std::string_view COUNTED_ORDER_STATES =
    "SELECT work_order, state, count FROM order_counts WHERE count > 0";
inline constexpr std::string_view COUNTED_ORDER_YIELDS =
    "SELECT work_order, attempted, attempted - failed FROM order_yield_counts WHERE attempted > 0";
// The floor's panel of orders: the first $1 orders, open ones first by due time (those with none
// after them, then by name), then closed ones, the most recently closed first; and one order's
// counters, $1 its name.
inline constexpr std::string_view FLOOR_ORDERS =
    "SELECT o.name, p.name, o.quantity, o.due_at, o.closed_at FROM orders o"
    " JOIN products p ON p.id = o.product_id ORDER BY o.closed_at IS NOT NULL,"
    " o.closed_at IS NULL AND o.due_at IS NULL, CASE WHEN o.closed_at IS NULL THEN o.due_at END,"
    " o.closed_at DESC, o.name LIMIT $1";
inline constexpr std::string_view COUNTED_ORDER_STATES_OF =
    "SELECT state, count FROM order_counts WHERE work_order = $1 AND count > 0";
inline constexpr std::string_view COUNTED_ORDER_YIELD_OF =
    "SELECT attempted, attempted - failed FROM order_yield_counts WHERE work_order = $1";
inline constexpr std::string_view COUNTED_READS[] = {
    COUNTED_STATES,        COUNTED_STATIONS,        COUNTED_STATION_STATES,
    COUNTED_BATCH_STATES,  COUNTED_BATCHES_BETWEEN, COUNTED_HOURS,
    COUNTED_EVENTS,        COUNTED_RANGES,          LATEST_BATCHES,
    COUNTED_STATION_HOURS, COUNTED_EVENT_HOURS,     COUNTED_FIRST_FAILURES,
    COUNTED_RANGE_HOURS,   COUNTED_FAILURE_RUNS,    COUNTED_ORDER_STATES,
    COUNTED_ORDER_YIELDS,  COUNTED_ORDER_STATES_OF, COUNTED_ORDER_YIELD_OF,
    FLOOR_ORDERS};

// The triggers that keep them, on the table each is on.
struct counter_trigger {
  std::string_view name;
  std::string_view table;
};
inline constexpr counter_trigger COUNTER_TRIGGERS[] = {
    {"devices_counted_insert", "devices"}, {"devices_counted_update", "devices"},
    {"devices_counted_delete", "devices"}, {"devices_order_moved", "devices"},
    {"events_counted_insert", "events"},   {"ranges_counted_insert", "ranges"}};

// The text of an event's reason as its counter keeps it, from the event row `row` ("NEW" in a
// SQLite trigger, a table alias elsewhere): a void's reason, cut to COUNTED_REASON_CHARS; ''
// for every other kind, whose detail is free text (a child's output, an address).
std::string counted_reason(std::string_view row);
// "('program-failed', ...)": the kinds' text as a list for IN.
std::string kinds_list(const event_kind *first, const event_kind *last);

// Whether the counters are kept in this registry: made, filled, and every trigger in place.
// A registry written only by an older program has none; readers then count from the rows.
bool counters_kept(registry_db &db, bool postgres);

// In the transaction open on `db`: makes the tables (IF NOT EXISTS), puts the triggers in place,
// and fills the counters from one scan of the devices and one of the events. Registry init calls
// it on an empty registry.
void create_counters(registry_db &db, bool postgres);

// At a process's first write: when the counters are not kept (a registry made before them, or
// one whose triggers were dropped), makes and fills them in a transaction of its own, writers
// held off until it commits so that nothing is missed or counted twice. Returns true when it
// made them. Throws db_error.
bool add_counters(registry_db &db, bool postgres);

#endif
