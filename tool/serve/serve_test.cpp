// The web view's parts without a browser: what a search box accepts, escaping and masking, the
// chart, and the figures read from a registry on both engines. The pages in a real browser are
// serve_browser_test.py.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "registry_test_engines.h"
#include "serve_data.h"
#include "serve_json.h"
#include "serve_pages.h"
#include "serve_routes.h"
#include "serve_time.h"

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
  // A label keeps its code for the check against the device's; other searches have none.
  EXPECT_EQ(parse_device_query("z:00124B0000000001$i:83fe").label_code, "83FE");
  EXPECT_EQ(parse_device_query("Z:00124B0000000001$I:83fe").label_code, "83FE");
  EXPECT_EQ(parse_device_query("Z:00124B0000000001").label_code, "");
  EXPECT_EQ(parse_device_query("00124B0000000001").label_code, std::nullopt);
  // A label whose address part is a code is no search by code.
  EXPECT_EQ(parse_device_query("Z:83FED3407A939723A5C639B26916D505$I:00").by, kind::INVALID);
}

TEST(serve_pages, escaping_and_masking) {
  EXPECT_EQ(html_escape("<script>alert(1)</script>"), "&lt;script&gt;alert(1)&lt;/script&gt;");
  EXPECT_EQ(html_escape("a\"b'c&d"), "a&quot;b&#39;c&amp;d");
  EXPECT_EQ(html_escape("line\x1b[2J"), "line&#27;[2J");
  // The masked view fixes 16 of the code's bits: its first four digits, nothing of its CRC.
  EXPECT_EQ(masked("83FED3407A939723A5C639B26916D505C3B5", false),
            "83FE********************************");
  EXPECT_EQ(masked("83FED3407A939723A5C639B26916D505", true), "83FED3407A939723A5C639B26916D505");
  EXPECT_EQ(masked("1234", false), "****");
  EXPECT_EQ(masked("12345", false), "1234*");
  EXPECT_EQ(hidden("C3B5", false), "****");
  EXPECT_EQ(hidden("C3B5", true), "C3B5");
  EXPECT_EQ(link_key_of_code("83FED3407A939723A5C639B26916D505C3B5"),
            "66B6900981E1EE3CA4206B6B861C02BB");
  EXPECT_EQ(link_key_of_code("83FE"), "");
}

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
  EXPECT_EQ(target_in_start("GET /api/x?q=1 HTTP/1.1\r\nHost: a\r\n"), "/api/x?q=1");
  EXPECT_EQ(target_in_start("GET /api/x\r\n"), "/api/x");
  EXPECT_EQ(target_in_start("GARBAGE"), "");
}

// Each refusal under /api/ is the JSON error object with its status; elsewhere a page. Neither
// says more than what failed.
TEST(serve_pages, refusals_are_json_under_the_api) {
  struct refusal_case {
    int status;
    const char *reason;
  };
  const refusal_case cases[] = {{404, "not_found"}, {405, "usage"},
                                {413, "usage"},     {414, "usage"},
                                {500, "refused"},   {503, "registry_unreachable"}};
  for (const refusal_case &c : cases) {
    const served json = refused(c.status, "/api/status?x=1");
    EXPECT_EQ(json.status, c.status);
    EXPECT_EQ(json.content_type, "application/json");
    const nlohmann::json object = nlohmann::json::parse(json.body);
    EXPECT_EQ(object["error"]["reason"], c.reason) << c.status;
    EXPECT_EQ(object["error"]["status"], c.status);
    EXPECT_FALSE(object["error"]["message"].get<std::string>().empty());
    const served html = refused(c.status, "/batches");
    EXPECT_EQ(html.status, c.status);
    EXPECT_EQ(html.content_type, "text/html; charset=utf-8");
    EXPECT_NE(html.body.find("data-status=\"" + std::to_string(c.status) + "\""),
              std::string::npos);
  }
  EXPECT_EQ(refused(404, "/api").content_type, "application/json");
  EXPECT_EQ(refused(404, "/apix").content_type, "text/html; charset=utf-8");
}

// A registry that cannot be read: the pages and the API say so without its file, user, host,
// port, database or password, which serve's log on standard error has (the password masked).
TEST(serve_pages, an_unreadable_registry_is_named_in_the_log_only) {
  const temp_dir dir;
  struct registry_case {
    std::string url;
    std::vector<std::string> unsaid;  // in no answer
    std::string logged;               // in the log
  };
  const registry_case cases[] = {
      {(dir.path / "hidden-folder" / "registry.db").string(),
       {"hidden-folder", "registry.db"},
       "hidden-folder"},
      {"postgresql://line_user:Sup3rS3cret@127.0.0.1:1/line_registry?connect_timeout=2",
       {"line_user", "Sup3rS3cret", "127.0.0.1", "line_registry"},
       "127.0.0.1"},
  };
  for (const registry_case &c : cases) {
    serve_options options;
    options.url = c.url;
    for (const char *target : {"/", "/api/status"}) {
      testing::internal::CaptureStderr();
      const served answer = route(target, options);
      const std::string log = testing::internal::GetCapturedStderr();
      EXPECT_EQ(answer.status, 503) << c.url;
      for (const std::string &part : c.unsaid) {
        EXPECT_EQ(answer.body.find(part), std::string::npos) << part << " in " << answer.body;
      }
      EXPECT_NE(log.find("serve: the registry cannot be read: "), std::string::npos) << log;
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
      EXPECT_EQ(log.find("Sup3rS3cret"), std::string::npos) << log;
    }
  }
}

// Times on the pages in the zone asked for, with its offset; names that are not zones refused.
TEST(serve_time, a_named_zone_and_its_offset) {
  const char *before = std::getenv("TZ");
  const std::string saved = before != nullptr ? before : "";
  struct zone_case {
    const char *zone;
    const char *utc;
    const char *shown;
  };
  const zone_case cases[] = {
      {"Asia/Kolkata", "2027-01-04T20:15:00Z", "2027-01-05 01:45:00 +05:30"},
      {"America/St_Johns", "2027-01-04T02:00:00Z", "2027-01-03 22:30:00 -03:30"},
      {"Europe/Berlin", "2027-07-01T12:00:00Z", "2027-07-01 14:00:00 +02:00"},  // summer time
      {"UTC", "2027-01-04T20:15:00Z", "2027-01-04 20:15:00 +00:00"},
  };
  for (const zone_case &c : cases) {
    ASSERT_TRUE(use_time_zone(c.zone).ok()) << c.zone;
    EXPECT_EQ(shown_time(c.utc), c.shown) << c.zone;
  }
  EXPECT_EQ(shown_time(""), "");  // a synthesised event's missing time stays missing
  EXPECT_EQ(shown_time("2027-01-04T20:15:00Zjunk"), "2027-01-04T20:15:00Zjunk");
  const std::string longest(TIME_ZONE_NAME_LIMIT, 'A');
  for (const std::string &bad :
       {std::string("Mars/Olympus"), std::string("../../../etc/passwd"),
        std::string("/etc/localtime"), std::string("Asia/../Asia/Kolkata"), std::string("Asia/"),
        longest, longest + "A", std::string("zone.tab")}) {
    const result<> refused = use_time_zone(bad);
    ASSERT_FALSE(refused.ok()) << bad;
    EXPECT_NE(refused.failure().message.find("not a time zone"), std::string::npos);
  }
  if (before != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(serve_pages, the_chart_has_a_bar_for_each_hour_with_data) {
  std::vector<named_count> hours(CHART_HOURS);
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
  EXPECT_NE(svg.find("data-hour=\"2026-12-31T20\" data-count=\"21\""), std::string::npos);
  EXPECT_NE(svg.find(">hour (UTC+"), std::string::npos);
  EXPECT_NE(svg.find(">21</text>"), std::string::npos);  // the axis's top label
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

  registry view = registry::open_read_only(url);
  // Everything was just issued: nothing is lost after 24 hours, all four are after 0.
  const status_view status = read_status(view, view_now(), 24);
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

INSTANTIATE_TEST_SUITE_P(engines, serve_registry_test,
                         ::testing::Values(test_engine::SQLITE, test_engine::POSTGRES),
                         engine_name);

}  // namespace
