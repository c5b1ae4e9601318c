// registry find by serial and chip identifier, on both engines, and what find and history show
// of a unit: its order, product, firmware, serial and chip (null when not recorded) and each
// test's measurements.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db_transaction.h"
#include "registry.h"
#include "registry_events.h"
#include "registry_lookup.h"
#include "registry_measurements.h"
#include "registry_orders.h"
#include "registry_test_engines.h"
#include "registry_text.h"
#include "status.h"

namespace {

// Runs the tool as a program and checks its exit status, output and messages. SetUp initialises a
// registry with an address range starting here; unit() and record_event() fill it through the
// library, and find() then runs the tool on the same url. The suite is parameterised by engine, so
// every test runs once on SQLite and once on PostgreSQL. Expected addresses come from what unit()
// returns, not from this constant.
constexpr std::uint64_t BASE = 0x00124B0000800000ULL;

// The helpers open their own registry handle on each call and keep none, so what a test run of the
// tool reads is what was stored, not state shared in memory.
class find_test : public registry_engine_test {
 protected:
  // The base SetUp goes first, as the registry is opened on what it prepares. The range must be
  // added before unit() is called, which issues a device without naming an address.
  void SetUp() override {
    registry_engine_test::SetUp();
    registry target = open_initialised();
    target.add_range(BASE, 20, "line");
  }
  // A unit recorded with these fields; its address.
  std::string unit(const std::string &product, const std::string &serial,
                   const std::string &chip = "") {
    registry target = registry::open(url);
    // The product and its order, made at its first unit.
    if (!product.empty() && !order_of(target, product + "-order")) {
      // Made only when the order is not there yet, so a test can record several units of one
      // product. A unit without a product skips this and has no order either.
      add_product(target, product, "smart_plug\n", {});
      add_order(target, product + "-order", product, 100, std::nullopt, "");
    }
    issue_meta meta{"template-hash", "bench"};
    meta.product = product;
    meta.work_order = product.empty() ? "" : product + "-order";
    meta.serial = serial;
    meta.chip_id = chip;
    // Counts up from 1, so the units of one test are built from different seeds. The lambda takes
    // a copy of the value.
    const std::uint64_t seed = ++seed_;
    // The address is chosen during issuing and passed to the lambda, which builds a matching
    // device; the caller learns it only from the returned record.
    return issue_one(target, meta, std::nullopt,
                     [seed](const std::string &address) {
                       return test_device(parse_eui64(address).value_or(0), seed);
                     })
        .extended_address;
  }
  void record_event(const std::string &address, event_kind kind, const std::string &detail) {
    registry target = registry::open(url);
    db_transaction transaction(target.db());
    std::vector<device_event> events{{.id = 0,
                                      .at = now_utc(),
                                      .extended_address = address,
                                      .event = kind,
                                      .station = "tester",
                                      .operator_name = "",
                                      .detail = detail,
                                      .evidence_sha256 = "",
                                      .synthesised = false}};
    append_events(target.db(), events);
    // Committed before returning, so that the tool, a separate process with its own connection,
    // can see the event.
    transaction.commit();
  }
  run_result find(std::vector<std::string> args) const {
    // args is a copy, so callers give only what follows the url, and the cases' own lists stay
    // unchanged.
    args.insert(args.begin(), {"registry", "find", "--registry", url});
    return run_program(TOOL_PATH, args, dir.path);
  }

 private:
  std::uint64_t seed_ = 0;
};

// Two units share SN-7 in different products, so that serial is refused alone but found with
// --product. The third has no product, and --product "" must find it: an empty product is a
// filter, not a missing option.
TEST_P(find_test, a_unit_is_found_by_serial_within_its_product_and_by_chip_identifier) {
  const std::string plug = unit("plug", "SN-7", "CHIP-7");
  const std::string sensor = unit("sensor", "SN-7");
  const std::string lone = unit("", "SN-9");
  struct find_case {
    const char *name;
    std::vector<std::string> args;
    int status;
    std::string found;    // the address, for a unit found
    std::string message;  // standard error holds it, for a refusal
  };
  // The statuses tell two kinds of refusal apart: TOOL_USAGE_ERROR for options that are wrong in
  // themselves, TOOL_INVALID for a well-formed lookup that does not lead to one unit. The serial
  // of exactly MAX_LOOKUP_BYTES passes the option check and fails only as not found; one byte more
  // is a usage error.
  const find_case cases[] = {
      {"a serial in its product", {"--serial", "SN-7", "--product", "sensor"}, TOOL_OK, sensor, ""},
      {"a serial of one unit", {"--serial", "SN-9"}, TOOL_OK, lone, ""},
      {"a serial of no product", {"--serial", "SN-9", "--product", ""}, TOOL_OK, lone, ""},
      {"a chip identifier", {"--chip-id", "CHIP-7"}, TOOL_OK, plug, ""},
      {"a serial in two products",
       {"--serial", "SN-7"},
       TOOL_INVALID,
       "",
       "serial SN-7 is recorded in more than one product (plug, sensor): give --product NAME"},
      {"a serial not in that product",
       {"--serial", "SN-9", "--product", "plug"},
       TOOL_INVALID,
       "",
       "no device with serial SN-9 in product plug in the registry"},
      {"an unknown chip identifier",
       {"--chip-id", "CHIP-8"},
       TOOL_INVALID,
       "",
       "no device with chip identifier CHIP-8 in the registry"},
      {"a serial at the lookup's limit",
       {"--serial", std::string(MAX_LOOKUP_BYTES, 's')},
       TOOL_INVALID,
       "",
       "no device with serial"},
      {"a serial one past it",
       {"--serial", std::string(MAX_LOOKUP_BYTES + 1, 's')},
       TOOL_USAGE_ERROR,
       "",
       "--serial: give 1 to 256 bytes"},
      {"an empty chip identifier", {"--chip-id", ""}, TOOL_USAGE_ERROR, "", "--chip-id: give 1"},
      {"two ways at once",
       {plug, "--serial", "SN-7"},
       TOOL_USAGE_ERROR,
       "",
       "give one of EUI64-OR-INSTALLCODE, --serial TEXT or --chip-id TEXT"},
      {"no way", {}, TOOL_USAGE_ERROR, "", "give one of"},
      {"a product alone", {plug, "--product", "plug"}, TOOL_USAGE_ERROR, "", "--product goes with"},
  };
  for (const find_case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    // With --json a refusal also puts a document on standard output, so both streams can be
    // compared below.
    args.emplace_back("--json");
    const run_result run = find(args);
    EXPECT_EQ(run.status, c.status) << run.err;
    const nlohmann::json document = nlohmann::json::parse(run.out, nullptr, false);
    if (c.status == TOOL_OK) {
      EXPECT_EQ(document["extended_address"], c.found) << run.out;
    } else {
      // Only a part of the message is sought, as some cases give just its beginning.
      EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
      // The document's message must be the whole of standard error without its final newline, so
      // nothing else may be printed there.
      EXPECT_EQ(document["error"]["message"].get<std::string>() + "\n", run.err);
    }
  }
}

TEST_P(find_test, find_and_history_show_what_the_unit_was_made_of_and_its_measurements) {
  const std::string made = unit("plug", "SN-1", "CHIP-1");
  const std::string bare = unit("", "");
  test_record passed;
  // The rssi has no low limit and a high one of -30, so -20 is over it and fails, although the
  // record keeps exit status 0. A measurement is judged by its own limits, not by the program's
  // result.
  passed.measurements = {{"vcc", 3.3, 3.0, 3.6, "V"}, {"rssi", -20, std::nullopt, -30, "dBm"}};
  test_record failed;
  failed.exit_status = 1;
  failed.measurements = {{"vcc", 2.7, 3.0, 3.6, "V"}};
  failed.ignored_lines = 2;
  // The order of these three calls is the order expected of events 1 to 3 below.
  record_event(made, event_kind::TEST_FAILED, test_detail(failed));
  record_event(made, event_kind::TESTED, test_detail(passed));
  record_event(made, event_kind::TESTED, "not a test's detail");

  const run_result json = find({made, "--json"});
  ASSERT_EQ(json.status, TOOL_OK) << json.err;
  const nlohmann::json document = nlohmann::json::parse(json.out);
  EXPECT_EQ(document["work_order"], "plug-order");
  EXPECT_EQ(document["product"], "plug");
  EXPECT_TRUE(document["firmware_sha256"].is_null());
  EXPECT_EQ(document["serial"], "SN-1");
  EXPECT_EQ(document["chip_id"], "CHIP-1");
  const nlohmann::json &events = document["events"];
  // The issuing in unit() logs the first event, and the three recorded above follow it.
  ASSERT_EQ(events.size(), 4U) << json.out;
  EXPECT_FALSE(events[0].contains("measurements"));  // issued: no test
  // The test never set "passed": it is worked out from the limits, here false since 2.7 is below
  // 3.0.
  EXPECT_EQ(events[1]["measurements"],
            nlohmann::json::parse(R"([{"name": "vcc", "value": 2.7, "low": 3.0, "high": 3.6,
                                       "unit": "V", "passed": false}])"));
  ASSERT_EQ(events[2]["measurements"].size(), 2U);
  EXPECT_TRUE(events[2]["measurements"][1]["low"].is_null());
  EXPECT_EQ(events[2]["measurements"][1]["passed"], false);
  EXPECT_TRUE(events[3]["measurements"].is_null());  // a detail that does not read

  const run_result history =
      run_program(TOOL_PATH, {"registry", "history", "--registry", url, made, "--json"}, dir.path);
  ASSERT_EQ(history.status, TOOL_OK) << history.err;
  // History must give the very array that find puts under "events", so a change to one form has to
  // reach the other.
  EXPECT_EQ(nlohmann::json::parse(history.out), events);

  const run_result text = find({made});
  ASSERT_EQ(text.status, TOOL_OK) << text.err;
  // Starts after the event's time, which the test cannot know. A missing low limit leaves its side
  // blank, as in "(.. -30)", and 3.0 prints as 3.
  const std::string passed_line =
      " tested station tester: exit 0: vcc 3.3 V (3 .. 3.6) passed, rssi -20 dBm (.. -30) failed\n";
  // The newlines on both sides of the fields pin whole lines, so a value with extra text would not
  // match. The firmware, null in JSON, shows as an empty value.
  for (const std::string &line : std::vector<std::string>{
           "\nwork_order: plug-order\n", "\nproduct: plug\n", "\nfirmware_sha256: \n",
           "\nserial: SN-1\n", "\nchip_id: CHIP-1\n",
           " test-failed station tester: exit 1: vcc 2.7 V (3 .. 3.6) failed; 2 lines ignored\n",
           passed_line, " tested station tester: (no measurements recorded)\n"}) {
    EXPECT_NE(text.out.find(line), std::string::npos) << line << "\n" << text.out;
  }
  const run_result plain =
      run_program(TOOL_PATH, {"registry", "history", "--registry", url, made}, dir.path);
  EXPECT_NE(plain.out.find("tested station tester: exit 0: vcc 3.3 V (3 .. 3.6) passed"),
            std::string::npos)
      << plain.out;

  // The empty strings given to unit() must come back as null, not as "".
  const nlohmann::json none = nlohmann::json::parse(find({bare, "--json"}).out);
  for (const char *field : {"work_order", "product", "firmware_sha256", "serial", "chip_id"}) {
    EXPECT_TRUE(none[field].is_null()) << field;
  }
}

// A registry older than version 4 keeps no serials or chip identifiers: their lookups, and the
// measurements' export, say so and what to run; a find by address still reads it. (The version
// is set back in its meta row: only that is read to decide.)
TEST_P(find_test, an_older_registry_is_refused_the_lookups_of_version_4) {
  // Recorded while the registry still has its current version, since an older one would have no
  // place for the serial and chip.
  const std::string address = unit("plug", "SN-1", "CHIP-1");
  registry::open(url).db().execute(
      "UPDATE registry_meta SET value = '3' WHERE name = 'schema_version'");
  const std::vector<std::string> lookups[] = {
      {"registry", "find", "--registry", url, "--serial", "SN-1"},
      {"registry", "find", "--registry", url, "--chip-id", "CHIP-1"},
      {"registry", "export", "--registry", url, "--measurements"},
  };
  for (const std::vector<std::string> &args : lookups) {
    // Element 1 is the subcommand and element 4 the option after the url, such as "find --serial".
    SCOPED_TRACE(args[1] + " " + args[4]);
    const run_result run = run_program(TOOL_PATH, args, dir.path);
    EXPECT_EQ(run.status, TOOL_USAGE_ERROR);
    EXPECT_NE(run.err.find("has registry schema version 3, which keeps no serials, chip "
                           "identifiers or orders; "),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("needs version 4: run `registry upgrade`"), std::string::npos);
  }
  // The refusal is limited to what needs version 4: the same registry still answers by address.
  EXPECT_EQ(find({address}).status, TOOL_OK);
}

INSTANTIATE_TEST_SUITE_P(engines, find_test,
                         ::testing::Values(test_engine::SQLITE, test_engine::POSTGRES),
                         engine_name);

}  // namespace
