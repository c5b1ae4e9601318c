// The registries kept from every earlier schema version (registry_kept_dumps.h), each upgraded
// on both engines: every row kept, the counters giving the same figures, the chain and a head
// kept before it still holding, the schema after it the one `registry init` makes, processes
// upgrading at once upgrading once, and the new columns and state usable after it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <regex>
#include <span>
#include <utility>

#include "bytes.h"
#include "registry.h"
#include "registry_audit.h"
#include "registry_chain.h"
#include "registry_counters.h"
#include "registry_events.h"
#include "registry_figures.h"
#include "registry_kept_dumps.h"
#include "registry_lifecycle.h"
#include "registry_schema.h"
#include "registry_test_engines.h"
#include "status.h"
#include "test_programs.h"

namespace {

class kept_registry_test : public registry_engine_test {
 protected:
  // The URL of an empty registry for the next case of a table: a new SQLite file, or the test's
  // PostgreSQL database emptied (one database per test, whatever the number of cases).
  std::string empty_url(const std::string &name) {
    if (GetParam() == test_engine::SQLITE) {
      return (dir / (name + ".db")).string();
    }
    auto db = open_registry_db(url, db_open_mode::EXISTING);
    db->execute("DROP SCHEMA public CASCADE");
    db->execute("CREATE SCHEMA public");
    return url;
  }

  // A URL holding the kept registry.
  std::string loaded(const kept_registry &kept) {
    std::string target = empty_url(kept.name);
    load_dump(target, dump_path(kept, GetParam()));
    return target;
  }

  run_result run(const std::string &target, const std::vector<std::string> &args) {
    std::vector<std::string> all{"PC_REGISTRY_NOW=2027-02-01T00:00:00Z", TOOL_PATH};
    all.insert(all.end(), args.begin(), args.end());
    all.insert(all.begin() + 2 + (args[0] == "registry" ? 2 : 1), {"--registry", target});
    return run_tool_program("env", all, dir.path);
  }
};

std::vector<db_row> rows(const std::string &url, const std::string &sql) {
  return open_registry_db(url, db_open_mode::EXISTING)->execute(sql);
}

// What each version holds, read by the columns it has: what its upgrade must keep as it was.
struct kept_query {
  int since;  // the version that has these columns
  const char *sql;
};
constexpr kept_query KEPT_QUERIES[] = {
    {1,
     "SELECT id, extended_address, address_key, installcode, installcode_crc, block_checksum,"
     " device_type, template_sha256, station, batch_id, issued_at, state, void_reason"
     " FROM devices ORDER BY id"},
    {2,
     "SELECT id, template_block_sha256, readback_sha256, outside_ranges, voided_at, void_operator"
     " FROM devices ORDER BY id"},
    {1,
     "SELECT id, name, first_address, last_address, first_key, last_key, next_address"
     " FROM ranges ORDER BY id"},
    {1, "SELECT id, template_sha256, station, created_at, count FROM batches ORDER BY id"},
    {1,
     "SELECT name, value FROM counters WHERE name IN ('devices', 'ranges', 'batches')"
     " ORDER BY name"},
    {2, "SELECT name, value FROM counters WHERE name = 'events'"},
    {2,
     "SELECT id, at, extended_address, event, station, operator_name, detail, evidence_sha256,"
     " synthesised FROM events ORDER BY id"},
    {3, "SELECT id, record_sha256, chain_seq, chain_value FROM events ORDER BY id"},
    {3, "SELECT id, chain_seq, chain_value FROM chain_head"},
};

// `registry status --json` at one clock: the new state is counted (at 0) before the upgrade too.
nlohmann::json status_of(const run_result &result) {
  EXPECT_EQ(result.status, TOOL_OK) << result.err;
  nlohmann::json status = nlohmann::json::parse(result.out);
  EXPECT_EQ(status["states"].value("returned", -1), 0) << result.out;
  return status;
}

// The counters' rows that count something (a counter at 0 and a missing one say the same; a
// kept registry has no orders, and none of the orders' tables, which count nothing after the
// upgrade either: its devices have no order, as the test holds).
std::vector<std::vector<db_row>> counted(const std::string &url) {
  std::vector<std::vector<db_row>> tables;
  for (const std::string_view table : COUNTER_TABLES) {
    if (table == "order_counts" || table == "order_yield_counts") {
      continue;
    }
    std::vector<db_row> found = rows(url, "SELECT * FROM " + std::string(table) +
                                              (table == "range_counts" ? "" : " WHERE count > 0"));
    std::sort(found.begin(), found.end());
    tables.push_back(std::move(found));
  }
  return tables;
}

TEST_P(kept_registry_test, the_upgrade_keeps_every_row_the_counts_and_the_chain) {
  for (const kept_registry &kept : KEPT_REGISTRIES) {
    SCOPED_TRACE(kept.name);
    const std::string target = loaded(kept);
    std::vector<std::vector<db_row>> before;
    for (const kept_query &query : KEPT_QUERIES) {
      before.push_back(kept.version >= query.since ? rows(target, query.sql)
                                                   : std::vector<db_row>{});
    }
    ASSERT_EQ(before[0].size(), kept.devices);
    const nlohmann::json status = status_of(run(target, {"registry", "status", "--json"}));
    const std::vector<std::vector<db_row>> counters =
        kept.version >= 3 ? counted(target) : std::vector<std::vector<db_row>>{};
    const run_result head = run(target, {"registry", "audit", "--head"});
    EXPECT_EQ(head.status, kept.version >= 3 ? TOOL_OK : TOOL_USAGE_ERROR) << head.err;

    const run_result upgraded = run(target, {"registry", "upgrade"});
    ASSERT_EQ(upgraded.status, TOOL_OK) << upgraded.err;
    EXPECT_NE(upgraded.out.find("from schema version " + std::to_string(kept.version) + " to 4"),
              std::string::npos)
        << upgraded.out;

    for (std::size_t i = 0; i < std::size(KEPT_QUERIES); ++i) {
      if (kept.version >= KEPT_QUERIES[i].since) {
        EXPECT_EQ(rows(target, KEPT_QUERIES[i].sql), before[i]) << KEPT_QUERIES[i].sql;
      }
    }
    EXPECT_EQ(rows(target,
                   "SELECT COUNT(*) FROM devices WHERE work_order IS NOT NULL OR product IS NOT"
                   " NULL OR firmware_sha256 IS NOT NULL OR serial IS NOT NULL OR chip_id IS NOT"
                   " NULL"),
              (std::vector<db_row>{{std::string("0")}}));
    // The counters, made again by the upgrade, count what the rows or the old ones counted.
    EXPECT_EQ(status_of(run(target, {"registry", "status", "--json"})), status);
    if (kept.version >= 3) {
      EXPECT_EQ(counted(target), counters);
    }

    registry upgraded_registry = registry::open(target);
    EXPECT_EQ(upgraded_registry.schema_version(), REGISTRY_SCHEMA_VERSION);
    const audit_report audited = audit_registry(upgraded_registry, std::nullopt);
    ASSERT_FALSE(audited.problem) << audited.problem->message;
    EXPECT_EQ(audited.events, static_cast<std::int64_t>(kept.events));
    EXPECT_EQ(audited.devices, static_cast<std::int64_t>(kept.devices));
    if (kept.version >= 3) {
      // The head kept before the upgrade is the head after it, and verifies.
      const std::string kept_head = head.out.substr(head.out.rfind(' ') + 1);
      EXPECT_EQ(head_text(audited.head) + "\n", kept_head);
      const run_result since =
          run(target, {"registry", "audit", "--since", kept_head.substr(0, kept_head.size() - 1)});
      EXPECT_EQ(since.status, TOOL_OK) << since.out << since.err;
    }
  }
}

// What the guards and the state's check refuse after the upgrade, as before it.
struct refused_statement {
  const char *sql;
  bool postgres_only;
};
constexpr refused_statement REFUSED_AFTER_UPGRADE[] = {
    {"UPDATE events SET detail = 'changed' WHERE id = 1", false},
    {"DELETE FROM events WHERE id = 1", false},
    {"INSERT INTO events SELECT * FROM events WHERE id = 1", false},
    {"TRUNCATE events", true},
    {"UPDATE devices SET state = 'lost' WHERE id = 1", false},
};

// The schema as the catalogue holds it, without the station's leases (made at a station's first
// run) and each statement's text with its spaces and line ends made one space.
std::vector<db_row> catalogue(const std::string &url, bool postgres) {
  const char *const sqlite_query =
      "SELECT type, name, tbl_name, sql FROM sqlite_master WHERE tbl_name <> 'station_leases'"
      " ORDER BY type, name";
  const char *const postgres_queries[] = {
      "SELECT table_name, column_name, ordinal_position, data_type, is_nullable, column_default"
      " FROM information_schema.columns WHERE table_schema = 'public'"
      " AND table_name <> 'station_leases' ORDER BY 1, 2",
      "SELECT tablename, indexname, indexdef FROM pg_indexes WHERE schemaname = 'public'"
      " AND tablename <> 'station_leases' ORDER BY 1, 2",
      "SELECT conrelid::regclass::text, conname, pg_get_constraintdef(oid) FROM pg_constraint"
      " WHERE connamespace = 'public'::regnamespace AND conrelid::regclass::text <>"
      " 'station_leases' ORDER BY 1, 2",
      "SELECT tgrelid::regclass::text, tgname, tgenabled, pg_get_triggerdef(oid) FROM pg_trigger"
      " WHERE NOT tgisinternal ORDER BY 1, 2",
      "SELECT proname, prosrc FROM pg_proc WHERE pronamespace = 'public'::regnamespace"
      " ORDER BY 1",
      "SELECT name, value FROM registry_meta ORDER BY 1",
  };
  std::vector<db_row> all;
  if (!postgres) {
    all = rows(url, sqlite_query);
    const std::vector<db_row> meta = rows(url, "SELECT name, value FROM registry_meta ORDER BY 1");
    all.insert(all.end(), meta.begin(), meta.end());
  }
  for (const char *query :
       postgres ? std::span(postgres_queries) : std::span<const char *const>()) {
    const std::vector<db_row> found = rows(url, query);
    all.insert(all.end(), found.begin(), found.end());
  }
  static const std::regex SPACES("\\s+");
  for (db_row &row : all) {
    for (std::optional<std::string> &field : row) {
      field = field ? std::optional(std::regex_replace(*field, SPACES, " ")) : std::nullopt;
    }
  }
  return all;
}

TEST_P(kept_registry_test, the_upgraded_schema_is_the_one_init_makes_and_guards_as_it_does) {
  const bool postgres = GetParam() == test_engine::POSTGRES;
  const std::string fresh = empty_url("fresh");
  ASSERT_TRUE(registry::init(fresh));
  registry::open(fresh).add_range(0x00124B0009000000, 1, "one");  // a write: nothing more made
  const std::vector<db_row> made = catalogue(fresh, postgres);
  ASSERT_GT(made.size(), 40U);
  for (const kept_registry &kept : KEPT_REGISTRIES) {
    SCOPED_TRACE(kept.name);
    const std::string target = loaded(kept);
    EXPECT_TRUE(registry::open(target).upgrade());
    EXPECT_EQ(catalogue(target, postgres), made);
    for (const refused_statement &refused : REFUSED_AFTER_UPGRADE) {
      if (!refused.postgres_only || postgres) {
        EXPECT_THROW(rows(target, refused.sql), db_error) << refused.sql;
      }
    }
    registry upgraded = registry::open(target);
    EXPECT_TRUE(missing_event_guards(upgraded.db(), postgres).empty());
    EXPECT_TRUE(counters_kept(upgraded.db(), postgres));
    EXPECT_FALSE(audit_registry(upgraded, std::nullopt).problem);
  }
}

// Processes that each opened the kept registry upgrade it at once: one upgrades, the others find
// it done under the lock, and the past is synthesised once.
TEST_P(kept_registry_test, processes_upgrading_at_once_upgrade_once) {
  constexpr int processes = 4;
  for (const kept_registry &kept : KEPT_REGISTRIES) {
    SCOPED_TRACE(kept.name);
    const std::string target = loaded(kept);
    // Each child says on `opened` that it has opened the registry; once all have, the parent
    // closes `start` and they upgrade at once.
    std::array<int, 2> opened{};
    std::array<int, 2> start{};
    ASSERT_EQ(pipe(opened.data()), 0);
    ASSERT_EQ(pipe(start.data()), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < processes; ++i) {
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        close(start[1]);
        close(opened[0]);
        try {
          registry mine = registry::open(target);
          const bool opened_old = mine.schema_version() == kept.version;
          char go = 'o';
          const bool started = write(opened[1], &go, 1) == 1 && read(start[0], &go, 1) == 0;
          _exit(!opened_old || !started ? 3 : mine.upgrade() ? 0 : 1);
        } catch (const std::exception &) {
          _exit(2);
        }
      }
      children.push_back(pid);
    }
    close(opened[1]);
    close(start[0]);
    char ready = 0;
    for (int i = 0; i < processes; ++i) {
      ASSERT_EQ(read(opened[0], &ready, 1), 1);
    }
    close(opened[0]);
    close(start[1]);
    std::array<int, 4> exits{};
    for (const pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) < 4) << status;
      ++exits.at(static_cast<std::size_t>(WEXITSTATUS(status)));
    }
    EXPECT_EQ(exits, (std::array<int, 4>{1, processes - 1, 0, 0}));
    registry upgraded = registry::open(target);
    const audit_report audited = audit_registry(upgraded, std::nullopt);
    EXPECT_FALSE(audited.problem) << audited.problem->message;
    EXPECT_EQ(audited.events, static_cast<std::int64_t>(kept.events));
  }
}

device_record unit_for(const std::string &address, std::uint64_t seed) {
  return test_device(*parse_eui64(address), seed);
}

// After the upgrade (here by the first write, an issue with a serial and a chip identifier) a
// unit records what it is, its serial and chip identifier stay unique, and a shipped unit, kept
// or new, is returned and reworked; the log audits clean throughout.
TEST_P(kept_registry_test, after_the_upgrade_units_carry_serials_and_are_returned) {
  for (const kept_registry &kept : KEPT_REGISTRIES) {
    SCOPED_TRACE(kept.name);
    registry target = registry::open(loaded(kept));
    ASSERT_EQ(target.schema_version(), kept.version);
    issue_meta meta{"template", "station-9"};
    meta.serial = "SN-0001";
    meta.chip_id = "CHIP-00A1";
    const device_record unit =
        issue_one(target, meta, std::nullopt, [](const std::string &a) { return unit_for(a, 91); });
    EXPECT_EQ(target.schema_version(), REGISTRY_SCHEMA_VERSION);
    const device_record found = target.find(unit.extended_address).value();
    EXPECT_EQ(found.serial, "SN-0001");
    EXPECT_EQ(found.chip_id, "CHIP-00A1");

    // A second unit with either refused, and nothing recorded.
    for (const auto &[serial, chip_id] :
         {std::pair{"SN-0001", "CHIP-00B2"}, std::pair{"SN-0002", "CHIP-00A1"}}) {
      issue_meta again = meta;
      again.serial = serial;
      again.chip_id = chip_id;
      const registry_error refused = refusal([&] {
        issue_one(target, again, std::nullopt,
                  [](const std::string &a) { return unit_for(a, 92); });
      });
      EXPECT_EQ(refused.status(), TOOL_INVALID) << all_text(refused);
    }
    EXPECT_EQ(target.export_devices({}).size(), kept.devices + 1);

    // The new unit and a kept one through a whole round: shipped, returned, programmed again.
    const lifecycle_actor actor{"station-9", "ann"};
    const std::vector<std::string> round{unit.extended_address, kept.issued};
    change_states(target, round, transition::CONFIRM, actor, {"", std::string(64, 'a')});
    change_states(target, round, transition::LABEL, actor, {});
    change_states(target, round, transition::SHIP, actor, {});
    std::vector<std::string> returned = round;
    if (kept.shipped != nullptr) {
      returned.emplace_back(kept.shipped);  // shipped by the released program
    }
    change_states(target, returned, transition::RETURN, actor, {"dead on arrival", ""});
    std::int64_t returned_count = 0;
    for (const state_count &state : devices_by_state(target)) {
      returned_count += state.state == device_state::RETURNED ? state.count : 0;
    }
    EXPECT_EQ(returned_count, static_cast<std::int64_t>(returned.size()));
    change_states(target, {kept.issued}, transition::CONFIRM, actor, {"", std::string(64, 'b')});
    EXPECT_EQ(target.find(kept.issued)->state, device_state::PROGRAMMED);
    EXPECT_EQ(target.find(unit.extended_address)->state, device_state::RETURNED);
    const std::vector<device_event> history = device_history(target, unit.extended_address);
    ASSERT_FALSE(history.empty());
    EXPECT_EQ(history.back().event, event_kind::RETURNED);
    EXPECT_EQ(history.back().detail, "dead on arrival");

    const audit_report audited = audit_registry(target, std::nullopt);
    EXPECT_FALSE(audited.problem) << audited.problem->message;
    EXPECT_EQ(audited.devices, static_cast<std::int64_t>(kept.devices + 1));
  }
}

INSTANTIATE_TEST_SUITE_P(engines, kept_registry_test,
                         ::testing::Values(test_engine::SQLITE, test_engine::POSTGRES),
                         engine_name);

}  // namespace
