// A unit's serial on issue, on both engines: recorded with the unit, unique within its product,
// a second unit with it refused naming the unit that has it with nothing recorded; bounded and
// on one line. And the chip identifier's conflict named as the serial's is.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "registry.h"
#include "registry_test_engines.h"
#include "registry_text.h"
#include "status.h"

namespace {

// Exercises a unit's serial from the command line down to the stored record, on both engines. The
// fixture gives each test a registry with one range of 20 addresses starting at BASE, and a
// template. Two tests run the tool as a program and reopen the registry to see what it left there;
// the third calls issue_one on an open registry, where product and chip identifier can be set
// directly. Refusals are checked by status, by message and by an unchanged count of devices.
constexpr std::uint64_t BASE = 0x00124B0000700000ULL;

class serial_test : public registry_engine_test {
 protected:
  // The template sets neither an address nor an install code, which issue would refuse. The range
  // runs from BASE to BASE + 19, more than any test here uses up.
  void SetUp() override {
    registry_engine_test::SetUp();
    registry target = open_initialised();
    target.add_range(BASE, 20, "line");
    write_file(dir / "template.txt", "smart_plug\nmodel_id = PLUG-EU-16A\n");
  }
  // The template and output names are relative, so the program has to run in the directory where
  // SetUp wrote the template.
  run_result issue(const std::string &file, const std::vector<std::string> &more) const {
    std::vector<std::string> args{"issue",        "--registry", url, "--template",
                                  "template.txt", "--out",      file};
    args.insert(args.end(), more.begin(), more.end());
    return run_program(TOOL_PATH, args, dir.path);
  }
  // Opens the registry anew on each call, so the count comes from what the tool's run stored and
  // not from a handle opened earlier.
  std::size_t devices() {
    registry target = registry::open(url);
    return target.export_devices({}).size();
  }
};

TEST_P(serial_test, a_serial_is_recorded_and_a_second_unit_with_it_refused) {
  const run_result first = issue("first.bin", {"--serial", "SN-0001"});
  ASSERT_EQ(first.status, TOOL_OK) << first.err;
  // The offset is the file name's length plus one: first.bin has 9 characters, so the 16 digits
  // start at 10. For next.bin, with 8, they start at 9.
  const std::string address = first.out.substr(10, 16);
  EXPECT_EQ(registry::open(url).find(address)->serial, "SN-0001");
  const run_result plain = issue("plain.bin", {});  // none: NULL, which any number may be
  ASSERT_EQ(issue("plain-2.bin", {}).status, TOOL_OK);
  ASSERT_EQ(plain.status, TOOL_OK) << plain.err;
  EXPECT_EQ(registry::open(url).find(plain.out.substr(10, 16))->serial, "");

  const run_result again = issue("again.bin", {"--serial", "SN-0001", "--json"});
  EXPECT_EQ(again.status, TOOL_INVALID);
  EXPECT_NE(
      again.err.find("serial SN-0001 is recorded already, for device " + address + " (issued "),
      std::string::npos)
      << again.err;
  EXPECT_NE(again.err.find("Issue refused: nothing recorded, no file written"), std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(again.out)["error"]["reason"], "serial_recorded");
  EXPECT_FALSE(std::filesystem::exists(dir / "again.bin"));
  // The three are first, plain and plain-2; the refused unit adds none.
  EXPECT_EQ(devices(), 3U);
  // The refused unit's address was not taken: the next unit gets it.
  const run_result next = issue("next.bin", {"--serial", "SN-0002"});
  ASSERT_EQ(next.status, TOOL_OK) << next.err;
  // BASE, BASE + 1 and BASE + 2 went to the three recorded units, so BASE + 3 shows that the
  // refusal used up no address.
  EXPECT_EQ(next.out.substr(9, 16), eui64_text(BASE + 3));
}

TEST_P(serial_test, a_serial_is_one_line_of_at_most_its_limit) {
  struct serial_case {
    const char *name;
    std::string serial;
    int status;
    std::string message;
  };
  // The limit itself is accepted and one byte more is refused. Positions in messages count from 1,
  // so the escape after S and N is byte 3. An empty serial is a usage error, unlike leaving the
  // option out.
  const serial_case cases[] = {
      {"at the limit", std::string(MAX_SERIAL_BYTES, 'S'), TOOL_OK, ""},
      {"one past the limit", std::string(MAX_SERIAL_BYTES + 1, 'S'), TOOL_INVALID,
       "serial is 129 bytes, more than 128"},
      {"a line end", "SN\r\n7", TOOL_INVALID, "serial \"SN\\x0D\\x0A7\" holds a control character"},
      {"an escape", "SN\x1b[2J", TOOL_INVALID, "holds a control character (\\x1B at byte 3)"},
      {"empty", "", TOOL_USAGE_ERROR, "--serial: empty"},
  };
  std::size_t recorded = 0;
  for (const serial_case &c : cases) {
    SCOPED_TRACE(c.name);
    const run_result run = issue(std::string(c.name) + ".bin", {"--serial", c.serial});
    EXPECT_EQ(run.status, c.status) << run.err;
    // The accepted case has an empty message, which find() locates at position 0, so this check
    // holds for it too.
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    recorded += run.status == TOOL_OK ? 1 : 0;
    EXPECT_EQ(devices(), recorded);
  }
}

// The same serial in two products is two units; in one product (or both without one) it is
// refused. A chip identifier is unique in the whole registry. Each refusal names the unit.
TEST_P(serial_test, serials_are_unique_within_a_product_and_chip_identifiers_everywhere) {
  registry target = registry::open(url);
  std::uint64_t seed = 0;
  // Returns the new unit's address or lets the registry_error out. The seed moves on even when the
  // issue is refused, so no two calls build a device from the same one.
  const auto issue_with = [&](const std::string &product, const std::string &serial,
                              const std::string &chip) {
    issue_meta meta{"template-hash", "bench"};
    meta.product = product;
    meta.serial = serial;
    meta.chip_id = chip;
    ++seed;
    return issue_one(target, meta, std::nullopt,
                     [&](const std::string &address) {
                       return test_device(parse_eui64(address).value_or(0), seed);
                     })
        .extended_address;
  };
  // One serial goes to three units: in plug, in sensor and without a product. These are the units
  // the cases below collide with.
  const std::string plug = issue_with("plug", "SN-1", "CHIP-A");
  const std::string sensor = issue_with("sensor", "SN-1", "CHIP-B");
  const std::string bare = issue_with("", "SN-1", "");
  EXPECT_NE(plug, sensor);
  struct conflict_case {
    const char *name;
    std::string product;
    std::string serial;
    std::string chip;
    std::string message;
    std::string reason;
  };
  // The last case takes the unused serial SN-9, so that the chip identifier alone can conflict;
  // the first two leave the chip identifier empty, so that the serial alone can.
  const conflict_case cases[] = {
      {"a serial of the same product", "plug", "SN-1", "",
       "serial SN-1 is recorded already in product plug, for device " + plug, "serial_recorded"},
      {"a serial of no product", "", "SN-1", "",
       "serial SN-1 is recorded already, for device " + bare, "serial_recorded"},
      {"a chip identifier of another product", "sensor", "SN-9", "CHIP-A",
       "chip identifier CHIP-A is recorded already, for device " + plug, "chip_id_recorded"},
  };
  for (const conflict_case &c : cases) {
    SCOPED_TRACE(c.name);
    const registry_error refused = refusal([&] { issue_with(c.product, c.serial, c.chip); });
    EXPECT_EQ(refused.status(), TOOL_INVALID);
    EXPECT_NE(all_text(refused).find(c.message), std::string::npos) << all_text(refused);
    EXPECT_EQ(refused.reason(), c.reason);
    EXPECT_EQ(target.export_devices({}).size(), 3U);
  }
}

INSTANTIATE_TEST_SUITE_P(engines, serial_test,
                         ::testing::Values(test_engine::SQLITE, test_engine::POSTGRES),
                         engine_name);

}  // namespace
