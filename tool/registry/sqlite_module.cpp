// The SQLite engine's module: its opener, found by open_registry_db.
#include "registry_db.h"

extern "C" {
extern const db_engine_open DB_ENGINE_OPEN;
const db_engine_open DB_ENGINE_OPEN = open_sqlite_db;
}
