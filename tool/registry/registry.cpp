// The registry's schema, opening and ranges.
#include "registry.h"

#include <algorithm>
#include <limits>

#include "json_refusal.h"
#include "registry_counters.h"
#include "registry_schema.h"
#include "registry_text.h"
#include "status.h"
#include "strict.h"

namespace {

// Creates, opens and upgrades a registry database and keeps its address ranges. Opening reads the
// schema version and changes nothing, so a handle may hold an older registry; schema_version_
// remembers which. Code that writes calls upgrade() first, as add_range does, which brings the
// schema up to date and checks the guards on the events table once per handle. Database errors are
// turned into registry_error by from_db, so callers have one exception type to handle, with a
// status and a reason.
constexpr std::string_view META_TABLE = "registry_meta";

// Both engines read these statements as they are: plain types, named constraints (PostgreSQL
// reports the name of the one a row breaks; SQLite its column), no engine's own id columns (the
// counters table hands out ids). The 'ranges' row of counters is also the lock that add-range and
// every allocation take first. One statement per ';'. The devices and events tables are in
// registry_schema.cpp, beside the upgrade that changed them.
constexpr std::string_view SCHEMA = R"sql(
CREATE TABLE registry_meta (name TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE counters (name TEXT PRIMARY KEY, value BIGINT NOT NULL);
CREATE TABLE ranges (
  id BIGINT PRIMARY KEY, name TEXT NOT NULL,
  first_address TEXT NOT NULL, last_address TEXT NOT NULL,
  first_key BIGINT NOT NULL, last_key BIGINT NOT NULL, next_address TEXT,
  CONSTRAINT ranges_name_key UNIQUE (name));
CREATE TABLE batches (
  id BIGINT PRIMARY KEY, template_sha256 TEXT NOT NULL, station TEXT NOT NULL,
  created_at TEXT NOT NULL, count BIGINT NOT NULL);
INSERT INTO counters (name, value) VALUES ('ranges', 0), ('batches', 0), ('devices', 0);
)sql";

registry_error usage_error(const std::string &message) {
  return {TOOL_USAGE_ERROR, message};
}

// Reads the schema version; throws when the database is no registry or a newer one.
int check_schema(registry_db &db, const std::string &shown) {
  // Without a registry_meta table this query throws db_error, and open_as relies on that to tell a
  // foreign database from a registry with no version in it.
  const std::vector<db_row> rows =
      db.execute("SELECT value FROM registry_meta WHERE name = 'schema_version'");
  const std::string text = rows.empty() ? "" : rows[0].at(0).value_or("");
  int version = 0;
  for (const char c : text) {
    // "12" goes 1, 12. Any other character gives -1, and digits after it keep the value below
    // zero: "x2" goes -1, -8. A fifth digit is refused the same way, so "12345" turns to -1 at the
    // 5.
    version = c >= '0' && c <= '9' && version < 1000 ? version * 10 + (c - '0') : -1;
  }
  // A version of 0 is refused along with a missing or malformed one; real versions start at 1.
  if (text.empty() || version <= 0) {
    throw usage_error(shown + " is not a registry: registry_meta has no schema version");
  }
  // A newer layout is unknown to this program, so it is not touched. An older one is accepted and
  // its number returned, for upgrade() or require_current() to act on.
  if (version > REGISTRY_SCHEMA_VERSION) {
    throw usage_error(shown + " has registry schema version " + text +
                      ", newer than this "
                      "program's (" +
                      std::to_string(REGISTRY_SCHEMA_VERSION) +
                      "); use a newer production_config_tool");
  }
  return version;
}

bool has_table(registry_db &db, std::string_view name) {
  const std::vector<std::string> names = db.table_names();
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The callers open before their own try blocks begin, so an unreachable or absent database has to
// be translated here.
std::unique_ptr<registry_db> open_db(const std::string &url, db_open_mode mode) {
  try {
    return open_registry_db(url, mode);
  } catch (const db_error &error) {
    throw from_db(error);
  }
}

}  // namespace

// A broken unique constraint comes from the values given, hence TOOL_INVALID; any other failure
// counts as a usage error. The context goes in front of the database's own text.
registry_error from_db(const db_error &error, const std::string &context) {
  return {error.failure() == db_failure::UNIQUE ? TOOL_INVALID : TOOL_USAGE_ERROR,
          context + error.what(),
          error.failure() == db_failure::UNREACHABLE ? refusal_reason::REGISTRY_UNREACHABLE
          : error.failure() == db_failure::UNIQUE    ? refusal_reason::REGISTRY_REFUSED
                                                     : refusal_reason::USAGE};
}

// The base class is initialised before the members, so the first message is read for what() before
// the list is moved away. An empty list still gets a text.
registry_error::registry_error(int status, std::vector<registry_message> messages)
    : std::runtime_error(messages.empty() ? std::string("registry error") : messages[0].text),
      status_(status),
      messages_(std::move(messages)) {}

registry_error::registry_error(int status, const std::string &message)
    : registry_error(status, std::vector<registry_message>{{std::nullopt, message}}) {}

// A constructor that delegates cannot initialise members in its list as well, so the reason is set
// in the body.
registry_error::registry_error(int status, const std::string &message, std::string_view reason)
    : registry_error(status, message) {
  reason_ = reason;
}

// Takes over the connection. The URL has to come with its password masked already, as it is
// printed in messages.
registry::registry(std::unique_ptr<registry_db> db, std::string shown_url, int version)
    : db_(std::move(db)), shown_url_(std::move(shown_url)), schema_version_(version) {}

// Decided from the masked URL, so masking must leave intact the part that is_postgres_url looks
// at.
bool registry::postgres() const {
  return is_postgres_url(shown_url_);
}

// Returns true only when the schema version was raised. Later calls on the same handle find the
// version current and the guards checked, and so do no work in the database.
bool registry::upgrade() {
  bool upgraded = false;
  // Has to be read before require_event_guards() runs, since that sets guards_checked_. Read
  // afterwards it would be false on each call, and the later indexes and counters would not be
  // added.
  const bool first_write = !guards_checked_;
  if (schema_version_ >= EVENTS_SCHEMA_VERSION) {
    // The upgrade to the chain lifts the UPDATE guard for a moment: it is first checked to be
    // in place, so that the chain starts from events still guarded.
    require_event_guards();
  }
  if (schema_version_ < REGISTRY_SCHEMA_VERSION) {
    try {
      upgraded = upgrade_schema(*db_, postgres());
      // Set after upgrade_schema has returned, so a failed upgrade leaves the handle at the
      // version the database still has.
      schema_version_ = REGISTRY_SCHEMA_VERSION;
    } catch (const db_error &error) {
      throw from_db(error, shown_url_ + ": the upgrade to schema version " +
                               std::to_string(REGISTRY_SCHEMA_VERSION) +
                               " failed, nothing changed: ");
    }
  }
  // This is the first check for a registry that had no events table until the upgrade above; for
  // the others it returns at once.
  require_event_guards();
  if (first_write) {
    try {
      add_later_indexes(*db_, postgres());
      add_counters(*db_, postgres());
    } catch (const db_error &error) {
      throw from_db(error);
    }
  }
  return upgraded;
}

// Throws when a guard is missing, which stops the write that asked for it. The result is
// remembered for the life of the handle.
void registry::require_event_guards() {
  if (guards_checked_) {
    return;
  }
  std::vector<std::string> missing;
  try {
    // Comes before the search for missing guards, so that one this call can supply is not reported
    // as lost.
    add_later_event_guards(*db_, postgres());
    missing = missing_event_guards(*db_, postgres());
  } catch (const db_error &error) {
    throw from_db(error);
  }
  if (!missing.empty()) {
    std::string names;
    for (const std::string &name : missing) {
      names += (names.empty() ? "" : ", ") + name;
    }
    throw registry_error(TOOL_USAGE_ERROR,
                         shown_url_ + ": the events table has lost its guard (" + names +
                             " missing or disabled), so its events may have been changed; "
                             "nothing written (see docs/registry.md, The event log)");
  }
  // Reached only when no guard is missing; after a failure the flag stays false and the next call
  // checks again.
  guards_checked_ = true;
}

// For commands that need a newer schema but must not upgrade it themselves. The reason in the
// message goes by the version the registry has, oldest first: one from before the events is told
// that it keeps no events, though it lacks the chain too.
void registry::require_current(std::string_view command, int version) const {
  if (schema_version_ < version) {
    throw registry_error(
        TOOL_USAGE_ERROR,
        shown_url_ + " has registry schema version " + std::to_string(schema_version_) +
            (schema_version_ < EVENTS_SCHEMA_VERSION  ? ", which keeps no events; "
             : schema_version_ < CHAIN_SCHEMA_VERSION ? ", whose events have no chain; "
                                                      : ", which keeps no serials, chip "
                                                        "identifiers or orders; ") +
            std::string(command) + " needs version " + std::to_string(version) +
            ": run `registry upgrade` (or any command that writes to the "
            "registry) first");
  }
}

// The database must hold a registry already; init makes one. An older schema is left as it is
// until something writes.
registry registry::open(const std::string &url) {
  return open_as(url, db_open_mode::EXISTING);
}

registry registry::open_read_only(const std::string &url) {
  return open_as(url, db_open_mode::READ_ONLY);
}

registry registry::open_as(const std::string &url, db_open_mode mode) {
  const std::string shown = mask_password(url);
  std::unique_ptr<registry_db> db = open_db(url, mode);
  try {
    // The version read first: the list of tables (a catalogue query that costs a PostgreSQL
    // server more than an issue's own statements) only tells why it failed.
    int version = 0;
    try {
      version = check_schema(*db, shown);
    } catch (const db_error &) {
      // Looked up only after the version query has failed. With the table present the cause lies
      // elsewhere, so the original error is thrown on and the outer handler translates it, as it
      // does an error from this lookup. The refusals of check_schema are no db_error and pass both
      // handlers.
      if (!has_table(*db, META_TABLE)) {
        throw usage_error(shown +
                          " is not a registry (it has no registry_meta table); "
                          "registry init creates one");
      }
      throw;
    }
    return {std::move(db), shown, version};
  } catch (const db_error &error) {
    throw from_db(error);
  }
}

// Returns true when it created the schema and false when a registry was there already, so running
// it again does no harm.
bool registry::init(const std::string &url) {
  const std::string shown = mask_password(url);
  std::unique_ptr<registry_db> db = open_db(url, db_open_mode::CREATE);
  try {
    // Everything from the lock to the version row belongs to one transaction, committed at the
    // very end, so a failure halfway does not leave half a schema behind.
    db_transaction transaction(*db);
    // Concurrent inits of one database wait here for each other: the first creates the
    // schema, each other one then finds it.
    db->lock_schema();
    const std::vector<std::string> tables = db->table_names();
    if (std::find(tables.begin(), tables.end(), META_TABLE) != tables.end()) {
      // Called for its exceptions: a newer or unreadable version is refused. An older registry is
      // accepted here and not upgraded.
      check_schema(*db, shown);
      return false;
    }
    // Tables of something else are named and left alone; the registry's own are not created among
    // them.
    if (!tables.empty()) {
      std::string names;
      for (const std::string &table : tables) {
        names += (names.empty() ? "" : ", ") + table;
      }
      throw usage_error(shown + " is not a registry: it holds other tables (" + names +
                        ") and no registry_meta; give an empty database");
    }
    for (const std::string_view statements :
         {SCHEMA, DEVICES_SCHEMA, EVENTS_SCHEMA, CHAIN_SCHEMA, UNITS_SCHEMA}) {
      execute_statements(*db, statements);
    }
    // Guards, indexes and counters attach to tables, so they follow the statements that create
    // these.
    guard_events(*db, is_postgres_url(url));
    create_later_indexes(*db, is_postgres_url(url));
    create_counters(*db, is_postgres_url(url));
    db->execute("INSERT INTO registry_meta (name, value) VALUES ('schema_version', $1)",
                {std::to_string(REGISTRY_SCHEMA_VERSION)});
    transaction.commit();
    return true;
  } catch (const db_error &error) {
    throw from_db(error);
  }
}

// The arguments are checked before the database is used, so a range refused for its own values
// does not even cause an upgrade. The overlap check and the insert then share one transaction.
registry_range registry::add_range(std::uint64_t first, std::uint64_t count,
                                   const std::string &name) {
  if (count == 0) {
    throw registry_error(TOOL_INVALID,
                         "range " + eui64_text(first) + ": a count of 0 adds no address");
  }
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // Compared this way nothing wraps, count being at least 1 here. For first = FFFFFFFFFFFFFFFE the
  // room left is 1: a count of 2 passes and ends at FFFFFFFFFFFFFFFF, a count of 3 is refused.
  if (count - 1 > max - first) {
    throw registry_error(TOOL_INVALID, "range " + eui64_text(first) + " + " +
                                           std::to_string(count) + " runs past FFFFFFFFFFFFFFFF");
  }
  if (const result<> checked = check_recorded_text("range name", name); !checked) {
    throw registry_error(TOOL_INVALID, checked.failure().message);
  }
  // The last address can be computed plainly because the check above excluded overflow. Taking
  // failure() below relies on check_device_address refusing the very address found here.
  if (const std::optional<std::uint64_t> refused =
          first_refused_address(first, first + count - 1)) {
    throw registry_error(TOOL_INVALID,
                         "range " + eui64_text(first) + ".." + eui64_text(first + count - 1) +
                             " holds " + eui64_text(*refused) +
                             ", which is not a device's "
                             "address: " +
                             check_device_address(*refused).failure().message,
                         refusal_reason::ADDRESS_NOT_A_DEVICE);
  }
  // Both ends belong to the range, so a count of 20 ends at first + 19. Without a name the range
  // is called by its first address; the id stays 0 until the counter supplies one.
  registry_range range{0, name.empty() ? eui64_text(first) : name, first, first + count - 1, first};
  upgrade();
  try {
    db_transaction transaction(*db_);
    // Runs before the overlap query: a second add-range waits at this row until the first is done,
    // and then sees its range. Otherwise two overlapping ranges could both pass the check.
    const std::vector<db_row> ids =
        db_->execute("UPDATE counters SET value = value + 1 WHERE name = 'ranges' RETURNING value");
    range.id = std::stoll(ids.at(0).at(0).value_or("0"));
    // Two ranges overlap when each starts no later than the other ends, so the new range's last
    // key is $1 and its first is $2. With 10..19 stored, 15..24 matches (10 <= 24, 19 >= 15),
    // while 20..29 does not, as 19 >= 20 fails.
    const std::vector<db_row> overlaps = db_->execute(
        "SELECT name, first_address, last_address FROM ranges"
        " WHERE first_key <= $1 AND last_key >= $2 ORDER BY first_key",
        {address_key(range.last), address_key(range.first)});
    if (!overlaps.empty()) {
      std::vector<registry_message> messages;
      messages.reserve(overlaps.size());
      for (const db_row &row : overlaps) {
        messages.push_back(
            {std::nullopt, "range " + eui64_text(range.first) + ".." + eui64_text(range.last) +
                               " overlaps range " + row.at(0).value_or("") + " (" +
                               row.at(1).value_or("") + ".." + row.at(2).value_or("") + ")"});
      }
      throw registry_error(TOOL_INVALID, std::move(messages))
          .with_reason(refusal_reason::REGISTRY_REFUSED);
    }
    // $3 appears twice: next_address starts out as the first address.
    db_->execute(
        "INSERT INTO ranges (id, name, first_address, last_address, first_key, last_key,"
        " next_address) VALUES ($1, $2, $3, $4, $5, $6, $3)",
        {range.id, range.name, eui64_text(range.first), eui64_text(range.last),
         address_key(range.first), address_key(range.last)});
    transaction.commit();
    return range;
  } catch (const db_error &error) {
    // The id has just come from the counter, which leaves the name as the value that can repeat.
    if (error.failure() == db_failure::UNIQUE) {
      throw registry_error(TOOL_INVALID, "a range named \"" + range.name + "\" exists already",
                           refusal_reason::REGISTRY_REFUSED);
    }
    throw from_db(error);
  }
}

std::vector<registry_range> registry::ranges() {
  // The largest 64-bit limit stands for no limit, so both overloads share one query.
  return ranges(std::numeric_limits<std::int64_t>::max());
}

std::vector<registry_range> registry::ranges(std::int64_t limit) {
  std::vector<registry_range> result;
  try {
    // Each range with the devices in it counted: not void, and void; from the counters when
    // the writers keep them.
    constexpr std::string_view scanned =
        "SELECT r.id, r.name, r.first_address, r.last_address, r.next_address,"
        " (SELECT count(*) FROM devices d WHERE d.address_key >= r.first_key"
        "  AND d.address_key <= r.last_key AND d.state <> 'void'),"
        " (SELECT count(*) FROM devices d WHERE d.address_key >= r.first_key"
        "  AND d.address_key <= r.last_key AND d.state = 'void')"
        " FROM ranges r ORDER BY r.first_key";
    // Either query has to return the same seven columns in the same order, since the loop below
    // reads them by position.
    const std::string sql =
        std::string(counters_kept(*db_, postgres()) ? COUNTED_RANGES : scanned) + " LIMIT $1";
    for (const db_row &row : db_->execute(sql, {limit})) {
      registry_range &range = result.emplace_back();
      range.id = std::stoll(row.at(0).value_or("0"));
      range.name = row.at(1).value_or("");
      range.first = parse_eui64(row.at(2).value_or("")).value_or(0);
      range.last = parse_eui64(row.at(3).value_or("")).value_or(0);
      // A NULL next_address leaves next unset, which is distinct from an address of 0.
      if (row.at(4)) {
        range.next = parse_eui64(*row.at(4));
      }
      // Void devices are not part of issued: a range with five devices, one of them void, shows 4
      // issued and 1 voided.
      range.issued = std::stoull(row.at(5).value_or("0"));
      range.voided = std::stoull(row.at(6).value_or("0"));
    }
  } catch (const db_error &error) {
    throw from_db(error);
  }
  return result;
}
