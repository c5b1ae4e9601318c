// The lifecycle's transitions on both engines: each allowed one moves the device and records one
// event; each refused one names the device, its state and the transition, and changes nothing.
#include "registry_lifecycle.h"

#include <gtest/gtest.h>

#include "registry_events.h"
#include "registry_test_engines.h"
#include "registry_text.h"
#include "status.h"

namespace {

// Each test numbers its devices upward from here; the table test takes one address per case, so
// its sixteen cases use BASE to BASE + 15.
constexpr std::uint64_t BASE = 0x00124B0000002000ULL;
// The station differs from the "station-1" that records the device, so finding "station-7" on the
// last event shows that it came from the actor of the change.
const lifecycle_actor LINE{"station-7", "alice"};

using lifecycle_test = registry_engine_test;

// A device recorded in a batch of one, then moved along `path`.
std::string device_in_state(registry &target, std::uint64_t address,
                            const std::vector<transition> &path) {
  // The second argument follows from the address, so devices made here never share one: for BASE
  // and BASE + 1 the values lie 3 apart.
  std::vector<device_record> devices{test_device(address, address * 3 + 1)};
  record_batch(target, {"template-hash", "station-1"}, devices);
  // Each step is a call of its own and adds one event, so the history afterwards holds one entry
  // more than the path. A step that the lifecycle refuses throws, so a path must be legal from the
  // issued state onward.
  for (const transition kind : path) {
    change_states(target, {devices[0].extended_address}, kind, LINE, {"on the way", "evidence"});
  }
  return devices[0].extended_address;
}

// One row of the table. The test reaches `start` by walking `path`, then asks for one more
// transition; whether `result` is null picks the branch that checks success or refusal.
struct transition_case {
  const char *name;
  std::vector<transition> path;  // to the state the device starts in
  transition asked;
  const char *result;  // the state reached, or nullptr when refused
  const char *start;   // the state it starts in
};

// The first seven rows are allowed and the rest refused. Labelling is allowed from issued as well
// as from programmed, which is why some paths reach labelled without a confirm.
const transition_case CASES[] = {
    {"confirm_issued", {}, transition::CONFIRM, "programmed", "issued"},
    {"label_programmed", {transition::CONFIRM}, transition::LABEL, "labelled", "programmed"},
    {"label_issued", {}, transition::LABEL, "labelled", "issued"},
    {"ship_labelled",
     {transition::CONFIRM, transition::LABEL},
     transition::SHIP,
     "shipped",
     "labelled"},
    {"void_issued", {}, transition::VOID, "void", "issued"},
    {"void_programmed", {transition::CONFIRM}, transition::VOID, "void", "programmed"},
    {"void_labelled", {transition::LABEL}, transition::VOID, "void", "labelled"},
    {"confirm_programmed", {transition::CONFIRM}, transition::CONFIRM, nullptr, "programmed"},
    {"confirm_labelled", {transition::LABEL}, transition::CONFIRM, nullptr, "labelled"},
    {"confirm_void", {transition::VOID}, transition::CONFIRM, nullptr, "void"},
    {"ship_issued", {}, transition::SHIP, nullptr, "issued"},
    {"ship_programmed", {transition::CONFIRM}, transition::SHIP, nullptr, "programmed"},
    {"ship_shipped", {transition::LABEL, transition::SHIP}, transition::SHIP, nullptr, "shipped"},
    {"label_labelled", {transition::LABEL}, transition::LABEL, nullptr, "labelled"},
    {"label_void", {transition::VOID}, transition::LABEL, nullptr, "void"},
    {"void_shipped", {transition::LABEL, transition::SHIP}, transition::VOID, nullptr, "shipped"},
};

TEST_P(lifecycle_test, each_transition_is_allowed_or_refused_by_the_table) {
  registry target = open_initialised();
  std::uint64_t address = BASE;
  for (const transition_case &c : CASES) {
    SCOPED_TRACE(c.name);
    // A fresh address per case keeps the histories apart although all cases share one registry;
    // the event counts below depend on that.
    const std::string device = device_in_state(target, address++, c.path);
    // Checks the setup before the transition itself, since a path ending in another state would
    // make the case test something else.
    ASSERT_EQ(to_text(target.find(device)->state), c.start);
    const std::size_t before = device_history(target, device).size();
    // For ship_labelled the path has two steps, so three events stand here and the allowed ship
    // makes four.
    ASSERT_EQ(before, 1 + c.path.size());  // issued, then one per step
    const transition_detail detail{"why", "ab12"};
    if (c.result != nullptr) {
      const std::vector<device_record> moved =
          change_states(target, {device}, c.asked, LINE, detail);
      ASSERT_EQ(moved.size(), 1U);
      EXPECT_EQ(to_text(moved[0].state), c.result);
      // Read again from the registry, because the returned record alone would not show that the
      // new state was stored.
      EXPECT_EQ(to_text(target.find(device)->state), c.result);
      const std::vector<device_event> events = device_history(target, device);
      ASSERT_EQ(events.size(), before + 1);
      // The event kind and the state reached have the same text, so `result` serves for both
      // checks.
      EXPECT_EQ(to_text(events.back().event), c.result);
      EXPECT_EQ(events.back().station, "station-7");
      EXPECT_EQ(events.back().operator_name, "alice");
      EXPECT_EQ(events.back().detail, "why");
      EXPECT_FALSE(events.back().synthesised);
      continue;
    }
    const registry_error refused =
        refusal([&] { change_states(target, {device}, c.asked, LINE, detail); });
    EXPECT_EQ(refused.status(), TOOL_INVALID);
    const std::string text = all_text(refused);
    EXPECT_NE(text.find(device), std::string::npos) << text;
    if (!(c.asked == transition::VOID && std::string(c.start) == "void")) {
      // For ship_issued the text must hold "is issued: ", then the rule's own name, then "
      // refused".
      EXPECT_NE(text.find(std::string("is ") + c.start + ": " + std::string(rule_of(c.asked).name) +
                          " refused"),
                std::string::npos)
          << text;
    }
    EXPECT_EQ(to_text(target.find(device)->state), c.start);
    EXPECT_EQ(device_history(target, device).size(), before);
  }
}

// Of the three devices only the first may be shipped. The call gathers a message for each of the
// other two instead of stopping at the first, and the good device keeps its state and its two
// events.
TEST_P(lifecycle_test, one_refused_device_leaves_every_device_of_the_call_as_it_was) {
  registry target = open_initialised();
  const std::string ready = device_in_state(target, BASE, {transition::LABEL});
  const std::string early = device_in_state(target, BASE + 1, {});
  const std::string unknown = eui64_text(BASE + 99);
  const registry_error refused = refusal([&] {
    change_states(target, {ready, early, unknown}, transition::SHIP, LINE, {});
  });
  EXPECT_EQ(refused.status(), TOOL_INVALID);
  ASSERT_EQ(refused.messages().size(), 2U);
  // The index is the device's place in the call, counted from 0, so 1 means `early`.
  EXPECT_EQ(refused.messages()[0].device, 1U);
  EXPECT_EQ(refused.messages()[1].text, "extended address " + unknown + " is not in the registry");
  EXPECT_EQ(to_text(target.find(ready)->state), "labelled");
  EXPECT_EQ(device_history(target, ready).size(), 2U);

  // Eight hex digits are too short for an EUI-64, which has sixteen. A malformed address is a
  // usage error, unlike a well-formed one that is not registered, which is invalid.
  const registry_error bad =
      refusal([&] { change_states(target, {"00124B00"}, transition::SHIP, LINE, {}); });
  EXPECT_EQ(bad.status(), TOOL_USAGE_ERROR);
}

// Counts the whole table, so it also catches an event left under an address the test does not look
// up.
std::size_t all_event_count(registry &target) {
  return std::stoul(target.db().execute("SELECT count(*) FROM events").at(0).at(0).value_or(""));
}

TEST_P(lifecycle_test, issue_and_batch_write_their_events_in_their_own_transaction) {
  registry target = open_initialised();
  target.add_range(BASE, 8, "line");
  const device_record one =
      issue_one(target, {"t1", "station-2"}, std::nullopt,
                [](const std::string &address) { return test_device(*parse_eui64(address), 5); });
  std::vector<device_record> batch{test_device(BASE + 4, 6), test_device(BASE + 5, 7)};
  const std::int64_t id = record_batch(target, {"t2", "station-3"}, batch);
  const std::vector<device_event> first = device_history(target, one.extended_address);
  ASSERT_EQ(first.size(), 1U);
  EXPECT_EQ(to_text(first[0].event), "issued");
  EXPECT_EQ(first[0].station, "station-2");
  EXPECT_EQ(first[0].detail, "issue");
  EXPECT_EQ(first[0].evidence_sha256, "t1");
  // The event and the device record carry the same time, not two readings of the clock.
  EXPECT_EQ(first[0].at, one.issued_at);
  const std::vector<device_event> second = device_history(target, batch[1].extended_address);
  ASSERT_EQ(second.size(), 1U);
  EXPECT_EQ(second[0].detail, "batch " + std::to_string(id));

  // A batch refused for a duplicate leaves no event behind, not even for its new devices.
  std::vector<device_record> clash{test_device(BASE + 6, 8), test_device(BASE + 4, 9)};
  // The new device stands before the duplicate, so an event written for it before the clash is met
  // would show up below.
  EXPECT_EQ(refusal([&] {
              record_batch(target, {"t3", "station-3"}, clash);
            }).status(),
            TOOL_INVALID);
  EXPECT_TRUE(device_history(target, eui64_text(BASE + 6)).empty());
  EXPECT_EQ(device_history(target, batch[0].extended_address).size(), 1U);

  // A mark goes in with the issue, right after its issued event; a refused issue leaves neither.
  device_event mark;
  // Only kind, station and detail are set here; issue_one supplies the id, the time and the
  // device, as the checks below confirm.
  mark.event = event_kind::STATION_ISSUED;
  mark.station = "station-2";
  mark.detail = "marked";
  const device_record marked = issue_one(
      target, {"t1", "station-2"}, std::nullopt,
      [](const std::string &address) { return test_device(*parse_eui64(address), 10); }, false,
      &mark);
  const std::vector<device_event> both = device_history(target, marked.extended_address);
  ASSERT_EQ(both.size(), 2U);
  EXPECT_EQ(to_text(both[0].event), "issued");
  EXPECT_EQ(to_text(both[1].event), "station-issued");
  // Consecutive ids show that nothing came between the issue and its mark.
  EXPECT_EQ(both[1].id, both[0].id + 1);
  EXPECT_EQ(both[1].at, marked.issued_at);
  EXPECT_EQ(both[1].detail, "marked");
  const std::size_t events_before = all_event_count(target);
  // This asks for the address already given to `one`, so the issue is refused although the mark
  // itself is acceptable.
  EXPECT_EQ(refusal([&] {
              issue_one(
                  target, {"t1", "station-2"}, one.extended_address,
                  [](const std::string &address) { return test_device(*parse_eui64(address), 11); },
                  false, &mark);
            }).status(),
            TOOL_INVALID);
  EXPECT_EQ(all_event_count(target), events_before);
}

// The statements go straight to the database, past the lifecycle functions, so the refusal must
// come from the schema itself. The device is made first so that there are rows for them to hit.
TEST_P(lifecycle_test, the_database_refuses_to_change_or_delete_an_event) {
  registry target = open_initialised();
  const std::string device = device_in_state(target, BASE, {transition::CONFIRM});
  const std::vector<device_event> before = device_history(target, device);
  for (const char *sql : {"UPDATE events SET detail = 'edited'", "DELETE FROM events"}) {
    SCOPED_TRACE(sql);
    try {
      target.db().execute(sql);
      ADD_FAILURE() << "the database let it through";
    } catch (const db_error &error) {
      EXPECT_NE(std::string(error.what()).find("events are append-only"), std::string::npos)
          << error.what();
    }
  }
  const std::vector<device_event> after = device_history(target, device);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after.back().detail, before.back().detail);
}

// An event of a kind this program does not know (a newer program's, say) is named, never read as
// one it knows.
TEST_P(lifecycle_test, an_event_of_an_unknown_kind_is_named) {
  registry target = open_initialised();
  const std::string device = device_in_state(target, BASE, {});
  // Adding a row by hand is possible because the guard stops only changes and deletions. The kind
  // ends in an escape character, which the message must show as the visible text \x1B and not pass
  // on raw.
  target.db().execute(
      "INSERT INTO events (id, at, extended_address, event, station, operator_name, detail,"
      " synthesised) VALUES (900, '2030-01-01T00:00:00Z', $1, $2, 'station-1', '', '', 0)",
      {device, std::string("teleported\x1b")});
  const registry_error error = refusal([&] { device_history(target, device); });
  EXPECT_EQ(error.status(), TOOL_USAGE_ERROR);
  EXPECT_EQ(std::string(error.what()),
            "event 900 of " + device +
                " is of a kind this program does not know (\"teleported\\x1B\"): use a newer one");
}

INSTANTIATE_TEST_SUITE_P(engines, lifecycle_test,
                         ::testing::Values(test_engine::SQLITE, test_engine::POSTGRES),
                         engine_name);

}  // namespace
