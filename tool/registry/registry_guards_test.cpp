// The events table is append-only against every statement form, on both engines, and a registry
// whose guards were removed is refused by every writing command instead of written to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "registry_schema.h"
#include "registry_test_engines.h"
#include "status.h"

namespace {

// issue_one writes this to template.txt in the test's directory, where the issue commands look for
// it.
constexpr const char *PLUG_TEMPLATE = "smart_plug\nmodel_id = PLUG-EU-16A\n";

using guards_test = registry_engine_test;

bool contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// A registry with one range and one issued device, so that there is an event to rewrite.
void issue_one(const temp_dir &dir, const std::string &url) {
  write_file(dir / "template.txt", PLUG_TEMPLATE);
  // An ASSERT_ that fails returns from this helper only, which has to return void for that; the
  // calling test carries on.
  ASSERT_EQ(tool(dir, {"registry", "init", "--registry", url}).status, TOOL_OK);
  // The range starts at the address that the forged rows and the void command in the tests below
  // name.
  ASSERT_EQ(tool(dir, {"registry", "add-range", "--registry", url, "--first", "00124B0000000000",
                       "--count", "10"})
                .status,
            TOOL_OK);
  ASSERT_EQ(
      tool(dir, {"issue", "--registry", url, "--template", "template.txt", "--out", "-"}).status,
      TOOL_OK);
}

// Puts the rows into one text, in id order, so that comparing two of them shows a row that was
// added, removed or changed in these columns.
std::string events_text(registry_db &db) {
  std::string text;
  for (const db_row &row : db.execute("SELECT id, event, detail FROM events ORDER BY id")) {
    for (const std::optional<std::string> &field : row) {
      text += field.value_or("NULL") + "|";
    }
    text += "\n";
  }
  return text;
}

// Eight columns; the VALUES lists in the tests must give eight values in this order.
const char *const EVENT_COLUMNS =
    "(id, at, extended_address, event, station, operator_name, detail, synthesised)";

TEST_P(guards_test, statements_that_rewrite_an_event_are_refused_by_the_database) {
  issue_one(dir, url);
  // Opened directly, past the tool, because the refusal has to come from the database itself and
  // hold for any client.
  auto db = open_registry_db(url, db_open_mode::EXISTING);
  const std::string before = events_text(*db);
  // The id 1 has to belong to an existing event: only then is the insert a replacement. With a
  // free id it would be an ordinary append, which is allowed.
  const std::string values = std::string(EVENT_COLUMNS) +
                             " VALUES (1, '2027-01-01T00:00:00Z', '00124B0000000000', 'issued',"
                             " 'forged', '', 'rewritten', 0)";
  std::vector<std::string> statements = {"UPDATE events SET detail = 'edited'",
                                         "DELETE FROM events"};
  // The engines differ in how a row can be rewritten. In SQLite, REPLACE removes the old row
  // without firing DELETE triggers unless recursive triggers are on, so it needs a guard on
  // INSERT. In PostgreSQL, TRUNCATE passes by the row triggers and needs a trigger of its own,
  // while ON CONFLICT DO UPDATE fires those for UPDATE.
  if (GetParam() == test_engine::SQLITE) {
    statements.push_back("INSERT OR REPLACE INTO events " + values);
    statements.push_back("REPLACE INTO events " + values);
  } else {
    statements.push_back("TRUNCATE events");
    statements.push_back("INSERT INTO events " + values +
                         " ON CONFLICT (id) DO UPDATE SET detail = 'rewritten'");
  }
  for (const std::string &sql : statements) {
    SCOPED_TRACE(sql);
    try {
      db->execute(sql);
      ADD_FAILURE() << "the database let it through";
    } catch (const db_error &error) {
      // The text is checked too, or a mistake in the statement itself would pass for a refusal.
      EXPECT_TRUE(contains(error.what(), "events are append-only")) << error.what();
    }
  }
  // Being refused is not enough: the rows must also read the same as before.
  EXPECT_EQ(events_text(*db), before);
  // A new event with a new id is still appended.
  db->execute("INSERT INTO events " + std::string(EVENT_COLUMNS) +
              " VALUES (1000, '2027-01-01T00:00:00Z', '00124B0000000000', 'issued', 's', '', "
              "'new', 0)");
}

struct tampering {
  const char *name;
  test_engine engine;
  std::vector<std::string> sql;  // each run whole
  // Compared with the tool's message as it stands, so where several guards are lost it lists them
  // in the order and with the commas the message has.
  const char *missing;           // the guard the refusal names
};

// Each case weakens the guards in another way: dropped, disabled, or still there under its name
// but no longer raising. The last two kinds show that a check by name alone would not do.
// Replacing the PostgreSQL function disarms both triggers at once, which is why that case expects
// two names.
const std::vector<tampering> TAMPERINGS = {
    {"a dropped DELETE trigger",
     test_engine::SQLITE,
     {"DROP TRIGGER events_no_delete"},
     "events_no_delete"},
    {"a dropped INSERT trigger",
     test_engine::SQLITE,
     {"DROP TRIGGER events_no_replace"},
     "events_no_replace"},
    {"a trigger made again without its RAISE",
     test_engine::SQLITE,
     {"DROP TRIGGER events_no_update",
      "CREATE TRIGGER events_no_update BEFORE UPDATE ON events BEGIN SELECT 1; END"},
     "events_no_update"},
    {"a dropped row trigger",
     test_engine::POSTGRES,
     {"DROP TRIGGER events_append_only ON events"},
     "events_append_only"},
    {"a disabled TRUNCATE trigger",
     test_engine::POSTGRES,
     {"ALTER TABLE events DISABLE TRIGGER events_no_truncate"},
     "events_no_truncate"},
    {"a function that no longer raises",
     test_engine::POSTGRES,
     {"CREATE OR REPLACE FUNCTION events_append_only() RETURNS trigger LANGUAGE plpgsql"
      " AS $$ BEGIN RETURN OLD; END $$"},
     "events_append_only, events_no_truncate"},
};

TEST_P(guards_test, a_registry_whose_guard_was_removed_is_not_written_to) {
  for (const tampering &t : TAMPERINGS) {
    if (t.engine != GetParam()) {
      continue;
    }
    SCOPED_TRACE(t.name);
    // Starts each case on a fresh registry; otherwise the guards removed by one case would still
    // be missing in the next, and the refusal would name them too.
    TearDown();
    SetUp();
    issue_one(dir, url);
    auto db = open_registry_db(url, db_open_mode::EXISTING);
    for (const std::string &statement : t.sql) {
      db->execute(statement);
    }
    // What a tamperer would do next, where the removed guard let it; nothing afterwards puts the
    // guard back or lets the registry be written to as if nothing had happened.
    try {
      // Either outcome is accepted. With events_no_delete dropped the event goes; with only the
      // INSERT guard dropped the DELETE is still refused.
      db->execute("DELETE FROM events WHERE event = 'issued'");
    } catch (const db_error &) {
      // Another guard still held this one.
    }
    // Taken after the tampering and before the commands, so a difference later on can only come
    // from one of them.
    const std::string devices_before = db->execute("SELECT count(*) FROM devices")[0][0].value();
    // Commands that write in different ways: a device, a range, a change of state, and the schema.
    // The upgrade is among them because it must not quietly put the guard back either.
    for (const std::vector<std::string> &command :
         {std::vector<std::string>{"issue", "--registry", url, "--template", "template.txt",
                                   "--out", "-"},
          std::vector<std::string>{"registry", "add-range", "--registry", url, "--first",
                                   "00124B0000100000", "--count", "5"},
          std::vector<std::string>{"registry", "void", "--registry", url, "00124B0000000000",
                                   "--reason", "test"},
          std::vector<std::string>{"registry", "upgrade", "--registry", url}}) {
      SCOPED_TRACE(command[0] + " " + command[1]);
      const run_result result = tool(dir, command);
      EXPECT_EQ(result.status, TOOL_USAGE_ERROR) << result.err;
      EXPECT_TRUE(contains(result.err, "the events table has lost its guard (" +
                                           std::string(t.missing) + " missing or disabled)"))
          << result.err;
      // Nothing may be printed as a result, so that a caller reading the output does not take a
      // refused issue for a device.
      EXPECT_TRUE(result.out.empty()) << result.out;
    }
    EXPECT_EQ(db->execute("SELECT count(*) FROM devices")[0][0].value(), devices_before);
    // The one range is that of issue_one, so the add-range above added none.
    EXPECT_EQ(db->execute("SELECT count(*) FROM ranges")[0][0].value(), "1");
    // The guard is still missing after all the commands: none of them repaired the registry.
    EXPECT_FALSE(missing_event_guards(*db, GetParam() == test_engine::POSTGRES).empty());
  }
}

// A registry made before the INSERT and TRUNCATE guards: its first write adds them, and from then
// on they hold.
TEST_P(guards_test, a_registry_made_before_the_later_guards_gets_them_at_its_first_write) {
  issue_one(dir, url);
  const bool postgres = GetParam() == test_engine::POSTGRES;
  {
    // The inner block closes this connection before the tool opens the registry to write.
    auto db = open_registry_db(url, db_open_mode::EXISTING);
    db->execute(postgres ? "DROP TRIGGER events_no_truncate ON events"
                         : "DROP TRIGGER events_no_replace");
    // This row is what tells the two cases apart. In the test above the same trigger is dropped
    // but the row stays, and the tool refuses to write; with the row gone as well, the registry
    // passes for one made before the guard, and the tool adds it.
    db->execute("DELETE FROM registry_meta WHERE name = 'events_guards'");
    // Exactly one is missing, so the older guards still stand and the issue below has just this
    // one to add.
    ASSERT_EQ(missing_event_guards(*db, postgres).size(), 1U);
  }
  const run_result issued =
      tool(dir, {"issue", "--registry", url, "--template", "template.txt", "--out", "-"});
  ASSERT_EQ(issued.status, TOOL_OK) << issued.err;
  auto db = open_registry_db(url, db_open_mode::EXISTING);
  // Looked up on a new connection, so the guard is seen as the tool left it in the database.
  EXPECT_TRUE(missing_event_guards(*db, postgres).empty());
  try {
    // Uses the one form of rewriting that the added guard is there for on each engine. On SQLite
    // the id 1 must again be taken, so that the insert would replace an event.
    db->execute(postgres ? "TRUNCATE events"
                         : "INSERT OR REPLACE INTO events " + std::string(EVENT_COLUMNS) +
                               " VALUES (1, 'x', 'x', 'x', 'x', '', 'x', 0)");
    ADD_FAILURE() << "the added guard did not hold";
  } catch (const db_error &error) {
    EXPECT_TRUE(contains(error.what(), "events are append-only")) << error.what();
  }
}

INSTANTIATE_TEST_SUITE_P(engines, guards_test,
                         ::testing::Values(test_engine::SQLITE, test_engine::POSTGRES),
                         engine_name);

}  // namespace
