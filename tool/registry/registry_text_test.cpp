// The registry's text forms: address keys and ISO-8601 times.
#include "registry_text.h"

#include <gtest/gtest.h>

namespace {

// The list is ascending and straddles the top bit, where a plain cast to signed would break the
// order: 0x8000000000000000 would become the smallest key instead of following 0x7FFFFFFFFFFFFFFF.
TEST(registry_text, address_keys_keep_the_order_of_addresses) {
  const std::uint64_t addresses[] = {0,
                                     1,
                                     0x7FFFFFFFFFFFFFFFULL,
                                     0x8000000000000000ULL,
                                     0xFFFFFFFFFFFFFFFEULL,
                                     0xFFFFFFFFFFFFFFFFULL};
  // Comparing neighbours is enough, since less-than is transitive; the streamed index tells which
  // pair failed.
  for (std::size_t i = 1; i < std::size(addresses); ++i) {
    EXPECT_LT(address_key(addresses[i - 1]), address_key(addresses[i])) << i;
  }
}

TEST(registry_text, iso8601_times_come_back_in_one_utc_form) {
  struct time_case {
    const char *text;
    const char *utc;  // nullptr: refused
  };
  // The zone cases cross a year end in both directions, so the date must move with the hour. The
  // limits apply after the zone: 1970-01-01T00:30 at +01:00 is 1800 seconds before the epoch, and
  // 9999-12-31T23:30 at -01:00 falls in year 10000. Both are refused though their written dates
  // look acceptable.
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
      {.text = "1970-01-01", .utc = "1970-01-01T00:00:00Z"},
      {.text = "1970-01-01T00:30:00+01:00", .utc = nullptr},
      {.text = "1969-12-31T23:59:59Z", .utc = nullptr},
      {.text = "0000-01-01", .utc = nullptr},
      {.text = "9999-12-31T23:59:59Z", .utc = "9999-12-31T23:59:59Z"},
      {.text = "9999-12-31T23:30:00-01:00", .utc = nullptr},
      {.text = "yesterday", .utc = nullptr},
      {.text = "", .utc = nullptr},
  };
  for (const time_case &c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<std::string> utc = parse_iso8601_utc(c.text);
    if (c.utc == nullptr) {
      // The streamed dereference runs only when the expectation fails, which is when a value
      // exists.
      EXPECT_FALSE(utc) << *utc;
    } else {
      // A refusal becomes a visible mismatch here instead of a read of an empty optional.
      EXPECT_EQ(utc.value_or("refused"), c.utc);
    }
  }
  EXPECT_EQ(iso8601_utc(0), "1970-01-01T00:00:00Z");
}

}  // namespace

namespace {

TEST(registry_text, names_and_reasons_with_control_characters_are_refused) {
  struct text_case {
    const char *name;
    std::string text;
    std::string problem;  // empty: accepted
  };
  // The tail shared by the messages; it starts with the parenthesis that closes the byte position.
  const std::string rule = "); names and reasons are text on one line without control characters";
  // Expected texts hold escaped backslashes because the message spells control bytes out. For CR
  // LF the quoted name shows both, but only the first, at byte 6, is reported. The C1 literal is
  // split because a hex escape takes as many hex digits as follow, so the 2 would join \x9B.
  const std::vector<text_case> cases = {
      {"plain", "north hall 2", ""},
      {"UTF-8 and formula characters", "=M\xC3\xBCller, +1 @x", ""},
      {"empty", "", ""},
      {"CR LF", "north\r\nhall",
       "station name \"north\\x0D\\x0Ahall\" holds a control character (\\x0D at byte 6" + rule},
      {"a line feed alone", "north\n",
       "station name \"north\\x0A\" holds a control character (\\x0A at byte 6" + rule},
      {"ESC", "\x1B]0;t\x07",
       "station name \"\\x1B]0;t\\x07\" holds a control character (\\x1B at byte 1" + rule},
      {"tab", "a\tb", "station name \"a\\x09b\" holds a control character (\\x09 at byte 2" + rule},
      {"DEL", "a\x7F", "station name \"a\\x7F\" holds a control character (\\x7F at byte 2" + rule},
      {"C1 CSI as UTF-8",
       "a\xC2\x9B"
       "2J",
       "station name \"a\\xC2\\x9B2J\" holds a control character (\\xC2\\x9B at byte 2" + rule},
  };
  for (const text_case &c : cases) {
    SCOPED_TRACE(c.name);
    const result<> checked = check_recorded_text("station name", c.text);
    EXPECT_EQ(checked.ok(), c.problem.empty());
    // The failure is read only when the check failed; accepted text compares as an empty message.
    EXPECT_EQ(checked ? std::string() : checked.failure().message, c.problem);
  }
}

}  // namespace
