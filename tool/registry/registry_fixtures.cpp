// The fixtures' activity; see registry_fixtures.h.
#include "registry_fixtures.h"

#include <algorithm>

#include "registry_events.h"

// Keeps one row per fixture with its latest activity, and reads the rows back with the station
// lease held on each, if any. Both functions first check the schema version, as older registries
// are not asked for fixture_states. Recording reports a database error as false, so the caller can
// carry on, while reading throws it on. A fixture counts as gone when it is not idle and has no
// holder, or one no longer living.
bool fixture_status::gone() const {
  return activity != fixture_activity::IDLE && (!holder || !holder_lives(*holder));
}

bool record_fixture_activity(registry &target, const std::string &identity,
                             fixture_activity activity, const std::string &unit,
                             const std::string &reason) {
  if (target.schema_version() < UNITS_SCHEMA_VERSION) {
    return false;
  }
  try {
    // A repeated identity overwrites its row, so no history is kept, and an empty unit or reason
    // replaces the previous one.
    target.db().execute(
        "INSERT INTO fixture_states (identity, activity, since, unit, reason)"
        " VALUES ($1, $2, $3, $4, $5) ON CONFLICT (identity) DO UPDATE SET"
        " activity = excluded.activity, since = excluded.since, unit = excluded.unit,"
        " reason = excluded.reason",
        {identity, std::string(to_text(activity)), now_utc(), text_or_null(unit),
         text_or_null(reason)});
    return true;
  } catch (const db_error &) {
    return false;
  }
}

std::vector<fixture_status> fixture_statuses(registry &target, std::int64_t limit) {
  std::vector<fixture_status> fixtures;
  if (target.schema_version() < UNITS_SCHEMA_VERSION) {
    return fixtures;
  }
  try {
    registry_db &db = target.db();
    const std::vector<std::string> tables = db.table_names();
    // Looked up first because a join on a table that does not exist would fail the whole query.
    const bool leases = std::find(tables.begin(), tables.end(), "station_leases") != tables.end();
    // The left join keeps fixtures without a lease. The first five columns are the same in both
    // forms, so they are read alike.
    const std::string sql =
        leases ? "SELECT f.identity, f.activity, f.since, f.unit, f.reason, l.host, l.pid,"
                 " l.process_start, l.renewed_at, l.expires_at FROM fixture_states f"
                 " LEFT JOIN station_leases l ON l.identity = f.identity"
                 " ORDER BY f.identity LIMIT $1"
               : "SELECT identity, activity, since, unit, reason FROM fixture_states"
                 " ORDER BY identity LIMIT $1";
    for (const db_row &row : db.execute(sql, {limit})) {
      fixture_status &fixture = fixtures.emplace_back();
      fixture.identity = row.at(0).value_or("");
      // An activity with an unknown name reads as idle, so gone() is false for it.
      fixture.activity = state_table::value_in(FIXTURE_ACTIVITIES, row.at(1).value_or(""))
                             .value_or(fixture_activity::IDLE);
      fixture.since = row.at(2).value_or("");
      fixture.unit = row.at(3).value_or("");
      fixture.reason = row.at(4).value_or("");
      // The test of leases must come first: the short query has columns 0 to 4 only. A null host
      // means that no lease matched.
      if (leases && row.at(5)) {
        fixture.holder = lease_holder{.host = row.at(5).value_or(""),
                                      .pid = std::stoll(row.at(6).value_or("0")),
                                      .process_start = row.at(7).value_or(""),
                                      .renewed_at = row.at(8).value_or(""),
                                      .expires_at = row.at(9).value_or("")};
      }
    }
  } catch (const db_error &error) {
    throw from_db(error);
  }
  return fixtures;
}
