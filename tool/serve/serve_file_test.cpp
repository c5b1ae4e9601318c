// serve over a SQLite file that changes under it: deleted, replaced by a backup (mv), created
// anew, and read by a user who may not write its folder; and serve's command line and start
// (its bounds, its clock, where it prints).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "serve_test_server.h"

namespace {

namespace fs = std::filesystem;

// The answers to `count` requests of /api/status sent at once, so that several workers serve
// them.
std::vector<answer> burst(int port, int count = 8) {
  std::vector<std::unique_ptr<connection>> clients;
  clients.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    clients.push_back(std::make_unique<connection>(port));
    clients.back()->send(get_request("/api/status"));
  }
  std::vector<answer> answers;
  answers.reserve(clients.size());
  for (const auto &client : clients) {
    answers.push_back(client->receive());
  }
  return answers;
}

// Every answer of a burst has `status` and, for 200, shows the range `name` and no other of
// `others`.
void expect_all(const std::vector<answer> &answers, int status, const std::string &name,
                const std::vector<std::string> &others, const std::string &when) {
  for (const answer &got : answers) {
    EXPECT_EQ(got.status(), status) << when << ": " << got.bytes.substr(0, 300);
    if (status == 200) {
      EXPECT_NE(got.bytes.find("\"" + name + "\""), std::string::npos) << when;
      for (const std::string &other : others) {
        EXPECT_EQ(got.bytes.find("\"" + other + "\""), std::string::npos)
            << when << ": still shows " << other;
      }
    }
  }
}

void make_registry(const fs::path &path, const std::string &range, const std::string &first) {
  const fs::path folder = path.parent_path();
  ASSERT_EQ(tool(folder, {"registry", "init", "--registry", path.string()}).status, 0);
  const run_result added = tool(folder, {"registry", "add-range", "--registry", path.string(),
                                         "--first", first, "--count", "10", "--name", range});
  ASSERT_EQ(added.status, 0) << added.err;
}

TEST(serve_file, a_registry_deleted_replaced_or_made_anew_is_seen_at_the_next_request) {
  temp_dir work;
  const fs::path path = work / "r.db";
  make_registry(path, "range-one", "00124B0000A00000");
  make_registry(work / "backup.db", "range-backup", "00124B0000B00000");
  server serving(serve_start{path.string(), {"--timeout", "10"}, {}});
  expect_all(burst(serving.port), 200, "range-one", {}, "at the start");
  for (const char *suffix : {"", "-wal", "-shm"}) {
    fs::remove(path.string() + suffix);
  }
  expect_all(burst(serving.port), 503, "", {}, "deleted");
  fs::rename(work / "backup.db", path);
  expect_all(burst(serving.port), 200, "range-backup", {"range-one"}, "replaced by a backup");
  fs::remove(path);
  make_registry(path, "range-anew", "00124B0000C00000");
  expect_all(burst(serving.port), 200, "range-anew", {"range-one", "range-backup"}, "made anew");
  const finished_child stopped = serving.stop();
  EXPECT_EQ(stopped.result.status, 0) << stopped.result.err;
}

// The floor's set-up: serve as a user (nobody) who may read the registry but not write its
// folder, so that SQLite can make no -shm file beside it and reads the file as unchanging: what
// a station writes meanwhile is shown at the next request all the same.
TEST(serve_file, a_user_who_may_not_write_the_folder_sees_new_data_at_the_next_request) {
  ASSERT_EQ(geteuid(), 0U) << "the test runs serve as nobody, which needs root";
  temp_dir work;
  ASSERT_EQ(chmod(work.path.c_str(), 0755), 0);
  const fs::path folder = work / "ro";
  fs::create_directory(folder);
  const fs::path path = folder / "r.db";
  make_registry(path, "range-one", "00124B0000A00000");
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
  server serving(
      serve_start{path.string(),
                  {"--timeout", "10"},
                  {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}});
  expect_all(burst(serving.port), 200, "range-one", {}, "at the start");
  const run_result added =
      tool(folder, {"registry", "add-range", "--registry", path.string(), "--first",
                    "00124B0000B00000", "--count", "10", "--name", "range-two"});
  ASSERT_EQ(added.status, 0) << added.err;
  expect_all(burst(serving.port), 200, "range-two", {}, "after a write");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
      << "serve made no file in the folder";
  const finished_child stopped = serving.stop();
  EXPECT_EQ(stopped.result.status, 0) << stopped.result.err;
}

TEST(serve_file, command_line_and_start) {
  temp_dir work;
  ASSERT_EQ(tool(work, {"registry", "init", "--registry", "r.db"}).status, 0);
  const struct {
    std::vector<std::string> env;  // set for the run
    std::vector<std::string> args;
    const char *said;  // a part of standard error
  } refused[] = {
      {{}, {"--stale", "1e300"}, "--stale: 1e300 is not a number above 0 and at most 1000000"},
      {{}, {"--stale", "1000000.5"}, "is not a number above 0"},
      {{}, {"--stale", "nan"}, "--stale: nan is not a number"},
      {{}, {"--stale", "inf"}, "--stale: inf is not a number"},
      {{}, {"--stale", "0"}, "--stale: 0 is not a number above 0"},
      {{}, {"--timeout", "nan"}, "--timeout: nan is not a number from 0.1 and at most 3600"},
      {{}, {"--timeout", "0.09"}, "--timeout: 0.09 is not a number"},
      {{}, {"--max-client-connections", "0"}, "--max-client-connections"},
      {{"PC_REGISTRY_NOW=garbage"}, {}, "PC_REGISTRY_NOW: \"garbage\" is not an ISO-8601 time"},
      {{"PC_REGISTRY_NOW=0000-01-01"}, {}, "PC_REGISTRY_NOW: \"0000-01-01\" is not an ISO-8601"},
  };
  for (const auto &c : refused) {
    std::vector<std::string> args = c.env;
    for (const std::string &word :
         {std::string(TOOL_PATH), std::string("serve"), std::string("--registry"),
          std::string("r.db"), std::string("--listen"), std::string("127.0.0.1:0")}) {
      args.push_back(word);
    }
    args.insert(args.end(), c.args.begin(), c.args.end());
    const run_result result = run_program("/usr/bin/env", args, work.path);
    EXPECT_EQ(result.status, 2) << c.said << ": " << result.err;
    EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "") << c.said;
  }
  // Taken at their bounds; every line on standard error, none on standard output.
  const struct {
    std::vector<std::string> args;
  } taken[] = {{{"--stale", "1000000", "--timeout", "0.1"}},
               {{"--stale", "0.001", "--timeout", "3600", "--max-client-connections", "65536"}}};
  for (const auto &c : taken) {
    server serving(serve_start{(work / "r.db").string(),
                               c.args,
                               {"/usr/bin/env", "PC_REGISTRY_NOW=2030-01-01T00:00:00Z"}});
    EXPECT_EQ(exchange(serving.port, {get_request("/api/status")}).status(), 200);
    const finished_child stopped = serving.stop();
    EXPECT_EQ(stopped.result.status, 0) << stopped.result.err;
    EXPECT_EQ(stopped.result.out, "");
    EXPECT_NE(stopped.result.err.find("serve: http://127.0.0.1:"), std::string::npos);
    EXPECT_NE(stopped.result.err.find("serve: stopped\n"), std::string::npos);
  }
}

}  // namespace
