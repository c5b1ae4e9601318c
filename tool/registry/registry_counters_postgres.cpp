// The counters' triggers on PostgreSQL: one per statement over its transition tables, so that a
// batch is counted in one aggregate.
#include "registry_counters_sql.h"

namespace counter_sql {

namespace {

// PostgreSQL: the changed rows of one statement, each with its delta, as "changed".
std::string postgres_changes(bool added, bool removed) {
  std::string rows;
  if (added) {
    rows += "SELECT *, 1 AS delta FROM new_rows";
  }
  if (removed) {
    rows += std::string(added ? " UNION ALL " : "") + "SELECT *, -1 AS delta FROM old_rows";
  }
  return "(" + rows + ") AS changed";
}

// Each counter's change in one aggregate, its rows locked in key order.
std::string postgres_step(const counted_key &key, const std::string &changes) {
  const std::string at = positions(key.width);
  return "INSERT INTO " + std::string(key.table) + " AS c (" + std::string(key.columns) +
         ", count) SELECT " + with_row(key.values, "changed") + ", SUM(changed.delta) FROM " +
         changes + " WHERE " + with_row(key.where, "changed") + " GROUP BY " + at +
         " HAVING SUM(changed.delta) <> 0 ORDER BY " + at + " ON CONFLICT (" +
         std::string(key.columns) + ") DO UPDATE SET count = c.count + EXCLUDED.count; ";
}

std::string postgres_function(std::string_view name, const std::string &body) {
  return "CREATE OR REPLACE FUNCTION " + std::string(name) +
         "() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN " + body + "RETURN NULL; END $$";
}

std::string postgres_trigger(std::string_view name, std::string_view event, std::string_view table,
                             std::string_view transitions) {
  return "CREATE OR REPLACE TRIGGER " + std::string(name) + " AFTER " + std::string(event) +
         " ON " + std::string(table) + " REFERENCING " + std::string(transitions) +
         " FOR EACH STATEMENT EXECUTE FUNCTION " + std::string(name) + "()";
}

std::string postgres_device_body(bool added, bool removed) {
  const std::string changes = postgres_changes(added, removed);
  std::string body;
  for (const counted_key &key : DEVICE_KEYS) {
    body += postgres_step(key, changes);
  }
  body +=
      "UPDATE range_counts AS c SET devices = c.devices + d.devices, voided = c.voided + d.voided"
      " FROM (SELECT rg.id, SUM(changed.delta) AS devices,"
      " SUM(CASE WHEN changed.state = 'void' THEN changed.delta ELSE 0 END) AS voided FROM " +
      changes +
      " JOIN ranges rg ON changed.address_key >= rg.first_key AND changed.address_key <= "
      "rg.last_key GROUP BY rg.id) AS d"
      " WHERE c.range_id = d.id AND (d.devices <> 0 OR d.voided <> 0); ";
  body +=
      "INSERT INTO range_hour_counts AS c (hour, range_id, count) SELECT"
      " SUBSTR(changed.issued_at, 1, 13), rg.id, SUM(changed.delta) FROM " +
      changes +
      " JOIN ranges rg ON changed.address_key >= rg.first_key AND changed.address_key <="
      " rg.last_key GROUP BY 1, 2 HAVING SUM(changed.delta) <> 0 ORDER BY 1, 2"
      " ON CONFLICT (hour, range_id) DO UPDATE SET count = c.count + EXCLUDED.count; ";
  if (added != removed) {  // an update's moves: devices_order_moved, a row at a time
    body += add_order_yields(
        "SELECT changed.work_order, SUM(" +
        logged("changed.extended_address", step_kinds(), "changed.delta") + "), SUM(" +
        logged("changed.extended_address", failure_kinds(), "changed.delta") + ") FROM " + changes +
        " WHERE changed.work_order IS NOT NULL GROUP BY 1 HAVING SUM(" +
        logged("changed.extended_address", step_kinds(), "changed.delta") + ") <> 0 ORDER BY 1");
  }
  return body;
}

// PostgreSQL: one statement's events by hour, their units' first failures, and each station's
// failures in a row: set to 0 by a step passed, then the failures after its last one added.
std::string postgres_event_body() {
  return postgres_step(event_key(), postgres_changes(true, false)) +
         "INSERT INTO event_hour_counts AS c (hour, station, event, count) SELECT"
         " SUBSTR(n.at, 1, 13), n.station, n.event, COUNT(*) FROM new_rows n GROUP BY 1, 2, 3"
         " ORDER BY 1, 2, 3 ON CONFLICT (hour, station, event) DO UPDATE SET count = c.count +"
         " EXCLUDED.count; "
         "INSERT INTO first_failure_counts AS c (hour, station, count) SELECT SUBSTR(n.at, 1, 13),"
         " n.station, COUNT(*) FROM new_rows n" +
         first_failures("n") +
         " GROUP BY 1, 2 ORDER BY 1, 2 ON CONFLICT (hour, station) DO UPDATE SET count ="
         " c.count + EXCLUDED.count; "
         "INSERT INTO failure_runs AS c (station, count) SELECT DISTINCT n.station, 0 FROM"
         " new_rows n WHERE n.event IN " +
         passed_kinds() +
         " ORDER BY 1 ON CONFLICT (station) DO UPDATE SET count = 0; "
         "INSERT INTO failure_runs AS c (station, count) SELECT n.station, COUNT(*) FROM new_rows"
         " n WHERE n.event IN " +
         failure_kinds() +
         " AND n.id > COALESCE((SELECT MAX(o.id) FROM new_rows o WHERE o.station = n.station"
         " AND o.event IN " +
         passed_kinds() +
         "), -1) GROUP BY 1 ORDER BY 1 ON CONFLICT (station) DO UPDATE SET count = c.count +"
         " EXCLUDED.count; " +
         event_order_yield("n", "new_rows n, ", true);
}

constexpr std::string_view ORDER_MOVED_TRIGGER =
    "CREATE OR REPLACE TRIGGER devices_order_moved AFTER UPDATE OF work_order, extended_address"
    " ON devices FOR EACH ROW EXECUTE FUNCTION devices_order_moved()";

}  // namespace

std::vector<std::string> postgres_triggers() {
  return {
      postgres_function("devices_counted_insert", postgres_device_body(true, false)),
      postgres_trigger("devices_counted_insert", "INSERT", "devices", "NEW TABLE AS new_rows"),
      postgres_function("devices_counted_update", postgres_device_body(true, true)),
      postgres_trigger("devices_counted_update", "UPDATE", "devices",
                       "OLD TABLE AS old_rows NEW TABLE AS new_rows"),
      postgres_function("devices_counted_delete", postgres_device_body(false, true)),
      postgres_trigger("devices_counted_delete", "DELETE", "devices", "OLD TABLE AS old_rows"),
      // A unit moved to another order, or to another address, takes its log's yield along: a
      // trigger per row, run only by an update that sets those columns.
      postgres_function("devices_order_moved",
                        "IF OLD.work_order IS DISTINCT FROM NEW.work_order OR OLD.extended_address"
                        " <> NEW.extended_address THEN " +
                            device_order_yield("OLD", "-1") + device_order_yield("NEW", "1") +
                            "END IF; "),
      std::string(ORDER_MOVED_TRIGGER),
      postgres_function("events_counted_insert", postgres_event_body()),
      postgres_trigger("events_counted_insert", "INSERT", "events", "NEW TABLE AS new_rows"),
      postgres_function("ranges_counted_insert", with_row(RANGE_FILL, "R") +
                                                     " FROM new_rows AS R; " +
                                                     range_hours_of("new_rows AS R") + "; "),
      postgres_trigger("ranges_counted_insert", "INSERT", "ranges", "NEW TABLE AS new_rows"),
  };
}

// The counters from the rows: the devices read once into a small table of their groups.
}  // namespace counter_sql
