// Cutting text to a size without splitting a UTF-8 character.
#include "utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs tables of byte strings through utf8_head, utf8_tail and utf8_safe and compares each result
// with the bytes written beside it. The first table cuts one text from both ends at the same size.
// The second checks that well-formed characters pass unchanged while other bytes come out as
// escapes.
TEST(utf8, head_and_tail_never_split_a_character) {
  struct cut_case {
    std::string text;
    std::size_t bytes;
    std::string head;
    std::string tail;
  };
  // Named strings joined with +, since a \x escape takes in every hex digit after it: "\xA9b" in
  // one literal would be one escape, not a byte and a letter.
  const std::string e_acute = "\xC3\xA9";        // 2 bytes
  const std::string euro = "\xE2\x82\xAC";       // 3 bytes
  const std::string emoji = "\xF0\x9F\x94\x8C";  // 4 bytes
  const cut_case cases[] = {
      {.text = "abc", .bytes = 3, .head = "abc", .tail = "abc"},
      {.text = "abc", .bytes = 5, .head = "abc", .tail = "abc"},
      {.text = "abcd", .bytes = 2, .head = "ab", .tail = "cd"},
      {.text = "a" + e_acute + "b", .bytes = 2, .head = "a", .tail = "b"},
      {.text = "a" + e_acute + "b", .bytes = 3, .head = "a" + e_acute, .tail = e_acute + "b"},
      {.text = euro + euro, .bytes = 5, .head = euro, .tail = euro},
      {.text = emoji + "x", .bytes = 3, .head = "", .tail = "x"},
      {.text = "x" + emoji, .bytes = 4, .head = "x", .tail = emoji},
      // Bytes that are not UTF-8 count one by one.
      {.text = "a\x80\x80z", .bytes = 2, .head = "a\x80", .tail = "\x80z"},
      {.text = "\xFF\xFE\xFD", .bytes = 1, .head = "\xFF", .tail = "\xFD"},
  };
  for (const cut_case &c : cases) {
    SCOPED_TRACE(c.text + " at " + std::to_string(c.bytes));
    // Two euro signs at 5 bytes: one takes 3, both would take 6, so each end keeps one sign and 2
    // bytes go unused.
    EXPECT_EQ(utf8_head(c.text, c.bytes), c.head);
    EXPECT_EQ(utf8_tail(c.text, c.bytes), c.tail);
  }
}

// Bytes outside well-formed UTF-8 escaped, characters kept, whatever cut them.
TEST(utf8, safe_text_escapes_what_is_not_utf8) {
  struct safe_case {
    std::string text;
    // Holds real backslashes: byte 0x82 becomes the four characters \x82, written \\x82 in the
    // table.
    std::string safe;
  };
  const safe_case cases[] = {
      {.text = "plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\x8C",
       .safe = "plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\x8C"},
      {.text = "\x82\xAC tail of a cut", .safe = "\\x82\\xAC tail of a cut"},
      {.text = "cut head \xE2\x82", .safe = "cut head \\xE2\\x82"},
      {.text = "\xFF\xC0\xAF", .safe = "\\xFF\\xC0\\xAF"},           // never used; overlong
      {.text = "\xED\xA0\x80", .safe = "\\xED\\xA0\\x80"},           // a surrogate
      {.text = "\xF4\x90\x80\x80", .safe = "\\xF4\\x90\\x80\\x80"},  // past U+10FFFF
  };
  for (const safe_case &c : cases) {
    SCOPED_TRACE(c.safe);
    EXPECT_EQ(utf8_safe(c.text), c.safe);
  }
}

}  // namespace
