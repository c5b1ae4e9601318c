// The text lines of a label: hex groups, and free text wrapped to a width in characters (not
// bytes), with the cases where a simple wrap goes wrong.
#include "label_text.h"

#include <gtest/gtest.h>

namespace {

// Sixteen digits at four groups fill exactly one line. Thirty-six digits make nine groups: three
// full lines at three groups each, but two full lines and a lone last group at four.
TEST(LabelText, HexDigitsInGroupsOfFour) {
  EXPECT_EQ(grouped_hex("00124B00ABCDEF01", 4), std::vector<std::string>{"0012 4B00 ABCD EF01"});
  EXPECT_EQ(grouped_hex("C5A8E0F2D11B5E4396F1A7D20C3B8E616E7D", 3),
            (std::vector<std::string>{"C5A8 E0F2 D11B", "5E43 96F1 A7D2", "0C3B 8E61 6E7D"}));
  EXPECT_EQ(grouped_hex("C5A8E0F2D11B5E4396F1A7D20C3B8E616E7D", 4),
            (std::vector<std::string>{"C5A8 E0F2 D11B 5E43", "96F1 A7D2 0C3B 8E61", "6E7D"}));
}

// `lines` holds just what wrap_text should add, and `ok` defaults to true, so only the refused
// texts have to set it.
struct wrap_case {
  const char *name;
  std::string text;
  std::size_t width;
  std::vector<std::string> lines;
  bool ok = true;
};

// In the batch text at width 19, the first cut lands on "-", right after a space, so the line
// takes 19 characters and loses its trailing space, leaving 18. The second cut lands on the last
// letter of "line" and moves back to the start of that word.
TEST(LabelText, WrapsAtSpacesToTheWidthInCharacters) {
  const std::vector<wrap_case> cases = {
      {.name = "fits", .text = "SN-0001", .width = 19, .lines = {"SN-0001"}},
      {.name = "exactly the width",
       .text = "0123456789ABCDEFGHI",
       .width = 19,
       .lines = {"0123456789ABCDEFGHI"}},
      {.name = "broken at the last space that fits",
       .text = "Smart plug EU 16 A - batch 2026-12 line 3",
       .width = 19,
       .lines = {"Smart plug EU 16 A", "- batch 2026-12", "line 3"}},
      {.name = "a space just after the width",
       .text = "0123456789 abc",
       .width = 10,
       .lines = {"0123456789", "abc"}},
      {.name = "a word longer than the width is cut",
       .text = "ab 0123456789ABCDEF",
       .width = 8,
       .lines = {"ab", "01234567", "89ABCDEF"}},
      {.name = "runs of spaces make no empty line",
       .text = "  a      b  ",
       .width = 3,
       .lines = {"a", "b"}},
      {.name = "empty", .text = "", .width = 19, .lines = {}},
      {.name = "only spaces", .text = "   ", .width = 19, .lines = {}},
      {.name = "a character of several bytes counts once",
       .text = "\xC3\xA9\xC3\xA9\xC3\xA9 \xE2\x82\xAC\xE2\x82\xAC",
       .width = 3,
       .lines = {"\xC3\xA9\xC3\xA9\xC3\xA9", "\xE2\x82\xAC\xE2\x82\xAC"}},
      {.name = "a cut character", .text = "caf\xC3", .width = 19, .lines = {}, .ok = false},
      {.name = "a tab", .text = "a\tb", .width = 19, .lines = {}, .ok = false},
  };
  for (const wrap_case &test : cases) {
    SCOPED_TRACE(test.name);
    // The entry already present shows that wrap_text appends rather than replaces, and that a
    // refused text leaves earlier lines alone.
    std::vector<std::string> lines = {"before"};
    EXPECT_EQ(wrap_text(test.text, test.width, lines), test.ok);
    // For a refused or blank text `test.lines` is empty, so the earlier entry alone is expected.
    std::vector<std::string> expected = {"before"};
    expected.insert(expected.end(), test.lines.begin(), test.lines.end());
    EXPECT_EQ(lines, expected);
  }
}

}  // namespace
