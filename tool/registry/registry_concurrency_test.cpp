// Eight processes issuing into one registry at once, on each engine: every address and every
// record once, none lost, none given twice.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>

#include "child_run.h"
#include "registry.h"
#include "registry_test_engines.h"
#include "registry_text.h"

namespace {

constexpr std::uint64_t BASE = 0x00124B0000100000ULL;
constexpr int PROCESSES = 8;
constexpr int DEVICES_PER_PROCESS = 200;
// 8 * 200 = 1600, used both as the size of the range and as the number of devices issued, so the
// run must end with the range exactly used up.
constexpr int TOTAL = PROCESSES * DEVICES_PER_PROCESS;

using registry_concurrency_test = registry_engine_test;

// One station: its own connection, one transaction per device.
int issue_devices(const std::string &url, int station) {
  // This runs in a child process, so an exception is turned into a line on stderr and a return
  // value of 1 that the parent can check.
  try {
    registry target = registry::open(url);
    issue_meta meta;
    meta.template_sha256 = "template";
    meta.station = "station-" + std::to_string(station);
    for (int i = 0; i < DEVICES_PER_PROCESS; ++i) {
      // Seeds of two stations cannot meet: station 0 uses 1 to 200, station 1 uses 100001 to
      // 100200, station 7 uses 700001 to 700200. This holds while DEVICES_PER_PROCESS is at most
      // 100000.
      const std::uint64_t seed =
          static_cast<std::uint64_t>(station) * 100000 + static_cast<std::uint64_t>(i) + 1;
      issue_one(target, meta, std::nullopt, [seed](const std::string &address) {
        return test_device(*parse_eui64(address), seed);
      });
    }
    return 0;
  } catch (const std::exception &error) {
    std::fprintf(stderr, "station %d: %s\n", station, error.what());
    return 1;
  }
}

TEST_P(registry_concurrency_test, eight_processes_issue_1600_distinct_devices) {
  {
    // The inner scope ends this registry object before the child processes start; each child opens
    // its own.
    registry target = open_initialised();
    target.add_range(BASE, TOTAL, "line");
  }
  EXPECT_EQ(
      in_child_processes(PROCESSES, [this](int station) { return issue_devices(url, station); }),
      0);

  registry target = registry::open(url);
  const std::vector<device_record> devices = target.export_devices({});
  ASSERT_EQ(devices.size(), static_cast<std::size_t>(TOTAL));
  // Sets drop repeats, so a set as large as the export proves that no value was given twice.
  std::set<std::uint64_t> addresses;
  std::set<std::string> codes;
  std::map<std::string, int> per_station;
  for (const device_record &device : devices) {
    // An address that does not parse counts as 0, which sorts below BASE and fails the check of
    // the lowest address.
    addresses.insert(parse_eui64(device.extended_address).value_or(0));
    codes.insert(device.installcode);
    ++per_station[device.station];
  }
  EXPECT_EQ(addresses.size(), static_cast<std::size_t>(TOTAL));
  EXPECT_EQ(codes.size(), static_cast<std::size_t>(TOTAL));
  // 1600 distinct addresses with the lowest at BASE and the highest at BASE + 1599
  // (00124B000010063F) leave no room for a gap.
  EXPECT_EQ(*addresses.begin(), BASE);
  EXPECT_EQ(*addresses.rbegin(), BASE + TOTAL - 1);
  EXPECT_EQ(per_station.size(), static_cast<std::size_t>(PROCESSES));
  for (const auto &[station, count] : per_station) {
    EXPECT_EQ(count, DEVICES_PER_PROCESS) << station;
  }
  EXPECT_FALSE(target.ranges().at(0).next.has_value());  // every address of the range taken
}

INSTANTIATE_TEST_SUITE_P(engines, registry_concurrency_test,
                         ::testing::Values(test_engine::SQLITE, test_engine::POSTGRES),
                         engine_name);

}  // namespace
