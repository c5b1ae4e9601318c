// The counters' tables, the triggers that keep them on each engine, and their first fill.
#include "registry_counters.h"
#include "registry_counters_sql.h"

#include <iterator>
#include <string>
#include <vector>

#include "db_transaction.h"
#include "registry_schema.h"

namespace counter_sql {

// Statements separated by ';' (execute_statements). The range of an address is found by one
// step of ranges_first_key_index.
constexpr std::string_view COUNTER_SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS state_counts (state TEXT PRIMARY KEY, count BIGINT NOT NULL);
CREATE TABLE IF NOT EXISTS station_counts (station TEXT NOT NULL, state TEXT NOT NULL,
  count BIGINT NOT NULL, PRIMARY KEY (station, state));
CREATE TABLE IF NOT EXISTS batch_counts (batch_id BIGINT NOT NULL, state TEXT NOT NULL,
  count BIGINT NOT NULL, PRIMARY KEY (batch_id, state));
CREATE TABLE IF NOT EXISTS hour_counts (hour TEXT PRIMARY KEY, count BIGINT NOT NULL);
CREATE TABLE IF NOT EXISTS range_counts (range_id BIGINT PRIMARY KEY,
  devices BIGINT NOT NULL, voided BIGINT NOT NULL);
CREATE TABLE IF NOT EXISTS event_counts (event TEXT NOT NULL, station TEXT NOT NULL,
  reason TEXT NOT NULL, count BIGINT NOT NULL, PRIMARY KEY (event, station, reason));
CREATE TABLE IF NOT EXISTS station_hour_counts (hour TEXT NOT NULL, station TEXT NOT NULL,
  state TEXT NOT NULL, count BIGINT NOT NULL, PRIMARY KEY (hour, station, state));
CREATE TABLE IF NOT EXISTS range_hour_counts (hour TEXT NOT NULL, range_id BIGINT NOT NULL,
  count BIGINT NOT NULL, PRIMARY KEY (hour, range_id));
CREATE TABLE IF NOT EXISTS event_hour_counts (hour TEXT NOT NULL, station TEXT NOT NULL,
  event TEXT NOT NULL, count BIGINT NOT NULL, PRIMARY KEY (hour, station, event));
CREATE TABLE IF NOT EXISTS first_failure_counts (hour TEXT NOT NULL, station TEXT NOT NULL,
  count BIGINT NOT NULL, PRIMARY KEY (hour, station));
CREATE TABLE IF NOT EXISTS failure_runs (station TEXT PRIMARY KEY, count BIGINT NOT NULL);
CREATE TABLE IF NOT EXISTS order_counts (work_order TEXT NOT NULL, state TEXT NOT NULL,
  count BIGINT NOT NULL, PRIMARY KEY (work_order, state));
CREATE TABLE IF NOT EXISTS order_yield_counts (work_order TEXT PRIMARY KEY,
  attempted BIGINT NOT NULL, failed BIGINT NOT NULL);
CREATE INDEX IF NOT EXISTS ranges_first_key_index ON ranges (first_key);
)sql";

// counters_kept looks for this name in registry_meta with exactly the generation below, so raising
// the generation makes add_counters build the counters anew.
constexpr std::string_view COUNTERS_META = "counters";
// 2: the floor's counters; 3: the orders'. A registry whose counters are of an older generation
// gets them at its next write, all counters filled again in that transaction.
constexpr std::string_view COUNTERS_GENERATION = "3";

const std::string &failure_kinds() {
  static const std::string TEXT = kinds_list(std::begin(FAILURE_KINDS), std::end(FAILURE_KINDS));
  return TEXT;
}

const std::string &passed_kinds() {
  static const std::string TEXT = kinds_list(std::begin(PASSED_KINDS), std::end(PASSED_KINDS));
  return TEXT;
}

// The failed kinds are included, so a unit with a failure in its log also counts as attempted.
const std::string &step_kinds() {
  static const std::string TEXT = [] {
    std::vector<event_kind> kinds(std::begin(PASSED_KINDS), std::end(PASSED_KINDS));
    kinds.insert(kinds.end(), std::begin(FAILURE_KINDS), std::end(FAILURE_KINDS));
    return kinds_list(kinds.data(), kinds.data() + kinds.size());
  }();
  return TEXT;
}

// SQL text for one unit: delta when its address has an event of these kinds, else 0. EXISTS makes
// it a yes or no, so a unit with three failures adds 1, not 3.
std::string logged(std::string_view address, const std::string &kinds, std::string_view delta,
                   std::string_view before) {
  std::string text = "CASE WHEN EXISTS (SELECT 1 FROM events e WHERE e.extended_address = ";
  text += address;
  text += " AND e.event IN " + kinds;
  // The id must be strictly smaller: an AFTER trigger already finds the new event in the table,
  // and it must not count as its own predecessor.
  if (!before.empty()) {
    text += " AND e.id < ";
    text += before;
  }
  return text + ") THEN " + std::string(delta) + " ELSE 0 END";
}

// The select gives work_order, attempted and failed in that order, and a negative figure takes
// off. It needs a WHERE clause: after a bare FROM, SQLite would read the ON of ON CONFLICT as a
// join condition.
std::string add_order_yields(std::string_view select) {
  // The table by its name: SQLite's triggers take no alias.
  return "INSERT INTO order_yield_counts (work_order, attempted, failed) " + std::string(select) +
         " ON CONFLICT (work_order) DO UPDATE SET attempted = order_yield_counts.attempted +"
         " EXCLUDED.attempted, failed = order_yield_counts.failed + EXCLUDED.failed; ";
}

// A unit's log taken to or from its order's yield, when it has one: a unit with no step yet (a
// new one) touches no row, so that an issue never locks the row its order's events' trigger
// locks after the chain's head (on PostgreSQL, the two orders of locks would deadlock).
std::string device_order_yield(std::string_view row, std::string_view delta) {
  const std::string at(row);
  const std::string address = at + ".extended_address";
  const std::string attempted = logged(address, step_kinds(), delta);
  return add_order_yields("SELECT " + at + ".work_order, " + attempted + ", " +
                          logged(address, failure_kinds(), delta) + " WHERE " + at +
                          ".work_order IS NOT NULL AND " + attempted + " <> 0");
}

// `event` a row (NEW) or an alias of `from`'s rows; `sum`: `from` has many rows, summed.
std::string event_order_yield(std::string_view event, std::string_view from, bool sum) {
  // Both figures are 1 less what the log already held, so a unit adds to its order once. A
  // failure, a pass and another failure give attempted 1, 0, 0 and failed 1, 0, 0; a pass and then
  // a failure give attempted 1, 0 and failed 0, 1.
  const std::string at(event);
  const std::string address = at + ".extended_address";
  const std::string id = at + ".id";
  const std::string attempted = "1 - " + logged(address, step_kinds(), "1", id);
  const std::string failed = "CASE WHEN " + at + ".event IN " + failure_kinds() + " THEN 1 - " +
                             logged(address, failure_kinds(), "1", id) + " ELSE 0 END";
  const auto total = [&](const std::string &value) { return sum ? "SUM(" + value + ")" : value; };
  // `from` stands right before "devices d", so text in it must bring its own comma or join. With
  // `sum`, grouping leaves one row per order, as PostgreSQL refuses to update the same row twice
  // in one ON CONFLICT statement; the sort gives the orders' rows a fixed sequence.
  return add_order_yields("SELECT d.work_order, " + total(attempted) + ", " + total(failed) +
                          " FROM " + std::string(from) + "devices d WHERE d.extended_address = " +
                          address + " AND d.work_order IS NOT NULL AND " + at + ".event IN " +
                          step_kinds() + (sum ? " GROUP BY 1 ORDER BY 1" : ""));
}

// The rows of "changed" (R.) that are a unit's first failure: no failure of its address before.
std::string first_failures(std::string_view row) {
  const std::string at(row);
  return " WHERE " + at + ".event IN " + failure_kinds() +
         " AND NOT EXISTS (SELECT 1 FROM events e WHERE e.extended_address = " + at +
         ".extended_address AND e.event IN " + failure_kinds() + " AND e.id < " + at + ".id)";
}

// The devices of each range R by hour of issue.
std::string range_hours_of(std::string_view ranges) {
  // `ranges` must be a FROM item named R with id, first_key and last_key, both keys inside the
  // range. The plain INSERT needs a table without rows for these ranges: fill_counters empties it
  // first, and the trigger runs for a range just inserted.
  return "INSERT INTO range_hour_counts (hour, range_id, count) SELECT SUBSTR(d.issued_at, 1, 13),"
         " R.id, COUNT(*) FROM " +
         std::string(ranges) +
         " JOIN devices d ON d.address_key >= R.first_key AND d.address_key <= R.last_key"
         " GROUP BY 1, 2";
}

// Turns "R.event, R.station" with the row "NEW" into "NEW.event, NEW.station". It matches the two
// characters wherever they stand, so a template must not have a longer name or a literal that
// contains "R.".
std::string with_row(std::string_view text, std::string_view row) {
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i, 2) == "R.") {
      result += row;
      result += '.';
      ++i;
    } else {
      result += text[i];
    }
  }
  return result;
}

// positions(3) is "1, 2, 3", for a GROUP BY on places in the select list, which spares repeating a
// long expression such as the reason's CASE.
std::string positions(std::size_t width) {
  std::string text;
  for (std::size_t i = 1; i <= width; ++i) {
    text += (i == 1 ? "" : ", ") + std::to_string(i);
  }
  return text;
}

// The 3 is the number of key columns, which fill_counters groups by, so it must change with the
// two lists. EVENT_VALUES is static so that its text outlives the key returned.
counted_key event_key() {
  static const std::string EVENT_VALUES = "R.event, R.station, " + counted_reason("R");
  return {"event_counts", "event, station, reason", EVENT_VALUES, 3};
}

// The range holding the address of `row`, found through ranges_first_key_index.
std::string range_of(std::string_view row) {
  // Picks the nearest first_key at or below the address, then tests that range's end. With ranges
  // 100 to 199 and 300 to 399, key 350 finds the second, while key 250 picks the first, fails its
  // end and gives no row. The end is tested outside the LIMIT, or a miss would walk back through
  // the lower ranges. This relies on ranges that do not overlap.
  const std::string key = std::string(row) + ".address_key";
  return "SELECT id FROM (SELECT id, last_key FROM ranges WHERE first_key <= " + key +
         " ORDER BY first_key DESC LIMIT 1) AS found WHERE last_key >= " + key;
}

// SQLite: a row's change to each counter, +1 or -1.
std::string sqlite_step(const counted_key &key, std::string_view row, int delta) {
  // Only the sign of delta matters. Adding makes a missing counter row, and the key's `where`
  // decides whether the row is counted. When taking off, a NULL among the key's values equals
  // nothing, so no row changes. A count that falls to 0 keeps its row, hence the `count > 0` in
  // the reads.
  const std::string values = with_row(key.values, row);
  if (delta > 0) {
    return "INSERT INTO " + std::string(key.table) + " (" + std::string(key.columns) +
           ", count) SELECT " + values + ", 1 WHERE " + with_row(key.where, row) +
           " ON CONFLICT (" + std::string(key.columns) + ") DO UPDATE SET count = count + 1; ";
  }
  return "UPDATE " + std::string(key.table) + " SET count = count - 1 WHERE (" +
         std::string(key.columns) + ") = (" + values + "); ";
}

std::string sqlite_device_steps(std::string_view row, int delta) {
  std::string body;
  for (const counted_key &key : DEVICE_KEYS) {
    body += sqlite_step(key, row, delta);
  }
  const std::string sign = delta > 0 ? " + " : " - ";
  // A comparison is 1 or 0 in SQLite, so voided moves only for a void unit. An address in no range
  // touches no row.
  body += "UPDATE range_counts SET devices = devices" + sign + "1, voided = voided" + sign + "(" +
          std::string(row) + ".state = 'void') WHERE range_id IN (" + range_of(row) + "); ";
  const std::string hour = "SUBSTR(" + std::string(row) + ".issued_at, 1, 13)";
  if (delta > 0) {
    // WHERE true is there for SQLite's parser, which would otherwise take ON CONFLICT for a join
    // condition.
    body += "INSERT INTO range_hour_counts (hour, range_id, count) SELECT " + hour +
            ", id, 1 FROM (" + range_of(row) +
            ") AS r WHERE true ON CONFLICT (hour, range_id) DO UPDATE SET count ="
            " count + 1; ";
  } else {
    body += "UPDATE range_hour_counts SET count = count - 1 WHERE hour = " + hour +
            " AND range_id IN (" + range_of(row) + "); ";
  }
  return body;
}

// SQLite: an event's hour, its unit's first failure, and its station's failures in a row.
std::string sqlite_event_steps() {
  // A failure adds 1 to its station's run and a passed step sets it to 0: failure, failure, pass,
  // failure gives 1, 2, 0, 1. Events of other kinds leave the run as it is.
  return "INSERT INTO event_hour_counts (hour, station, event, count) VALUES (SUBSTR(NEW.at, 1,"
         " 13), NEW.station, NEW.event, 1) ON CONFLICT (hour, station, event) DO UPDATE SET"
         " count = count + 1; "
         "INSERT INTO first_failure_counts (hour, station, count) SELECT SUBSTR(NEW.at, 1, 13),"
         " NEW.station, 1" +
         first_failures("NEW") +
         " ON CONFLICT (hour, station) DO UPDATE SET count = count + 1; "
         "INSERT INTO failure_runs (station, count) SELECT NEW.station, 1 WHERE NEW.event IN " +
         failure_kinds() +
         " ON CONFLICT (station) DO UPDATE SET count = count + 1; "
         "INSERT INTO failure_runs (station, count) SELECT NEW.station, 0 WHERE NEW.event IN " +
         passed_kinds() + " ON CONFLICT (station) DO UPDATE SET count = 0; " +
         event_order_yield("NEW", "", false);
}

std::vector<std::string> sqlite_triggers() {
  // The names must match COUNTER_TRIGGERS, by which create_counters drops them and counters_kept
  // finds them. An update takes the OLD row off and adds the NEW one, so a change of state moves 1
  // between two states, while the unchanged hour goes down and up again. IS NOT treats NULL as a
  // value, so a first work order given to a unit is noticed; with <> it would be missed.
  return {
      "CREATE TRIGGER devices_counted_insert AFTER INSERT ON devices BEGIN " +
          sqlite_device_steps("NEW", 1) + device_order_yield("NEW", "1") + "END",
      "CREATE TRIGGER devices_counted_update AFTER UPDATE ON devices WHEN"
      " OLD.state IS NOT NEW.state OR OLD.station IS NOT NEW.station"
      " OR OLD.batch_id IS NOT NEW.batch_id OR OLD.issued_at IS NOT NEW.issued_at"
      " OR OLD.address_key IS NOT NEW.address_key OR OLD.work_order IS NOT NEW.work_order BEGIN " +
          sqlite_device_steps("OLD", -1) + sqlite_device_steps("NEW", 1) + "END",
      "CREATE TRIGGER devices_counted_delete AFTER DELETE ON devices BEGIN " +
          sqlite_device_steps("OLD", -1) + device_order_yield("OLD", "-1") + "END",
      // A unit moved to another order, or to another address, takes its log's yield along.
      "CREATE TRIGGER devices_order_moved AFTER UPDATE OF work_order, extended_address ON devices"
      " WHEN OLD.work_order IS NOT NEW.work_order OR OLD.extended_address IS NOT"
      " NEW.extended_address BEGIN " +
          device_order_yield("OLD", "-1") + device_order_yield("NEW", "1") + "END",
      "CREATE TRIGGER events_counted_insert AFTER INSERT ON events BEGIN " +
          sqlite_step(event_key(), "NEW", 1) + sqlite_event_steps() + "END",
      "CREATE TRIGGER ranges_counted_insert AFTER INSERT ON ranges BEGIN " +
          with_row(RANGE_FILL, "NEW") + "; " +
          range_hours_of("(SELECT NEW.id AS id, NEW.first_key AS first_key, NEW.last_key AS"
                         " last_key) AS R") +
          "; END",
  };
}

}  // namespace counter_sql

namespace {

using namespace counter_sql;

// The tables are emptied first, so this can run over counters of an older generation. Writers must
// be held off until the caller commits: a change between two of these statements would reach some
// counters and not others.
void fill_counters(registry_db &db) {
  for (const std::string_view table : COUNTER_TABLES) {
    db.execute("DELETE FROM " + std::string(table));
  }
  // The tables of DEVICE_KEYS are summed from these groups instead of from the devices again:
  // groups of 3 and 4 units in one state at two stations give that state 7. The column names are
  // those of the counters, so key.columns serves both the insert and the select.
  db.execute(
      "CREATE TEMPORARY TABLE counted_devices AS SELECT station, COALESCE(batch_id, 0) AS"
      " batch_id, state, SUBSTR(issued_at, 1, 13) AS hour, work_order, COUNT(*) AS count"
      " FROM devices GROUP BY 1, 2, 3, 4, 5");
  for (const counted_key &key : DEVICE_KEYS) {
    std::string sql = "INSERT INTO ";
    sql += key.table;
    sql += " (";
    sql += key.columns;
    sql += ", count) SELECT ";
    sql += key.columns;
    sql += ", SUM(count) FROM counted_devices WHERE ";
    sql += with_row(key.where, "counted_devices");
    sql += " GROUP BY ";
    sql += key.columns;
    db.execute(sql);
  }
  // A temporary table lasts as long as its connection, so a later fill on the same one would fail
  // on the name.
  db.execute("DROP TABLE counted_devices");
  // Here R is the alias of ranges; the insert trigger uses the same text with R turned into NEW.
  db.execute(std::string(RANGE_FILL) + " FROM ranges AS R");
  db.execute(range_hours_of("ranges AS R"));
  const counted_key events = event_key();
  db.execute("INSERT INTO event_counts (" + std::string(events.columns) + ", count) SELECT " +
             with_row(events.values, "changed") + ", COUNT(*) FROM events AS changed GROUP BY " +
             positions(events.width));
  db.execute(
      "INSERT INTO event_hour_counts (hour, station, event, count) SELECT SUBSTR(at, 1, 13),"
      " station, event, COUNT(*) FROM events GROUP BY 1, 2, 3");
  db.execute(
      "INSERT INTO first_failure_counts (hour, station, count) SELECT SUBSTR(n.at, 1, 13),"
      " n.station, COUNT(*) FROM events n" +
      first_failures("n") + " GROUP BY 1, 2");
  // Counts the failures after each station's last passed step, as the trigger would have left
  // them: failure 5, pass 7, failures 8 and 9 give 2. A station with no pass gets -1 as the limit,
  // so its failures all count. One with no failure since its pass gets no row, which the read
  // treats like a 0.
  db.execute(
      "INSERT INTO failure_runs (station, count) SELECT n.station, COUNT(*) FROM events n"
      " LEFT JOIN (SELECT station, MAX(id) AS id FROM events WHERE event IN " +
      passed_kinds() +
      " GROUP BY station) AS passed ON passed.station = n.station WHERE n.event IN " +
      failure_kinds() + " AND n.id > COALESCE(passed.id, -1) GROUP BY n.station");
  // Sums over units, not events. An order whose units have no step yet gets a row of zeros, which
  // COUNTED_ORDER_YIELDS leaves out.
  db.execute(add_order_yields("SELECT d.work_order, SUM(" +
                              logged("d.extended_address", step_kinds(), "1") + "), SUM(" +
                              logged("d.extended_address", failure_kinds(), "1") +
                              ") FROM devices d WHERE d.work_order IS NOT NULL GROUP BY 1"));
}

}  // namespace

// The triggers and the fill must cut the reason alike, or the same reason would be counted under
// two keys.
std::string counted_reason(std::string_view row) {
  const std::string at(row);
  return "CASE WHEN " + at + ".event = 'void' THEN SUBSTR(" + at + ".detail, 1, " +
         std::to_string(COUNTED_REASON_CHARS) + ") ELSE '' END";
}

// `last` is one past the end, and there must be at least one kind, as the opening bracket comes
// with the first. The text goes into the SQL unescaped, so it must hold no quote.
std::string kinds_list(const event_kind *first, const event_kind *last) {
  std::string text;
  for (const event_kind *kind = first; kind != last; ++kind) {
    text += (text.empty() ? "('" : ", '") + std::string(to_text(*kind)) + "'";
  }
  return text + ")";
}

bool counters_kept(registry_db &db, bool postgres) {
  std::string names;
  for (const counter_trigger &trigger : COUNTER_TRIGGERS) {
    names += (names.empty() ? "'" : ", '") + std::string(trigger.name) + "'";
  }
  // to_regclass gives NULL for a table that does not exist, where a cast would raise an error. A
  // trigger with tgenabled 'D' is disabled and counts as absent.
  const std::string triggers =
      postgres
          ? "SELECT COUNT(*) FROM pg_trigger WHERE tgrelid IN (to_regclass('devices'),"
            " to_regclass('events'), to_regclass('ranges')) AND tgenabled <> 'D'"
            " AND tgname IN (" +
                names + ")"
          : "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name IN (" + names + ")";
  const std::vector<db_row> rows =
      db.execute("SELECT (SELECT COUNT(*) FROM registry_meta WHERE name = $1 AND value = $2), (" +
                     triggers + ")",
                 {std::string(COUNTERS_META), std::string(COUNTERS_GENERATION)});
  // Both must hold: the meta row of this generation, and as many triggers as COUNTER_TRIGGERS
  // names. With one of the six dropped the answer is false, since changes may have gone uncounted.
  return rows.at(0).at(0).value_or("") == "1" &&
         rows.at(0).at(1).value_or("") == std::to_string(std::size(COUNTER_TRIGGERS));
}

void create_counters(registry_db &db, bool postgres) {
  execute_statements(db, COUNTER_SCHEMA);
  if (postgres) {
    // Writers wait from here to the commit, so that the fill and the triggers see the same rows.
    db.execute("LOCK TABLE devices, events, ranges IN SHARE ROW EXCLUSIVE MODE");
    for (const std::string &statement : postgres_triggers()) {
      db.execute(statement);
    }
  } else {
    // The CREATE TRIGGER statements fail on a name already in use, and an older generation's
    // trigger may have another body, so the old ones go first.
    for (const counter_trigger &trigger : COUNTER_TRIGGERS) {
      db.execute("DROP TRIGGER IF EXISTS " + std::string(trigger.name));
    }
    for (const std::string &statement : sqlite_triggers()) {
      db.execute(statement);
    }
  }
  fill_counters(db);
  // Replaces the row of an older generation. It shares the fill's transaction, so others see the
  // new generation together with the filled tables.
  db.execute("DELETE FROM registry_meta WHERE name = $1", {std::string(COUNTERS_META)});
  db.execute("INSERT INTO registry_meta (name, value) VALUES ($1, $2)",
             {std::string(COUNTERS_META), std::string(COUNTERS_GENERATION)});
}

bool add_counters(registry_db &db, bool postgres) {
  if (counters_kept(db, postgres)) {
    return false;  // the usual case: one read, no lock
  }
  db_transaction transaction(db);
  db.lock_schema();  // two processes adding them at once: one after the other
  // Asked again under the lock: another process may have made the counters since the first check,
  // and a second fill would repeat its scans for nothing.
  if (counters_kept(db, postgres)) {
    return false;
  }
  create_counters(db, postgres);
  transaction.commit();
  return true;
}
