// terminal_safe: which bytes a terminal is shown escaped.
#include "terminal_text.h"

#include <gtest/gtest.h>

namespace {

struct terminal_case {
  const char *name;
  std::string text;
  std::string shown;
};

const std::vector<terminal_case> CASES = {
    {"plain text and line ends stay", "a = b\nc\n", "a = b\nc\n"},
    {"escape sequences", "\x1B[2J\x1B]0;t\x07", "\\x1B[2J\\x1B]0;t\\x07"},
    {"carriage return, tab, NUL, DEL", std::string("\r\t\0\x7F", 4), "\\x0D\\x09\\x00\\x7F"},
    {"C1 controls as UTF-8 (CSI)",
     "a\xC2\x9B"
     "2Jb",
     "a\\xC2\\x9B2Jb"},
    {"other UTF-8 stays", "M\xC3\xBCller \xC2\xA9", "M\xC3\xBCller \xC2\xA9"},
    {"a lone C2 at the end stays", "x\xC2", "x\xC2"},
    {"backslashes stay", "a\\x1B", "a\\x1B"},
};

TEST(TerminalText, ControlBytesAreShownAsHexEscapes) {
  for (const terminal_case &c : CASES) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(terminal_safe(c.text), c.shown);
  }
}

}  // namespace
