// Fuzz target: arbitrary bytes as a station's command text (--program, --readback, --print),
// split into words and its placeholders replaced. The first byte picks placeholder values from
// a few hostile ones; the rest is the text.
//
// For every text:
// - split_command and expand_placeholders throw nothing; a split gives words or an error, never
//   both, and an error is given for a NUL in the text;
// - each word, quoted in single quotes (a quote inside as '\''), joined by blanks and split
//   again, gives the same words: the rule loses nothing and adds nothing;
// - the expansion keeps the number of words (a value never becomes an extra argument), and a
//   text without "{" expands to itself;
// - a value is put in once and not scanned again: a word of n bytes holds at most n / 3
//   placeholders ("{a}"), so it grows by at most n / 3 values (with the value "{image}", an
//   expansion that scanned its values again would grow past that, or not end).
// A violated rule prints one line and traps.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "command_words.h"

namespace {

[[noreturn]] void fail(const char *rule) {
  std::fprintf(stderr, "command_words_fuzz: %s\n", rule);
  __builtin_trap();
}

void check(bool holds, const char *rule) {
  if (!holds) {
    fail(rule);
  }
}

const std::vector<std::string> HOSTILE = {
    "", "a b", "x'; rm -rf / #", "{image}", "$(touch pwned) `id` \"q\"", "/tmp/st a\\b/image.hex",
};

std::string quoted(const std::string &word) {
  std::string result = "'";
  for (const char c : word) {
    result += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return result + "'";
}

void check_text(std::string_view text, const std::string &value) {
  const result<command_words> split = split_command(text);
  check(!split || !split->empty(), "a split without words");
  check(text.find('\0') == std::string_view::npos || !split, "a NUL was taken");
  if (!split) {
    check(!split.failure().message.empty(), "a refusal without a message");
    return;
  }
  const command_words &words = *split;
  std::string again;
  for (const std::string &word : words) {
    again += (again.empty() ? "" : " ") + quoted(word);
  }
  const result<command_words> resplit = split_command(again);
  // Quoting adds bytes: a text near the limit may be refused the second time, for its length.
  if (again.size() <= MAX_COMMAND_TEXT) {
    check(resplit.ok(), "quoted words did not split again");
    check(resplit && *resplit == words, "quoted words split into other words");
  }

  const placeholder_values values = {
      {"image", value}, {"readback", value}, {"address", value}, {"label", value}};
  const result<command_words> expansion = expand_placeholders(words, values);
  if (!expansion) {
    check(!expansion.failure().message.empty(), "an expansion refused without a message");
    return;
  }
  check(expansion->size() == words.size(), "the expansion changed the word count");
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string &word = words[i];
    if (word.find('{') == std::string::npos) {
      check((*expansion)[i] == word, "a word without a brace changed");
    }
    check((*expansion)[i].size() <= word.size() + word.size() / 3 * value.size(),
          "a word grew more than its placeholders allow");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  try {
    const std::string &value = HOSTILE[data[0] % HOSTILE.size()];
    check_text(std::string_view(reinterpret_cast<const char *>(data + 1), size - 1), value);
  } catch (const std::exception &error) {
    std::fprintf(stderr, "command_words_fuzz: exception: %s\n", error.what());
    __builtin_trap();
  }
  return 0;
}
