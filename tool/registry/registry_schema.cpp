// The registry's devices and events tables (version 2), the events' chain (version 3), products,
// orders and what each unit was made of (version 4); the guards, indexes and statements the
// upgrades (registry_upgrade.cpp) share with registry init.
#include "registry_schema.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "db_transaction.h"
#include "registry_chain.h"
#include "registry_counters.h"
#include "registry_events.h"

const std::string_view DEVICES_SCHEMA = R"sql(
CREATE TABLE devices (
  id BIGINT PRIMARY KEY, extended_address TEXT NOT NULL, address_key BIGINT NOT NULL,
  installcode TEXT NOT NULL, installcode_crc TEXT NOT NULL, block_checksum TEXT NOT NULL,
  device_type TEXT NOT NULL, template_sha256 TEXT NOT NULL, station TEXT NOT NULL,
  batch_id BIGINT REFERENCES batches (id), issued_at TEXT NOT NULL,
  state TEXT NOT NULL, void_reason TEXT, template_block_sha256 TEXT, readback_sha256 TEXT,
  outside_ranges BIGINT NOT NULL DEFAULT 0, voided_at TEXT, void_operator TEXT,
  work_order TEXT, product TEXT, firmware_sha256 TEXT, serial TEXT, chip_id TEXT,
  CONSTRAINT devices_state_check
    CHECK (state IN ('issued', 'programmed', 'labelled', 'shipped', 'returned', 'void')),
  CONSTRAINT devices_extended_address_key UNIQUE (extended_address),
  CONSTRAINT devices_installcode_key UNIQUE (installcode));
CREATE INDEX devices_address_key_index ON devices (address_key);
CREATE INDEX devices_batch_index ON devices (batch_id);
CREATE INDEX devices_state_index ON devices (state);
)sql";

// Version 4: the units' serials unique within their product, chip identifiers unique in the
// registry, a unit's order found by its index; products with their template and ranges (a range
// bound to one product at most), orders; what each station fixture is doing now, for the floor
// view (registry_fixtures.h).
const std::string_view UNITS_SCHEMA = R"sql(
CREATE UNIQUE INDEX devices_serial_key ON devices (COALESCE(product, ''), serial);
CREATE UNIQUE INDEX devices_chip_id_key ON devices (chip_id);
CREATE INDEX devices_order_state_index ON devices (work_order, state);
CREATE TABLE products (
  id BIGINT PRIMARY KEY, name TEXT NOT NULL, template_text TEXT NOT NULL,
  template_sha256 TEXT NOT NULL, created_at TEXT NOT NULL,
  CONSTRAINT products_name_key UNIQUE (name));
CREATE TABLE product_ranges (
  product_id BIGINT NOT NULL REFERENCES products (id),
  range_id BIGINT NOT NULL REFERENCES ranges (id),
  PRIMARY KEY (product_id, range_id),
  CONSTRAINT product_ranges_range_key UNIQUE (range_id));
CREATE TABLE orders (
  id BIGINT PRIMARY KEY, name TEXT NOT NULL, product_id BIGINT NOT NULL REFERENCES products (id),
  quantity BIGINT NOT NULL, firmware_sha256 TEXT, firmware_size BIGINT, due_at TEXT,
  created_at TEXT NOT NULL, closed_at TEXT,
  CONSTRAINT orders_name_key UNIQUE (name),
  CONSTRAINT orders_quantity_check CHECK (quantity > 0));
INSERT INTO counters (name, value) VALUES ('products', 0), ('orders', 0);
CREATE TABLE fixture_states (
  identity TEXT PRIMARY KEY, activity TEXT NOT NULL, since TEXT NOT NULL, unit TEXT, reason TEXT,
  CONSTRAINT fixture_states_activity_check CHECK (activity IN ('running', 'idle', 'set-aside')));
)sql";

const std::string_view EVENTS_SCHEMA = R"sql(
CREATE TABLE events (
  id BIGINT PRIMARY KEY, at TEXT NOT NULL, extended_address TEXT NOT NULL, event TEXT NOT NULL,
  station TEXT NOT NULL, operator_name TEXT NOT NULL, detail TEXT NOT NULL,
  evidence_sha256 TEXT, synthesised BIGINT NOT NULL,
  record_sha256 TEXT, chain_seq BIGINT, chain_value TEXT);
CREATE INDEX events_address_index ON events (extended_address);
INSERT INTO counters (name, value) VALUES ('events', 0);
)sql";

const std::string_view CHAIN_SCHEMA = R"sql(
CREATE UNIQUE INDEX events_chain_index ON events (chain_seq);
CREATE TABLE chain_head (
  id BIGINT PRIMARY KEY, chain_seq BIGINT NOT NULL, chain_value TEXT NOT NULL,
  CONSTRAINT chain_head_one_row CHECK (id = 1));
INSERT INTO chain_head (id, chain_seq, chain_value) VALUES
  (1, 0, '0000000000000000000000000000000000000000000000000000000000000000');
)sql";

namespace {

// Indexes for status: the stale units (issued before a time) found without reading the others,
// and the counts by station and by batch read from an index rather than the table. Added with
// IF NOT EXISTS, so that a registry made before them gets them at its next write. PostgreSQL
// compares the times by bytes (COLLATE "C"), as status asks.
constexpr std::string_view SQLITE_LATER_INDEXES[] = {
    "CREATE INDEX IF NOT EXISTS devices_stale_index ON devices (state, issued_at)",
    "CREATE INDEX IF NOT EXISTS devices_station_state_index ON devices (station, state)",
    "CREATE INDEX IF NOT EXISTS devices_batch_state_index ON devices (batch_id, state)",
};
constexpr std::string_view POSTGRES_LATER_INDEXES[] = {
    "CREATE INDEX IF NOT EXISTS devices_stale_index ON devices (state, issued_at COLLATE \"C\")",
    SQLITE_LATER_INDEXES[1],
    SQLITE_LATER_INDEXES[2],
};
constexpr std::string_view LATER_INDEX_NAMES[] = {
    "devices_stale_index", "devices_station_state_index", "devices_batch_state_index"};

// Statements with ';' of their own inside, each run whole. A new event only: an UPDATE, a DELETE,
// an INSERT that reuses an id (SQLite's INSERT OR REPLACE deletes the old row without firing
// DELETE triggers) and PostgreSQL's TRUNCATE are refused by the database itself.
constexpr std::string_view SQLITE_EVENTS_GUARD[] = {
    "CREATE TRIGGER events_no_update BEFORE UPDATE ON events"
    " BEGIN SELECT RAISE(ABORT, 'events are append-only'); END",
    "CREATE TRIGGER events_no_delete BEFORE DELETE ON events"
    " BEGIN SELECT RAISE(ABORT, 'events are append-only'); END",
    "CREATE TRIGGER events_no_replace BEFORE INSERT ON events"
    " WHEN EXISTS (SELECT 1 FROM events WHERE id = NEW.id)"
    " BEGIN SELECT RAISE(ABORT, 'events are append-only'); END",
};
constexpr std::string_view POSTGRES_EVENTS_GUARD[] = {
    "CREATE OR REPLACE FUNCTION events_append_only() RETURNS trigger LANGUAGE plpgsql"
    " AS $$ BEGIN RAISE EXCEPTION 'events are append-only'; END $$",
    "CREATE TRIGGER events_append_only BEFORE UPDATE OR DELETE ON events"
    " FOR EACH ROW EXECUTE FUNCTION events_append_only()",
    "CREATE TRIGGER events_no_truncate BEFORE TRUNCATE ON events"
    " FOR EACH STATEMENT EXECUTE FUNCTION events_append_only()",
};
// The triggers of each engine, and those a registry made before they existed lacks.
constexpr std::string_view SQLITE_GUARDS[] = {"events_no_update", "events_no_delete",
                                              "events_no_replace"};
constexpr std::string_view POSTGRES_GUARDS[] = {"events_append_only", "events_no_truncate"};
constexpr std::string_view LATER_GUARDS[] = {"events_no_replace", "events_no_truncate"};
// Set once a registry has every guard: from then on a missing one was removed, not never made.
constexpr std::string_view GUARDS_META = "events_guards";
constexpr std::string_view GUARDS_GENERATION = "2";

}  // namespace

void lift_update_guard(registry_db &db, bool postgres) {
  db.execute(postgres ? "ALTER TABLE events DISABLE TRIGGER events_append_only"
                      : "DROP TRIGGER events_no_update");
}

void restore_update_guard(registry_db &db, bool postgres) {
  db.execute(postgres ? "ALTER TABLE events ENABLE TRIGGER events_append_only"
                      : SQLITE_EVENTS_GUARD[0]);
}

void guard_events(registry_db &db, bool postgres) {
  for (const std::string_view statement : postgres ? POSTGRES_EVENTS_GUARD : SQLITE_EVENTS_GUARD) {
    db.execute(statement);
  }
  db.execute("INSERT INTO registry_meta (name, value) VALUES ($1, $2)",
             {std::string(GUARDS_META), std::string(GUARDS_GENERATION)});
}

std::vector<std::string> missing_event_guards(registry_db &db, bool postgres) {
  // PostgreSQL: a trigger that is there but disabled, or a function that no longer raises,
  // guards nothing either.
  const std::vector<db_row> rows =
      postgres ? db.execute(
                     "SELECT t.tgname FROM pg_trigger t JOIN pg_proc p ON p.oid = t.tgfoid"
                     " WHERE t.tgrelid = 'events'::regclass AND NOT t.tgisinternal"
                     " AND t.tgenabled <> 'D' AND p.proname = 'events_append_only'"
                     " AND p.prosrc LIKE '%RAISE EXCEPTION ''events are append-only''%'")
               : db.execute(
                     "SELECT name FROM sqlite_master WHERE type = 'trigger' AND tbl_name = 'events'"
                     " AND sql LIKE '%RAISE(ABORT, ''events are append-only'')%'");
  std::vector<std::string> missing;
  for (const std::string_view name : postgres ? std::span<const std::string_view>(POSTGRES_GUARDS)
                                              : std::span<const std::string_view>(SQLITE_GUARDS)) {
    if (std::none_of(rows.begin(), rows.end(),
                     [&](const db_row &row) { return row.at(0).value_or("") == name; })) {
      missing.emplace_back(name);
    }
  }
  return missing;
}

bool add_later_event_guards(registry_db &db, bool postgres) {
  const auto made = [&db] {
    return !db.execute("SELECT value FROM registry_meta WHERE name = $1",
                       {std::string(GUARDS_META)})
                .empty();
  };
  if (made()) {
    return false;  // the usual case: one read, no transaction and no lock
  }
  db_transaction transaction(db);
  db.lock_schema();
  if (made()) {
    return false;  // another process added them first
  }
  const std::vector<std::string> missing = missing_event_guards(db, postgres);
  const bool only_later = std::all_of(missing.begin(), missing.end(), [](const std::string &name) {
    return std::find(std::begin(LATER_GUARDS), std::end(LATER_GUARDS), name) !=
           std::end(LATER_GUARDS);
  });
  if (!only_later) {
    return false;  // a guard it did have is gone: that is for the caller to refuse
  }
  const std::span<const std::string_view> statements =
      postgres ? std::span<const std::string_view>(POSTGRES_EVENTS_GUARD).subspan(2)
               : std::span<const std::string_view>(SQLITE_EVENTS_GUARD).subspan(2);
  for (const std::string_view statement : statements) {
    db.execute(statement);
  }
  db.execute("INSERT INTO registry_meta (name, value) VALUES ($1, $2)",
             {std::string(GUARDS_META), std::string(GUARDS_GENERATION)});
  transaction.commit();
  return true;
}

void create_later_indexes(registry_db &db, bool postgres) {
  for (const std::string_view statement :
       postgres ? std::span<const std::string_view>(POSTGRES_LATER_INDEXES)
                : std::span<const std::string_view>(SQLITE_LATER_INDEXES)) {
    db.execute(statement);
  }
}

bool add_later_indexes(registry_db &db, bool postgres) {
  const auto missing = [&] {
    // pg_class directly: the pg_indexes view costs the server a millisecond to plan.
    const std::vector<db_row> rows =
        postgres ? db.execute(
                       "SELECT c.relname FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n"
                       " ON n.oid = c.relnamespace WHERE n.nspname = current_schema()"
                       " AND c.relkind IN ('i', 'I')")
                 : db.execute("SELECT name FROM sqlite_master WHERE type = 'index'");
    return std::any_of(
        std::begin(LATER_INDEX_NAMES), std::end(LATER_INDEX_NAMES), [&](std::string_view name) {
          return std::none_of(rows.begin(), rows.end(),
                              [&](const db_row &row) { return row.at(0).value_or("") == name; });
        });
  };
  if (!missing()) {
    return false;  // the usual case: one read of the catalogue, no lock
  }
  db_transaction transaction(db);
  db.lock_schema();  // two processes adding them at once: one after the other
  create_later_indexes(db, postgres);
  transaction.commit();
  return true;
}

bool is_postgres_url(std::string_view url) {
  return url.starts_with("postgresql://") || url.starts_with("postgres://");
}

void execute_statements(registry_db &db, std::string_view statements) {
  for (std::size_t end = statements.find(';'); end != std::string_view::npos;
       end = statements.find(';')) {
    db.execute(statements.substr(0, end));
    statements.remove_prefix(end + 1);
  }
}
