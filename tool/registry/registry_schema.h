// The parts of the registry's schema that version 2 changed (the devices table, which holds the
// lifecycle's states, and the events table), and the upgrade of a version 1 registry.
#ifndef TOOL_REGISTRY_SCHEMA_H
#define TOOL_REGISTRY_SCHEMA_H

#include <string_view>

#include "registry_db.h"

// Statements separated by ';', which both engines read as they are.
extern const std::string_view DEVICES_SCHEMA;
extern const std::string_view EVENTS_SCHEMA;

// The database itself refuses any UPDATE or DELETE of an event: triggers made with the events
// table (SQLite: RAISE(ABORT); PostgreSQL: a PL/pgSQL function that raises).
void guard_events(registry_db &db, bool postgres);

// True for a "postgresql://" or "postgres://" URL.
bool is_postgres_url(std::string_view url);

// Runs each ';'-separated statement of `statements`.
void execute_statements(registry_db &db, std::string_view statements);

// Upgrades the registry from version 1 in one transaction: the devices table takes the new
// states and columns, every device keeps every field, the events table is made and holds the
// synthesised events of the past (an "issued" event per device at its issue time, a "void" event
// per void device at the upgrade's time, both marked synthesised). Returns false when another
// process upgraded it first. Throws db_error; the transaction is then rolled back.
bool upgrade_schema(registry_db &db, bool postgres);

#endif
