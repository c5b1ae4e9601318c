// What serve answers over the wire where its answers are bounded or refused. Every list of the
// view is bounded, whatever the registry holds: serve started over a registry of 200,000 batches
// (made by SQL) on both engines answers each page and API answer small, pages through the
// batches by keyset, and its memory stays bounded. Refusals under /api/ are JSON whichever check
// refused, the parser's size limits included.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>

#include "child_run.h"
#include "registry_test_engines.h"
#include "serve_http.h"

namespace {

using namespace std::chrono_literals;

constexpr std::int64_t BATCHES = 200000;
// What a page or answer may weigh, and serve's peak resident memory (the whole list used to take
// 22-33 MB a page and 1.9 GB of memory at this many batches).
constexpr std::size_t ANSWER_LIMIT = std::size_t{64} * 1024;
constexpr long MEMORY_LIMIT_KIB = UNDER_SANITIZER ? 512L * 1024 : 48L * 1024;

// A whole answer to `request` on a fresh connection: status line, header and body.
std::string ask(int port, const std::string &request) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
    close(fd);
    throw std::runtime_error("cannot connect to serve");
  }
  std::string answer;
  if (send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
    char buffer[65536];
    for (ssize_t got = 0; (got = recv(fd, buffer, sizeof buffer, 0)) > 0;) {
      answer.append(buffer, static_cast<std::size_t>(got));
    }
  }
  close(fd);
  return answer;
}

std::string get(int port, const std::string &target) {
  return ask(port, "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
}

// serve over the registry at `url`, started in `cwd`, on a free port of 127.0.0.1.
struct serving {
  serving(const std::string &url, const std::filesystem::path &cwd)
      : child(start_child(
            TOOL_PATH,
            {"serve", "--registry", url, "--listen", "127.0.0.1:0", "--time-zone", "UTC"}, cwd,
            capture, "serve")) {
    const std::string said = "serve: http://127.0.0.1:";
    for (const auto give_up = std::chrono::steady_clock::now() + 60s;
         port == 0 && std::chrono::steady_clock::now() < give_up;) {
      const std::string err = std::filesystem::exists(child.err) ? read_file(child.err) : "";
      const std::size_t at = err.find(said);
      if (at != std::string::npos && err.find('/', at + said.size()) != std::string::npos) {
        port = std::stoi(err.substr(at + said.size()));
      } else {
        std::this_thread::sleep_for(10ms);
      }
    }
  }
  ~serving() {
    if (child.pid > 0) {
      kill(child.pid, SIGKILL);
      waitpid(child.pid, nullptr, 0);
    }
  }
  serving(const serving &) = delete;
  serving &operator=(const serving &) = delete;

  // Stopped as an operator stops it.
  finished_child stop() {
    kill(child.pid, SIGTERM);
    finished_child done = wait_child(child);
    child.pid = -1;
    return done;
  }

  temp_dir capture;
  started_child child;
  int port = 0;
};

std::string body_of(const std::string &answer) {
  const std::size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? "" : answer.substr(end + 4);
}

// The peak resident memory of a running process, from the kernel.
long peak_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) {
      return std::stol(line.substr(6));
    }
  }
  return -1;
}

using serve_bounds_test = registry_engine_test;

TEST_P(serve_bounds_test, many_batches_page_by_page_in_bounded_memory) {
  {
    registry target = open_initialised();
    const std::string columns =
        "INSERT INTO batches (id, template_sha256, station, created_at, count) ";
    const std::string row =
        "SELECT i, '" + std::string(64, 'a') + "', 'station ' || i, '2027-01-01T00:00:00Z', 0";
    const std::string n = std::to_string(BATCHES);
    target.db().execute(GetParam() == test_engine::POSTGRES
                            ? columns + row + " FROM generate_series(1, " + n + ") AS i"
                            : columns +
                                  "WITH RECURSIVE numbers(i) AS (SELECT 1 UNION ALL SELECT"
                                  " i + 1 FROM numbers WHERE i < " +
                                  n + ") " + row + " FROM numbers");
  }
  serving serve(url, dir.path);
  const int port = serve.port;
  ASSERT_NE(port, 0) << "serve did not start";

  // Each list's answer is small; the overview lists the newest batches only.
  for (const char *target : {"/", "/api/status", "/batches", "/api/batches"}) {
    const std::string answer = get(port, target);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0U) << target;
    EXPECT_LT(answer.size(), ANSWER_LIMIT) << target;
  }
  const nlohmann::json status = nlohmann::json::parse(body_of(get(port, "/api/status")));
  ASSERT_EQ(status["batches"].size(), 20U);
  EXPECT_EQ(status["batches"][0]["id"], BATCHES);

  // The pages of the API follow each other without a gap, newest first, to the oldest.
  nlohmann::json page = nlohmann::json::parse(body_of(get(port, "/api/batches")));
  ASSERT_EQ(page["batches"].size(), 100U);
  EXPECT_EQ(page["batches"][0]["id"], BATCHES);
  EXPECT_EQ(page["next_before"], BATCHES - 99);
  page = nlohmann::json::parse(
      body_of(get(port, "/api/batches?before=" + page["next_before"].dump())));
  EXPECT_EQ(page["batches"][0]["id"], BATCHES - 100);
  page = nlohmann::json::parse(body_of(get(port, "/api/batches?before=101")));
  EXPECT_EQ(page["batches"].size(), 100U);
  EXPECT_EQ(page["batches"][99]["id"], 1);
  EXPECT_EQ(page["next_before"], 1);
  page = nlohmann::json::parse(body_of(get(port, "/api/batches?before=1")));
  EXPECT_TRUE(page["batches"].empty());
  EXPECT_TRUE(page["next_before"].is_null());
  const std::string deep = get(port, "/batches?before=5000");
  EXPECT_NE(deep.find("href=\"/batches?before=4900\""), std::string::npos);
  EXPECT_NE(deep.find(">4999</a>"), std::string::npos);
  EXPECT_EQ(deep.find(">5000</a>"), std::string::npos);
  EXPECT_EQ(get(port, "/api/batches?before=x").rfind("HTTP/1.1 404", 0), 0U);

  const long peak = peak_kib(serve.child.pid);
  const finished_child done = serve.stop();
  EXPECT_EQ(done.result.status, 0) << done.result.err;
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, MEMORY_LIMIT_KIB) << "serve's peak memory in KiB";
}

// A request whose header (request line, fields, the empty line) is `size` bytes, padded.
std::string request_of(const std::string &method, const std::string &target, std::size_t size,
                       const std::string &fields = "") {
  const std::string start =
      method + " " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + fields;
  return start + "X-Pad: " + std::string(size - start.size() - 11, 'a') + "\r\n\r\n";
}

TEST(serve_refusals, under_the_api_they_are_json_whichever_check_refused) {
  const temp_dir dir;
  ASSERT_EQ(tool(dir, {"registry", "init", "--registry", "registry.db"}).status, 0);
  serving serve("registry.db", dir.path);
  ASSERT_NE(serve.port, 0) << "serve did not start";
  const std::string length_past =
      "Content-Length: " + std::to_string(SERVE_BODY_LIMIT + 1) + "\r\n";
  struct refusal_case {
    const char *what;
    std::string request;
    int status;
    bool json;
  };
  const refusal_case cases[] = {
      {"POST", request_of("POST", "/api/status", 200), 405, true},
      {"POST a page", request_of("POST", "/", 200), 405, false},
      {"address", request_of("GET", "/api/" + std::string(SERVE_QUERY_LIMIT, 'a'), 1200), 414,
       true},
      {"header", request_of("GET", "/api/status", SERVE_HEADER_LIMIT + 1), 413, true},
      {"header of a page", request_of("GET", "/", SERVE_HEADER_LIMIT + 1), 413, false},
      {"body", request_of("GET", "/api/status", 200, length_past), 413, true},
      {"no such target", request_of("GET", "/api/nothing", 200), 404, true},
      {"no such event page", request_of("GET", "/api/devices/00124B0000000001?events_after=x", 200),
       404, true},
  };
  for (const refusal_case &c : cases) {
    const std::string got = ask(serve.port, c.request);
    EXPECT_EQ(got.rfind("HTTP/1.1 " + std::to_string(c.status), 0), 0U) << c.what << ": " << got;
    const std::string header = got.substr(0, got.find("\r\n\r\n"));
    EXPECT_EQ(header.find("Content-Type: application/json") != std::string::npos, c.json)
        << c.what << ": " << header;
    if (c.json) {
      const nlohmann::json error = nlohmann::json::parse(body_of(got))["error"];
      EXPECT_EQ(error["status"], c.status) << c.what;
      EXPECT_TRUE(error["reason"].is_string()) << c.what;
    }
  }
  EXPECT_EQ(serve.stop().result.status, 0);
  // A zone the database does not hold stops serve before it listens.
  const run_result unknown_zone =
      tool(dir, {"serve", "--registry", "registry.db", "--time-zone", "Mars/Olympus"});
  EXPECT_EQ(unknown_zone.status, 2);
  EXPECT_NE(unknown_zone.err.find("--time-zone Mars/Olympus: not a time zone"), std::string::npos)
      << unknown_zone.err;
}

INSTANTIATE_TEST_SUITE_P(engines, serve_bounds_test,
                         ::testing::Values(test_engine::SQLITE, test_engine::POSTGRES),
                         engine_name);

}  // namespace
