// The view's lookups by serial and chip identifier, and what a unit's page shows of what it was
// made of and of its tests, on both engines; through a real server on loopback.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db_transaction.h"
#include "registry_events.h"
#include "registry_lookup.h"
#include "registry_measurements.h"
#include "registry_orders.h"
#include "registry_test_engines.h"
#include "registry_text.h"
#include "serve_data.h"
#include "serve_test_server.h"

namespace {

// The three addresses follow the order of the issue() calls in SetUp(): the first unit gets BASE,
// the second BASE + 1, the third BASE + 2. Reordering those calls breaks the expected addresses
// below.
constexpr std::uint64_t BASE = 0x00124B0000A00000ULL;
const std::string PLUG = eui64_text(BASE);
const std::string SENSOR = eui64_text(BASE + 1);
const std::string OTHER = eui64_text(BASE + 2);

// Checks the parser alone, with no registry or server: which kind of lookup a typed text becomes,
// and the value left once the prefix and the outer white space are gone.
TEST(serve_query, serials_and_chip_identifiers_in_the_search_box) {
  using kind = device_query::kind;
  struct search_case {
    std::string typed;
    kind by;
    std::string value;
  };
  // The same 16 hex digits are an address when bare and a serial after "serial:", so the prefix
  // decides. The two long texts sit on either side of the limit: MAX_LOOKUP_BYTES is still taken,
  // one byte more is invalid. Invalid input leaves an empty value.
  const search_case cases[] = {
      {"SN-0001", kind::TEXT, "SN-0001"},
      {"  SN 0001 \r\n", kind::TEXT, "SN 0001"},
      {"serial:00124B0000000001", kind::SERIAL, "00124B0000000001"},
      {"Serial: SN-1", kind::SERIAL, " SN-1"},
      {"chip:0x3a0041", kind::CHIP_ID, "0x3a0041"},
      {"00124B0000000001", kind::ADDRESS, "00124B0000000001"},  // an address stays one
      {std::string(MAX_LOOKUP_BYTES, 's'), kind::TEXT, std::string(MAX_LOOKUP_BYTES, 's')},
      {std::string(MAX_LOOKUP_BYTES + 1, 's'), kind::INVALID, ""},
      {"serial:", kind::INVALID, ""},
      {"   ", kind::INVALID, ""},
  };
  for (const search_case &c : cases) {
    const device_query query = parse_device_query(c.typed);
    EXPECT_EQ(query.by, c.by) << c.typed;
    EXPECT_EQ(query.value, c.value) << c.typed;
  }
}

class serve_units_test : public registry_engine_test {
 protected:
  // PLUG and SENSOR share a serial in two products; PLUG has a chip identifier, a test and a
  // work order and a measurement's name that are markup; OTHER has its own serial.
  void SetUp() override {
    registry_engine_test::SetUp();
    registry target = open_initialised();
    target.add_range(BASE, 10, "line");
    add_product(target, "plug", "smart_plug\n", {});
    add_product(target, "sensor", "smart_plug\n", {});
    add_order(target, "WO-<7>", "plug", 10, std::nullopt, "");
    // Issues one unit. The seed differs from call to call, while the serial may repeat, as "SN-1"
    // does across the two products.
    const auto issue = [&](const std::string &product, const std::string &serial,
                           const std::string &chip, std::uint64_t seed) {
      issue_meta meta{"template-hash", "bench"};
      meta.product = product;
      // The work order was added for the plug product, so a sensor is issued without one.
      meta.work_order = product == "plug" ? "WO-<7>" : "";
      meta.serial = serial;
      meta.chip_id = chip;
      // The address comes in as an argument, so the device is built for the one issue_one() hands
      // over, not for one fixed by the test.
      issue_one(target, meta, std::nullopt, [seed](const std::string &address) {
        return test_device(*parse_eui64(address), seed);
      });
    };
    issue("plug", "SN-1", "CHIP-1", 1);
    issue("sensor", "SN-1", "", 2);
    issue("plug", "SN-2", "", 3);
    test_record test;
    // Exit status 1 goes with a measurement outside its limits: 2.75 V is under the lower limit of
    // 3.0. The page test looks for both in "exit 1: ... 2.75 V (3 .. 3.6) failed".
    test.exit_status = 1;
    test.measurements = {{"vcc<script>", 2.75, 3.0, 3.6, "V"}};
    db_transaction transaction(target.db());
    std::vector<device_event> events{{.id = 0,
                                      .at = "2027-01-04T10:00:00Z",
                                      .extended_address = PLUG,
                                      .event = event_kind::TEST_FAILED,
                                      .station = "fixture-2",
                                      .operator_name = "",
                                      .detail = test_detail(test),
                                      .evidence_sha256 = "",
                                      .synthesised = false}};
    append_events(target.db(), events);
    // The server reads through a connection of its own, so the event has to be committed before a
    // page can show it.
    transaction.commit();
  }
};

// Asks the running server for units through the JSON API first, then through the HTML page, so
// that both ways in are held to the same rule: a serial that two products share picks no unit.
TEST_P(serve_units_test, a_unit_is_found_by_serial_and_chip_and_its_page_shows_them) {
  server serving(serve_start{url, {}, {}});
  struct lookup_case {
    const char *target;
    int status;
    std::string found;  // the address the API gives
  };
  // A bare word is tried as a serial and then as a chip identifier, which is why "CHIP-1" finds
  // PLUG while "serial:CHIP-1" finds nothing. "SN-2" belongs to one unit only and gives OTHER with
  // or without its prefix.
  const lookup_case cases[] = {
      {"/api/devices/SN-2", 200, OTHER},
      {"/api/devices/serial:SN-2", 200, OTHER},
      {"/api/devices/chip:CHIP-1", 200, PLUG},
      {"/api/devices/CHIP-1", 200, PLUG},  // no serial: the chip identifier
      {"/api/devices/SN-1", 404, ""},      // two products' serial: not one unit
      {"/api/devices/serial:CHIP-1", 404, ""},
      {"/api/devices/SN-3", 404, ""},
  };
  for (const lookup_case &c : cases) {
    SCOPED_TRACE(c.target);
    const answer got = exchange(serving.port, {get_request(c.target)});
    // An unexpected status ends the test here, before an error's body is parsed as a device.
    ASSERT_EQ(got.status(), c.status) << got.bytes;
    if (c.status == 200) {
      // The body starts after the empty line; the 4 skips the two CRLFs that end the header.
      const nlohmann::json device =
          nlohmann::json::parse(got.bytes.substr(got.bytes.find("\r\n\r\n") + 4));
      EXPECT_EQ(device["extended_address"], c.found);
      // The first four characters are left out of the comparison; the 32 after them must all be
      // asterisks, so the API may not give the install code in full.
      EXPECT_EQ(device["installcode_and_crc"].get<std::string>().substr(4), std::string(32, '*'));
    }
  }
  const answer page = exchange(serving.port, {get_request("/device?q=chip:CHIP-1")});
  ASSERT_EQ(page.status(), 200) << page.bytes;
  // The work order and the measurement's name were stored with angle brackets and must come out as
  // &lt; and &gt;, both in the table cells and in the event's detail line.
  for (const std::string shown :
       {"data-field=\"Work order\">WO-&lt;7&gt;</td>", "data-field=\"Product\">plug</td>",
        "data-field=\"Serial\">SN-1</td>", "data-field=\"Chip identifier\">CHIP-1</td>",
        "<table id=\"measurements\">", "<td>vcc&lt;script&gt;</td><td class=\"count\">2.75</td>",
        "<td>failed</td>", "exit 1: vcc&lt;script&gt; 2.75 V (3 .. 3.6) failed"}) {
    EXPECT_NE(page.bytes.find(shown), std::string::npos) << shown;
  }
  // The escaped forms being present does not rule out a raw copy elsewhere, so the whole page is
  // searched. A script tag with attributes would not match this text.
  EXPECT_EQ(page.bytes.find("<script>"), std::string::npos);
  // PLUG and SENSOR both carry SN-1, so the page answers 404 as the API does, and also has to say
  // why.
  const answer none = exchange(serving.port, {get_request("/device?q=SN-1")});
  EXPECT_EQ(none.status(), 404);
  EXPECT_NE(none.bytes.find("units of several products have finds none"), std::string::npos);
}

// Each TEST_P above runs once per engine, with SetUp() filling the registry anew for every run.
INSTANTIATE_TEST_SUITE_P(engines, serve_units_test,
                         ::testing::Values(test_engine::SQLITE, test_engine::POSTGRES),
                         engine_name);

}  // namespace
