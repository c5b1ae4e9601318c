// The counts and lists of a view of the registry, read with plain SELECTs so that one code path
// serves SQLite and PostgreSQL.
#include "registry_figures.h"

#include <limits>
#include <map>

#include "bytes.h"
#include "registry_counters.h"
#include "registry_lifecycle.h"

namespace {

// Turns SQL result rows into the counts, lists and pages of a registry view. The public functions
// that query run inside reading(), which converts a db_error into the registry's own error, and
// they read cells by position, so a SELECT's column order must match the code that unpacks it.
// Where both sources exist, counted() picks between the counter tables and counting the rows
// themselves, and the two queries must yield the same columns. Batch lists are built in two steps:
// the batches first, then their states from one range query.
std::int64_t count_in(const std::optional<std::string> &cell) {
  return cell ? std::stoll(*cell) : 0;
}

// A NULL cell is read as empty text and goes through the same parse as other values. A state that
// does not parse fails the whole read, so a total cannot silently leave devices out.
device_state state_in(const std::optional<std::string> &cell) {
  const std::string text = cell.value_or("");
  const std::optional<device_state> state = parse_device_state(text);
  if (!state) {
    // Thrown as a db_error because the callers run inside reading(), whose catch takes that type
    // and turns it into the registry's error.
    throw db_error(db_failure::OTHER, "a device is in a state this program does not know (\"" +
                                          escape_bytes(text) + "\")");
  }
  return *state;
}

// Keeps the order of the rows, which the paging functions rely on: the last record's id is where
// the next page starts.
std::vector<device_record> devices_of(const std::vector<db_row> &rows) {
  std::vector<device_record> devices;
  devices.reserve(rows.size());
  for (const db_row &row : rows) {
    devices.push_back(device_of(row));
  }
  return devices;
}

// Runs one read, its db_error turned into the registry's.
template <typename read_type>
auto reading(read_type read) {
  // The rows must be fetched and unpacked inside `read`, not after it returns, so that a db_error
  // from state_in is converted as well as one from the query.
  try {
    return read();
  } catch (const db_error &error) {
    throw from_db(error);
  }
}

// Reads the five columns in the order of BATCH_COLUMNS. The states are left empty here;
// add_batch_states fills them in afterwards.
batch_figures batch_of(const db_row &row) {
  return {count_in(row.at(0)),    row.at(1).value_or(""), row.at(2).value_or(""),
          row.at(3).value_or(""), count_in(row.at(4)),    {}};
}

// Ends before FROM so that batch_page and find_batch can append their own conditions. Changing the
// order or number of columns means changing batch_of too.
constexpr std::string_view BATCH_COLUMNS = "SELECT id, template_sha256, station, created_at, count";

bool counted(registry &target) {
  return counters_kept(target.db(), target.postgres());
}

// The states of the batches with ids from `first` to `last`, added to `batches` (indexed by id).
void add_batch_states(registry &target, std::vector<batch_figures> &batches, std::int64_t first,
                      std::int64_t last) {
  // Maps a batch id to its position in `batches`, so that a state row finds its batch without a
  // search through the page.
  std::map<std::int64_t, std::size_t> index;
  for (std::size_t i = 0; i < batches.size(); ++i) {
    index[batches[i].id] = i;
  }
  // Both queries take the range as $1 and $2 and give batch id, state and count. Devices of no
  // batch have a NULL batch_id, which the comparisons in the second query leave out.
  const std::string sql = counted(target) ? std::string(COUNTED_BATCHES_BETWEEN)
                                          : "SELECT batch_id, state, COUNT(*) FROM devices"
                                            " WHERE batch_id >= $1 AND batch_id <= $2"
                                            " GROUP BY batch_id, state ORDER BY batch_id, state";
  for (const db_row &row : target.db().execute(sql, {first, last})) {
    const auto found = index.find(count_in(row.at(0)));
    // The range can cover ids that are not in `batches`: with batches 9 and 5 listed, a row for
    // batch 7 is passed over.
    if (found != index.end()) {
      batches[found->second].states.push_back({state_in(row.at(1)), count_in(row.at(2))});
    }
  }
}

std::vector<batch_figures> batches_of(registry &target, const std::vector<db_row> &rows) {
  std::vector<batch_figures> batches;
  batches.reserve(rows.size());
  for (const db_row &row : rows) {
    batches.push_back(batch_of(row));
  }
  if (!batches.empty()) {
    // The rows come newest first, so the back holds the lowest id and the front the highest: a
    // page of 42, 41, 40 asks for 40 to 42. Rows in ascending order would give an empty range and
    // batches without states. An empty page has no ends to take, hence the check before.
    add_batch_states(target, batches, batches.back().id, batches.front().id);
  }
  return batches;
}

}  // namespace

std::vector<state_count> devices_by_state(registry &target) {
  return reading([&] {
    std::vector<state_count> counts;
    for (const db_row &row : target.db().execute(
             counted(target)
                 ? COUNTED_STATES
                 : "SELECT state, COUNT(*) FROM devices GROUP BY state ORDER BY state")) {
      counts.push_back({state_in(row.at(0)), count_in(row.at(1))});
    }
    return counts;
  });
}

std::vector<named_count> devices_by_station(registry &target, std::int64_t limit) {
  return reading([&] {
    std::vector<named_count> counts;
    // The limit is appended to whichever query is chosen, so COUNTED_STATIONS must not carry a
    // LIMIT of its own.
    const std::string sql = std::string(counted(target) ? COUNTED_STATIONS
                                                        : "SELECT station, COUNT(*) FROM devices"
                                                          " GROUP BY station ORDER BY station") +
                            " LIMIT $1";
    for (const db_row &row : target.db().execute(sql, {limit})) {
      counts.push_back({row.at(0).value_or(""), count_in(row.at(1))});
    }
    return counts;
  });
}

std::int64_t station_count(registry &target) {
  return reading([&] {
    // The counter table can hold several rows for a station, so they are summed per station first.
    // A station whose counters add up to 0 has no devices left and is not counted, which matches
    // the DISTINCT count over devices.
    const std::string_view sql = counted(target)
                                     ? "SELECT COUNT(*) FROM (SELECT station FROM station_counts"
                                       " GROUP BY station HAVING SUM(count) > 0) AS s"
                                     : "SELECT COUNT(DISTINCT station) FROM devices";
    return count_in(target.db().execute(sql).at(0).at(0));
  });
}

std::int64_t range_count(registry &target) {
  return reading(
      [&] { return count_in(target.db().execute("SELECT COUNT(*) FROM ranges").at(0).at(0)); });
}

std::vector<named_count> issued_per_hour(registry &target, const std::string &first_hour) {
  return reading([&] {
    std::vector<named_count> counts;
    // The first 13 characters are the date (10), the "T" and the hour (2), so minutes and seconds
    // fall away and devices of one hour share a group. The condition compares the full time with
    // the shorter hour text; a text sorts after its own prefix, so the first hour is included
    // whole.
    for (const db_row &row : target.db().execute(
             counted(target) ? COUNTED_HOURS
                             : "SELECT SUBSTR(issued_at, 1, 13), COUNT(*) FROM devices"
                               " WHERE issued_at >= $1 GROUP BY SUBSTR(issued_at, 1, 13)",
             {first_hour})) {
      counts.push_back({row.at(0).value_or(""), count_in(row.at(1))});
    }
    return counts;
  });
}

std::vector<batch_figures> batch_page(registry &target, std::int64_t before, std::int64_t limit) {
  return reading([&] {
    // Without a usable `before` the bound becomes the largest 64-bit id, so the same query serves
    // the first page and later ones. With `before` 41 and a limit of 2, batches 40 and 39 are
    // returned if both exist.
    const std::int64_t below = before > 0 ? before : std::numeric_limits<std::int64_t>::max();
    return batches_of(target,
                      target.db().execute(std::string(BATCH_COLUMNS) + " FROM batches WHERE id < $1"
                                                                       " ORDER BY id DESC LIMIT $2",
                                          {below, limit}));
  });
}

std::vector<batch_figures> latest_batches(registry &target, std::int64_t limit) {
  // LATEST_BATCHES must give the columns of BATCH_COLUMNS in the same order and the newest batch
  // first, since batches_of reads by position and takes its id range from the two ends.
  return reading([&] { return batches_of(target, target.db().execute(LATEST_BATCHES, {limit})); });
}

namespace {

// The groups of `sql`'s rows (value, state, count), in the order of the values.
std::vector<grouped_states> grouped(registry &target, bool batches, const std::string &sql,
                                    const std::vector<db_value> &params) {
  return reading([&] {
    // The map does the sorting, so the queries need no ORDER BY. Batches are keyed by number,
    // which puts 9 before 10 where text would not; stations share id 0 and are keyed by name,
    // compared as bytes whatever the database's collation.
    std::map<std::pair<std::int64_t, std::string>, grouped_states> groups;
    for (const db_row &row : target.db().execute(sql, params)) {
      const std::int64_t id = batches ? count_in(row.at(0)) : 0;
      const std::string name =
          batches ? (id == 0 ? "" : std::to_string(id)) : row.at(0).value_or("");
      // The first row of a value creates its group and later rows find it again, so rows of one
      // value need not be adjacent. States stay in the order their rows arrive.
      grouped_states &group = groups[{id, batches ? "" : name}];
      group.name = name;
      group.id = id;
      group.states.push_back({state_in(row.at(1)), count_in(row.at(2))});
    }
    std::vector<grouped_states> result;
    result.reserve(groups.size());
    for (auto &[key, group] : groups) {
      result.push_back(std::move(group));
    }
    return result;
  });
}

}  // namespace

std::vector<grouped_states> states_by(registry &target, std::string_view column) {
  // Any column other than "batch_id" is treated as the station. The caller's text is compared here
  // but does not become part of the SQL.
  const bool batches = column == "batch_id";
  // COALESCE gives devices of no batch the id 0, which grouped() shows with an empty name. GROUP
  // BY 1, 2 groups by the selected values, so by the id after COALESCE.
  const std::string sql =
      counted(target) ? std::string(batches ? COUNTED_BATCH_STATES : COUNTED_STATION_STATES)
                      : "SELECT " + std::string(batches ? "COALESCE(batch_id, 0)" : "station") +
                            ", state, COUNT(*) FROM devices GROUP BY 1, 2";
  return grouped(target, batches, sql, {});
}

std::vector<grouped_states> states_of_latest_batches(registry &target, std::int64_t limit) {
  const std::string latest = "(SELECT id FROM batches ORDER BY id DESC LIMIT $1)";
  // The counters keep devices of no batch under batch_id 0, while the devices table holds NULL for
  // them, so the two conditions differ. Counters that have dropped to 0 are left out, because no
  // device is in that state any more.
  const std::string sql =
      counted(target)
          ? "SELECT batch_id, state, count FROM batch_counts WHERE count > 0 AND (batch_id = 0"
            " OR batch_id IN " +
                latest + ")"
          : "SELECT COALESCE(batch_id, 0), state, COUNT(*) FROM devices WHERE batch_id IS NULL"
            " OR batch_id IN " +
                latest + " GROUP BY 1, 2";
  return grouped(target, true, sql, {limit});
}

std::int64_t batch_count(registry &target) {
  return reading(
      [&] { return count_in(target.db().execute("SELECT count(*) FROM batches").at(0).at(0)); });
}

std::vector<event_count> events_by_kind(registry &target, std::int64_t limit) {
  if (target.schema_version() < EVENTS_SCHEMA_VERSION) {
    return {};  // a version 1 registry keeps no events
  }
  return reading([&] {
    // Both forms give kind, station, reason and count, and take the limit as $1. Grouping by
    // position saves repeating the expression that counted_reason builds.
    const std::string sql =
        counted(target)
            ? std::string(COUNTED_EVENTS)
            : "SELECT event, station, " + counted_reason("e") +
                  ", COUNT(*) FROM events AS e GROUP BY 1, 2, 3 ORDER BY 1, 2, 3 LIMIT $1";
    std::vector<event_count> counts;
    for (const db_row &row : target.db().execute(sql, {limit})) {
      const std::string kind = row.at(0).value_or("");
      const std::optional<event_kind> known = parse_event_kind(kind);
      // One unknown kind fails the whole read rather than being dropped from the counts.
      if (!known) {
        throw db_error(db_failure::OTHER, "an event is of a kind this program does not know (\"" +
                                              escape_bytes(kind) + "\"): use a newer one");
      }
      counts.push_back(
          {*known, row.at(1).value_or(""), row.at(2).value_or(""), count_in(row.at(3))});
    }
    return counts;
  });
}

std::optional<batch_figures> find_batch(registry &target, std::int64_t id) {
  // The return type is spelled out because the lambda returns both nullopt and a batch, from which
  // no single type can be deduced.
  return reading([&]() -> std::optional<batch_figures> {
    const std::vector<db_row> rows =
        target.db().execute(std::string(BATCH_COLUMNS) + " FROM batches WHERE id = $1", {id});
    if (rows.empty()) {
      return std::nullopt;
    }
    batch_figures batch = batch_of(rows[0]);
    // add_batch_states works on a vector, so the batch is copied into one of length 1. The states
    // are added to that copy, which is why batches[0] is returned and not `batch`.
    std::vector<batch_figures> batches{batch};
    add_batch_states(target, batches, id, id);
    return batches[0];
  });
}

std::vector<device_record> batch_device_page(registry &target, std::int64_t batch_id,
                                             std::int64_t after, std::int64_t limit) {
  return reading([&] {
    return devices_of(target.db().execute(
        device_select(target) + " WHERE batch_id = $1 AND id > $2 ORDER BY id LIMIT $3",
        {batch_id, after, limit}));
  });
}

std::vector<device_event> device_event_page(registry &target, const std::string &extended_address,
                                            std::int64_t after, std::int64_t limit) {
  return reading([&] {
    std::vector<device_event> events;
    for (const db_row &row : target.db().execute(
             std::string(EVENT_COLUMNS) + " FROM events WHERE extended_address = $1 AND id > $2"
                                          " ORDER BY id LIMIT $3",
             {extended_address, after, limit})) {
      events.push_back(event_of_row(row));
    }
    return events;
  });
}

std::string stale_where(const registry &target) {
  // The state is written into the text as a literal, leaving $1 for the time and $2 free for the
  // limit in oldest_stale.
  const std::string issued = "'" + std::string(to_text(device_state::ISSUED)) + "'";
  return target.postgres() ? " WHERE state = " + issued + " AND issued_at COLLATE \"C\" < $1"
                           : " WHERE state = " + issued + " AND issued_at < $1";
}

// The comparison is strict: a unit issued exactly at `before` is not counted. Sharing stale_where
// with oldest_stale keeps the count and the list on the same condition.
std::int64_t stale_count(registry &target, const std::string &before) {
  return reading([&] {
    return count_in(target.db()
                        .execute("SELECT COUNT(*) FROM devices" + stale_where(target), {before})
                        .at(0)
                        .at(0));
  });
}

std::vector<device_record> oldest_stale(registry &target, const std::string &before,
                                        std::int64_t limit) {
  return reading([&] {
    // The id breaks ties between units issued at the same time, so the limit cuts the list at a
    // definite place.
    return devices_of(target.db().execute(
        device_select(target) + stale_where(target) + " ORDER BY issued_at, id LIMIT $2",
        {before, limit}));
  });
}
