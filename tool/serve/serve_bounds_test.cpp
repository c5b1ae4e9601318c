// Every list of the view is bounded, whatever the registry holds: serve started over a registry of
// 200,000 batches (made by SQL) on both engines answers each page and API answer small, pages
// through the batches by keyset, and its memory stays bounded.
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

namespace {

using namespace std::chrono_literals;

constexpr std::int64_t BATCHES = 200000;
// What a page or answer may weigh, and serve's peak resident memory (the whole list used to take
// 22-33 MB a page and 1.9 GB of memory at this many batches).
constexpr std::size_t ANSWER_LIMIT = std::size_t{64} * 1024;
constexpr long MEMORY_LIMIT_KIB = UNDER_SANITIZER ? 512L * 1024 : 48L * 1024;

// A whole answer to one GET on a fresh connection: status line, header and body.
std::string get(int port, const std::string &target) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
    close(fd);
    throw std::runtime_error("cannot connect to serve");
  }
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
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
  temp_dir capture;
  const started_child serve = start_child(
      TOOL_PATH, {"serve", "--registry", url, "--listen", "127.0.0.1:0", "--time-zone", "UTC"},
      dir.path, capture, "serve");
  int port = 0;
  const std::string said = "serve: http://127.0.0.1:";
  for (const auto give_up = std::chrono::steady_clock::now() + 60s;
       port == 0 && std::chrono::steady_clock::now() < give_up;) {
    const std::string err = std::filesystem::exists(serve.err) ? read_file(serve.err) : "";
    const std::size_t at = err.find(said);
    if (at != std::string::npos && err.find('/', at + said.size()) != std::string::npos) {
      port = std::stoi(err.substr(at + said.size()));
    } else {
      std::this_thread::sleep_for(10ms);
    }
  }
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

  const long peak = peak_kib(serve.pid);
  kill(serve.pid, SIGTERM);
  const finished_child done = wait_child(serve);
  EXPECT_EQ(done.result.status, 0) << done.result.err;
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, MEMORY_LIMIT_KIB) << "serve's peak memory in KiB";
}

INSTANTIATE_TEST_SUITE_P(engines, serve_bounds_test,
                         ::testing::Values(test_engine::SQLITE, test_engine::POSTGRES),
                         engine_name);

}  // namespace
