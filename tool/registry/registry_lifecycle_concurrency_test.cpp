// Eight processes issuing and confirming at once, on each engine: no event is lost, every state
// agrees with its events, and the events make one chain that audits clean; and a process killed
// while it confirms leaves each device either programmed with its event or issued without one.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <thread>

#include "child_run.h"
#include "issue_command.h"
#include "registry.h"
#include "registry_audit.h"
#include "registry_confirm_command.h"
#include "registry_events.h"
#include "registry_test_engines.h"
#include "registry_text.h"
#include "status.h"

namespace {

constexpr std::uint64_t BASE = 0x00124B0000500000ULL;
constexpr int PROCESSES = 8;
constexpr int UNITS_PER_PROCESS = 25;
constexpr int KILL_UNITS = 150;

using lifecycle_concurrency_test = registry_engine_test;

// A FILE for the output the test does not read: an unnamed temporary file.
struct null_file {
  FILE *file = std::tmpfile();
  ~null_file() { std::fclose(file); }
  null_file() = default;
  null_file(const null_file &) = delete;
  null_file &operator=(const null_file &) = delete;
};

int issue_unit(const std::string &url, const std::filesystem::path &dir, const std::string &name,
               const std::string &station) {
  const null_file out;
  issue_options options;
  options.registry_url = url;
  options.template_path = (dir / "template.txt").string();
  options.out = (dir / name).string();
  options.station = station;
  return run_issue(options, out.file, stderr);
}

int confirm_units(const std::string &url, std::vector<std::string> files,
                  const std::string &station) {
  const null_file out;
  return run_registry_confirm({.url = url,
                               .readbacks = std::move(files),
                               .readback = {},
                               .station = station,
                               .operator_name = "op",
                               .expected_address = "",
                               .json = false},
                              out.file, stderr);
}

// One station: issues a unit, confirms a damaged readback of every fifth (refused, kept), then
// confirms its readback; each a transaction of its own.
int station_life(const std::string &url, const std::filesystem::path &dir, int station) {
  const std::string name = "station-" + std::to_string(station);
  for (int i = 0; i < UNITS_PER_PROCESS; ++i) {
    const std::string file = name + "-" + std::to_string(i) + ".bin";
    if (issue_unit(url, dir, file, name) != TOOL_OK) {
      return 1;
    }
    if (i % 5 == 0) {
      std::string bytes = read_file(dir / file);
      bytes[60] = static_cast<char>(bytes[60] ^ 0x01);
      write_file(dir / (file + ".bad"), bytes);
      if (confirm_units(url, {(dir / (file + ".bad")).string()}, name) != TOOL_INVALID) {
        return 1;
      }
    }
    if (confirm_units(url, {(dir / file).string()}, name) != TOOL_OK) {
      return 1;
    }
  }
  return 0;
}

// Every event of the registry, by device, and checks that their ids are 1 .. n without a gap.
std::map<std::string, std::vector<device_event>> all_events(registry &target) {
  std::map<std::string, std::vector<device_event>> by_device;
  std::set<std::int64_t> ids;
  for (const device_record &device : target.export_devices({})) {
    for (device_event &event : device_history(target, device.extended_address)) {
      ids.insert(event.id);
      by_device[device.extended_address].push_back(std::move(event));
    }
  }
  const std::vector<db_row> total = target.db().execute("SELECT COUNT(*), MAX(id) FROM events");
  EXPECT_EQ(std::to_string(ids.size()), total.at(0).at(0).value_or(""));
  EXPECT_EQ(std::to_string(ids.size()), total.at(0).at(1).value_or(""));
  return by_device;
}

void write_template(const std::filesystem::path &dir) {
  write_file(dir / "template.txt", "smart_plug\nmodel_id = PLUG-EU-16A\n");
}

TEST_P(lifecycle_concurrency_test, eight_processes_issuing_and_confirming_lose_no_event) {
  {
    registry target = open_initialised();
    target.add_range(BASE, static_cast<std::uint64_t>(PROCESSES) * UNITS_PER_PROCESS, "line");
  }
  write_template(dir.path);
  EXPECT_EQ(in_child_processes(
                PROCESSES, [this](int station) { return station_life(url, dir.path, station); }),
            0);
  registry target = registry::open(url);
  const std::vector<device_record> devices = target.export_devices({});
  ASSERT_EQ(devices.size(), static_cast<std::size_t>(PROCESSES * UNITS_PER_PROCESS));
  const auto events = all_events(target);
  for (const device_record &device : devices) {
    SCOPED_TRACE(device.extended_address);
    EXPECT_EQ(to_text(device.state), "programmed");
    const std::vector<device_event> &mine = events.at(device.extended_address);
    std::vector<std::string> names;
    for (const device_event &event : mine) {
      names.emplace_back(to_text(event.event));
      EXPECT_EQ(event.station, device.station);
    }
    if (names.size() == 3) {
      EXPECT_EQ(names, (std::vector<std::string>{"issued", "confirm-refused", "programmed"}));
    } else {
      EXPECT_EQ(names, (std::vector<std::string>{"issued", "programmed"}));
    }
    EXPECT_EQ(mine.back().evidence_sha256, device.readback_sha256);
  }
  std::size_t refused = 0;
  for (const auto &[address, mine] : events) {
    refused += mine.size() == 3 ? 1U : 0U;
  }
  EXPECT_EQ(refused, static_cast<std::size_t>(PROCESSES * ((UNITS_PER_PROCESS + 4) / 5)));
  // Every append took the next place of one chain, which audits clean.
  const audit_report audited = audit_registry(target, std::nullopt);
  EXPECT_FALSE(audited.problem) << audited.problem->message;
  EXPECT_EQ(audited.events, static_cast<std::int64_t>(PROCESSES * UNITS_PER_PROCESS * 2) +
                                static_cast<std::int64_t>(refused));
  EXPECT_EQ(audited.head.position, audited.events);
}

TEST_P(lifecycle_concurrency_test, a_confirm_killed_midway_leaves_state_and_event_together) {
  {
    registry target = open_initialised();
    target.add_range(BASE, KILL_UNITS, "line");
  }
  write_template(dir.path);
  std::vector<std::string> files;
  for (int i = 0; i < KILL_UNITS; ++i) {
    files.push_back((dir / ("u" + std::to_string(i) + ".bin")).string());
    ASSERT_EQ(issue_unit(url, dir.path, "u" + std::to_string(i) + ".bin", "line"), TOOL_OK);
  }
  int partial = 0;
  // Kills at growing delays until some have cut a run short; a loaded machine may need more
  // rounds before its first commit.
  for (int round = 0; round < 40 && partial < 3; ++round) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      _exit(confirm_units(url, files, "killed") == TOOL_USAGE_ERROR ? 2 : 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10 + 10 * round));
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);

    registry target = registry::open(url);
    if (GetParam() == test_engine::POSTGRES) {
      // The server finishes what the killed client had sent (a COMMIT may still land, with its
      // state and its event together); look only once its session has ended.
      for (int wait = 0; wait < 200; ++wait) {
        const std::vector<db_row> others = target.db().execute(
            "SELECT COUNT(*) FROM pg_stat_activity"
            " WHERE datname = current_database() AND pid <> pg_backend_pid()");
        if (others.at(0).at(0).value_or("") == "0") {
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    const auto events = all_events(target);
    std::size_t programmed = 0;
    for (const device_record &device : target.export_devices({})) {
      std::size_t marks = 0;
      for (const device_event &event : events.at(device.extended_address)) {
        marks += event.event == event_kind::PROGRAMMED ? 1U : 0U;
      }
      EXPECT_EQ(marks, device.state == device_state::PROGRAMMED ? 1U : 0U)
          << device.extended_address;
      EXPECT_EQ(device.readback_sha256.empty(), device.state == device_state::ISSUED);
      programmed += device.state == device_state::PROGRAMMED ? 1U : 0U;
    }
    if (WIFSIGNALED(status) && programmed > 0 && programmed < files.size()) {
      ++partial;
    }
    if (programmed == files.size()) {
      break;
    }
  }
  // The kill must have cut some run short, or the test showed nothing.
  EXPECT_GT(partial, 0);
}

INSTANTIATE_TEST_SUITE_P(engines, lifecycle_concurrency_test,
                         ::testing::Values(test_engine::SQLITE, test_engine::POSTGRES),
                         engine_name);

}  // namespace
