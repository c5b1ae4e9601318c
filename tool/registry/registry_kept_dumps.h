// For the upgrade tests: the registries kept from each earlier schema version, as the program of
// that version made them (testdata/, each pair of dumps with the script that made it), and the
// loading of a dump into a registry URL.
#ifndef TOOL_REGISTRY_KEPT_DUMPS_H
#define TOOL_REGISTRY_KEPT_DUMPS_H

#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <string>

#include "registry_db.h"
#include "registry_test_engines.h"

struct kept_registry {
  int version;
  const char *name;     // testdata/NAME_sqlite.sql and NAME_postgres.sql
  std::size_t devices;  // the devices it holds
  std::size_t events;   // its events after the upgrade (version 1's synthesised)
  const char *issued;   // a device it holds issued
  const char *shipped;  // one shipped, or nullptr when none is
};

inline constexpr kept_registry KEPT_REGISTRIES[] = {
    {1, "registry_v1", 5, 6, "00124B0001000050", nullptr},
    {2, "registry_v2", 5, 8, "00124B0001000050", nullptr},
    {3, "registry_v3", 6, 18, "00124B0001000050", "00124B0001000000"},
    {3, "registry_v1_to_v3", 5, 6, "00124B0001000050", nullptr},  // version 1 upgraded to 3
};

inline std::string dump_path(const kept_registry &kept, test_engine engine) {
  return std::string(REGISTRY_TESTDATA_DIR) + "/" + kept.name +
         (engine == test_engine::SQLITE ? "_sqlite.sql" : "_postgres.sql");
}

// Runs the dump's statements (one per ';' at a line's end), without its comments and psql's own
// commands.
inline void load_dump(const std::string &url, const std::string &path) {
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  auto db = open_registry_db(url, db_open_mode::CREATE);
  std::string statement;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("--") || line.starts_with("\\")) {
      continue;
    }
    statement += line + "\n";
    if (line.ends_with(";")) {
      db->execute(statement.substr(0, statement.size() - 2));
      statement.clear();
    }
  }
}

#endif
