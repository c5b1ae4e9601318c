// The registry library on both engines: schema, ranges, allocation, recording, void, find,
// export, and the refusals that must leave the registry as it was.
#include "registry.h"

#include <gtest/gtest.h>

#include <set>

#include "registry_test_engines.h"
#include "registry_text.h"
#include "status.h"

namespace {

// Calls the registry library directly, without the tool, and checks both what a call returns and
// what it leaves in the database. The fixture supplies the url, open_initialised gives a registry
// ready for use, and refusal runs a call and hands back the registry_error it threw. After many
// refusals the ranges or devices are read again, since a refused call must change nothing. Tests
// that go through a table of cases and need a new registry for each one call TearDown and SetUp
// themselves.
constexpr std::uint64_t BASE = 0x00124B0000001000ULL;

using registry_test = registry_engine_test;

// How registry::init and then registry::open refused `url`.
std::vector<registry_error> init_and_open_refusals(const std::string &url) {
  // The calls in a braced list run from left to right, so open also shows that the refused init
  // did not leave a registry behind.
  return {refusal([&] { registry::init(url); }), refusal([&] { registry::open(url); })};
}

// Reduces the records to their addresses, so that one comparison checks both which devices came
// back and in what order.
std::vector<std::string> addresses_of(const std::vector<device_record> &devices) {
  std::vector<std::string> result;
  result.reserve(devices.size());
  for (const device_record &device : devices) {
    result.push_back(device.extended_address);
  }
  return result;
}

// Builds the same device each time for the same address, with a seed taken from it, so that
// neighbouring addresses get different install codes. The address must be one parse_eui64 accepts,
// since the result is used unchecked.
device_record build_for(const std::string &address) {
  return test_device(*parse_eui64(address), *parse_eui64(address) * 7 + 1);
}

// init returns true when it creates the registry and false when one is there. The range added in
// between would be gone if the second call had made the tables anew.
TEST_P(registry_test, init_twice_creates_once_and_keeps_what_is_there) {
  EXPECT_TRUE(registry::init(url));
  registry::open(url).add_range(BASE, 16, "line-1");
  EXPECT_FALSE(registry::init(url));
  const std::vector<registry_range> ranges = registry::open(url).ranges();
  ASSERT_EQ(ranges.size(), 1U);
  EXPECT_EQ(ranges[0].name, "line-1");
}

TEST_P(registry_test, opening_a_database_without_a_registry_is_refused) {
  const registry_error error = refusal([&] {
    // Makes the database exist with no registry in it, so that open is refused for what it finds
    // and not because there is nothing to connect to.
    auto db = open_registry_db(url, db_open_mode::CREATE);
    (void)db;
    registry::open(url);
  });
  EXPECT_EQ(error.status(), TOOL_USAGE_ERROR);
  EXPECT_NE(std::string(error.what()).find("is not a registry"), std::string::npos) << error.what();
}

TEST_P(registry_test, a_database_with_other_tables_is_refused_and_left_alone) {
  open_registry_db(url, db_open_mode::CREATE)->execute("CREATE TABLE parts (id INTEGER)");
  for (const registry_error &error : init_and_open_refusals(url)) {
    EXPECT_EQ(error.status(), TOOL_USAGE_ERROR);
    EXPECT_NE(std::string(error.what()).find("is not a registry"), std::string::npos)
        << error.what();
  }
  // The table list still holds just parts, so the refused init did not add its own tables first.
  EXPECT_EQ(open_registry_db(url, db_open_mode::EXISTING)->table_names(),
            std::vector<std::string>{"parts"});
}

TEST_P(registry_test, a_newer_schema_is_refused_by_open_and_init) {
  ASSERT_TRUE(registry::init(url));
  // Raises the stored version by one through SQL, as a later program would have left it. init must
  // refuse this as well, and not simply answer that a registry exists.
  open_registry_db(url, db_open_mode::EXISTING)
      ->execute("UPDATE registry_meta SET value = $1 WHERE name = 'schema_version'",
                {std::to_string(REGISTRY_SCHEMA_VERSION + 1)});
  for (const registry_error &error : init_and_open_refusals(url)) {
    EXPECT_EQ(error.status(), TOOL_USAGE_ERROR);
    EXPECT_NE(std::string(error.what()).find("newer than this program's"), std::string::npos)
        << error.what();
  }
}

// One add_range call on a registry that holds the range "first". The message is a part of the
// refusal's text, not the whole of it.
struct range_case {
  const char *name;
  std::uint64_t first;
  std::uint64_t count;
  const char *range_name;
  const char *message;  // nullptr: accepted
};

// The accepted cases touch the limits: one range starts right after "first", another ends at BASE
// - 1, and the one from FEFFFFFFFFFFFF00 ends on the last address before the first byte becomes
// FF, whose lowest bit, the group bit, is set. A range is refused for a single bad address inside
// it: 00FFFFFFFFFFFFFF is fine, but the next address is 0100000000000000. From FFFFFFFFFFFFFF00 a
// count of 0x101 would wrap round to 0.
TEST_P(registry_test, add_range_accepts_and_refuses) {
  // BASE .. BASE + 0xFF is there; each case runs against that alone.
  const range_case cases[] = {
      {.name = "just after",
       .first = BASE + 0x100,
       .count = 1,
       .range_name = "",
       .message = nullptr},
      {.name = "just before", .first = BASE - 2, .count = 2, .range_name = "", .message = nullptr},
      {.name = "up to the last address of a first byte",
       .first = 0xFEFFFFFFFFFFFF00ULL,
       .count = 0x100,
       .range_name = "top",
       .message = nullptr},
      {.name = "locally administered",
       .first = 0x02124B0000000000ULL,
       .count = 0x100,
       .range_name = "",
       .message = nullptr},
      {.name = "overlaps the start",
       .first = BASE - 1,
       .count = 2,
       .range_name = "",
       .message = "overlaps range first"},
      {.name = "overlaps the end",
       .first = BASE + 0xFF,
       .count = 5,
       .range_name = "",
       .message = "overlaps range first"},
      {.name = "inside", .first = BASE + 3, .count = 1, .range_name = "", .message = "overlaps"},
      {.name = "covers it",
       .first = BASE - 10,
       .count = 0x1000,
       .range_name = "",
       .message = "overlaps range first (00124B0000001000..00124B00000010FF)"},
      {.name = "count 0",
       .first = BASE + 0x200,
       .count = 0,
       .range_name = "",
       .message = "count of 0"},
      {.name = "past the end",
       .first = 0xFFFFFFFFFFFFFF00ULL,
       .count = 0x101,
       .range_name = "",
       .message = "runs past FFFFFFFFFFFFFFFF"},
      {.name = "the whole space",
       .first = 0,
       .count = 0xFFFFFFFFFFFFFFFFULL,
       .range_name = "",
       .message = "holds 0000000000000000, which is not a device's address: all zeros"},
      {.name = "up to all ones",
       .first = 0xFFFFFFFFFFFFFFFEULL,
       .count = 2,
       .range_name = "",
       .message = "range FFFFFFFFFFFFFFFE..FFFFFFFFFFFFFFFF holds FFFFFFFFFFFFFFFE, which is not a "
                  "device's address: the group bit (the lowest bit of its first byte) is set"},
      {.name = "across a group run",
       .first = 0x00FFFFFFFFFFFFFFULL,
       .count = 2,
       .range_name = "",
       .message = "holds 0100000000000000, which is not a device's address: the group bit"},
      {.name = "name taken",
       .first = BASE + 0x200,
       .count = 1,
       .range_name = "first",
       .message = "a range named \"first\" exists already"},
  };
  for (const range_case &c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture prepares one registry for the whole test, so each case makes its own; otherwise
    // a range accepted by one case would be in the way of the next.
    TearDown();
    SetUp();
    registry target = open_initialised();
    target.add_range(BASE, 0x100, "first");
    if (c.message == nullptr) {
      const registry_range range = target.add_range(c.first, c.count, c.range_name);
      // 1 is taken off before the addition, so the sum stays within 64 bits even for a range that
      // ends at the very top.
      EXPECT_EQ(range.last, c.first + (c.count - 1));
      EXPECT_EQ(target.ranges().size(), 2U);
      continue;
    }
    const registry_error error = refusal([&] { target.add_range(c.first, c.count, c.range_name); });
    EXPECT_EQ(error.status(), TOOL_INVALID);
    EXPECT_NE(all_text(error).find(c.message), std::string::npos) << all_text(error);
    // Still only "first": the refused range was not stored.
    ASSERT_EQ(target.ranges().size(), 1U);
  }
}

// Covers a batch that runs from one range into the next, with a gap on the way.
TEST_P(registry_test, allocation_takes_ranges_in_address_order_and_skips_issued_addresses) {
  registry target = open_initialised();
  target.add_range(BASE + 0x100, 3, "high");  // added first, issued second
  target.add_range(BASE, 2, "low");
  // Given to one device by hand, inside "high": allocation passes over it.
  issue_one(target, {}, eui64_text(BASE + 0x101), build_for);
  // The callback is given the chosen addresses and returns a device for each, in the same order.
  // Four are asked for and four are free: two in "low", then BASE + 0x100 and BASE + 0x102 in
  // "high", with the one given by hand passed over.
  const std::vector<device_record> devices =
      allocate_batch(target, {"ab", "station-1"}, 4, [](const std::vector<std::string> &addresses) {
        std::vector<device_record> built;
        built.reserve(addresses.size());
        for (const std::string &address : addresses) {
          built.push_back(build_for(address));
        }
        return built;
      });
  EXPECT_EQ(addresses_of(devices),
            (std::vector<std::string>{eui64_text(BASE), eui64_text(BASE + 1),
                                      eui64_text(BASE + 0x100), eui64_text(BASE + 0x102)}));
  const std::vector<registry_range> ranges = target.ranges();
  ASSERT_EQ(ranges.size(), 2U);
  // next is empty once a range has no address left to give; here 2 of 2 and 3 of 3 are used.
  EXPECT_FALSE(ranges[0].next.has_value());
  EXPECT_FALSE(ranges[1].next.has_value());
  // With no address given, the unit would have to come from a range, and both are full.
  const registry_error error = refusal([&] { issue_one(target, {}, std::nullopt, build_for); });
  EXPECT_EQ(error.status(), TOOL_INVALID);
  EXPECT_NE(all_text(error).find("exhausted: 1 address asked, 0 free"), std::string::npos)
      << all_text(error);
}

TEST_P(registry_test, exhausted_or_rolled_back_allocation_changes_nothing) {
  registry target = open_initialised();
  target.add_range(BASE, 3, "");
  {
    registry_transaction transaction(target);
    EXPECT_EQ(transaction.allocate_addresses(2).size(), 2U);
  }  // no commit: rolled back
  // Asking for 4 of 3 must fail as a whole and not hand out three. That 3 are still free shows the
  // two addresses of the transaction above were given back.
  const registry_error exhausted = refusal([&] {
    registry_transaction transaction(target);
    transaction.allocate_addresses(4);
  });
  EXPECT_EQ(exhausted.status(), TOOL_INVALID);
  EXPECT_NE(all_text(exhausted).find("4 addresses asked, 3 free"), std::string::npos);
  // A build that refuses ends the transaction with nothing allocated.
  const registry_error refused = refusal([&] {
    // The callback throws after the addresses have been chosen for it, the point at which a batch
    // is half done.
    allocate_batch(target, {}, 2,
                   [](const std::vector<std::string> &) -> std::vector<device_record> {
                     throw registry_error(TOOL_INVALID, "bad template");
                   });
  });
  EXPECT_EQ(refused.status(), TOOL_INVALID);
  // After three attempts without a commit, next is where it began, no device is recorded, and the
  // issue below gets the very first address.
  EXPECT_EQ(target.ranges().at(0).next, BASE);
  EXPECT_TRUE(target.export_devices({}).empty());
  EXPECT_EQ(issue_one(target, {}, std::nullopt, build_for).extended_address, eui64_text(BASE));
}

// The second device of a two-device list clashes with something, while the first, at BASE + 1, is
// good. So the refusal has to name the right device and also drop the good one.
struct record_case {
  const char *name;
  std::uint64_t address;  // of the second device of the new batch
  std::uint64_t seed;
  const char *message;
};

TEST_P(registry_test, recording_refuses_what_was_issued_before_and_records_nothing) {
  // Used again in the second case at another address: equal seeds give equal install codes, so
  // only the code clashes there.
  const std::uint64_t issued_seed = 99;
  const record_case cases[] = {
      {.name = "address issued before",
       .address = BASE,
       .seed = 5,
       .message = "extended address 00124B0000001000 was issued before (issued "},
      {.name = "install code issued before",
       .address = BASE + 7,
       .seed = issued_seed,
       .message = " was issued before, to 00124B0000001000"},
      {.name = "twice in the list",
       .address = BASE + 1,
       .seed = 6,
       .message = "extended address 00124B0000001001 is also device 1 of this list"},
  };
  for (const record_case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case records BASE as its earlier device, which a registry kept from the last case would
    // refuse.
    TearDown();
    SetUp();
    registry target = open_initialised();
    std::vector<device_record> first{test_device(BASE, issued_seed)};
    const std::int64_t batch = record_batch(target, {"aa", "s1"}, first);
    std::vector<device_record> second{test_device(BASE + 1, 1), test_device(c.address, c.seed)};
    const registry_error error = refusal([&] { record_batch(target, {"aa", "s1"}, second); });
    EXPECT_EQ(error.status(), TOOL_INVALID);
    EXPECT_NE(all_text(error).find(c.message), std::string::npos) << all_text(error);
    ASSERT_FALSE(error.messages().empty());
    // device counts from 0, so 1 is the second device. The message text counts from 1: its "device
    // 1 of this list" is the first.
    EXPECT_EQ(error.messages()[0].device, 1U);
    const std::vector<device_record> devices = target.export_devices({});
    // Only the earlier device is there; the good one at BASE + 1 went with the refused batch.
    ASSERT_EQ(devices.size(), 1U);
    EXPECT_EQ(devices[0].batch_id, batch);
    // The refused batch left no batch row behind: the next one gets the next id.
    std::vector<device_record> third{test_device(BASE + 2, 2)};
    // A PostgreSQL sequence does not take back a number when its transaction rolls back, so on
    // that engine this also fails if a refused batch uses up a sequence value.
    EXPECT_EQ(record_batch(target, {"aa", "s1"}, third), batch + 1);
  }
}

TEST_P(registry_test, a_void_device_keeps_its_record_and_its_address_is_never_issued_again) {
  registry target = open_initialised();
  target.add_range(BASE, 2, "");
  // The range has two addresses: this issue takes the first, which is then made void, so just one
  // is left for the issue further down.
  const device_record issued = issue_one(target, {"aa", "s1"}, std::nullopt, build_for);
  ASSERT_EQ(issued.extended_address, eui64_text(BASE));
  const device_record voided = target.void_device(issued.extended_address, "cracked case");
  EXPECT_EQ(to_text(voided.state), "void");
  // A second void is refused and its reason "x" is not stored; the record found at the end still
  // says "cracked case".
  const registry_error again = refusal([&] { target.void_device(issued.extended_address, "x"); });
  EXPECT_EQ(again.status(), TOOL_INVALID);
  EXPECT_NE(all_text(again).find("void already (cracked case)"), std::string::npos);
  const registry_error unknown = refusal([&] { target.void_device(eui64_text(BASE + 9), "x"); });
  EXPECT_EQ(unknown.status(), TOOL_INVALID);
  EXPECT_NE(all_text(unknown).find("is not in the registry"), std::string::npos);

  // Asking for the void address by hand is refused just like that of a live device, and the
  // message gives its state.
  const registry_error by_hand =
      refusal([&] { issue_one(target, {}, issued.extended_address, build_for); });
  EXPECT_NE(all_text(by_hand).find("was issued before (issued "), std::string::npos);
  EXPECT_NE(all_text(by_hand).find(", void)"), std::string::npos) << all_text(by_hand);
  // Automatic allocation passes over the void address too and gives the second of the two.
  EXPECT_EQ(issue_one(target, {}, std::nullopt, build_for).extended_address, eui64_text(BASE + 1));
  const std::optional<device_record> found = target.find(issued.extended_address);
  ASSERT_TRUE(found);
  EXPECT_EQ(to_text(found->state), "void");
  EXPECT_EQ(found->void_reason, "cracked case");
  // The install code stays with the void record, so it can still be looked up.
  EXPECT_EQ(found->installcode, issued.installcode);
}

TEST_P(registry_test, find_by_address_or_install_code) {
  registry target = open_initialised();
  std::vector<device_record> devices{test_device(BASE, 1), test_device(BASE + 1, 2)};
  record_batch(target, {"aa", "s1"}, devices);
  const device_record &second = devices[1];
  // The address of BASE + 1 in lower case; find must not depend on the case of the digits.
  const std::string lower_address = "00124b0000001001";
  // Four ways to name the same device: its address in either case, its install code alone, and the
  // code followed by its CRC.
  for (const std::string &key : {second.extended_address, lower_address, second.installcode,
                                 second.installcode + second.installcode_crc}) {
    SCOPED_TRACE(key);
    const std::optional<device_record> found = target.find(key);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->extended_address, second.extended_address);
    EXPECT_EQ(found->installcode_crc, second.installcode_crc);
    EXPECT_EQ(found->block_checksum, second.block_checksum);
  }
  // A well-formed key that matches nothing gives an empty result. A key of the wrong length, such
  // as the six digits below, is refused as a usage error.
  EXPECT_FALSE(target.find(eui64_text(BASE + 2)));
  EXPECT_FALSE(target.find(second.installcode + "0000"));  // the code with another CRC
  EXPECT_EQ(refusal([&] { target.find("00124B"); }).status(), TOOL_USAGE_ERROR);
}

TEST_P(registry_test, export_filters_by_batch_station_and_time) {
  registry target = open_initialised();
  std::vector<device_record> one{test_device(BASE, 1), test_device(BASE + 1, 2)};
  std::vector<device_record> two{test_device(BASE + 2, 3)};
  const std::int64_t first = record_batch(target, {"aa", "north"}, one);
  const std::int64_t second = record_batch(target, {"bb", "south"}, two);
  // Shares its station with the first batch but belongs to none, so a filter by station and one by
  // batch give different answers.
  issue_one(target, {"cc", "north"}, eui64_text(BASE + 3), build_for, true);
  // A field left out of the filter sets no condition, and the expected addresses are in the order
  // they were recorded.
  struct filter_case {
    const char *name;
    export_filter filter;
    std::vector<std::string> addresses;
  };
  const std::string a0 = eui64_text(BASE), a1 = eui64_text(BASE + 1), a2 = eui64_text(BASE + 2),
                    a3 = eui64_text(BASE + 3);
  // Conditions are combined, not added up: the second batch was made at "south", so asking for it
  // together with "north" gives nothing. A batch that does not exist gives an empty list and no
  // refusal.
  const filter_case cases[] = {
      {.name = "all", .filter = {}, .addresses = {a0, a1, a2, a3}},
      {.name = "first batch", .filter = {.batch_id = first}, .addresses = {a0, a1}},
      {.name = "second batch", .filter = {.batch_id = second}, .addresses = {a2}},
      {.name = "no such batch", .filter = {.batch_id = second + 5}, .addresses = {}},
      {.name = "station", .filter = {.station = "north"}, .addresses = {a0, a1, a3}},
      {.name = "station and batch",
       .filter = {.batch_id = second, .station = "north"},
       .addresses = {}},
      {.name = "since long ago",
       .filter = {.since = "2000-01-01T00:00:00Z"},
       .addresses = {a0, a1, a2, a3}},
      {.name = "since the future", .filter = {.since = "2999-01-01T00:00:00Z"}, .addresses = {}},
  };
  for (const filter_case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(addresses_of(target.export_devices(c.filter)), c.addresses);
  }
  // Devices of a batch carry the batch's template and station, and the single one carries those
  // given to issue_one.
  const std::vector<device_record> all = target.export_devices({});
  EXPECT_EQ(all[0].batch_id, first);
  EXPECT_EQ(all[0].template_sha256, "aa");
  EXPECT_EQ(all[0].station, "north");
  EXPECT_FALSE(all[3].batch_id.has_value());
  EXPECT_EQ(all[3].template_sha256, "cc");
  // Every record carries the time it was recorded, which "since" compares.
  ASSERT_TRUE(parse_iso8601_utc(all[3].issued_at));
  // Parsing gives the stored text back unchanged, so it is in canonical form already, in which the
  // order of the text is the order of the times.
  EXPECT_EQ(*parse_iso8601_utc(all[3].issued_at), all[3].issued_at);
  // A device recorded at exactly the given time is included. Only the last address is checked,
  // because the others may have been recorded within the same second and then come back too.
  EXPECT_EQ(addresses_of(target.export_devices({.since = all[3].issued_at})).back(), a3);
}

// Each test above runs once on each engine, so an expected message or order must hold for both.
INSTANTIATE_TEST_SUITE_P(engines, registry_test,
                         ::testing::Values(test_engine::SQLITE, test_engine::POSTGRES),
                         engine_name);

}  // namespace
