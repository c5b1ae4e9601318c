// registry status through the built tool on both engines: which issued units are stale at the
// boundary of --stale, the void and programmed ones never, and the exact text and JSON.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bytes.h"
#include "registry_db.h"
#include "registry_lifecycle_command.h"
#include "registry_test_engines.h"
#include "run_program.h"
#include "status.h"
#include "test_programs.h"

namespace {

// Runs the built tool on a registry of known units and compares what it prints. make_registry
// writes states and issue times straight into the database, since recording stamps the current
// time, and PC_REGISTRY_NOW fixes the tool's clock at NOW, so the ages come out the same on each
// run. Two further tests look at which batches are listed and at status with its indexes dropped.
// The fixture's base supplies the registry's url and the directory, and the suite's parameter runs
// each test on SQLite and on PostgreSQL.
constexpr std::uint64_t BASE = 0x00124B0000000000ULL;
// The issue times in make_registry and the expected ages are worked out from this time, so they
// must be changed together.
constexpr const char *NOW = "2027-01-01T12:00:00Z";

// make_registry is called by the tests that want it and not from SetUp, because the test of the
// batch listing builds a registry of its own.
class registry_status_test : public registry_engine_test {
 protected:
  // Five units of two batches in a range of 16, their states and issue times set: 1 hour and
  // 1 second before NOW, exactly 1 hour, 30 hours (another station), and two 48 hours before
  // NOW that are void and programmed.
  void make_registry() {
    registry target = open_initialised();
    // Sixteen addresses, of which the five devices leave 11 free in the expected range line.
    target.add_range(BASE, 16, "line-a");
    // The second argument is a seed, different for each device: recording refuses an install code
    // that was issued before, and equal seeds give equal codes.
    std::vector<device_record> first{test_device(BASE, 1), test_device(BASE + 1, 2),
                                     test_device(BASE + 2, 3), test_device(BASE + 3, 4)};
    std::vector<device_record> second{test_device(BASE + 4, 5)};
    // Recorded in this order, the batches get the ids 1 and 2 that the expected output names.
    record_batch(target, {"ab12", "line-1"}, first);
    record_batch(target, {"ab12", "line-2"}, second);
    // Goes round the library's own state changes and writes the row by SQL. The issued units end
    // up 3601, 3600 and 108000 seconds before NOW.
    const auto set = [&](std::uint64_t address, const std::string &state, const std::string &at) {
      target.db().execute(
          "UPDATE devices SET state = $1, issued_at = $2 WHERE extended_address = $3",
          std::vector<db_value>{state, at, eui64_text(address)});
    };
    set(BASE, "issued", "2027-01-01T10:59:59Z");
    set(BASE + 1, "issued", "2027-01-01T11:00:00Z");
    set(BASE + 2, "void", "2026-12-30T12:00:00Z");
    set(BASE + 3, "programmed", "2026-12-30T12:00:00Z");
    set(BASE + 4, "issued", "2026-12-31T06:00:00Z");
    // Leaves batch 1 with three units, one each issued, programmed and void, and gives the row of
    // no batch its single unit.
    target.db().execute("UPDATE devices SET batch_id = NULL WHERE extended_address = $1",
                        std::vector<db_value>{eui64_text(BASE)});  // as issue records one
  }
};

// Every case's output as the tool has always written it, after the same first lines; @URL@ is
// the registry as shown.
TEST_P(registry_status_test, selects_the_stale_units_at_the_boundary_of_stale) {
  make_registry();
  // --stale changes nothing in these lines. The range counts 5 issued because a void unit's
  // address is used up too, while the devices line puts that unit under void: 3 + 1 + 1.
  const std::string head =
      "registry @URL@ at 2027-01-01T12:00:00Z\n"
      "range line-a 00124B0000000000..00124B000000000F: 5 issued, 11 free\n"
      "devices: issued 3, programmed 1, labelled 0, shipped 0, returned 0, void 1\n"
      "station line-1: issued 2, programmed 1, labelled 0, shipped 0, returned 0, void 1\n"
      "station line-2: issued 1, programmed 0, labelled 0, shipped 0, returned 0, void 0\n"
      "batch none (issue): issued 1, programmed 0, labelled 0, shipped 0, returned 0, void 0\n"
      "batch 1: issued 1, programmed 1, labelled 0, shipped 0, returned 0, void 1\n"
      "batch 2: issued 1, programmed 0, labelled 0, shipped 0, returned 0, void 0\n";
  // Stops after "products", since the keys that depend on the hours come last. The output is
  // compared as text and not parsed, so key order and indentation count as well.
  const std::string json_head =
      "{\n"
      "  \"registry\": \"@URL@\",\n"
      "  \"now\": \"2027-01-01T12:00:00Z\",\n"
      "  \"ranges\": [\n"
      "    {\n"
      "      \"name\": \"line-a\",\n"
      "      \"first\": \"00124B0000000000\",\n"
      "      \"last\": \"00124B000000000F\",\n"
      "      \"size\": 16,\n"
      "      \"issued\": 5,\n"
      "      \"free\": 11\n"
      "    }\n"
      "  ],\n"
      "  \"states\": {\n"
      "    \"issued\": 3,\n"
      "    \"programmed\": 1,\n"
      "    \"labelled\": 0,\n"
      "    \"shipped\": 0,\n"
      "    \"returned\": 0,\n"
      "    \"void\": 1\n"
      "  },\n"
      "  \"stations\": [\n"
      "    {\n"
      "      \"station\": \"line-1\",\n"
      "      \"issued\": 2,\n"
      "      \"programmed\": 1,\n"
      "      \"labelled\": 0,\n"
      "      \"shipped\": 0,\n"
      "      \"returned\": 0,\n"
      "      \"void\": 1\n"
      "    },\n"
      "    {\n"
      "      \"station\": \"line-2\",\n"
      "      \"issued\": 1,\n"
      "      \"programmed\": 0,\n"
      "      \"labelled\": 0,\n"
      "      \"shipped\": 0,\n"
      "      \"returned\": 0,\n"
      "      \"void\": 0\n"
      "    }\n"
      "  ],\n"
      "  \"batches\": [\n"
      "    {\n"
      "      \"batch_id\": null,\n"
      "      \"issued\": 1,\n"
      "      \"programmed\": 0,\n"
      "      \"labelled\": 0,\n"
      "      \"shipped\": 0,\n"
      "      \"returned\": 0,\n"
      "      \"void\": 0\n"
      "    },\n"
      "    {\n"
      "      \"batch_id\": 1,\n"
      "      \"issued\": 1,\n"
      "      \"programmed\": 1,\n"
      "      \"labelled\": 0,\n"
      "      \"shipped\": 0,\n"
      "      \"returned\": 0,\n"
      "      \"void\": 1\n"
      "    },\n"
      "    {\n"
      "      \"batch_id\": 2,\n"
      "      \"issued\": 1,\n"
      "      \"programmed\": 0,\n"
      "      \"labelled\": 0,\n"
      "      \"shipped\": 0,\n"
      "      \"returned\": 0,\n"
      "      \"void\": 0\n"
      "    }\n"
      "  ],\n"
      "  \"batch_count\": 2,\n"
      "  \"orders\": [],\n"
      "  \"products\": [],\n";
  // One value of --stale with the rest of both outputs. Joined to the heads they are the whole
  // output, so an extra line would fail the test too.
  struct status_case {
    std::string hours;
    std::string text;  // after `head`
    std::string json;  // after `json_head`
  };
  // 1 hour puts the threshold at 11:00:00: the unit of 10:59:59 is stale, the one issued at
  // 11:00:00 sharp is not. 30 hours lands on the line-2 unit's own time in the same way and leaves
  // it out, and 29 brings it back. 1000 selects nothing and covers the empty list, which the tool
  // writes by a separate path. The void and programmed units, 48 hours old, appear in no case.
  const status_case cases[] = {
      {"1000", "stale (issued, not programmed for more than 1000 hours): 0\n",
       "  \"stale_hours\": 1000,\n"
       "  \"stale\": []\n"
       "}\n"},
      {"1",
       "stale (issued, not programmed for more than 1 hours): 2\n"
       "  00124B0000000000 issued 2027-01-01T10:59:59Z at line-1, 1 hours ago: needs confirm or "
       "void\n"
       "  00124B0000000004 issued 2026-12-31T06:00:00Z at line-2, batch 2, 30 hours ago: needs "
       "confirm or void\n",
       "  \"stale_hours\": 1,\n"
       "  \"stale\": [\n"
       "    {\n"
       "      \"extended_address\": \"00124B0000000000\",\n"
       "      \"issued_at\": \"2027-01-01T10:59:59Z\",\n"
       "      \"station\": \"line-1\",\n"
       "      \"batch_id\": null,\n"
       "      \"hours\": 1\n"
       "    },\n"
       "    {\n"
       "      \"extended_address\": \"00124B0000000004\",\n"
       "      \"issued_at\": \"2026-12-31T06:00:00Z\",\n"
       "      \"station\": \"line-2\",\n"
       "      \"batch_id\": 2,\n"
       "      \"hours\": 30\n"
       "    }\n"
       "  ]\n"
       "}\n"},
      {"24",
       "stale (issued, not programmed for more than 24 hours): 1\n"
       "  00124B0000000004 issued 2026-12-31T06:00:00Z at line-2, batch 2, 30 hours ago: needs "
       "confirm or void\n",
       "  \"stale_hours\": 24,\n"
       "  \"stale\": [\n"
       "    {\n"
       "      \"extended_address\": \"00124B0000000004\",\n"
       "      \"issued_at\": \"2026-12-31T06:00:00Z\",\n"
       "      \"station\": \"line-2\",\n"
       "      \"batch_id\": 2,\n"
       "      \"hours\": 30\n"
       "    }\n"
       "  ]\n"
       "}\n"},
      {"30", "stale (issued, not programmed for more than 30 hours): 0\n",
       "  \"stale_hours\": 30,\n"
       "  \"stale\": []\n"
       "}\n"},
      {"29",
       "stale (issued, not programmed for more than 29 hours): 1\n"
       "  00124B0000000004 issued 2026-12-31T06:00:00Z at line-2, batch 2, 30 hours ago: needs "
       "confirm or void\n",
       "  \"stale_hours\": 29,\n"
       "  \"stale\": [\n"
       "    {\n"
       "      \"extended_address\": \"00124B0000000004\",\n"
       "      \"issued_at\": \"2026-12-31T06:00:00Z\",\n"
       "      \"station\": \"line-2\",\n"
       "      \"batch_id\": 2,\n"
       "      \"hours\": 30\n"
       "    }\n"
       "  ]\n"
       "}\n"},
  };
  // The url comes from the fixture, so it can't stand in the expected text; the tool prints it
  // with any password masked.
  const auto shown = [&](std::string text) {
    for (std::size_t at = text.find("@URL@"); at != std::string::npos; at = text.find("@URL@")) {
      // 5 is the length of "@URL@". Each search starts again from the front, so the loop ends only
      // because the url does not hold that mark itself.
      text.replace(at, 5, mask_password(url));
    }
    return text;
  };
  for (const status_case &c : cases) {
    for (const bool json : {false, true}) {
      // env sets the variable for the tool's process alone and then starts it; the test's own
      // environment stays as it was.
      std::vector<std::string> args{"PC_REGISTRY_NOW=" + std::string(NOW),
                                    TOOL_PATH,
                                    "registry",
                                    "status",
                                    "--registry",
                                    url,
                                    "--stale",
                                    c.hours};
      if (json) {
        args.emplace_back("--json");
      }
      const run_result result = run_tool_program("env", args, dir.path);
      ASSERT_EQ(result.status, TOOL_OK) << result.err;
      EXPECT_EQ(result.out, shown(json ? json_head + c.json : head + c.text))
          << c.hours << (json ? " --json" : "");
    }
  }
}

// A registry made before status's indexes gives the same status without them, and gets them at
// its first write (registry upgrade here).
TEST_P(registry_status_test, only_the_newest_batches_are_listed_unless_all_are_asked_for) {
  // The devices of no batch, and batches 1 to STATUS_BATCHES + 5 of a device each.
  {
    // The inner braces end target's life before the tool is run on the same registry.
    registry target = open_initialised();
    target.add_range(BASE, 64, "line-a");
    // No address is given, so the unit gets the range's lowest, BASE, clear of the batches that
    // start at BASE + 10. Its seed 99 is clear of theirs, 1 to 25.
    issue_one(target, {"ab12", "line-1"}, std::nullopt,
              [](const std::string &address) { return test_device(*parse_eui64(address), 99); });
    for (std::uint64_t i = 0; i < STATUS_BATCHES + 5; ++i) {
      std::vector<device_record> one{test_device(BASE + 10 + i, i + 1)};
      record_batch(target, {"ab12", "line-1"}, one);
    }
  }
  // The number of batches and also the id of the newest, as the ids count up from 1.
  const std::int64_t all = STATUS_BATCHES + 5;
  struct listing_case {
    std::vector<std::string> extra;
    std::int64_t first;  // the oldest batch listed
    bool note;           // the line that says more batches were left out
  };
  // With 25 batches and 20 listed, the oldest shown is 25 - 20 + 1 = 6; with --all-batches it is
  // 1.
  const listing_case cases[] = {{{}, all - STATUS_BATCHES + 1, true},
                                {{"--all-batches"}, 1, false}};
  for (const listing_case &c : cases) {
    // No fixed time is set here, since only the batches are looked at and not the ages.
    std::vector<std::string> args = {"registry", "status", "--registry", url, "--json"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const nlohmann::json status = nlohmann::json::parse(tool(dir, args).out);
    EXPECT_EQ(status.at("batch_count"), all);
    const nlohmann::json &batches = status.at("batches");
    // c.first to all is all - c.first + 1 batches, and the row of no batch makes one more: 25 - 6
    // + 2 = 21, or 26 with --all-batches.
    ASSERT_EQ(batches.size(), static_cast<std::size_t>(all - c.first + 2));
    EXPECT_TRUE(batches[0].at("batch_id").is_null());  // the devices of no batch first
    // The batches run from old to new even when only the newest are chosen, so the first one shows
    // where the cut was made.
    EXPECT_EQ(batches[1].at("batch_id"), c.first);
    EXPECT_EQ(batches.back().at("batch_id"), all);
    // A second run without --json, because the note about batches left out is printed only in the
    // text.
    std::vector<std::string> text_args = {"registry", "status", "--registry", url};
    text_args.insert(text_args.end(), c.extra.begin(), c.extra.end());
    const std::string text = tool(dir, text_args).out;
    // The figures are spelled out, so a change of STATUS_BATCHES means changing this line and the
    // batch 5 below.
    EXPECT_EQ(text.find("batches: the newest 20 of 25 listed (--all-batches lists each)\n") !=
                  std::string::npos,
              c.note)
        << text;
    // The newest left out, batch 5, is listed only with --all-batches.
    EXPECT_EQ(text.find("\nbatch 5: ") != std::string::npos, !c.note) << text;
  }
}

// Dropping the indexes makes the registry look like an older one. status runs with them, without
// them and after the upgrade, and must print the same each time: the indexes may change its speed
// but not its answer.
TEST_P(registry_status_test, a_registry_made_before_the_indexes_gets_them_at_its_first_write) {
  make_registry();
  const std::vector<std::string> indexes{"devices_stale_index", "devices_station_state_index",
                                         "devices_batch_state_index"};
  // Counts how many of the three indexes exist, by asking each engine's own catalogue. Other
  // indexes the query returns add nothing, as their names are not in the list.
  const auto present = [&] {
    const std::string sql =
        GetParam() == test_engine::SQLITE
            ? "SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'devices_%'"
            : "SELECT indexname FROM pg_indexes WHERE indexname LIKE 'devices_%'";
    std::size_t found = 0;
    for (const db_row &row : open_registry_db(url, db_open_mode::EXISTING)->execute(sql)) {
      found += static_cast<std::size_t>(
          std::count(indexes.begin(), indexes.end(), row.at(0).value_or("")));
    }
    return found;
  };
  const std::vector<std::string> status{"PC_REGISTRY_NOW=" + std::string(NOW),
                                        TOOL_PATH,
                                        "registry",
                                        "status",
                                        "--registry",
                                        url,
                                        "--stale",
                                        "1",
                                        "--json"};
  const run_result with_indexes = run_tool_program("env", status, dir.path);
  ASSERT_EQ(with_indexes.status, TOOL_OK) << with_indexes.err;
  // Checked before the drop, so that the test is known to start with all three in place.
  ASSERT_EQ(present(), indexes.size());
  for (const std::string &index : indexes) {
    open_registry_db(url, db_open_mode::EXISTING)->execute("DROP INDEX " + index);
  }
  // Without this check the next comparison could pass with the indexes still there.
  ASSERT_EQ(present(), 0U);
  EXPECT_EQ(run_tool_program("env", status, dir.path).out, with_indexes.out);
  // The upgrade is the first write since the drop, and the next check expects all three indexes
  // back.
  const run_result upgraded = tool(dir, {"registry", "upgrade", "--registry", url});
  ASSERT_EQ(upgraded.status, TOOL_OK) << upgraded.err;
  EXPECT_EQ(present(), indexes.size());
  EXPECT_EQ(run_tool_program("env", status, dir.path).out, with_indexes.out);
}

// A test added above runs on both engines without further code; engine_name labels the two runs.
INSTANTIATE_TEST_SUITE_P(engines, registry_status_test,
                         ::testing::Values(test_engine::SQLITE, test_engine::POSTGRES),
                         engine_name);

}  // namespace
