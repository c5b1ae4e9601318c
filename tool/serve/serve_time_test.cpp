// The pages' time zone: named zones with their offsets, summer time, and names refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "serve_time.h"

namespace {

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

}  // namespace
