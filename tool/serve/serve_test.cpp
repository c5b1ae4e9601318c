// The web view's parts without a browser: what a search box accepts, escaping and masking, the
// chart, and the figures read from a registry on both engines. The pages in a real browser are
// serve_browser_test.py.
#include <gtest/gtest.h>

#include <cstdlib>

#include "registry_test_engines.h"
#include "serve_data.h"
#include "serve_pages.h"
#include "serve_routes.h"

namespace {

// Accepted texts come back in one form, upper case without separators, which is the form the
// lookups in the registry tests below use. The number of hex digits decides the kind: 16 are an
// address, 32 an install code, and 36 an install code whose last four digits, the CRC, are dropped
// from the value. A refused text has an empty value.
TEST(serve_query, search_box_texts) {
  using kind = device_query::kind;
  struct search_case {
    const char *typed;
    kind by;
    const char *value;
  };
  const search_case cases[] = {
      {"00124B0000000001", kind::ADDRESS, "00124B0000000001"},
      {"  00 12 4b 00 00 00 00 01 ", kind::ADDRESS, "00124B0000000001"},
      {"00:12:4B:00:00:00:00:01", kind::ADDRESS, "00124B0000000001"},
      {"00-12-4b-00-00-00-00-01\r\n", kind::ADDRESS, "00124B0000000001"},
      // A scanned label: the address before "$I:".
      {"Z:00124B0000000001$I:83FED3407A939723A5C639B26916D505C3B5", kind::ADDRESS,
       "00124B0000000001"},
      {"83FED3407A939723A5C639B26916D505", kind::INSTALLCODE, "83FED3407A939723A5C639B26916D505"},
      {"83fe d340 7a93 9723 a5c6 39b2 6916 d505 c3b5", kind::INSTALLCODE,
       "83FED3407A939723A5C639B26916D505"},
      {"", kind::INVALID, ""},
      {"00124B000000001", kind::INVALID, ""},    // 15 digits
      {"00124B00000000011", kind::INVALID, ""},  // 17
      {"00124B00000000G1", kind::INVALID, ""},
      {"' OR 1=1 --", kind::INVALID, ""},
      {"Z:", kind::INVALID, ""},
  };
  for (const search_case &c : cases) {
    const device_query query = parse_device_query(c.typed);
    EXPECT_EQ(query.by, c.by) << c.typed;
    EXPECT_EQ(query.value, c.value) << c.typed;
  }
}

TEST(serve_pages, escaping_and_masking) {
  EXPECT_EQ(html_escape("<script>alert(1)</script>"), "&lt;script&gt;alert(1)&lt;/script&gt;");
  EXPECT_EQ(html_escape("a\"b'c&d"), "a&quot;b&#39;c&amp;d");
  // A control character becomes a numeric reference: 0x1b is 27, hence &#27;.
  EXPECT_EQ(html_escape("line\x1b[2J"), "line&#27;[2J");
  // Masking leaves the first and last four characters. A text of four would be shown whole that
  // way, so "1234" is starred entirely.
  EXPECT_EQ(masked("83FED3407A939723A5C639B26916D505", false), "83FE************************D505");
  EXPECT_EQ(masked("83FED3407A939723A5C639B26916D505", true), "83FED3407A939723A5C639B26916D505");
  EXPECT_EQ(masked("1234", false), "****");
  EXPECT_EQ(link_key_of_code("83FED3407A939723A5C639B26916D505C3B5"),
            "66B6900981E1EE3CA4206B6B861C02BB");
  // A code too short to derive a key from gives an empty string, not an exception.
  EXPECT_EQ(link_key_of_code("83FE"), "");
}

// Decoding turns '+' into a space and takes exactly two hex digits after '%': "12%204B" is "12", a
// space from %20, then "4B". An escape that is broken or cut short stays as typed, and a parameter
// that is absent gives an empty string.
TEST(serve_pages, request_targets) {
  struct target_case {
    const char *target;
    const char *path;
    const char *q;
  };
  const target_case cases[] = {
      {"/device?q=00+12%204B", "/device", "00 12 4B"},
      {"/device?x=1&q=Z%3A00%24I%3A", "/device", "Z:00$I:"},
      {"/batches/7?after=100", "/batches/7", ""},
      {"/device?q=%zz", "/device", "%zz"},
      {"/device?q=%4", "/device", "%4"},
      {"/", "/", ""},
  };
  for (const target_case &c : cases) {
    EXPECT_EQ(target_path(c.target), c.path) << c.target;
    EXPECT_EQ(query_parameter(c.target, "q"), c.q) << c.target;
  }
  EXPECT_EQ(query_parameter("/batches/7?after=100", "after"), "100");
}

TEST(serve_pages, the_chart_has_a_bar_for_each_hour_with_data) {
  std::vector<named_count> hours(CHART_HOURS);
  // Every fifth hour gets a count one above its index, so hours 0, 5, 10, 15 and 20 hold 1, 6, 11,
  // 16 and 21; the others hold 0 and must get no bar. Hours below 10 are padded, as in "T05".
  for (std::size_t i = 0; i < hours.size(); ++i) {
    hours[i] = {"2026-12-31T" + std::string(i < 10 ? "0" : "") + std::to_string(i),
                i % 5 == 0 ? static_cast<std::int64_t>(i + 1) : 0};
  }
  const std::string svg = hours_chart_svg(hours);
  std::size_t bars = 0;
  for (std::size_t at = svg.find("class=\"bar\""); at != std::string::npos;
       at = svg.find("class=\"bar\"", at + 1)) {
    ++bars;
  }
  EXPECT_EQ(bars, 5U);  // hours 0, 5, 10, 15, 20
  // Hour 20 has the highest count, 21, which is therefore also the label expected at the top of
  // the axis.
  EXPECT_NE(svg.find("data-hour=\"2026-12-31T20\" data-count=\"21\""), std::string::npos);
  EXPECT_NE(svg.find(">hour (UTC)</text>"), std::string::npos);
  EXPECT_NE(svg.find(">21</text>"), std::string::npos);  // the axis's top label
}

using serve_registry_test = registry_engine_test;

// Writes through one connection and reads through a second, read-only one, so the figures checked
// are those that reached the database.
TEST_P(serve_registry_test, status_and_search_read_what_the_registry_holds) {
  registry target = open_initialised();
  target.add_range(0x00124B0000000000ULL, 100, "line 1");
  // The bit 0x02 in an address's first byte marks it as locally administered; the range above,
  // starting with 0x00, lacks it. The ranges below are expected to differ in just that flag.
  target.add_range(0x0212340000000000ULL, 10, "local");
  std::vector<device_record> batch;
  for (std::uint64_t i = 0; i < 3; ++i) {
    batch.push_back(test_device(0x00124B0000000000ULL + i, i));
  }
  const std::int64_t batch_id = record_batch(target, {std::string(64, 'a'), "station <b>"}, batch);
  std::vector<device_record> single{test_device(0x0212340000000001ULL, 9)};
  single[0].station = "bench";
  record_batch(target, {std::string(64, 'b'), "bench"}, single);
  target.void_device(batch[1].extended_address, "dropped");

  registry view = registry::open_read_only(url);
  // Everything was just issued: nothing is lost after 24 hours, all four are after 0.
  const status_view status = read_status(view, view_now(), 24);
  // Three devices of the batch and the single one. Voiding batch[1] moves it from "issued" to
  // "void" but takes it neither from this total nor from the 3 its range has issued.
  EXPECT_EQ(status.devices, 4);
  ASSERT_EQ(status.states.size(), 2U);
  EXPECT_EQ(to_text(status.states[0].state), "issued");
  EXPECT_EQ(status.states[0].count, 3);
  EXPECT_EQ(to_text(status.states[1].state), "void");
  EXPECT_EQ(status.states[1].count, 1);
  ASSERT_EQ(status.ranges.size(), 2U);
  EXPECT_EQ(status.ranges[0].issued, 3);
  EXPECT_EQ(status.ranges[0].size, 100U);
  EXPECT_FALSE(status.ranges[0].locally_administered);
  EXPECT_EQ(status.ranges[1].issued, 1);
  EXPECT_TRUE(status.ranges[1].locally_administered);
  ASSERT_EQ(status.hours.size(), CHART_HOURS);
  // Hours run from oldest to newest, so what was just issued is in the last one.
  EXPECT_EQ(status.hours.back().count, 4);
  EXPECT_EQ(status.lost_count, 0);

  // Years later by the view's clock: the three still issued are lost, the void one is not, and
  // the chart's last 24 hours are empty.
  {
    // Moves only the clock that view_now() reads; the rows stay as they are. It is unset right
    // after the read so that the rest of the test runs on the real time again.
    setenv("PC_REGISTRY_NOW", "2099-01-01T00:30:00Z", 1);
    const status_view late = read_status(view, view_now(), 1);
    unsetenv("PC_REGISTRY_NOW");
    EXPECT_EQ(late.now, "2099-01-01T00:30:00Z");
    EXPECT_EQ(late.lost_count, 3);
    EXPECT_EQ(late.lost.size(), 3U);
    EXPECT_EQ(late.hours.back().name, "2099-01-01T00");
    // The chart includes the current hour: 24 hours ending with 2099-01-01T00 begin 23 hours
    // earlier, at 2098-12-31T01, across the change of day and year.
    EXPECT_EQ(late.hours.front().name, "2098-12-31T01");
    for (const named_count &hour : late.hours) {
      EXPECT_EQ(hour.count, 0) << hour.name;
    }
  }

  const std::optional<batch_view> first = find_batch(view, batch_id);
  ASSERT_TRUE(first);
  // The name comes back unescaped: escaping belongs to the code that writes the HTML.
  EXPECT_EQ(first->station, "station <b>");
  EXPECT_EQ(first->count, 3);
  // The third argument is the id of the last device already seen, not an offset. From 0 the first
  // page holds two of the three devices, and passing its last id gives the remaining one.
  const std::vector<device_view> page = batch_device_page(view, batch_id, 0, 2);
  ASSERT_EQ(page.size(), 2U);
  const std::vector<device_view> rest = batch_device_page(view, batch_id, page.back().id, 2);
  ASSERT_EQ(rest.size(), 1U);
  EXPECT_EQ(rest[0].extended_address, batch[2].extended_address);

  // A void device can still be found, with its reason, and its events start with the oldest:
  // "issued" comes first although it was voided later.
  const std::optional<found_device> by_address =
      find_device(view, parse_device_query(batch[1].extended_address));
  ASSERT_TRUE(by_address);
  EXPECT_EQ(to_text(by_address->device.state), "void");
  EXPECT_EQ(by_address->device.void_reason, "dropped");
  ASSERT_FALSE(by_address->events.empty());
  EXPECT_EQ(to_text(by_address->events.front().event), "issued");
  // Code and CRC joined are the 36-digit form; the lookup must work without the CRC.
  const std::optional<found_device> by_code =
      find_device(view, parse_device_query(batch[2].installcode + batch[2].installcode_crc));
  ASSERT_TRUE(by_code);
  EXPECT_EQ(by_code->device.extended_address, batch[2].extended_address);
  // 0x63 is 99, the last of the first range's 100 addresses: well formed and inside the range, but
  // not issued, so there is no device to find.
  EXPECT_FALSE(find_device(view, parse_device_query("00124B0000000063")));

  // The view's connection cannot write.
  EXPECT_THROW(view.db().execute("DELETE FROM devices"), db_error);
}

// The overview lists the newest OVERVIEW_BATCHES batches, each with its counts by state, and
// links to /batches only when there are more; /batches keeps them all.
TEST_P(serve_registry_test, the_overview_lists_the_newest_batches_and_links_to_the_rest) {
  registry target = open_initialised();
  std::uint64_t address = 0x00124B0000A00000ULL;
  // Makes one batch more than the overview shows. Each batch takes two new addresses, so none is
  // used twice.
  for (std::int64_t made = 0; made <= OVERVIEW_BATCHES; ++made) {
    std::vector<device_record> batch{test_device(address, address),
                                     test_device(address + 1, address + 1)};
    address += 2;
    record_batch(target, {"t", "line"}, batch);
    if (made + 1 < OVERVIEW_BATCHES) {
      continue;
    }
    // At the limit, then one past it.
    const status_view status = read_status(target, view_now(), 24);
    const bool past = made + 1 > OVERVIEW_BATCHES;
    ASSERT_EQ(status.batches.size(), static_cast<std::size_t>(OVERVIEW_BATCHES));
    // Ids count up from 1 in a new registry. Were the limit 10, the tenth batch would give ids 10
    // down to 1, and the eleventh 11 down to 2, the oldest having dropped out.
    EXPECT_EQ(status.batches.front().id, made + 1);
    EXPECT_EQ(status.batches.back().id, made + 2 - OVERVIEW_BATCHES);
    for (const batch_view &shown : status.batches) {
      // Both devices of a batch are still issued, so there is a single state, with a count of 2.
      ASSERT_EQ(shown.states.size(), 1U) << shown.id;
      EXPECT_EQ(shown.states[0].count, 2) << shown.id;
    }
    EXPECT_EQ(status.more_batches, past);
    EXPECT_EQ(overview_page(status).find("href=\"/batches\">all batches") != std::string::npos,
              past);
    EXPECT_EQ(batch_list(target).size(), static_cast<std::size_t>(made + 1));
  }
}

// A TEST_P body runs only for the values instantiated here, so each test above runs once per
// engine.
INSTANTIATE_TEST_SUITE_P(engines, serve_registry_test,
                         ::testing::Values(test_engine::SQLITE, test_engine::POSTGRES),
                         engine_name);

}  // namespace
