// A unit's whole life through the built tool, on both engines: issue, confirm, label, ship, a
// failed flash and a void; registry history, status with a given clock, ship's refusals.
#include "registry_lifecycle_command.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "registry.h"
#include "registry_test_engines.h"
#include "registry_text.h"
#include "status.h"

namespace {

// Runs the built tool command by command and checks its exit status, its output and the state left
// in the registry. The fixture prepares a registry with one range of 20 addresses and a template
// file; the tests then take units through issue, confirm, label and ship in the order the
// transitions require. A label run without a batch takes the units that are programmed at that
// moment, so the order of the steps decides the expected counts. The clock variable belongs to the
// test process's environment, so it is set just before a run and cleared after it.
constexpr std::uint64_t BASE = 0x00124B0000400000ULL;

class life_test : public registry_engine_test {
 protected:
  // The base set-up comes first because the registry and the directory used here are its work. The
  // size of the range matters later: the status test expects 20 less the issued units to be free.
  void SetUp() override {
    registry_engine_test::SetUp();
    registry target = open_initialised();
    target.add_range(BASE, 20, "line");
    write_file(dir / "template.txt", "smart_plug\nmodel_id = PLUG-EU-16A\n");
  }
  // Runs the tool with --registry after the subcommand's words.
  run_result tool(std::vector<std::string> args) const {
    // The option goes after two words for a registry subcommand and after one otherwise:
    // {"registry", "ship", A} becomes registry ship --registry URL A, and {"label", ...} becomes
    // label --registry URL and the rest. args must not be empty.
    args.insert(args.begin() + (args[0] == "registry" ? 2 : 1), {"--registry", url});
    return run_program(TOOL_PATH, args, dir.path);
  }
  // Issues one unit into `file` and returns its extended address, taken from the tool's output.
  std::string issue(const std::string &file) const {
    const run_result result =
        tool({"issue", "--template", "template.txt", "--out", file, "--station", "flash-1"});
    EXPECT_EQ(result.status, TOOL_OK) << result.err;
    // The output starts with the file name and one separator, then the 16 digits: for "good.bin",
    // 8 characters long, the address starts at position 9.
    return result.out.substr(file.size() + 1, 16);
  }
  // Opens the registry afresh on each call, so it sees what the tool's run committed. The address
  // must be in the registry, as the result of find is used directly.
  std::string state_of(const std::string &address) const {
    return std::string(to_text(registry::open(url).find(address)->state));
  }
  nlohmann::json status_at(const std::string &now, const std::string &hours = "24") const {
    // Set for this one run only; left in place, it would also fix the clock of later status runs.
    setenv(REGISTRY_NOW_VARIABLE, now.c_str(), 1);
    const run_result result = tool({"registry", "status", "--stale", hours, "--json"});
    unsetenv(REGISTRY_NOW_VARIABLE);
    EXPECT_EQ(result.status, TOOL_OK) << result.err;
    return nlohmann::json::parse(result.out);
  }
};

// The event names in the order history prints them; it needs the output of a run with --json.
std::vector<std::string> events_of(const run_result &history) {
  std::vector<std::string> events;
  for (const nlohmann::json &event : nlohmann::json::parse(history.out)) {
    events.push_back(event["event"]);
  }
  return events;
}

// The time `seconds` after a canonical ISO-8601 time.
std::string shifted(const std::string &iso, long seconds) {
  // timegm reads the parts as UTC, so the machine's time zone does not shift the result, and
  // crossing midnight or a month's end needs no care.
  std::tm parts{};
  strptime(iso.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts);
  return iso8601_utc(timegm(&parts) + seconds);
}

TEST_P(life_test, a_unit_life_and_a_failed_flash_can_be_followed_in_history_and_status) {
  // Three units with three fates: one goes through to shipped, one fails its readback and is
  // voided, and one is issued and then forgotten.
  const std::string good = issue("good.bin");
  const std::string failed = issue("failed.bin");
  const std::string lost = issue("lost.bin");
  std::string bytes = read_file(dir / "failed.bin");
  // Flips a single bit of one byte, so the readback no longer matches the file that was issued.
  bytes[30] = static_cast<char>(bytes[30] ^ 0x10);
  write_file(dir / "failed.readback", bytes);

  EXPECT_EQ(
      tool({"registry", "confirm", "good.bin", "--station", "test-1", "--operator", "ann"}).status,
      TOOL_OK);
  // The refused confirm leaves the unit issued, which is why the void after it is allowed. It is
  // still recorded, as the history checked below shows.
  EXPECT_EQ(tool({"registry", "confirm", "failed.readback"}).status, TOOL_INVALID);
  EXPECT_EQ(tool({"registry", "void", failed, "--reason", "flash failed twice"}).status, TOOL_OK);
  const run_result labels = tool({"label", "--out-dir", "labels"});
  ASSERT_EQ(labels.status, TOOL_OK) << labels.err;
  // Only the confirmed unit gets a label: the failed one is void and the lost one is still issued.
  EXPECT_EQ(labels.out, "Wrote 1 label in labels\n");
  EXPECT_TRUE(std::filesystem::exists(dir / "labels" / (good + ".svg")));
  const run_result ship = tool({"registry", "ship", good, "--operator", "bo"});
  ASSERT_EQ(ship.status, TOOL_OK) << ship.err;
  EXPECT_EQ(ship.out, "Shipped " + good + "\n");

  const run_result history = tool({"registry", "history", good, "--json"});
  ASSERT_EQ(history.status, TOOL_OK) << history.err;
  EXPECT_EQ(events_of(history),
            (std::vector<std::string>{"issued", "programmed", "labelled", "shipped"}));
  // Index 1 is the confirm's event, after issued. It carries the station and operator given to
  // that command, not those of the issue.
  const nlohmann::json programmed = nlohmann::json::parse(history.out)[1];
  EXPECT_EQ(programmed["station"], "test-1");
  EXPECT_EQ(programmed["operator"], "ann");
  // A SHA-256 hash written in hex has 64 digits.
  EXPECT_EQ(programmed["evidence_sha256"].get<std::string>().size(), 64U);
  EXPECT_EQ(events_of(tool({"registry", "history", failed, "--json"})),
            (std::vector<std::string>{"issued", "confirm-refused", "void"}));
  const run_result text = tool({"registry", "history", failed});
  EXPECT_NE(text.out.find(" void station "), std::string::npos) << text.out;
  EXPECT_NE(text.out.find(": flash failed twice"), std::string::npos) << text.out;
  // The last address of the range, which nothing has issued: it is well formed, so the answer is
  // "not found" and not the usage error that "12345" gets.
  EXPECT_EQ(tool({"registry", "history", eui64_text(BASE + 19)}).status, TOOL_INVALID);
  EXPECT_EQ(tool({"registry", "history", "12345"}).status, TOOL_USAGE_ERROR);

  // Where the units are, and which one is lost: issued, never confirmed, after 24 hours.
  const std::string issued_at = registry::open(url).find(lost)->issued_at;
  // One second past the limit of 24 hours, counted from the unit's own issue time and not from the
  // real clock.
  const nlohmann::json late = status_at(shifted(issued_at, 24L * 3600 + 1));
  EXPECT_EQ(late["states"], nlohmann::json({{"issued", 1},
                                            {"programmed", 0},
                                            {"labelled", 0},
                                            {"shipped", 1},
                                            {"returned", 0},
                                            {"void", 1}}));
  ASSERT_EQ(late["stale"].size(), 1U) << late.dump();
  EXPECT_EQ(late["stale"][0]["extended_address"], lost);
  // 86401 seconds are shown as 24 whole hours.
  EXPECT_EQ(late["stale"][0]["hours"], 24);
  // The voided unit still counts as issued and its address is not free again: 3 used and 17 left
  // of 20.
  EXPECT_EQ(late["ranges"][0]["issued"], 3);
  EXPECT_EQ(late["ranges"][0]["free"], 17);
  // Units are counted under the station that issued them, so test-1, which only confirmed one, is
  // not listed.
  ASSERT_EQ(late["stations"].size(), 1U);
  EXPECT_EQ(late["stations"][0]["station"], "flash-1");
  EXPECT_EQ(late["stations"][0]["shipped"], 1);
  EXPECT_TRUE(late["batches"][0]["batch_id"].is_null());
  EXPECT_TRUE(status_at(shifted(issued_at, 24L * 3600))["stale"].empty());  // not more than 24
  // The limit follows --stale: 3601 seconds is just over one hour.
  EXPECT_EQ(status_at(shifted(issued_at, 3601), "1")["stale"].size(), 1U);

  // A clock that cannot be read must stop the command with the variable named, not fall back to
  // the real time.
  setenv(REGISTRY_NOW_VARIABLE, "yesterday", 1);
  const run_result bad_clock = tool({"registry", "status"});
  unsetenv(REGISTRY_NOW_VARIABLE);
  EXPECT_EQ(bad_clock.status, TOOL_USAGE_ERROR);
  EXPECT_NE(bad_clock.err.find("PC_REGISTRY_NOW: \"yesterday\""), std::string::npos);
  EXPECT_EQ(tool({"registry", "status", "--stale", "-1"}).status, TOOL_USAGE_ERROR);
  const run_result plain = tool({"registry", "status"});
  EXPECT_NE(plain.out.find(
                "devices: issued 1, programmed 0, labelled 0, shipped 1, returned 0, void 1\n"),
            std::string::npos)
      << plain.out;
}

TEST_P(life_test, ship_moves_all_or_none_and_a_batch_without_its_void_units) {
  const std::string ready = issue("ready.bin");
  const std::string early = issue("early.bin");
  ASSERT_EQ(tool({"registry", "confirm", "ready.bin"}).status, TOOL_OK);
  // Labels only the unit confirmed just above, so the two units now stand at labelled and issued.
  ASSERT_EQ(tool({"label", "--out-dir", "labels"}).status, TOOL_OK);

  // The unit that can ship comes first, so it is moved inside the transaction before the second
  // one is refused. The check that it is still labelled shows that the move was undone.
  const run_result refused = tool({"registry", "ship", ready, early});
  EXPECT_EQ(refused.status, TOOL_INVALID);
  EXPECT_EQ(refused.err, "device " + early +
                             " is issued: ship refused (ship moves a device from labelled to "
                             "shipped)\nShip refused: no device changed\n");
  EXPECT_EQ(state_of(ready), "labelled");
  // Addresses together with a batch are refused as a usage error, and so is neither of them.
  EXPECT_EQ(tool({"registry", "ship", ready, "--batch", "1"}).status, TOOL_USAGE_ERROR);
  EXPECT_EQ(tool({"registry", "ship"}).status, TOOL_USAGE_ERROR);

  // A batch: one unit voided, the others confirmed and labelled, then shipped by its id.
  ASSERT_EQ(tool({"batch", "--template", "template.txt", "--count", "3", "--out-dir", "b"}).status,
            TOOL_OK);
  // The first batch gets id 1, since the two units issued singly above belong to no batch.
  const std::vector<device_record> batch = registry::open(url).export_devices({.batch_id = 1});
  ASSERT_EQ(batch.size(), 3U);
  ASSERT_EQ(tool({"registry", "void", batch[1].extended_address, "--reason", "cracked"}).status,
            TOOL_OK);
  // The void unit is left out, but the other two are still issued, and ship accepts only labelled
  // ones.
  EXPECT_EQ(tool({"registry", "ship", "--batch", "1"}).status, TOOL_INVALID);  // not labelled
  std::vector<std::string> confirm{"registry", "confirm"};
  for (const device_record &device : batch) {
    confirm.push_back("b/" + device.extended_address + ".bin");
  }
  // Unlike ship, confirm takes each file on its own: the status is TOOL_INVALID, yet the two good
  // units are programmed and can be labelled next.
  EXPECT_EQ(tool(confirm).status, TOOL_INVALID);  // the void one is refused, the others pass
  ASSERT_EQ(tool({"label", "--batch", "1", "--out-dir", "labels-1"}).status, TOOL_OK);
  // A date without a time is accepted as the clock. The counts checked below do not depend on it.
  setenv(REGISTRY_NOW_VARIABLE, "2000-01-01", 1);
  const run_result counts = tool({"registry", "status"});
  unsetenv(REGISTRY_NOW_VARIABLE);
  EXPECT_NE(counts.out.find(
                "\nbatch 1: issued 0, programmed 0, labelled 2, shipped 0, returned 0, void 1\n"),
            std::string::npos)
      << counts.out;
  // The group of units without a batch holds the two issued singly: one still issued, one
  // labelled.
  EXPECT_NE(counts.out.find("\nbatch none (issue): issued 1, programmed 0, labelled 1,"),
            std::string::npos)
      << counts.out;
  // Index 0 is the group without a batch, so batch 1 comes second.
  EXPECT_EQ(status_at("2000-01-01")["batches"][1]["batch_id"], 1);
  const run_result shipped = tool({"registry", "ship", "--batch", "1"});
  ASSERT_EQ(shipped.status, TOOL_OK) << shipped.err;
  // The middle unit is the void one; the other two are shipped in the batch's order.
  EXPECT_EQ(shipped.out, "Shipped " + batch[0].extended_address + "\nShipped " +
                             batch[2].extended_address + "\n");
  EXPECT_EQ(state_of(batch[1].extended_address), "void");
  // Shipped is not among the states a void moves from; such a unit has to be returned first.
  const run_result late_void =
      tool({"registry", "void", batch[0].extended_address, "--reason", "returned"});
  EXPECT_EQ(late_void.status, TOOL_INVALID);
  EXPECT_NE(late_void.err.find("is shipped: void refused"), std::string::npos) << late_void.err;
  EXPECT_EQ(tool({"registry", "ship", "--batch", "9"}).status, TOOL_INVALID);
}

// With --json every refusal of init, status, history and ship, and confirm's registry that
// cannot be opened, is one error object on standard output, its message what standard error
// got; nothing changes.
TEST_P(life_test, refusals_with_json_are_one_error_object) {
  const std::string issued = issue("issued.bin");
  // An address inside the range that is not issued in this test, as only one unit is.
  const std::string never = eui64_text(BASE + 10);
  // A registry that cannot be opened: a file in a missing directory, a database not there.
  std::string missing;
  // Init would create the file, so it fails on the missing directory, while the other commands
  // expect an existing file and report that there is none. Hence two texts for one path.
  std::string missing_init;  // what init says of it
  std::string missing_open;  // what status says
  if (GetParam() == test_engine::SQLITE) {
    missing = (dir / "none" / "registry.db").string();
    missing_init = "cannot open registry " + missing + ": unable to open database file";
    missing_open = "cannot open registry " + missing +
                   ": No such file or directory (registry init creates one)";
  } else {
    // The database name starts right after "///" and ends at the "?". Only the name is replaced,
    // so the query part still leads to the same server; the URL must have one.
    const std::size_t name = url.find("///") + 3;
    missing = url.substr(0, name) + "pc_registry_test_none" + url.substr(url.find('?', name));
  }
  struct refusal_case {
    std::vector<std::string> args;  // after "registry"; --registry URL is added
    bool unopenable;                // the registry is `missing` rather than the test's
    int status;
    std::string reason;
    std::string message;  // for an unopenable PostgreSQL registry, see below
  };
  const std::string ship_refused = "\nShip refused: no device changed";
  // The cases pair each kind of failure with its exit status and reason: an unreachable registry,
  // a device or batch not found, a unit in the wrong state, and wrong usage.
  const refusal_case cases[] = {
      {{"init"}, true, TOOL_USAGE_ERROR, "registry_unreachable", missing_init},
      {{"status"}, true, TOOL_USAGE_ERROR, "registry_unreachable", missing_open},
      {{"confirm", "issued.bin"}, true, TOOL_USAGE_ERROR, "registry_unreachable", missing_open},
      {{"history", never},
       false,
       TOOL_INVALID,
       "not_found",
       "no event of extended address " + never + " in the registry"},
      {{"history", "0012"},
       false,
       TOOL_USAGE_ERROR,
       "usage",
       "\"0012\" is not an extended address (16 hex digits)"},
      {{"ship", never},
       false,
       TOOL_INVALID,
       "not_found",
       "extended address " + never + " is not in the registry" + ship_refused},
      {{"ship", issued},
       false,
       TOOL_INVALID,
       "refused",
       "device " + issued +
           " is issued: ship refused (ship moves a device from labelled to shipped)" +
           ship_refused},
      {{"ship", "--batch", "9"}, false, TOOL_INVALID, "not_found", "batch 9 has no device to ship"},
      {{"ship"},
       false,
       TOOL_USAGE_ERROR,
       "usage",
       "registry ship: give extended addresses or --batch ID"},
  };
  for (const refusal_case &c : cases) {
    // Built by hand and not with tool(), because some cases need the URL that cannot be opened.
    // The subcommand is args[0]; its other words are appended after --json.
    std::vector<std::string> args{"registry", c.args[0], "--registry", c.unopenable ? missing : url,
                                  "--json"};
    args.insert(args.end(), c.args.begin() + 1, c.args.end());
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    const run_result run = run_program(TOOL_PATH, args, dir.path);
    EXPECT_EQ(run.status, c.status) << run.err;
    // With exceptions turned off, output that is not JSON gives a discarded value, so the
    // assertion below fails and shows the output instead of the test ending in a throw.
    const nlohmann::json object = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_TRUE(object.is_object() && object.size() == 1 && object.contains("error")) << run.out;
    EXPECT_EQ(object["error"]["reason"], c.reason);
    const std::string message = object["error"]["message"];
    // For a refused ship the message holds both lines joined by a newline, just as they stand on
    // standard error.
    EXPECT_EQ(run.err, message + "\n");
    if (c.unopenable && GetParam() == test_engine::POSTGRES) {
      // libpq's own text, with the server's socket, follows.
      EXPECT_TRUE(message.starts_with("cannot reach registry " + missing + ": ")) << message;
      EXPECT_TRUE(message.ends_with("database \"pc_registry_test_none\" does not exist"))
          << message;
    } else {
      EXPECT_EQ(message, c.message);
    }
  }
  // The refused ship left the unit as it was, and the failed init did not create the missing
  // directory.
  EXPECT_EQ(state_of(issued), "issued");
  EXPECT_FALSE(std::filesystem::exists(dir / "none"));

  // What init and ship did, as objects.
  const run_result init = tool({"registry", "init", "--json"});
  ASSERT_EQ(init.status, TOOL_OK) << init.err;
  EXPECT_EQ(nlohmann::json::parse(init.out),
            nlohmann::json({{"registry", url}, {"created", false}, {"schema_version", 4}}));
  ASSERT_EQ(tool({"registry", "confirm", "issued.bin"}).status, TOOL_OK);
  ASSERT_EQ(tool({"label", "--out-dir", "labels"}).status, TOOL_OK);
  const run_result shipped = tool({"registry", "ship", issued, "--json"});
  ASSERT_EQ(shipped.status, TOOL_OK) << shipped.err;
  const nlohmann::json records = nlohmann::json::parse(shipped.out);
  ASSERT_EQ(records.size(), 1U) << shipped.out;
  EXPECT_EQ(records[0]["extended_address"], issued);
  EXPECT_EQ(records[0]["state"], "shipped");
}

// export --state gives the devices in that state and no others, for each state of the life.
TEST_P(life_test, export_by_state_gives_each_state_its_own_devices) {
  // The order keeps each unit in its own state: the one label run comes before the third unit is
  // confirmed, so that one stays programmed, and the last unit is issued after all other steps.
  const std::string shipped = issue("shipped.bin");
  const std::string labelled = issue("labelled.bin");
  ASSERT_EQ(tool({"registry", "confirm", "shipped.bin", "labelled.bin"}).status, TOOL_OK);
  ASSERT_EQ(tool({"label", "--out-dir", "labels"}).status, TOOL_OK);
  ASSERT_EQ(tool({"registry", "ship", shipped}).status, TOOL_OK);
  const std::string programmed = issue("programmed.bin");
  ASSERT_EQ(tool({"registry", "confirm", "programmed.bin"}).status, TOOL_OK);
  const std::string voided = issue("void.bin");
  ASSERT_EQ(tool({"registry", "void", voided, "--reason", "cracked case"}).status, TOOL_OK);
  const std::string issued = issue("issued.bin");

  const std::pair<const char *, std::string> cases[] = {
      {"issued", issued},   {"programmed", programmed}, {"labelled", labelled},
      {"shipped", shipped}, {"void", voided},
  };
  for (const auto &[state, address] : cases) {
    SCOPED_TRACE(state);
    const run_result exported = tool({"registry", "export", "--state", state, "--format", "json"});
    ASSERT_EQ(exported.status, TOOL_OK) << exported.err;
    const nlohmann::json rows = nlohmann::json::parse(exported.out);
    // Five units are in the registry, so exactly one row shows that the filter left out the other
    // four.
    ASSERT_EQ(rows.size(), 1U) << exported.out;
    EXPECT_EQ(rows[0]["extended_address"], address);
    EXPECT_EQ(rows[0]["state"], state);
  }
}

// Runs each test of the fixture once for each engine; GetParam() tells a test which one it has.
INSTANTIATE_TEST_SUITE_P(engines, life_test,
                         ::testing::Values(test_engine::SQLITE, test_engine::POSTGRES),
                         engine_name);

}  // namespace
