// The station's commands (--program, --readback, --print) are argument lists, never passed to a
// shell. The option's text is split into words by a small quoting rule, then the placeholders
// are replaced inside each word, so that a value (a path with spaces, quotes or ';') stays one
// argument however it is spelled.
//
// The rule: blanks (space, tab, line feed) separate words. A backslash outside quotes takes the
// next character as it is. Single quotes take everything up to the next single quote as it is.
// Double quotes take everything up to the next double quote, where a backslash before '"' or
// '\' stands for that character and any other backslash is kept. Quotes may sit inside a word
// (a'b c'd is one word) and '' is an empty word. Nothing else is special: ';', '|', '$', '*',
// '>' and '~' are plain characters.
//
// Placeholders: {NAME}, NAME of lower-case letters and '_', replaced by its value; "{{" stands
// for '{'. Any other brace is kept. A value is never scanned again.
#ifndef TOOL_COMMAND_WORDS_H
#define TOOL_COMMAND_WORDS_H

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result.h"

// The longest command text taken, and the most words it may split into.
constexpr std::size_t MAX_COMMAND_TEXT = 4096;
constexpr std::size_t MAX_COMMAND_WORDS = 256;

using command_words = std::vector<std::string>;

// The words of `text` by the rule above. Refused, the error saying what is wrong and at which
// character: an unclosed quote, a backslash at the end, a NUL or another control character but
// tab and line feed, no words at all, or a text or word count past the limits.
result<command_words> split_command(std::string_view text);

// The values of the placeholders one command may use: {"image", "/tmp/x/image.hex"}, ...
using placeholder_values = std::vector<std::pair<std::string_view, std::string>>;

// `words` with each placeholder replaced by its value from `values`; the error names the first
// placeholder that `values` does not hold ("unknown placeholder {imgae} in word 2").
result<command_words> expand_placeholders(const command_words &words,
                                          const placeholder_values &values);

// Whether any word holds the placeholder {name}.
bool uses_placeholder(const std::vector<std::string> &words, std::string_view name);

#endif
