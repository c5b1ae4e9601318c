// The upgrade of a version 1 registry, on both engines, from the dumps of a registry the
// version 1 program made (testdata/, and the script that made them): reads work before it, the
// first write upgrades it, every field of every device, range and batch is kept, and the past is
// in the event log, marked synthesised.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "registry.h"
#include "registry_audit.h"
#include "registry_command.h"
#include "registry_events.h"
#include "registry_kept_dumps.h"
#include "registry_lifecycle.h"
#include "registry_test_engines.h"
#include "status.h"

namespace {

using upgrade_test = registry_engine_test;

constexpr const char *VOID_ADDRESS = "00124B0001000001";

std::vector<db_row> rows(registry &target, const std::string &sql) {
  return target.db().execute(sql);
}

// Every table's rows as the version 1 columns hold them.
const char *const V1_QUERIES[] = {
    ("SELECT id, extended_address, address_key, installcode, installcode_crc, block_checksum,"
     " device_type, template_sha256, station, batch_id, issued_at, state, void_reason"
     " FROM devices ORDER BY id"),
    ("SELECT id, name, first_address, last_address, first_key, last_key, next_address"
     " FROM ranges ORDER BY id"),
    "SELECT id, template_sha256, station, created_at, count FROM batches ORDER BY id",
    // The events', products' and orders' counters are new with the upgrade.
    ("SELECT name, value FROM counters WHERE name NOT IN ('events', 'products', 'orders')"
     " ORDER BY name"),
};

TEST_P(upgrade_test, the_first_write_upgrades_a_version_1_registry_keeping_every_field) {
  load_dump(url, std::string(REGISTRY_TESTDATA_DIR) + (GetParam() == test_engine::SQLITE
                                                           ? "/registry_v1_sqlite.sql"
                                                           : "/registry_v1_postgres.sql"));
  std::vector<std::vector<db_row>> before;
  std::vector<device_record> exported;
  {
    registry target = registry::open(url);
    ASSERT_EQ(target.schema_version(), 1);
    for (const char *query : V1_QUERIES) {
      before.push_back(rows(target, query));
    }
    ASSERT_EQ(before[0].size(), 5U);
    exported = target.export_devices({});
    EXPECT_EQ(target.find(VOID_ADDRESS)->void_reason, "flash failed, board scrapped");
  }
  // Reads work on version 1, or say what upgrades it; they change nothing.
  const auto tool = [&](std::vector<std::string> args) {
    args.insert(args.begin() + (args[0] == "registry" ? 2 : 1), {"--registry", url});
    return run_program(TOOL_PATH, args, dir.path);
  };
  EXPECT_EQ(tool({"registry", "status"}).status, TOOL_OK);
  EXPECT_EQ(tool({"registry", "export"}).status, TOOL_OK);
  const run_result history = tool({"registry", "history", VOID_ADDRESS});
  EXPECT_EQ(history.status, TOOL_USAGE_ERROR);
  EXPECT_NE(history.err.find("schema version 1, which keeps no events"), std::string::npos)
      << history.err;
  EXPECT_NE(history.err.find("run `registry upgrade`"), std::string::npos) << history.err;
  const run_result init = tool({"registry", "init"});
  EXPECT_NE(
      init.out.find("nothing changed: " + registry::open(url).shown_url() + " (schema version 1)"),
      std::string::npos)
      << init.out;
  EXPECT_EQ(registry::open(url).schema_version(), 1);

  // The first write: an issue, which takes the next address of the range.
  write_file(dir / "template.txt", "smart_plug\nmodel_id = PLUG\n");
  const run_result issued = tool({"issue", "--template", "template.txt", "--out", "new.bin"});
  ASSERT_EQ(issued.status, TOOL_OK) << issued.err;
  EXPECT_EQ(issued.out.substr(8, 16), "00124B0001000004");

  registry target = registry::open(url);
  EXPECT_EQ(target.schema_version(), REGISTRY_SCHEMA_VERSION);
  std::vector<db_row> devices_before = before[0];
  for (std::size_t i = 0; i < std::size(V1_QUERIES); ++i) {
    std::vector<db_row> after = rows(target, V1_QUERIES[i]);
    if (i == 0) {
      ASSERT_EQ(after.size(), before[0].size() + 1);
      after.pop_back();  // the new device
    } else if (i == 1) {
      after[0].back() = before[1][0].back();  // the range's next address moved on by one
      EXPECT_EQ(rows(target, V1_QUERIES[1])[0].back(), "00124B0001000005");
    } else if (i == 3) {
      EXPECT_EQ(after[1].back(), "6");  // devices: the counter went on
      after[1].back() = before[3][1].back();
    }
    EXPECT_EQ(after, before[i]) << V1_QUERIES[i];
  }
  std::vector<device_record> now = target.export_devices({});
  now.pop_back();
  ASSERT_EQ(now.size(), exported.size());
  for (std::size_t i = 0; i < now.size(); ++i) {
    EXPECT_EQ(export_csv_row(now[i]), export_csv_row(exported[i]));
    EXPECT_TRUE(now[i].template_block_sha256.empty());  // version 1 never recorded it
    // Nor whether the address was outside the ranges, nor when and by whom a void was made.
    EXPECT_FALSE(now[i].outside_ranges);
    EXPECT_EQ(now[i].voided_at, "");
    EXPECT_EQ(now[i].void_operator, "");
  }
  EXPECT_EQ(target.db().execute("SELECT outside_ranges, voided_at, void_operator FROM devices"
                                " WHERE extended_address = $1",
                                {std::string(VOID_ADDRESS)}),
            (std::vector<db_row>{{std::string("0"), std::nullopt, std::nullopt}}));

  // The past, synthesised: an issued event per device at its time, the void with its reason.
  for (const db_row &row : devices_before) {
    const std::string address = row.at(1).value_or("");
    const std::vector<device_event> events = device_history(target, address);
    ASSERT_EQ(events.size(), address == VOID_ADDRESS ? 2U : 1U) << address;
    EXPECT_EQ(to_text(events[0].event), "issued");
    EXPECT_EQ(events[0].at, row.at(10).value_or(""));
    EXPECT_EQ(events[0].station, row.at(8).value_or(""));
    EXPECT_EQ(events[0].detail, row.at(9) ? "batch " + *row.at(9) : "issue");
    EXPECT_EQ(events[0].evidence_sha256, row.at(7).value_or(""));
    for (const device_event &event : events) {
      EXPECT_TRUE(event.synthesised);
    }
    if (address == VOID_ADDRESS) {
      EXPECT_EQ(to_text(events[1].event), "void");
      EXPECT_EQ(events[1].detail.find("flash failed, board scrapped"), 0U);
    }
  }
  const std::vector<device_event> fresh = device_history(target, "00124B0001000004");
  ASSERT_EQ(fresh.size(), 1U);
  EXPECT_FALSE(fresh[0].synthesised);

  // The new states are allowed, and the state is still checked by the database.
  change_states(target, {"00124B0001000000"}, transition::CONFIRM, {"s", "o"}, {"", "ab"});
  EXPECT_EQ(to_text(target.find("00124B0001000000")->state), "programmed");
  // A void on the upgraded table keeps its time and operator in the row and in its event.
  const device_record voided = target.void_device("00124B0001000002", "cracked case", "ann");
  EXPECT_EQ(voided.void_operator, "ann");
  EXPECT_EQ(voided.voided_at.size(), 20U) << voided.voided_at;
  const std::vector<device_event> void_events = device_history(target, "00124B0001000002");
  ASSERT_EQ(void_events.size(), 2U);
  EXPECT_EQ(to_text(void_events[1].event), "void");
  EXPECT_EQ(void_events[1].operator_name, "ann");
  EXPECT_EQ(void_events[1].at, voided.voided_at);
  EXPECT_THROW(target.db().execute("UPDATE devices SET state = 'lost' WHERE id = 2"), db_error);
  EXPECT_THROW(target.db().execute("DELETE FROM events"), db_error);  // the log is guarded too

  // The synthesised past and what came after make one chain that audits clean.
  const audit_report audited = audit_registry(target, std::nullopt);
  EXPECT_FALSE(audited.problem) << audited.problem->message;
  EXPECT_EQ(audited.events, 9);  // 5 issued and 1 void synthesised, issue, confirm, void

  // Once only.
  EXPECT_FALSE(target.upgrade());
  const run_result again = tool({"registry", "upgrade"});
  EXPECT_EQ(again.status, TOOL_OK);
  EXPECT_NE(again.out.find("schema version 4 already, nothing changed"), std::string::npos);
}

TEST_P(upgrade_test, registry_upgrade_upgrades_and_two_processes_upgrade_once) {
  load_dump(url, std::string(REGISTRY_TESTDATA_DIR) + (GetParam() == test_engine::SQLITE
                                                           ? "/registry_v1_sqlite.sql"
                                                           : "/registry_v1_postgres.sql"));
  registry first = registry::open(url);
  registry second = registry::open(url);
  EXPECT_TRUE(first.upgrade());
  EXPECT_FALSE(second.upgrade());  // it opened version 1, and finds version 4 under the lock
  EXPECT_EQ(second.schema_version(), REGISTRY_SCHEMA_VERSION);
  const std::vector<device_event> events = device_history(second, VOID_ADDRESS);
  EXPECT_EQ(events.size(), 2U);
}

// Stations reading a version 1 registry at once read it as it is; the first write, a void with
// its operator, upgrades it and keeps the void's time and operator.
TEST_P(upgrade_test, stations_read_a_version_1_registry_at_once_and_a_void_upgrades_it) {
  load_dump(url, std::string(REGISTRY_TESTDATA_DIR) + (GetParam() == test_engine::SQLITE
                                                           ? "/registry_v1_sqlite.sql"
                                                           : "/registry_v1_postgres.sql"));
  std::vector<pid_t> children;
  for (int i = 0; i < 6; ++i) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      _exit(run_program(TOOL_PATH, {"registry", "ranges", "--registry", url}, dir.path).status);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_EQ(registry::open(url).schema_version(), 1);
  const run_result voided = run_program(TOOL_PATH,
                                        {"registry", "void", "--registry", url, "00124B0001000003",
                                         "--reason", "cracked", "--operator", "ann"},
                                        dir.path);
  ASSERT_EQ(voided.status, TOOL_OK) << voided.err;
  registry target = registry::open(url);
  EXPECT_EQ(target.schema_version(), REGISTRY_SCHEMA_VERSION);
  const device_record device = target.find("00124B0001000003").value();
  EXPECT_EQ(to_text(device.state), "void");
  EXPECT_EQ(device.void_operator, "ann");
  EXPECT_FALSE(device.voided_at.empty());
  EXPECT_FALSE(device.outside_ranges);
  EXPECT_EQ(device_history(target, "00124B0001000003").back().operator_name, "ann");
}

// A version 2 registry (testdata/make_registry_v2.sh): the upgrade gives its events their chain in
// id order, in place, keeping every field, and the guards refuse an UPDATE again after it.
TEST_P(upgrade_test, a_version_2_registry_gets_its_chain_in_place) {
  load_dump(url, std::string(REGISTRY_TESTDATA_DIR) + (GetParam() == test_engine::SQLITE
                                                           ? "/registry_v2_sqlite.sql"
                                                           : "/registry_v2_postgres.sql"));
  constexpr const char *events_query =
      "SELECT id, at, extended_address, event, station, operator_name, detail, evidence_sha256,"
      " synthesised FROM events ORDER BY id";
  std::vector<db_row> before;
  {
    registry target = registry::open(url);
    ASSERT_EQ(target.schema_version(), 2);
    before = rows(target, events_query);
    ASSERT_EQ(before.size(), 8U);
    const registry_error refused = refusal([&] { audit_registry(target, std::nullopt); });
    EXPECT_NE(all_text(refused).find("whose events have no chain; registry audit needs version 3"),
              std::string::npos)
        << all_text(refused);
  }
  const run_result upgraded =
      run_program(TOOL_PATH, {"registry", "upgrade", "--registry", url}, dir.path);
  ASSERT_EQ(upgraded.status, TOOL_OK) << upgraded.err;
  EXPECT_NE(upgraded.out.find("from schema version 2 to 4"), std::string::npos) << upgraded.out;

  registry target = registry::open(url);
  EXPECT_EQ(rows(target, events_query), before);
  const std::vector<db_row> chain =
      rows(target,
           "SELECT id, chain_seq, CASE WHEN record_sha256 IS NULL THEN 1 ELSE 0 END FROM events"
           " ORDER BY chain_seq");
  ASSERT_EQ(chain.size(), before.size());
  for (std::size_t i = 0; i < chain.size(); ++i) {
    EXPECT_EQ(chain[i].at(0), before[i].at(0));  // in id order
    EXPECT_EQ(chain[i].at(1), std::to_string(i + 1));
    // Each issued event keeps its device's record; the others none.
    EXPECT_EQ(chain[i].at(2), before[i].at(3) == "issued" ? "0" : "1") << i;
  }
  const audit_report audited = audit_registry(target, std::nullopt);
  EXPECT_FALSE(audited.problem) << audited.problem->message;
  EXPECT_EQ(audited.head.position, 8);
  EXPECT_THROW(target.db().execute("UPDATE events SET detail = 'x' WHERE id = 1"), db_error);
  EXPECT_THROW(target.db().execute("DELETE FROM events WHERE id = 1"), db_error);
  // The next event takes the next place.
  target.void_device("00124B0001000002", "cracked", "ann");
  EXPECT_EQ(audit_registry(target, std::nullopt).head.position, 9);
}

// A version 2 registry whose UPDATE guard was dropped is not upgraded: the chain would start
// from events that may have been changed.
TEST_P(upgrade_test, a_version_2_registry_without_its_guard_is_not_chained) {
  load_dump(url, std::string(REGISTRY_TESTDATA_DIR) + (GetParam() == test_engine::SQLITE
                                                           ? "/registry_v2_sqlite.sql"
                                                           : "/registry_v2_postgres.sql"));
  {
    auto db = open_registry_db(url, db_open_mode::EXISTING);
    db->execute(GetParam() == test_engine::SQLITE ? "DROP TRIGGER events_no_update"
                                                  : "DROP TRIGGER events_append_only ON events");
  }
  const run_result refused =
      run_program(TOOL_PATH, {"registry", "upgrade", "--registry", url}, dir.path);
  EXPECT_EQ(refused.status, TOOL_USAGE_ERROR);
  EXPECT_NE(refused.err.find("the events table has lost its guard"), std::string::npos)
      << refused.err;
  EXPECT_EQ(registry::open(url).schema_version(), 2);
}

INSTANTIATE_TEST_SUITE_P(engines, upgrade_test,
                         ::testing::Values(test_engine::SQLITE, test_engine::POSTGRES),
                         engine_name);

}  // namespace
