// What the view reads: the search box's texts, and the figures, devices, pages and label checks
// read from a registry on both engines, as the pages and the API show them.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "db_transaction.h"
#include "registry_test_engines.h"
#include "serve_data.h"
#include "serve_json.h"
#include "serve_pages.h"

namespace {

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
      // Neither an address nor a code: a serial or chip identifier to look up, as typed.
      {"00124B000000001", kind::TEXT, "00124B000000001"},      // 15 digits
      {"00124B00000000011", kind::TEXT, "00124B00000000011"},  // 17
      {"00124B00000000G1", kind::TEXT, "00124B00000000G1"},
      {"' OR 1=1 --", kind::TEXT, "' OR 1=1 --"},
      {"Z:", kind::TEXT, "Z:"},
  };
  for (const search_case &c : cases) {
    const device_query query = parse_device_query(c.typed);
    EXPECT_EQ(query.by, c.by) << c.typed;
    EXPECT_EQ(query.value, c.value) << c.typed;
  }
  // A label keeps its code for the check against the device's; other searches have none.
  EXPECT_EQ(parse_device_query("z:00124B0000000001$i:83fe").label_code, "83FE");
  EXPECT_EQ(parse_device_query("Z:00124B0000000001$I:83fe").label_code, "83FE");
  EXPECT_EQ(parse_device_query("Z:00124B0000000001").label_code, "");
  EXPECT_EQ(parse_device_query("00124B0000000001").label_code, std::nullopt);
  // A label whose address part is a code is no search by code.
  EXPECT_EQ(parse_device_query("Z:83FED3407A939723A5C639B26916D505$I:00").by, kind::TEXT);
}

using serve_registry_test = registry_engine_test;

TEST_P(serve_registry_test, status_and_search_read_what_the_registry_holds) {
  registry target = open_initialised();
  target.add_range(0x00124B0000000000ULL, 100, "line 1");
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

  // A unit refused 150 times: a history longer than a page.
  {
    std::vector<device_event> refusals(150);
    for (device_event &event : refusals) {
      event = {.id = 0,
               .at = "2027-01-01T00:00:00Z",
               .extended_address = batch[0].extended_address,
               .event = event_kind::CONFIRM_REFUSED,
               .station = "bench",
               .operator_name = "",
               .detail = "readback differs",
               .evidence_sha256 = "",
               .synthesised = false};
    }
    db_transaction writing(target.db());
    append_events(target.db(), refusals);
    writing.commit();
  }

  registry view = registry::open_read_only(url);
  // Everything was just issued: nothing is lost after 24 hours, all four are after 0.
  const status_view status = read_status(view, view_now(), 24);
  EXPECT_EQ(status.devices, 4);
  ASSERT_EQ(status.states.size(), 2U);
  EXPECT_EQ(to_text(status.states[0].state), "issued");
  EXPECT_EQ(status.states[0].count, 3);
  EXPECT_EQ(to_text(status.states[1].state), "void");
  EXPECT_EQ(status.states[1].count, 1);
  EXPECT_EQ(status.station_count, 2);
  ASSERT_EQ(status.stations.size(), 2U);
  const std::vector<named_count> first_station = devices_by_station(view, 1);
  ASSERT_EQ(first_station.size(), 1U);
  EXPECT_EQ(first_station[0].name, "bench");
  EXPECT_EQ(status.range_count, 2);
  ASSERT_EQ(view.ranges(1).size(), 1U);
  EXPECT_EQ(view.ranges(1)[0].name, "line 1");
  ASSERT_EQ(status.ranges.size(), 2U);
  EXPECT_EQ(status.ranges[0].issued, 3);
  EXPECT_EQ(status.ranges[0].size, 100U);
  EXPECT_FALSE(status.ranges[0].locally_administered);
  EXPECT_EQ(status.ranges[1].issued, 1);
  EXPECT_TRUE(status.ranges[1].locally_administered);
  ASSERT_EQ(status.hours.size(), CHART_HOURS);
  EXPECT_EQ(status.hours.back().count, 4);
  EXPECT_EQ(status.lost_count, 0);

  // Years later by the view's clock: the three still issued are lost, the void one is not, and
  // the chart's last 24 hours are empty.
  {
    setenv("PC_REGISTRY_NOW", "2099-01-01T00:30:00Z", 1);
    const status_view late = read_status(view, view_now(), 1);
    unsetenv("PC_REGISTRY_NOW");
    EXPECT_EQ(late.now, "2099-01-01T00:30:00Z");
    EXPECT_EQ(late.lost_count, 3);
    EXPECT_EQ(late.lost.size(), 3U);
    EXPECT_EQ(late.hours.back().name, "2099-01-01T00");
    EXPECT_EQ(late.hours.front().name, "2098-12-31T01");
    for (const named_count &hour : late.hours) {
      EXPECT_EQ(hour.count, 0) << hour.name;
    }
  }

  // Batches newest first, a page at a time.
  const std::vector<batch_view> newest = batch_page(view, 0, 1);
  ASSERT_EQ(newest.size(), 1U);
  EXPECT_EQ(newest[0].station, "bench");
  const std::vector<batch_view> older = batch_page(view, newest[0].id, 5);
  ASSERT_EQ(older.size(), 1U);
  EXPECT_EQ(older[0].id, batch_id);
  ASSERT_EQ(older[0].states.size(), 2U);  // issued 2, void 1
  EXPECT_EQ(older[0].states[0].count + older[0].states[1].count, 3);
  EXPECT_TRUE(batch_page(view, batch_id, 5).empty());

  const std::optional<batch_view> first = find_batch(view, batch_id);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->station, "station <b>");
  EXPECT_EQ(first->count, 3);
  const std::vector<device_view> page = batch_device_page(view, batch_id, 0, 2);
  ASSERT_EQ(page.size(), 2U);
  const std::vector<device_view> rest = batch_device_page(view, batch_id, page.back().id, 2);
  ASSERT_EQ(rest.size(), 1U);
  EXPECT_EQ(rest[0].extended_address, batch[2].extended_address);

  const std::optional<found_device> by_address =
      find_device(view, parse_device_query(batch[1].extended_address));
  ASSERT_TRUE(by_address);
  EXPECT_EQ(to_text(by_address->device.state), "void");
  EXPECT_EQ(by_address->device.void_reason, "dropped");
  ASSERT_FALSE(by_address->events.empty());
  EXPECT_EQ(to_text(by_address->events.front().event), "issued");
  const std::optional<found_device> by_code =
      find_device(view, parse_device_query(batch[2].installcode + batch[2].installcode_crc));
  ASSERT_TRUE(by_code);
  EXPECT_EQ(by_code->device.extended_address, batch[2].extended_address);
  EXPECT_FALSE(find_device(view, parse_device_query("00124B0000000063")));

  // The long history a page at a time: 100 events, then the other 51 (the issue, 150 refusals).
  {
    const std::optional<found_device> first_events =
        find_device(view, parse_device_query(batch[0].extended_address));
    ASSERT_TRUE(first_events);
    ASSERT_EQ(first_events->events.size(), static_cast<std::size_t>(EVENT_PAGE_SIZE));
    EXPECT_EQ(to_text(first_events->events.front().event), "issued");
    const std::int64_t last = first_events->events.back().id;
    const std::string html = device_page(first_events, "", {});
    EXPECT_NE(html.find("&amp;events_after=" + std::to_string(last) + "\">Later events"),
              std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(device_json(*first_events, {}))["events_next_after"], last);
    const std::optional<found_device> later =
        find_device(view, parse_device_query(batch[0].extended_address), last);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->events.size(), 51U);
    EXPECT_GT(later->events.front().id, last);
    EXPECT_TRUE(nlohmann::json::parse(device_json(*later, {}))["events_next_after"].is_null());
    EXPECT_NE(device_page(later, "", {}).find(">First events</a>"), std::string::npos);
  }

  // A scanned label: its address's device, and whether its code is that device's. Another
  // unit's code, 37 zeros and a code cut short do not match; the device's own code does, in any
  // case; nothing of the unit whose code it is appears.
  const std::string own = batch[2].installcode + batch[2].installcode_crc;
  const std::string other = batch[0].installcode + batch[0].installcode_crc;
  struct label_case {
    std::string code;
    bool matches;
  };
  std::string lower = own;
  for (char &c : lower) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  const label_case labels[] = {{own, true},
                               {lower, true},
                               {own + "\r\n", true},
                               {other, false},
                               {std::string(37, '0'), false},
                               {own.substr(0, 32), false},
                               {own + "0", false},
                               {"", false}};
  for (const label_case &c : labels) {
    const std::optional<found_device> found =
        find_device(view, parse_device_query("Z:" + batch[2].extended_address + "$I:" + c.code));
    ASSERT_TRUE(found) << c.code;
    EXPECT_EQ(found->device.extended_address, batch[2].extended_address);
    EXPECT_EQ(found->label_matches, c.matches) << c.code;
    const std::string html = device_page(found, "label", {});
    EXPECT_EQ(html.find("id=\"label-mismatch\"") != std::string::npos, !c.matches) << c.code;
    EXPECT_EQ(html.find(batch[0].extended_address), std::string::npos);
    const nlohmann::json api = nlohmann::json::parse(device_json(*found, {}));
    EXPECT_EQ(api["label_matches"], c.matches);
    EXPECT_EQ(api["extended_address"], batch[2].extended_address);
  }
  EXPECT_TRUE(nlohmann::json::parse(device_json(*by_address, {}))["label_matches"].is_null());

  // The masked page and API hold no digit of the code past its first four, of its CRC, block
  // checksum or link key; shown in full on request.
  for (const bool show : {false, true}) {
    const std::string html = device_page(by_code, "code", {show});
    const std::string api = device_json(*by_code, {show});
    const std::string key = link_key_of_code(own);
    for (const std::string &secret : {own.substr(SHOWN_CODE_DIGITS, 8), own.substr(28, 8),
                                      key.substr(0, 8), key.substr(24, 8)}) {
      EXPECT_EQ(html.find(secret) != std::string::npos, show) << secret;
      EXPECT_EQ(api.find(secret) != std::string::npos, show) << secret;
    }
    // The checksum's digits may stand elsewhere (an address of zeros): its own field, then.
    const std::string checksum = show ? batch[2].block_checksum : std::string(8, '*');
    EXPECT_NE(html.find("data-field=\"Block checksum\">" + checksum + "<"), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(api)["block_checksum"], checksum);
    EXPECT_NE(api.find("\"installcode_and_crc\":\"" + own.substr(0, SHOWN_CODE_DIGITS)),
              std::string::npos);
  }

  // The view's connection cannot write.
  EXPECT_THROW(view.db().execute("DELETE FROM devices"), db_error);
}

TEST_P(serve_registry_test, the_overview_lists_the_newest_batches_and_links_to_the_rest) {
  registry target = open_initialised();
  std::uint64_t address = 0x00124B0000A00000ULL;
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
    EXPECT_EQ(status.batches.front().id, made + 1);
    EXPECT_EQ(status.batches.back().id, made + 2 - OVERVIEW_BATCHES);
    for (const batch_view &shown : status.batches) {
      ASSERT_EQ(shown.states.size(), 1U) << shown.id;
      EXPECT_EQ(shown.states[0].count, 2) << shown.id;
    }
    EXPECT_EQ(status.more_batches, past);
    EXPECT_EQ(overview_page(status).find("href=\"/batches\">all batches") != std::string::npos,
              past);
    EXPECT_EQ(batch_page(target, 0, made + 10).size(), static_cast<std::size_t>(made + 1));
  }
}

INSTANTIATE_TEST_SUITE_P(engines, serve_registry_test,
                         ::testing::Values(test_engine::SQLITE, test_engine::POSTGRES),
                         engine_name);

}  // namespace
