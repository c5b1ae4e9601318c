// registry export of what units were made of, on both engines: the unit's columns after every
// earlier one, and --measurements, a row per measurement of the devices' tests, streamed across
// pages of events and kept by the device filters.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db_transaction.h"
#include "registry.h"
#include "registry_events.h"
#include "registry_measurements.h"
#include "registry_orders.h"
#include "registry_test_engines.h"
#include "registry_text.h"
#include "status.h"

namespace {

// Runs the built tool on a registry of two devices, one with every unit column recorded and one
// with none. SetUp issues both, which takes the first two event ids, and the tests then append
// test events through the tested method and export them. The expected rows therefore count event
// ids from 3. The first test reads the device export, the other two the measurement rows.
constexpr std::uint64_t BASE = 0x00124B0000900000ULL;
const std::string A = eui64_text(BASE);
const std::string B = eui64_text(BASE + 1);

// The helpers open the registry by its url for each step, as the tool itself does, so each step
// sees only what was committed before.
class export_units_test : public registry_engine_test {
 protected:
  // A with its order, product, firmware, serial and chip recorded; B with none, in a batch.
  void SetUp() override {
    // The base's SetUp comes first, since the lines below use what it prepares.
    registry_engine_test::SetUp();
    registry target = open_initialised();
    // The range starts at BASE, so the first address issued from it is A.
    target.add_range(BASE, 10, "line");
    // The product is added before the order that names it, and both before the device that names
    // the two.
    add_product(target, "plug", "smart_plug\n", {});
    add_order(target, "WO-1", "plug", 10, std::nullopt, "");
    issue_meta meta{"template-hash", "bench"};
    meta.work_order = "WO-1";
    meta.product = "plug";
    meta.firmware_sha256 = std::string(64, 'f');
    meta.serial = "SN-1";
    meta.chip_id = "CHIP-1";
    // The address is chosen inside the call and handed to the callback as text, so the device can
    // only be built there.
    issue_one(target, meta, std::nullopt,
              [](const std::string &address) { return test_device(*parse_eui64(address), 1); });
    // This is the registry's first batch, so --batch 1 keeps B alone: A was issued singly.
    std::vector<device_record> batch{test_device(BASE + 1, 2)};
    record_batch(target, {"template-hash", "bench"}, batch);
  }
  // Appends the same event the given number of times in one transaction. The id of 0 is only a
  // filler: the registry numbers the events, and that number alone tells the copies apart.
  void tested(const std::string &address, event_kind kind, const std::string &detail,
              std::size_t times = 1) {
    registry target = registry::open(url);
    db_transaction transaction(target.db());
    std::vector<device_event> events(times, {.id = 0,
                                             .at = "2027-01-04T10:00:00Z",
                                             .extended_address = address,
                                             .event = kind,
                                             .station = "fixture-2",
                                             .operator_name = "",
                                             .detail = detail,
                                             .evidence_sha256 = "",
                                             .synthesised = false});
    append_events(target.db(), events);
    transaction.commit();
  }
  // The arguments are taken by value because the shared ones are inserted in front of them.
  run_result run(std::vector<std::string> args) const {
    args.insert(args.begin(), {"registry", "export", "--registry", url});
    return run_program(TOOL_PATH, args, dir.path);
  }
};

TEST_P(export_units_test, the_units_columns_come_after_every_earlier_one) {
  const run_result csv = run({});
  ASSERT_EQ(csv.status, TOOL_OK) << csv.err;
  std::vector<std::vector<std::string>> rows;
  std::string line;
  // A row is stored when its LF arrives, so text after the last LF would be dropped.
  for (const char c : csv.out) {
    if (c == '\n') {
      rows.emplace_back();  // no cell of this registry is quoted: split at each comma
      line.pop_back();      // the CR
      // The cell after the last comma is taken too: find then gives npos, substr runs to the end
      // and the condition stops the loop. "a,,b" gives "a", "" and "b".
      for (std::size_t start = 0, comma = 0; comma != std::string::npos; start = comma + 1) {
        comma = line.find(',', start);
        rows.back().push_back(line.substr(start, comma - start));
      }
      line.clear();
    } else {
      line += c;
    }
  }
  ASSERT_EQ(rows.size(), 3U) << csv.out;
  const std::vector<std::string> earlier{"extended_address", "installcode_and_crc",
                                         "block_checksum",   "label",
                                         "link_key",         "device_type",
                                         "station",          "batch_id",
                                         "issued_at",        "state",
                                         "void_reason"};
  const std::vector<std::string> header = rows[0];
  // 11 earlier columns and 5 new ones make 16, so index 11 is where the unit's columns start.
  ASSERT_EQ(header.size(), earlier.size() + 5);
  EXPECT_EQ(std::vector<std::string>(header.begin(), header.begin() + 11), earlier);
  EXPECT_EQ(
      std::vector<std::string>(header.begin() + 11, header.end()),
      (std::vector<std::string>{"work_order", "product", "firmware_sha256", "serial", "chip_id"}));
  EXPECT_EQ(rows[1][0], A);
  EXPECT_EQ(rows[1][9], "issued");
  EXPECT_EQ(std::vector<std::string>(rows[1].begin() + 11, rows[1].end()),
            (std::vector<std::string>{"WO-1", "plug", std::string(64, 'f'), "SN-1", "CHIP-1"}));
  // B has nothing recorded, which is five empty cells here and null in the JSON below.
  EXPECT_EQ(std::vector<std::string>(rows[2].begin() + 11, rows[2].end()),
            std::vector<std::string>(5, ""));

  const nlohmann::json json = nlohmann::json::parse(run({"--format", "json"}).out);
  ASSERT_EQ(json.size(), 2U);
  EXPECT_EQ(json[0]["serial"], "SN-1");
  EXPECT_EQ(json[0]["work_order"], "WO-1");
  EXPECT_EQ(json[0]["chip_id"], "CHIP-1");
  EXPECT_TRUE(json[1]["serial"].is_null());
  EXPECT_TRUE(json[1]["firmware_sha256"].is_null());
}

TEST_P(export_units_test, measurements_are_a_row_each_kept_by_the_device_filters) {
  test_record failed;
  failed.exit_status = 1;
  // Each measurement misses a different limit: 2.75 is below the low of 3.0, and -20 is above the
  // high of -30. The second has no low limit at all.
  failed.measurements = {{"vcc", 2.75, 3.0, 3.6, "V"}, {"rssi", -20, std::nullopt, -30, "dBm"}};
  test_record passed;
  passed.measurements = {{"vcc", 3.3, 3.0, 3.6, "V"}};
  // The four events get the ids 3 to 6. Event 5 is of the right kind but its detail does not read,
  // and event 6 reads but is of another kind, so neither gives a row.
  tested(A, event_kind::TEST_FAILED, test_detail(failed));
  tested(B, event_kind::TESTED, test_detail(passed));
  tested(B, event_kind::TESTED, "not a test's detail");
  tested(B, event_kind::PROGRAM_FAILED, test_detail(passed));  // not a test

  const std::string header =
      "extended_address,serial,event_id,at,station,name,value,low,high,unit,passed\r\n";
  const std::string row_a1 =
      A + ",SN-1,3,2027-01-04T10:00:00Z,fixture-2,vcc,2.75,3,3.6,V,false\r\n";
  // The missing low limit is an empty cell, and -20 stands without a guarding quote, so it stays a
  // number.
  const std::string row_a2 =
      A + ",SN-1,3,2027-01-04T10:00:00Z,fixture-2,rssi,-20,,-30,dBm,false\r\n";
  const std::string row_b = B + ",,4,2027-01-04T10:00:00Z,fixture-2,vcc,3.3,3,3.6,V,true\r\n";
  struct export_case {
    std::vector<std::string> args;
    std::string out;
  };
  // The filters look at the device, not the event. A filter that keeps nothing still gives the CSV
  // header, or an empty array in JSON.
  const export_case cases[] = {
      {{"--measurements"}, header + row_a1 + row_a2 + row_b},
      {{"--measurements", "--batch", "1"}, header + row_b},
      {{"--measurements", "--state", "programmed"}, header},
      {{"--measurements", "--since", "2999-01-01"}, header},
      {{"--measurements", "--format", "json", "--station", "elsewhere"}, "[]\n"},
  };
  for (const export_case &c : cases) {
    // The second argument names the filter or option in a failure's message; the first case has
    // only one argument.
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "all");
    const run_result result = run(c.args);
    ASSERT_EQ(result.status, TOOL_OK) << result.err;
    EXPECT_EQ(result.out, c.out);
  }
  const run_result json = run({"--measurements", "--format", "json"});
  ASSERT_EQ(json.status, TOOL_OK) << json.err;
  // Row 1 is A's second measurement. Parsed values are compared, so the order of keys and -20
  // against -20.0 make no difference.
  EXPECT_EQ(nlohmann::json::parse(json.out)[1],
            nlohmann::json::parse(R"({"extended_address": ")" + A + R"(", "serial": "SN-1",
              "event_id": 3, "at": "2027-01-04T10:00:00Z", "station": "fixture-2",
              "name": "rssi", "value": -20, "low": null, "high": -30, "unit": "dBm",
              "passed": false})"));
  EXPECT_TRUE(nlohmann::json::parse(json.out)[2]["serial"].is_null());
}

// 250 events of 2 measurements: the events are read 100 a page, and every row comes out once, in
// the events' order.
TEST_P(export_units_test, measurements_are_read_across_pages_of_events) {
  test_record record;
  record.measurements = {{"vcc", 3.3, 3.0, 3.6, "V"}, {"temperature", 21.5, {}, {}, "C"}};
  // Pages of 100, 100 and 50 events, so a full page, a page after it and a part page are all read.
  tested(A, event_kind::TESTED, test_detail(record), 250);
  for (const std::string format : {"csv", "json"}) {
    const run_result out = run({"--measurements", "--format", format, "-o", "m." + format});
    ASSERT_EQ(out.status, TOOL_OK) << out.err;
    const std::string text = read_file(dir / ("m." + format));
    if (format == "json") {
      const nlohmann::json rows = nlohmann::json::parse(text);
      // A row lost or repeated where two pages meet would change this count.
      ASSERT_EQ(rows.size(), 500U);
      EXPECT_EQ(rows[0]["event_id"], 3);
      // The 250 events start at 3, so the last is 3 + 249 = 252.
      EXPECT_EQ(rows[499]["event_id"], 252);
      EXPECT_EQ(rows[499]["name"], "temperature");
    } else {
      // 500 rows and the header, which must appear once and not on every page.
      EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 501);
    }
  }
}

// Both engines run every test, as the paging and the snapshot go through each engine's own
// database.
INSTANTIATE_TEST_SUITE_P(engines, export_units_test,
                         ::testing::Values(test_engine::SQLITE, test_engine::POSTGRES),
                         engine_name);

}  // namespace
