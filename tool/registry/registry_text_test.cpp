// The registry's text forms: address keys and ISO-8601 times.
#include "registry_text.h"

#include <gtest/gtest.h>

namespace {

TEST(registry_text, address_keys_keep_the_order_of_addresses) {
  const std::uint64_t addresses[] = {0,
                                     1,
                                     0x7FFFFFFFFFFFFFFFULL,
                                     0x8000000000000000ULL,
                                     0xFFFFFFFFFFFFFFFEULL,
                                     0xFFFFFFFFFFFFFFFFULL};
  for (std::size_t i = 1; i < std::size(addresses); ++i) {
    EXPECT_LT(address_key(addresses[i - 1]), address_key(addresses[i])) << i;
  }
}

TEST(registry_text, iso8601_times_come_back_in_one_utc_form) {
  struct time_case {
    const char *text;
    const char *utc;  // nullptr: refused
  };
  const time_case cases[] = {
      {.text = "2026-12-31", .utc = "2026-12-31T00:00:00Z"},
      {.text = "2026-12-31T08:30", .utc = "2026-12-31T08:30:00Z"},
      {.text = "2026-12-31T08:30:15Z", .utc = "2026-12-31T08:30:15Z"},
      {.text = "2026-12-31T08:30:15", .utc = "2026-12-31T08:30:15Z"},
      {.text = "2026-12-31T23:30:00-01:00", .utc = "2027-01-01T00:30:00Z"},
      {.text = "2027-01-01T01:00:00+02:00", .utc = "2026-12-31T23:00:00Z"},
      {.text = "2028-02-29", .utc = "2028-02-29T00:00:00Z"},
      {.text = "2027-02-29", .utc = nullptr},
      {.text = "2026-04-31", .utc = nullptr},
      {.text = "2026-13-01", .utc = nullptr},
      {.text = "2026-12-31T24:00", .utc = nullptr},
      {.text = "2026-12-31T08:60", .utc = nullptr},
      {.text = "2026-12-31T08:30:15+25:00", .utc = nullptr},
      {.text = "2026-12-31T08:30:15Q", .utc = nullptr},
      {.text = "2026-12-3", .utc = nullptr},
      {.text = "yesterday", .utc = nullptr},
      {.text = "", .utc = nullptr},
  };
  for (const time_case &c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<std::string> utc = parse_iso8601_utc(c.text);
    if (c.utc == nullptr) {
      EXPECT_FALSE(utc) << *utc;
    } else {
      EXPECT_EQ(utc.value_or("refused"), c.utc);
    }
  }
  EXPECT_EQ(iso8601_utc(0), "1970-01-01T00:00:00Z");
}

}  // namespace
