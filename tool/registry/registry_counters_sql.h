// What the counters' two engines share: the counter tables' keys and the pieces of SQL their
// triggers are built of (registry_counters.cpp), and each engine's triggers (SQLite there,
// PostgreSQL in registry_counters_postgres.cpp).
#ifndef TOOL_REGISTRY_COUNTERS_SQL_H
#define TOOL_REGISTRY_COUNTERS_SQL_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace counter_sql {

// One counter table over one table's rows: its key columns, and the key of a row written with
// "R." before each column (replaced by NEW., OLD. or a table alias).
struct counted_key {
  std::string_view table;
  std::string_view columns;
  std::string_view values;
  std::size_t width;                 // the number of key columns
  std::string_view where = "1 = 1";  // the rows counted (R. as in values)
};

inline constexpr counted_key DEVICE_KEYS[] = {
    {"state_counts", "state", "R.state", 1},
    {"station_counts", "station, state", "R.station, R.state", 2},
    {"batch_counts", "batch_id, state", "COALESCE(R.batch_id, 0), R.state", 2},
    {"hour_counts", "hour", "SUBSTR(R.issued_at, 1, 13)", 1},
    {"station_hour_counts", "hour, station, state",
     "SUBSTR(R.issued_at, 1, 13), R.station, R.state", 3},
    {"order_counts", "work_order, state", "R.work_order, R.state", 2, "R.work_order IS NOT NULL"},
};

inline constexpr std::string_view RANGE_FILL =
    "INSERT INTO range_counts (range_id, devices, voided)"
    " SELECT R.id, (SELECT COUNT(*) FROM devices d WHERE d.address_key >= R.first_key"
    "  AND d.address_key <= R.last_key),"
    " (SELECT COUNT(*) FROM devices d WHERE d.address_key >= R.first_key"
    "  AND d.address_key <= R.last_key AND d.state = 'void')";

const std::string &failure_kinds();
const std::string &passed_kinds();
// PASSED_KINDS and FAILURE_KINDS together: the kinds that are a unit's step.
const std::string &step_kinds();
// `delta` when the log of the address `address` holds an event of `kinds` (before the event id
// `before`, when given), else 0.
std::string logged(std::string_view address, const std::string &kinds, std::string_view delta,
                   std::string_view before = {});
// Adds the rows of `select` (work_order, attempted, failed) to order_yield_counts.
std::string add_order_yields(std::string_view select);
// What one device row (NEW or OLD) adds (`delta` "1") or takes away ("-1") there: one attempted
// when its log holds a step, one failed when it holds a failure; a row without an order, none.
std::string device_order_yield(std::string_view row, std::string_view delta);
// What events add there: each unit's first step counts it attempted, its first failure failed,
// in the order of its device's row. `event`: NEW, or the alias of the rows of `from` ("new_rows
// n, "), summed when `sum`.
std::string event_order_yield(std::string_view event, std::string_view from, bool sum);
// The rows of "changed" (R.) that are a unit's first failure: no failure of its address before.
std::string first_failures(std::string_view row);
// The devices of each range R by hour of issue.
std::string range_hours_of(std::string_view ranges);
std::string with_row(std::string_view text, std::string_view row);
std::string positions(std::size_t width);
counted_key event_key();
// The range holding the address of `row`, found through ranges_first_key_index.
std::string range_of(std::string_view row);
std::vector<std::string> sqlite_triggers();
std::vector<std::string> postgres_triggers();

}  // namespace counter_sql

#endif
