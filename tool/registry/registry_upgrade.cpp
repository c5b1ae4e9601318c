// The upgrades of a registry from versions 1, 2 and 3 to the current version, in one
// transaction (registry_schema.h).
#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "db_transaction.h"
#include "registry_chain.h"
#include "registry_counters.h"
#include "registry_events.h"
#include "registry_schema.h"

namespace {

// The columns both versions have, in the order of both tables.
constexpr std::string_view V1_COLUMNS =
    "id, extended_address, address_key, installcode, installcode_crc, block_checksum,"
    " device_type, template_sha256, station, batch_id, issued_at, state, void_reason";

// SQLite cannot change a CHECK constraint in place: the table is made again and its rows copied.
// Nothing refers to the devices table, so renaming it away breaks no reference.
void upgrade_devices_sqlite(registry_db &db) {
  db.execute("ALTER TABLE devices RENAME TO devices_version_1");
  db.execute("DROP INDEX devices_address_key_index");
  db.execute("DROP INDEX devices_batch_index");
  execute_statements(db, DEVICES_SCHEMA);
  db.execute("INSERT INTO devices (" + std::string(V1_COLUMNS) + ") SELECT " +
             std::string(V1_COLUMNS) + " FROM devices_version_1");
  db.execute("DROP TABLE devices_version_1");
}

void upgrade_devices_postgres(registry_db &db) {
  db.execute("ALTER TABLE devices DROP CONSTRAINT devices_state_check");
  db.execute("ALTER TABLE devices ADD COLUMN template_block_sha256 TEXT");
  db.execute("ALTER TABLE devices ADD COLUMN readback_sha256 TEXT");
  db.execute("ALTER TABLE devices ADD COLUMN outside_ranges BIGINT NOT NULL DEFAULT 0");
  db.execute("ALTER TABLE devices ADD COLUMN voided_at TEXT");
  db.execute("ALTER TABLE devices ADD COLUMN void_operator TEXT");
  db.execute(
      "ALTER TABLE devices ADD CONSTRAINT devices_state_check"
      " CHECK (state IN ('issued', 'programmed', 'labelled', 'shipped', 'void'))");
  db.execute("CREATE INDEX devices_state_index ON devices (state)");
}

// SQLite cannot change a CHECK constraint in place: version 3's devices are made again with the
// new columns and 'returned', their rows copied.
constexpr std::string_view V3_COLUMNS =
    "id, extended_address, address_key, installcode, installcode_crc, block_checksum,"
    " device_type, template_sha256, station, batch_id, issued_at, state, void_reason,"
    " template_block_sha256, readback_sha256, outside_ranges, voided_at, void_operator";

// The counters' triggers dropped: add_counters makes them again, with the new kinds of event,
// and counts again, at the next write.
void drop_counter_triggers(registry_db &db, bool postgres) {
  for (const counter_trigger &trigger : COUNTER_TRIGGERS) {
    db.execute("DROP TRIGGER IF EXISTS " + std::string(trigger.name) +
               (postgres ? " ON " + std::string(trigger.table) : std::string()));
  }
}

void upgrade_units_sqlite(registry_db &db) {
  drop_counter_triggers(db, false);
  db.execute("ALTER TABLE devices RENAME TO devices_version_3");
  for (const std::string_view name :
       {"devices_address_key_index", "devices_batch_index", "devices_state_index",
        "devices_stale_index", "devices_station_state_index", "devices_batch_state_index"}) {
    db.execute("DROP INDEX IF EXISTS " + std::string(name));
  }
  execute_statements(db, DEVICES_SCHEMA);
  db.execute("INSERT INTO devices (" + std::string(V3_COLUMNS) + ") SELECT " +
             std::string(V3_COLUMNS) + " FROM devices_version_3");
  db.execute("DROP TABLE devices_version_3");
  create_later_indexes(db, false);
}

void upgrade_units_postgres(registry_db &db) {
  drop_counter_triggers(db, true);
  db.execute("ALTER TABLE devices DROP CONSTRAINT devices_state_check");
  for (const std::string_view column :
       {"work_order", "product", "firmware_sha256", "serial", "chip_id"}) {
    db.execute("ALTER TABLE devices ADD COLUMN " + std::string(column) + " TEXT");
  }
  db.execute(
      "ALTER TABLE devices ADD CONSTRAINT devices_state_check CHECK (state IN ('issued',"
      " 'programmed', 'labelled', 'shipped', 'returned', 'void'))");
}

// The events a version 1 registry implies: each device was issued at its time by its station;
// a void device was voided at a time it did not record (the upgrade's time stands for it).
std::vector<device_event> past_events(registry_db &db) {
  std::vector<device_event> events;
  const std::string now = now_utc();
  // DEVICE_ISSUE_FIELDS (0 to 10), then the state and the void's reason.
  constexpr std::size_t state_column = 11;
  constexpr std::size_t void_reason_column = 12;
  const std::vector<db_row> rows = db.execute("SELECT " + std::string(DEVICE_ISSUE_FIELDS) +
                                              ", state, void_reason FROM devices ORDER BY id");
  events.reserve(rows.size());
  for (const db_row &row : rows) {
    device_event &issued = events.emplace_back();
    issued.at = row.at(9).value_or("");
    issued.extended_address = row.at(0).value_or("");
    issued.event = event_kind::ISSUED;
    issued.station = row.at(7).value_or("");
    issued.detail = row.at(8) ? "batch " + *row.at(8) : "issue";
    issued.evidence_sha256 = row.at(5).value_or("");
    issued.synthesised = true;
  }
  for (const db_row &row : rows) {
    if (row.at(state_column).value_or("") == to_text(device_state::VOID)) {
      device_event &voided = events.emplace_back();
      voided.at = now;
      voided.extended_address = row.at(0).value_or("");
      voided.event = event_kind::VOID;
      voided.station = row.at(7).value_or("");
      voided.detail =
          row.at(void_reason_column).value_or("") + " (voided before version 2: time not recorded)";
      voided.synthesised = true;
    }
  }
  return events;
}

// "UPDATE events ... FROM (VALUES ($1, $2, $3, $4), ...)" for `rows` events, each its record hash,
// place, chain value and id: a statement per 200 events rather than per event. The values are
// cast, since PostgreSQL reads an untyped parameter in VALUES as text.
std::string chain_update_statement(std::size_t rows) {
  std::string sql =
      "UPDATE events SET record_sha256 = v.column1, chain_seq = CAST(v.column2 AS BIGINT),"
      " chain_value = v.column3 FROM (VALUES ";
  for (std::size_t row = 0; row < rows; ++row) {
    const std::size_t n = row * 4;
    sql += row == 0 ? "(" : ", (";
    sql += "CAST($" + std::to_string(n + 1) + " AS TEXT), CAST($" + std::to_string(n + 2) +
           " AS BIGINT), CAST($" + std::to_string(n + 3) + " AS TEXT), CAST($" +
           std::to_string(n + 4) + " AS BIGINT))";
  }
  return sql + ") AS v WHERE events.id = v.column4";
}

// Version 2's events given their chain, in id order (their commit order), in place: each issued
// event also gets the hash of its device's record as it stands now.
void chain_existing_events(registry_db &db, bool postgres) {
  constexpr std::int64_t page_rows = 1000;
  constexpr std::size_t update_rows = 200;
  constexpr std::size_t record_column = 9;  // the device's record fields from here
  const std::string select =
      "SELECT e.id, e.at, e.extended_address, e.event, e.station, e.operator_name, e.detail,"
      " e.evidence_sha256, e.synthesised, " +
      qualified_columns(device_record_fields(), "d.") +
      " FROM events e LEFT JOIN devices d ON e.event = 'issued'"
      " AND d.extended_address = e.extended_address WHERE e.id > $1 ORDER BY e.id LIMIT " +
      std::to_string(page_rows);
  lift_update_guard(db, postgres);
  chain_link head;
  std::int64_t last = std::numeric_limits<std::int64_t>::min();
  std::vector<db_value> params;
  for (std::vector<db_row> rows = db.execute(select, {last}); !rows.empty();
       rows = db.execute(select, {last})) {
    for (std::size_t first = 0; first < rows.size(); first += update_rows) {
      const std::size_t count = std::min(update_rows, rows.size() - first);
      params.clear();
      for (std::size_t i = first; i < first + count; ++i) {
        const db_row &row = rows[i];
        const std::optional<std::string> record =
            row.at(record_column) ? std::optional<std::string>(record_sha256(
                                        db_row(row.begin() + record_column, row.end())))
                                  : std::nullopt;
        ++head.position;
        head.value = chain_value(
            head.value, {std::to_string(head.position), row.at(0), row.at(1), row.at(2), row.at(3),
                         row.at(4), row.at(5), row.at(6), row.at(7), record, row.at(8)});
        last = std::stoll(row.at(0).value_or("0"));
        params.insert(params.end(),
                      {record ? db_value{*record} : db_value{}, head.position, head.value, last});
      }
      db.execute(chain_update_statement(count), params);
    }
  }
  store_chain_head(db, head);
  restore_update_guard(db, postgres);
}

}  // namespace

bool upgrade_schema(registry_db &db, bool postgres) {
  db_transaction transaction(db);
  // The version's row is the upgrade's lock: a second process waits here, then finds version 3.
  const std::vector<db_row> version = db.execute(
      "UPDATE registry_meta SET value = value WHERE name = 'schema_version' RETURNING value");
  const std::string found = version.empty() ? "" : version[0].at(0).value_or("");
  if (found == "1") {
    if (postgres) {
      upgrade_devices_postgres(db);
      upgrade_units_postgres(db);
    } else {
      upgrade_devices_sqlite(db);  // made with version 4's columns
    }
    execute_statements(db, EVENTS_SCHEMA);
    execute_statements(db, CHAIN_SCHEMA);
    guard_events(db, postgres);
    std::vector<device_event> events = past_events(db);
    append_events(db, events);
  } else if (found == "2" || found == "3") {
    // The devices first: a version 2 registry's chain covers the records with their new
    // columns (all NULL, which the record's hash leaves out).
    if (postgres) {
      upgrade_units_postgres(db);
    } else {
      upgrade_units_sqlite(db);
    }
    if (found == "2") {
      db.execute("ALTER TABLE events ADD COLUMN record_sha256 TEXT");
      db.execute("ALTER TABLE events ADD COLUMN chain_seq BIGINT");
      db.execute("ALTER TABLE events ADD COLUMN chain_value TEXT");
      execute_statements(db, CHAIN_SCHEMA);
      chain_existing_events(db, postgres);
    }
  } else {
    return false;
  }
  execute_statements(db, UNITS_SCHEMA);
  db.execute("UPDATE registry_meta SET value = $1 WHERE name = 'schema_version'",
             {std::to_string(REGISTRY_SCHEMA_VERSION)});
  transaction.commit();
  return true;
}
