// The station's quoting rule and placeholders: words as the documentation says, errors that
// name the character, and values that stay one argument.
#include "command_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct split_case {
  const char *text;
  std::vector<std::string> words;
};

TEST(command_words, splits_by_the_documented_rule) {
  const std::vector<split_case> cases = {
      {"prog a b", {"prog", "a", "b"}},
      {"  prog \t a\n b  ", {"prog", "a", "b"}},
      {"prog 'a b' \"c d\"", {"prog", "a b", "c d"}},
      {"prog a'b c'd", {"prog", "ab cd"}},
      {"prog '' \"\"", {"prog", "", ""}},
      {"prog a\\ b", {"prog", "a b"}},
      {"prog \\'a\\\"", {"prog", "'a\""}},
      {"prog \\\\", {"prog", "\\"}},
      {"prog 'a\\b'", {"prog", "a\\b"}},                    // no escapes in single quotes
      {"prog 'it'\\''s'", {"prog", "it's"}},                // a single quote inside
      {"prog \"a\\\"b\\\\c\\d\"", {"prog", "a\"b\\c\\d"}},  // \" and \\ in double quotes only
      {"prog \"it's\" 'say \"x\"'", {"prog", "it's", "say \"x\""}},
      // Nothing a shell would act on is special here.
      {"prog a;b | c && d > e $HOME `x` $(y) *",
       {"prog", "a;b", "|", "c", "&&", "d", ">", "e", "$HOME", "`x`", "$(y)", "*"}},
      {"~/bin/prog #not-a-comment", {"~/bin/prog", "#not-a-comment"}},
      {"prog {image}", {"prog", "{image}"}},  // placeholders are left to the expansion
      {"prog caf\xc3\xa9", {"prog", "caf\xc3\xa9"}},
  };
  for (const split_case &c : cases) {
    const result<command_words> split = split_command(c.text);
    ASSERT_TRUE(split) << c.text << ": " << split.failure().message;
    EXPECT_EQ(*split, c.words) << c.text;
  }
}

struct error_case {
  std::string text;
  const char *error;
};

TEST(command_words, refuses_what_it_cannot_split) {
  const std::vector<error_case> cases = {
      {"prog 'a b", "a single quote not closed (opened at character 6)"},
      {"prog \"a b", "a double quote not closed (opened at character 6)"},
      {"prog \"a\\\"", "a double quote not closed (opened at character 6)"},
      {"prog a\\", "a backslash with nothing after it at character 7"},
      {"", "no command"},
      {" \t\n ", "no command"},
      {std::string("prog a\0b", 8), "a control character at character 7"},
      {"prog \x1b[2J", "a control character at character 6"},
      {"prog '\r'", "a control character at character 7"},
      {"prog \\\x02", "a control character at character 7"},  // escaped, still refused
      {std::string(MAX_COMMAND_TEXT + 1, 'a'), "the command is longer than 4096 bytes"},
  };
  for (const error_case &c : cases) {
    const result<command_words> split = split_command(c.text);
    ASSERT_FALSE(split) << c.text;
    EXPECT_EQ(split.failure().message, c.error) << c.text;
  }
  std::string many;
  for (std::size_t i = 0; i < MAX_COMMAND_WORDS; ++i) {
    many += "a ";
  }
  const result<command_words> most = split_command(many);
  ASSERT_TRUE(most);
  EXPECT_EQ(most->size(), MAX_COMMAND_WORDS);
  const result<command_words> too_many = split_command(many + "b");
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.failure().message, "more than 256 words");
}

TEST(command_words, placeholders_are_replaced_inside_words_and_never_split) {
  const placeholder_values values = {
      {"image", "/tmp/st a'b\"c;rm -rf x/image.hex"},
      {"address", "00124B0001020304"},
      {"label", "{image} $(touch y)"},
  };
  const result<command_words> split =
      split_command("flash --file={image} -a {address}{address} '{label}' {{image}} {x y} {}");
  ASSERT_TRUE(split);
  const result<command_words> expansion = expand_placeholders(*split, values);
  ASSERT_TRUE(expansion) << expansion.failure().message;
  const std::vector<std::string> expected = {
      "flash",
      "--file=/tmp/st a'b\"c;rm -rf x/image.hex",
      "-a",
      "00124B000102030400124B0001020304",
      "{image} $(touch y)",  // a value is not expanded again
      "{image}}",            // "{{" is a brace; a lone "}" stays
      "{x",
      "y}",
      "{}",
  };
  EXPECT_EQ(*expansion, expected);
}

TEST(command_words, an_unknown_placeholder_is_named) {
  const result<command_words> expansion =
      expand_placeholders({"prog", "--in={imgae}"}, {{"image", "x"}});
  ASSERT_FALSE(expansion);
  EXPECT_EQ(expansion.failure().message, "unknown placeholder {imgae} in word 2");
}

TEST(command_words, finds_the_placeholders_a_command_uses) {
  const std::vector<std::string> words = {"dump", "--out={readback}", "{{image}"};
  EXPECT_TRUE(uses_placeholder(words, "readback"));
  EXPECT_FALSE(uses_placeholder(words, "image"));  // "{{" is a plain brace
  EXPECT_FALSE(uses_placeholder(words, "address"));
}

}  // namespace
