// The parts of the registry's schema that versions 2 to 4 changed (the devices table, which
// holds the lifecycle's states, the events table and its chain, products and orders), and the
// upgrades (registry_upgrade.cpp).
#ifndef TOOL_REGISTRY_SCHEMA_H
#define TOOL_REGISTRY_SCHEMA_H

#include <string>
#include <string_view>
#include <vector>

#include "registry_db.h"

// Statements separated by ';', which both engines read as they are.
extern const std::string_view DEVICES_SCHEMA;
extern const std::string_view EVENTS_SCHEMA;
// Version 3: the events' chain positions (unique) and the chain's one-row head.
extern const std::string_view CHAIN_SCHEMA;
// Version 4: products, their ranges and orders; the units' serial and chip identifier unique.
extern const std::string_view UNITS_SCHEMA;

// The database itself refuses any UPDATE or DELETE of an event, an INSERT that reuses an event's
// id and a TRUNCATE: triggers made with the events table (SQLite: RAISE(ABORT); PostgreSQL: a
// PL/pgSQL function that raises), and registry_meta's events_guards row that says they were made.
void guard_events(registry_db &db, bool postgres);

// The guard against UPDATE lifted inside an upgrade's transaction (which gives the events their
// chain in place), and put back before it commits: nobody else ever sees the events without it.
void lift_update_guard(registry_db &db, bool postgres);
void restore_update_guard(registry_db &db, bool postgres);

// The names of the guards of guard_events that are not in place (dropped, or on PostgreSQL
// disabled or calling a function that no longer raises); empty when every one is.
std::vector<std::string> missing_event_guards(registry_db &db, bool postgres);

// A registry made before the INSERT and TRUNCATE guards existed (no events_guards row) gets
// them, in a transaction of its own; returns true when it added them. A registry that lacks one
// of the guards it was made with gets nothing: missing_event_guards then names it.
bool add_later_event_guards(registry_db &db, bool postgres);

// The indexes status reads (the stale units; the counts by station and by batch), each made
// with CREATE INDEX IF NOT EXISTS: by registry init, and for a registry made before them by
// add_later_indexes, in a transaction of its own, at the first write. Returns true when it
// added any.
void create_later_indexes(registry_db &db, bool postgres);
bool add_later_indexes(registry_db &db, bool postgres);

// True for a "postgresql://" or "postgres://" URL.
bool is_postgres_url(std::string_view url);

// Runs each ';'-separated statement of `statements`.
void execute_statements(registry_db &db, std::string_view statements);

// Upgrades the registry from version 1, 2 or 3 to 4 in one transaction. To 4: the devices take
// the columns of what a unit was made of (NULL for every unit recorded before) and the state
// returned; the products and orders tables are made. From 1: the devices table
// takes the new states and columns, every device keeps every field, the events table is made and
// holds the synthesised events of the past (an "issued" event per device at its issue time, a
// "void" event per void device at the upgrade's time, both marked synthesised), chained as they
// are appended. From 2: the events get their chain in id order, in place (the UPDATE guard
// lifted and put back inside the transaction), each issued event the hash of its device's record
// as it stands. Returns false when another process upgraded it first. Throws db_error; the
// transaction is then rolled back.
bool upgrade_schema(registry_db &db, bool postgres);

#endif
