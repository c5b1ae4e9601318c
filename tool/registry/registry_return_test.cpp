// registry return through the built tool, on both engines: a shipped unit returned, programmed
// again with its own identity, labelled and shipped again, its history every round in order and
// the audit clean; the refusals of return, all or none; a returned unit voided.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "registry.h"
#include "registry_audit.h"
#include "registry_lifecycle_command.h"
#include "registry_test_engines.h"
#include "registry_text.h"
#include "status.h"

namespace {

// The range added in SetUp runs from BASE to BASE + 9. The refusal test takes BASE + 9 as an
// address no unit has, so the tests must issue fewer than 10 units.
constexpr std::uint64_t BASE = 0x00124B0000600000ULL;

// Commands go through the built program, each run a process of its own. The registry is opened
// directly to prepare it and to check what a run left behind.
class return_test : public registry_engine_test {
 protected:
  // The base's SetUp comes first, since the registry is opened on what it prepares. The handle
  // closes when SetUp ends, before a test starts the tool. The template is named without a folder
  // later because the tool runs in dir.path.
  void SetUp() override {
    registry_engine_test::SetUp();
    registry target = open_initialised();
    target.add_range(BASE, 10, "line");
    write_file(dir / "template.txt", "smart_plug\nmodel_id = PLUG-EU-16A\n");
  }
  run_result tool(std::vector<std::string> args) const {
    // The option goes after the subcommand: "registry confirm FILE" becomes "registry confirm
    // --registry URL FILE", and "issue --template ..." becomes "issue --registry URL --template
    // ...". args must not be empty, as args[0] decides the place.
    args.insert(args.begin() + (args[0] == "registry" ? 2 : 1), {"--registry", url});
    return run_program(TOOL_PATH, args, dir.path);
  }
  // A unit issued to `file`, confirmed, labelled and shipped; its address.
  std::string shipped(const std::string &file) const {
    const run_result issued = tool({"issue", "--template", "template.txt", "--out", file});
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function returning
    // a string cannot do.
    EXPECT_EQ(issued.status, TOOL_OK) << issued.err;
    // The output starts with the file name, one separator and the 16 hex digits of the address:
    // for "unit.bin" (8 characters) the address starts at 9.
    std::string address = issued.out.substr(file.size() + 1, 16);
    EXPECT_EQ(tool({"registry", "confirm", file}).status, TOOL_OK);
    // The folder carries the address, so units shipped by separate calls get separate label
    // folders.
    EXPECT_EQ(tool({"label", "--out-dir", "labels-" + address}).status, TOOL_OK);
    EXPECT_EQ(tool({"registry", "ship", address}).status, TOOL_OK);
    return address;
  }
  // Opens the registry anew on each call, so it reads what the tool's finished processes
  // committed. The address must be one the registry holds, since the record found is dereferenced
  // unchecked.
  std::string state_of(const std::string &address) const {
    return std::string(to_text(registry::open(url).find(address)->state));
  }
};

TEST_P(return_test, a_returned_unit_is_reworked_with_its_identity_and_shipped_again) {
  const std::string unit = shipped("unit.bin");
  // Kept from before the return, to show at the end that the rework left the install code alone.
  const std::string code = registry::open(url).find(unit)->installcode;

  const run_result back =
      tool({"registry", "return", unit, "--reason", "no join after reset", "--operator", "ann"});
  ASSERT_EQ(back.status, TOOL_OK) << back.err;
  EXPECT_EQ(back.out, "Returned " + unit + " by ann: no join after reset\n");
  EXPECT_EQ(state_of(unit), "returned");
  // Its own block, read back after the rework, programs it again; label and ship follow.
  const run_result again = tool({"registry", "confirm", "unit.bin", "--operator", "bo"});
  ASSERT_EQ(again.status, TOOL_OK) << again.err;
  EXPECT_EQ(state_of(unit), "programmed");
  ASSERT_EQ(tool({"label", "--out-dir", "labels-again"}).status, TOOL_OK);
  ASSERT_EQ(tool({"registry", "ship", unit}).status, TOOL_OK);
  const device_record record = *registry::open(url).find(unit);
  EXPECT_EQ(record.state, device_state::SHIPPED);
  EXPECT_EQ(record.installcode, code);
  EXPECT_TRUE(record.void_reason.empty());  // a return's reason is its event's, not a void's

  const run_result history = tool({"registry", "history", unit, "--json"});
  ASSERT_EQ(history.status, TOOL_OK) << history.err;
  std::vector<std::string> events;
  // Takes the event names in the order the tool prints them; the order is part of what is checked.
  for (const nlohmann::json &event : nlohmann::json::parse(history.out)) {
    events.push_back(event["event"]);
    if (event["event"] == "returned") {
      EXPECT_EQ(event["detail"], "no join after reset");
      EXPECT_EQ(event["operator"], "ann");
    }
  }
  // Comparing the whole list fixes order and count at once: four events of the first round, one
  // return, three of the second. There is no second "issued", as the unit keeps its identity.
  EXPECT_EQ(events, (std::vector<std::string>{"issued", "programmed", "labelled", "shipped",
                                              "returned", "programmed", "labelled", "shipped"}));
  const run_result text = tool({"registry", "history", unit});
  EXPECT_NE(text.out.find(" returned station "), std::string::npos) << text.out;

  // The audit replays both rounds, the second programmed event's readback the row's.
  registry target = registry::open(url);
  const audit_report report = audit_registry(target, std::nullopt);
  // The message is evaluated only when the expectation fails, so problem is dereferenced only when
  // it is set.
  EXPECT_FALSE(report.problem) << report.problem->message;

  // Returned twice is a second round too; a returned unit may be scrapped instead.
  ASSERT_EQ(tool({"registry", "return", unit, "--reason", "dead on arrival"}).status, TOOL_OK);
  // The unit is in state returned here, so this voids from that state and not from shipped.
  const run_result voided = tool({"registry", "void", unit, "--reason", "beyond repair"});
  EXPECT_EQ(voided.status, TOOL_OK) << voided.err;
  EXPECT_EQ(state_of(unit), "void");
  // The handle was opened before the last two runs of the tool, and this audit covers the events
  // they added.
  EXPECT_FALSE(audit_registry(target, std::nullopt).problem);
}

// Two units stand in different states, one shipped and one issued, and both are checked after
// every refusal.
TEST_P(return_test, a_refused_return_changes_no_device) {
  const std::string out = shipped("out.bin");
  const run_result issued = tool({"issue", "--template", "template.txt", "--out", "new.bin"});
  ASSERT_EQ(issued.status, TOOL_OK) << issued.err;
  // "new.bin" has 7 characters, so after the separator the address starts at 8.
  const std::string fresh = issued.out.substr(8, 16);
  const std::string never = eui64_text(BASE + 9);
  struct refusal_case {
    const char *name;
    std::vector<std::string> args;  // after "registry return"
    int status;
    std::string message;  // standard error holds it
  };
  // The first case names the shipped unit before the issued one, so a return that worked unit by
  // unit would already have changed it. An empty, absent or malformed argument is a usage error;
  // an overlong reason or one with a control character is TOOL_INVALID.
  const refusal_case cases[] = {
      {"a unit never shipped among shipped ones",
       {out, fresh, "--reason", "rma 17"},
       TOOL_INVALID,
       "device " + fresh +
           " is issued: return refused (return moves a device from shipped to returned)\n"
           "Return refused: no device changed\n"},
      {"an unknown unit",
       {never, "--reason", "rma 17"},
       TOOL_INVALID,
       "extended address " + never + " is not in the registry"},
      {"a reason with a line end",
       {out, "--reason", "rma\n17"},
       TOOL_INVALID,
       "return reason \"rma\\x0A17\" holds a control character"},
      {"a reason one byte past the limit",
       {out, "--reason", std::string(MAX_RETURN_REASON_BYTES + 1, 'r')},
       TOOL_INVALID,
       "return reason is 1025 bytes, more than 1024"},
      {"an empty reason", {out, "--reason", ""}, TOOL_USAGE_ERROR, "a return needs a reason"},
      {"no reason", {out}, TOOL_USAGE_ERROR, "--reason is required"},
      {"a malformed address",
       {"00124B", "--reason", "rma 17"},
       TOOL_USAGE_ERROR,
       "\"00124B\" is not an extended address (16 hex digits)"},
  };
  for (const refusal_case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"registry", "return"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const run_result run = tool(args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // No refused case may move either unit, so each case starts from the same states as the one
    // before.
    EXPECT_EQ(state_of(out), "shipped");
    EXPECT_EQ(state_of(fresh), "issued");
  }
  // The limit itself is recorded; --json gives the records.
  const std::string longest(MAX_RETURN_REASON_BYTES, 'r');
  // The unit is still shipped after all the refusals, so this return at exactly 1024 bytes can
  // succeed.
  const run_result json = tool({"registry", "return", out, "--reason", longest, "--json"});
  ASSERT_EQ(json.status, TOOL_OK) << json.err;
  const nlohmann::json records = nlohmann::json::parse(json.out);
  // Fatal, because the next line indexes the first record.
  ASSERT_EQ(records.size(), 1U);
  EXPECT_EQ(records[0]["state"], "returned");
  EXPECT_EQ(registry::open(url).find(out)->state, device_state::RETURNED);
  // The unit is now returned and no longer shipped, so the same command is refused. With --json
  // the error is read from standard output.
  const run_result refused = tool({"registry", "return", out, "--reason", "again", "--json"});
  EXPECT_EQ(refused.status, TOOL_INVALID);
  EXPECT_EQ(nlohmann::json::parse(refused.out)["error"]["reason"], "refused");
}

// Each test runs once per engine, with engine_name supplying the suffix of its name.
INSTANTIATE_TEST_SUITE_P(engines, return_test,
                         ::testing::Values(test_engine::SQLITE, test_engine::POSTGRES),
                         engine_name);

}  // namespace
