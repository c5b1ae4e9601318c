// The fixtures' activity on both engines: each change recorded over the last, read back with the
// identity's lease, and a fixture whose holder is gone seen as gone.
#include "registry_fixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "registry_test_engines.h"

namespace {

using fixtures_test = registry_engine_test;

struct activity_case {
  const char *what;
  fixture_activity activity;
  std::string unit;
  std::string reason;
  bool leased;  // this process holds the identity's lease
  bool gone;
};

TEST_P(fixtures_test, each_change_replaces_the_last_and_a_fixture_without_a_holder_is_gone) {
  registry target = open_initialised();
  const activity_case cases[] = {
      {"running, leased", fixture_activity::RUNNING, "", "", true, false},
      {"set aside, leased", fixture_activity::SET_ASIDE, "00124B0000900001", "program-failed", true,
       false},
      {"running again, leased", fixture_activity::RUNNING, "", "", true, false},
      {"running, no lease: its station died", fixture_activity::RUNNING, "", "", false, true},
      {"set aside, no lease", fixture_activity::SET_ASIDE, "00124B0000900002", "test-failed", false,
       true},
      {"idle, no lease: ended", fixture_activity::IDLE, "", "", false, false},
  };
  lease_holder self = this_holder(std::chrono::seconds(30));
  for (const activity_case &c : cases) {
    if (c.leased) {
      take_lease(target, "L/f1", self);
    }
    ASSERT_TRUE(record_fixture_activity(target, "L/f1", c.activity, c.unit, c.reason)) << c.what;
    ASSERT_TRUE(record_fixture_activity(target, "L/f2", fixture_activity::IDLE)) << c.what;
    const std::vector<fixture_status> fixtures = fixture_statuses(target, 10);
    ASSERT_EQ(fixtures.size(), 2U) << c.what;  // one row a fixture, whatever its changes
    const fixture_status &f1 = fixtures[0];
    EXPECT_EQ(f1.identity, "L/f1");
    EXPECT_EQ(f1.activity, c.activity) << c.what;
    EXPECT_EQ(f1.unit, c.unit) << c.what;
    EXPECT_EQ(f1.reason, c.reason) << c.what;
    EXPECT_EQ(f1.holder.has_value(), c.leased) << c.what;
    EXPECT_EQ(f1.gone(), c.gone) << c.what;
    EXPECT_EQ(f1.since.size(), 20U) << f1.since;
    EXPECT_FALSE(fixtures[1].gone());
    if (c.leased) {
      release_lease(target, "L/f1", self);
    }
  }
  EXPECT_EQ(fixture_statuses(target, 1).size(), 1U);  // the limit

  // A lease whose holder process is no longer there: gone, though its row is kept.
  lease_holder dead = self;
  dead.pid = 0x7ffffffe;
  take_lease(target, "L/f3", dead);
  record_fixture_activity(target, "L/f3", fixture_activity::RUNNING);
  const std::vector<fixture_status> fixtures = fixture_statuses(target, 10);
  ASSERT_EQ(fixtures.size(), 3U);
  EXPECT_TRUE(fixtures[2].holder);
  EXPECT_TRUE(fixtures[2].gone());
}

INSTANTIATE_TEST_SUITE_P(engines, fixtures_test,
                         ::testing::Values(test_engine::SQLITE, test_engine::POSTGRES),
                         engine_name);

}  // namespace
