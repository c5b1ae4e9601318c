// registry audit on both engines: a clean registry passes, each tampering made with SQL after its
// guards are dropped is found and named, a head kept earlier is found after later appends and
// not after a rewrite that recomputed the chain.
#include "registry_audit.h"

#include <gtest/gtest.h>

#include "db_transaction.h"
#include "registry_events.h"
#include "registry_lifecycle.h"
#include "registry_test_engines.h"
#include "registry_text.h"
#include "status.h"

namespace {

using audit_test = registry_engine_test;

// The devices take consecutive addresses from here and are issued in that order, so A, B and C
// have the issued events 1, 2 and 3 that the expected messages name.
constexpr std::uint64_t BASE = 0x00124B0002000000ULL;
const std::string A = eui64_text(BASE);
const std::string B = eui64_text(BASE + 1);
const std::string C = eui64_text(BASE + 2);

// The database's guards of the events, dropped as whoever tampers would drop them.
void drop_guards(registry_db &db, test_engine engine) {
  // The engines guard the log with different triggers, so each has its own names to drop. Only the
  // events table is guarded this way: tests that change just a device's state skip this step.
  if (engine == test_engine::SQLITE) {
    for (const char *name : {"events_no_update", "events_no_delete", "events_no_replace"}) {
      db.execute(std::string("DROP TRIGGER ") + name);
    }
  } else {
    db.execute("DROP TRIGGER events_append_only ON events");
    db.execute("DROP TRIGGER events_no_truncate ON events");
  }
}

// Builds the same small registry for each test, so that positions, event ids and device counts can
// be written into the expectations as plain numbers. A step added to or moved within make_registry
// shifts them all.
class audit_fixture : public audit_test {
 protected:
  // A registry whose chain has 9 events: A, B and C issued (positions 1 to 3), A confirmed and
  // labelled (4, 5), C void (6), B confirmed (7), and a batch of two from the tool (8, 9), whose
  // events are appended from its stage.
  void make_registry() {
    registry target = open_initialised();
    target.add_range(BASE, 50, "line");
    std::vector<device_record> devices{test_device(BASE, 1), test_device(BASE + 1, 2),
                                       test_device(BASE + 2, 3)};
    // Appends one issued event per device in the order of the vector, which makes event 2 the
    // issue of B and event 3 that of C.
    record_batch(target, {"template-hash", "station-1"}, devices);
    const lifecycle_actor actor{"station-1", "ann"};
    change_states(target, {A}, transition::CONFIRM, actor, {"matches", "aa11"});
    change_states(target, {A}, transition::LABEL, actor, {});
    change_states(target, {C}, transition::VOID, actor, {"cracked", ""});
    change_states(target, {B}, transition::CONFIRM, actor, {"matches", "bb22"});
    write_file(dir / "template.txt", "smart_plug\nmodel_id = PLUG\n");
    // Counts up across calls, as one test builds the registry once per tampering in the same
    // directory and each batch needs an output directory of its own.
    static int made = 0;
    const run_result batch =
        tool(dir, {"batch", "--registry", url, "--template", "template.txt", "--count", "2",
                   "--out-dir", "out-" + std::to_string(++made)});
    // ASSERT_EQ works only in a function returning void. A failure here leaves make_registry alone
    // and does not by itself stop the test that called it.
    ASSERT_EQ(batch.status, TOOL_OK) << batch.err;
  }

  // Another empty registry in the test's place.
  void start_again() {
    // SQLite gets a new file and so a new `url`, which later steps read from the fixture.
    // PostgreSQL keeps its `url` and loses everything in the public schema instead, which has to
    // be created again before tables can go into it.
    static int again = 0;
    if (GetParam() == test_engine::SQLITE) {
      url = (dir / ("again-" + std::to_string(++again) + ".db")).string();
    } else {
      auto db = open_registry_db(url, db_open_mode::EXISTING);
      db->execute("DROP SCHEMA public CASCADE");
      db->execute("CREATE SCHEMA public");
    }
  }
};

TEST_P(audit_fixture, a_clean_registry_passes_and_prints_its_head) {
  make_registry();
  registry target = registry::open(url);
  const audit_report report = audit_registry(target, std::nullopt);
  ASSERT_FALSE(report.problem) << report.problem->message;
  EXPECT_EQ(report.events, 9);
  // Three devices from record_batch and two from the tool's batch.
  EXPECT_EQ(report.devices, 5);
  EXPECT_EQ(report.head.position, 9);
  // The value is read from the last event's own row, so the reported head is compared with the log
  // and not with the chain_head row it may have come from.
  const std::vector<db_row> last =
      target.db().execute("SELECT chain_value FROM events WHERE chain_seq = 9");
  EXPECT_EQ(report.head.value, last.at(0).at(0).value_or(""));
  EXPECT_EQ(head_text(current_head(target)), head_text(report.head));

  const run_result audited = tool(dir, {"registry", "audit", "--registry", url});
  EXPECT_EQ(audited.status, TOOL_OK) << audited.err;
  EXPECT_NE(audited.out.find("9 events in one unbroken chain, 5 devices"), std::string::npos)
      << audited.out;
  const run_result head = tool(dir, {"registry", "audit", "--registry", url, "--head"});
  EXPECT_EQ(head.out, head_text(report.head) + "\n");
}

// One way to damage the registry and the finding it must give. `event_id` and `address` are
// compared exactly, so nullopt and "" demand a finding about no single event or device; `named`
// needs only to occur in the message.
struct tampering {
  const char *name;
  std::vector<std::string> statements;  // after the guards are dropped
  audit_finding finding;
  std::string named;  // what the finding's message must hold
  std::optional<std::int64_t> event_id;
  std::string address;
};

// The audit stops at its first finding, so each case damages a registry of its own and expects the
// one finding that comes first. The same text must then reach standard error through the command.
TEST_P(audit_fixture, each_tampering_is_found_and_named) {
  // Positions are moved by way of negative numbers, so that no two events hold the same one in
  // between. For the reordered pair, 4 and 5 become -4 and -5, then 9 - 4 = 5 and 9 - 5 = 4. For
  // the inserted event, 4 to 9 become -4 to -9, then 1 + 4 = 5 up to 1 + 9 = 10, which leaves 4
  // free; the new event copies the chain value now at position 5, which its own fields do not
  // give. Deleting the last event leaves chain_head at 9 while the log ends at 8.
  const std::vector<tampering> cases = {
      {"a changed install code",
       {"UPDATE devices SET installcode = 'FFEEDDCCBBAA99887766554433221100' WHERE "
        "extended_address = '" +
        B + "'"},
       audit_finding::RECORD,
       "device " + B + " is not the record its event 2 (issued of " + B + ")",
       2,
       B},
      {"a deleted event",
       {"DELETE FROM events WHERE chain_seq = 5"},
       audit_finding::MISSING_POSITION,
       "no event at position 5 (from event 4 (programmed of " + A +
           ") at position 4 it goes on to event 6 (void of " + C + ")",
       6,
       C},
      {"a reordered pair",
       {"UPDATE events SET chain_seq = -chain_seq WHERE chain_seq IN (4, 5)",
        "UPDATE events SET chain_seq = 9 + chain_seq WHERE chain_seq < 0"},
       audit_finding::BROKEN_LINK,
       "event 5 (labelled of " + A + ") at chain position 4",
       5,
       A},
      {"a state changed without an event",
       {"UPDATE devices SET state = 'shipped' WHERE extended_address = '" + A + "'"},
       audit_finding::STATE,
       "device " + A + " is shipped but its events, to event 5 (labelled of " + A +
           "), make it labelled",
       5,
       A},
      {"an event inserted in the middle",
       {"UPDATE events SET chain_seq = -chain_seq WHERE chain_seq >= 4",
        "UPDATE events SET chain_seq = 1 - chain_seq WHERE chain_seq < 0",
        "INSERT INTO events (id, at, extended_address, event, station, operator_name, detail,"
        " evidence_sha256, synthesised, record_sha256, chain_seq, chain_value)"
        " SELECT 100, at, '" +
            B +
            "', 'void', station, operator_name, 'scrapped', NULL, 0, NULL, 4, chain_value"
            " FROM events WHERE chain_seq = 5"},
       audit_finding::BROKEN_LINK,
       "event 100 (void of " + B + ") at chain position 4",
       100,
       B},
      {"an event's detail changed",
       {"UPDATE events SET detail = 'fine' WHERE id = 6"},
       audit_finding::BROKEN_LINK,
       "event 6 (void of " + C + ") at chain position 6",
       6,
       C},
      {"the last event deleted",
       {"DELETE FROM events WHERE chain_seq = 9"},
       audit_finding::HEAD,
       "the chain's head (9:",
       std::nullopt,
       ""},
      {"a device deleted",
       {"DELETE FROM devices WHERE extended_address = '" + C + "'"},
       audit_finding::NO_DEVICE,
       "event 3 (issued of " + C + ") is of a device the registry does not hold",
       3,
       C},
      {"the chain's head deleted",
       {"DELETE FROM chain_head"},
       audit_finding::HEAD,
       "the chain's head (0:) is not its last event's (9:",
       std::nullopt,
       ""},
      {"a counter set back",
       {"UPDATE counters SET value = 1 WHERE name = 'devices'"},
       audit_finding::COUNTER,
       "the counter of devices is at 1 but id 5 is in use",
       std::nullopt,
       ""},
  };
  for (const tampering &c : cases) {
    SCOPED_TRACE(c.name);
    // Needed before the first case too, so that every case starts from an empty registry and the
    // event ids begin at 1 again.
    start_again();
    make_registry();
    {
      // The tampering has a connection of its own, which ends with this block before the audit
      // opens the registry.
      auto db = open_registry_db(url, db_open_mode::EXISTING);
      drop_guards(*db, GetParam());
      for (const std::string &statement : c.statements) {
        db->execute(statement);
      }
    }
    registry target = registry::open(url);
    const audit_report report = audit_registry(target, std::nullopt);
    ASSERT_TRUE(report.problem);
    // Compared as text so that a failure prints the findings' names.
    EXPECT_EQ(to_text(report.problem->finding), to_text(c.finding));
    EXPECT_NE(report.problem->message.find(c.named), std::string::npos) << report.problem->message;
    EXPECT_EQ(report.problem->event_id, c.event_id);
    EXPECT_EQ(report.problem->extended_address, c.address);
    const run_result audited = tool(dir, {"registry", "audit", "--registry", url});
    EXPECT_EQ(audited.status, TOOL_INVALID);
    EXPECT_NE(audited.err.find(c.named), std::string::npos) << audited.err;
  }
}

// The chain from `position` on computed again, as someone who rewrote an event would, so that
// every link holds once more.
void recompute_chain(registry_db &db, std::int64_t position) {
  // The values are carried from the first event on, also where nothing is written: events before
  // `position` are unchanged and give the values they already hold, so the first rewritten link
  // gets the right predecessor.
  chain_link link;
  for (const db_row &row :
       db.execute("SELECT " + std::string(CHAIN_FIELDS) + " FROM events ORDER BY chain_seq")) {
    link.position = std::stoll(row.at(0).value_or("0"));
    // The row goes in as it was read: CHAIN_FIELDS selects the fields in the order they are
    // hashed, with the position first, which is why column 0 is the position above.
    const std::string value = chain_value(link.value, row);
    if (link.position >= position) {
      db.execute("UPDATE events SET chain_value = $1 WHERE chain_seq = $2", {value, link.position});
    }
    link.value = value;
  }
  // Only the value is set. The position stays right because a rewrite neither adds nor removes
  // events.
  db.execute("UPDATE chain_head SET chain_value = $1", {link.value});
}

TEST_P(audit_fixture, a_kept_head_is_found_after_appends_and_not_after_a_rewrite) {
  make_registry();
  chain_link kept;
  {
    registry target = registry::open(url);
    kept = current_head(target);
    // A is labelled by now, so it may be shipped. This appends position 10, and the kept head at 9
    // becomes a link inside the chain.
    change_states(target, {A}, transition::SHIP, {"pack", "bob"}, {});
    const audit_report later = audit_registry(target, kept);
    ASSERT_FALSE(later.problem) << later.problem->message;
    EXPECT_EQ(later.head.position, kept.position + 1);
  }
  const run_result since =
      tool(dir, {"registry", "audit", "--registry", url, "--since", head_text(kept)});
  EXPECT_EQ(since.status, TOOL_OK) << since.err;
  EXPECT_NE(since.out.find("The kept head " + head_text(kept) + " is in the chain"),
            std::string::npos)
      << since.out;

  // A head past the chain's end, as after its last events were deleted and the head set back.
  {
    registry target = registry::open(url);
    // The value is a real one but position 42 lies past the end at 10, so the finding must speak
    // of the chain's end and not of a differing value.
    const audit_report past = audit_registry(target, chain_link{42, kept.value});
    ASSERT_TRUE(past.problem);
    EXPECT_EQ(past.problem->finding, audit_finding::SINCE);
    EXPECT_NE(past.problem->message.find("the chain ends at position 10"), std::string::npos)
        << past.problem->message;
  }

  // An event rewritten and the chain computed again: every link holds, the kept head does not.
  {
    auto db = open_registry_db(url, db_open_mode::EXISTING);
    drop_guards(*db, GetParam());
    // Position 6 lies before the kept head at 9, so the new values from 6 on change the one at 9
    // too. A head kept at position 5 or earlier would not show this rewrite.
    db->execute("UPDATE events SET detail = 'never voided' WHERE chain_seq = 6");
    recompute_chain(*db, 6);
  }
  registry target = registry::open(url);
  // Without a kept head the rewrite goes unnoticed: the links hold again, and the changed detail
  // has no part in the state the events give.
  EXPECT_FALSE(audit_registry(target, std::nullopt).problem);
  const audit_report rewritten = audit_registry(target, kept);
  ASSERT_TRUE(rewritten.problem);
  EXPECT_EQ(rewritten.problem->finding, audit_finding::SINCE);
  const run_result refused =
      tool(dir, {"registry", "audit", "--registry", url, "--since", head_text(kept)});
  EXPECT_EQ(refused.status, TOOL_INVALID);
  EXPECT_NE(
      refused.err.find("the kept head " + head_text(kept) + " is not in the chain: position " +
                       std::to_string(kept.position) + " now holds"),
      std::string::npos)
      << refused.err;
}

// A page of the audit's reads is 1,000 rows: a batch of 1,001 from the tool (its events appended
// from its stage a page at a time too) audits clean across the page's end, and a device on the
// second page changed without an event is found there.
TEST_P(audit_fixture, the_audit_reads_past_a_page_of_rows) {
  registry target = open_initialised();
  // Wide enough for all 1,001 addresses; the batch takes them in order from BASE, which the
  // address of the last device below relies on.
  target.add_range(BASE, 2000, "line");
  write_file(dir / "template.txt", "smart_plug\nmodel_id = PLUG\n");
  const run_result batch = tool(dir, {"batch", "--registry", url, "--template", "template.txt",
                                      "--count", "1001", "--out-dir", "out", "--no-sync"});
  ASSERT_EQ(batch.status, TOOL_OK) << batch.err;
  const audit_report clean = audit_registry(target, std::nullopt);
  ASSERT_FALSE(clean.problem) << clean.problem->message;
  EXPECT_EQ(clean.events, 1001);
  EXPECT_EQ(clean.head.position, 1001);
  // The first device is at BASE + 0, so BASE + 1000 is the 1,001st: the only row of the second
  // page.
  const std::string last = eui64_text(BASE + 1000);
  // Changes the device alone, so the chain still holds and the finding can come only from
  // comparing the state with the replay.
  target.db().execute("UPDATE devices SET state = 'void' WHERE extended_address = $1", {last});
  const audit_report changed = audit_registry(target, std::nullopt);
  ASSERT_TRUE(changed.problem);
  EXPECT_EQ(changed.problem->finding, audit_finding::STATE);
  EXPECT_EQ(changed.problem->extended_address, last);
  // The finding names the last event of the device, here its only one, the issue with id 1001.
  EXPECT_EQ(changed.problem->event_id, 1001);
}

// A return appended in a valid chain, with the device's state set to match, for a unit that was
// never shipped: every link holds, the replay finds no transition that returns a labelled unit.
TEST_P(audit_fixture, a_return_of_a_unit_never_shipped_is_found) {
  make_registry();
  registry target = registry::open(url);
  {
    // The event and the matching state are committed together. It goes through append_events with
    // the guards in place, so the new link is a valid one and neither the chain nor the state
    // check has anything to find.
    db_transaction transaction(target.db());
    // The id of 0 is not the one the log keeps: the finding below names this as event 10, the one
    // after the nine of make_registry.
    std::vector<device_event> forged{{.id = 0,
                                      .at = now_utc(),
                                      .extended_address = A,
                                      .event = event_kind::RETURNED,
                                      .station = "desk",
                                      .operator_name = "eve",
                                      .detail = "rma",
                                      .evidence_sha256 = "",
                                      .synthesised = false}};
    append_events(target.db(), forged);
    target.db().execute("UPDATE devices SET state = 'returned' WHERE extended_address = $1", {A});
    transaction.commit();
  }
  const audit_report report = audit_registry(target, std::nullopt);
  ASSERT_TRUE(report.problem);
  EXPECT_EQ(report.problem->finding, audit_finding::TRANSITION);
  EXPECT_NE(report.problem->message.find("event 10 (returned of " + A +
                                         ") finds the device labelled, and no transition moves "
                                         "it so"),
            std::string::npos)
      << report.problem->message;
  EXPECT_EQ(report.problem->extended_address, A);
}

TEST_P(audit_fixture, a_bad_kept_head_is_a_usage_error) {
  make_registry();
  // One case for each rule of the form: no colon, a value that is not 64 hex digits, and a
  // well-formed value after a position that is not a number.
  for (const char *bad : {"9", "9:abc",
                          "x:"
                          "0000000000000000000000000000000000000000000000000000000000000000"}) {
    const run_result refused = tool(dir, {"registry", "audit", "--registry", url, "--since", bad});
    EXPECT_EQ(refused.status, TOOL_USAGE_ERROR) << bad;
    EXPECT_NE(refused.err.find("is not a kept head"), std::string::npos) << refused.err;
  }
  // The good case beside the bad ones: without --since the same registry passes, and the JSON
  // document says so.
  const run_result json = tool(dir, {"registry", "audit", "--registry", url, "--json"});
  EXPECT_EQ(json.status, TOOL_OK) << json.err;
  EXPECT_NE(json.out.find("\"ok\": true"), std::string::npos) << json.out;
}

// Runs each test of the fixture once per engine, with GetParam giving the engine to the helpers
// that differ.
INSTANTIATE_TEST_SUITE_P(engines, audit_fixture,
                         ::testing::Values(test_engine::SQLITE, test_engine::POSTGRES),
                         engine_name);

}  // namespace
