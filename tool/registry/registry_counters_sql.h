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
  std::size_t width;  // the number of key columns
};

inline constexpr counted_key DEVICE_KEYS[] = {
    {"state_counts", "state", "R.state", 1},
    {"station_counts", "station, state", "R.station, R.state", 2},
    {"batch_counts", "batch_id, state", "COALESCE(R.batch_id, 0), R.state", 2},
    {"hour_counts", "hour", "SUBSTR(R.issued_at, 1, 13)", 1},
    {"station_hour_counts", "hour, station, state",
     "SUBSTR(R.issued_at, 1, 13), R.station, R.state", 3},
};

inline constexpr std::string_view RANGE_FILL =
    "INSERT INTO range_counts (range_id, devices, voided)"
    " SELECT R.id, (SELECT COUNT(*) FROM devices d WHERE d.address_key >= R.first_key"
    "  AND d.address_key <= R.last_key),"
    " (SELECT COUNT(*) FROM devices d WHERE d.address_key >= R.first_key"
    "  AND d.address_key <= R.last_key AND d.state = 'void')";

const std::string &failure_kinds();
const std::string &passed_kinds();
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
