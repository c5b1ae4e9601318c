// Fuzz target: arbitrary bytes as a settings file read by the strict rules (generate --strict,
// check, batch --strict). A NUL byte, when there is one, ends the text and the rest are extra
// lines, as a batch's row follows its template.
//
// - strict_problems throws nothing, and gives the same problems when handed the door's result.
// - Problems come in line order, each on a line of the input; a problem in the extra lines
//   says which of them it is, one in the text does not.
// - Every message the generator gives about refused input is one of the problems.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string_view>
#include <vector>

#include "block_build.h"
#include "fuzz_lines.h"
#include "strict.h"

namespace {

[[noreturn]] void fail(const char *rule) {
  std::fprintf(stderr, "strict_fuzz: %s\n", rule);
  __builtin_trap();
}

void check(bool holds, const char *rule) {
  if (!holds) {
    fail(rule);
  }
}

bool same(const strict_problem &a, const strict_problem &b) {
  return a.line == b.line && a.key == b.key && a.message == b.message &&
         a.extra_line == b.extra_line && a.earlier_line == b.earlier_line &&
         a.from_generator == b.from_generator;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  try {
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const std::size_t nul = input.find('\0');
    const std::string_view text = input.substr(0, nul);
    const std::string_view extra =
        nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);

    const block_build built = build_block_from_text(text, extra);
    const std::vector<strict_problem> problems = strict_problems(text, extra);
    const std::vector<strict_problem> again = strict_problems(built, text, extra);
    check(problems.size() == again.size(), "the door's result gives other problems");
    for (std::size_t i = 0; i < problems.size(); ++i) {
      check(same(problems[i], again[i]), "the door's result gives other problems");
    }

    const std::size_t lines =
        extra.empty() ? line_count(text) : built.first_extra_line - 1 + line_count(extra);
    std::size_t last = 0;
    std::size_t from_generator = 0;
    for (const strict_problem &p : problems) {
      check(p.line >= last, "problems out of line order");
      last = p.line;
      if (p.line > lines) {
        std::fprintf(stderr, "strict_fuzz: line %zu of %zu: %s\n", p.line, lines,
                     p.message.c_str());
        fail("a problem past the input's last line");
      }
      if (p.line >= built.first_extra_line && !extra.empty()) {
        check(p.extra_line == p.line - built.first_extra_line + 1,
              "a problem in the extra lines that does not say which");
      } else {
        check(p.extra_line == 0, "a problem in the text counted as an extra line");
      }
      check(p.earlier_line == 0 || p.earlier_line < p.line,
            "a key given twice whose first line is not earlier");
      check(!strict_message("s.txt", p).empty(), "an empty message");
      from_generator += p.from_generator ? 1 : 0;
    }
    check(from_generator == built.problems().size(),
          "a message of the generator about refused input is not among the problems");
  } catch (const std::exception &error) {
    std::fprintf(stderr, "strict_fuzz: exception: %s\n", error.what());
    __builtin_trap();
  }
  return 0;
}
