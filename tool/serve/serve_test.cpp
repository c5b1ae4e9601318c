// The web view's pages and answers without a browser: escaping and masking, request targets,
// refusals, the overview's lists and the chart. serve_data_test.cpp reads a registry on both
// engines; the pages in a real browser are serve_browser_test.py.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "run_program.h"
#include "serve_connection.h"
#include "serve_data.h"
#include "serve_pages.h"
#include "serve_routes.h"

namespace {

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

// The overview lists STATION_LIST_LIMIT stations and RANGE_LIST_LIMIT ranges and says how many
// more there are.
TEST(serve_pages, the_overview_counts_what_it_leaves_out) {
  status_view status;
  status.stations.assign(static_cast<std::size_t>(STATION_LIST_LIMIT), {"line", 1});
  status.ranges.assign(static_cast<std::size_t>(RANGE_LIST_LIMIT), {});
  for (const std::int64_t more : {std::int64_t{0}, std::int64_t{1}}) {
    status.station_count = STATION_LIST_LIMIT + more;
    status.range_count = RANGE_LIST_LIMIT + more;
    const std::string page = overview_page(status);
    for (const char *what : {"stations", "ranges"}) {
      const std::string said =
          "id=\"more-" + std::string(what) + "\">and 1 more " + std::string(what) + "<";
      EXPECT_EQ(page.find(said) != std::string::npos, more == 1) << what << " " << more;
    }
  }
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
      view_connection connection(options.url, options.timeout_seconds);
      const served answer = route(target, options, connection, [] { return false; });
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

}  // namespace
