// The station's quoting rule and placeholders (command_words.h).
#include "command_words.h"

#include <optional>

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n';
}

bool is_refused_control(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte < 0x20 && c != '\t' && c != '\n') || byte == 0x7f;
}

std::string at_character(std::size_t index) {
  return " at character " + std::to_string(index + 1);
}

bool is_name_character(char c) {
  return (c >= 'a' && c <= 'z') || c == '_';
}

// The placeholder name starting after the '{' at `open` in `word`, when "{name}" is there.
std::optional<std::string_view> placeholder_at(std::string_view word, std::size_t open) {
  std::size_t end = open + 1;
  while (end < word.size() && is_name_character(word[end])) {
    ++end;
  }
  if (end == open + 1 || end >= word.size() || word[end] != '}') {
    return std::nullopt;
  }
  return word.substr(open + 1, end - open - 1);
}

}  // namespace

result<command_words> split_command(std::string_view text) {
  if (text.size() > MAX_COMMAND_TEXT) {
    return error_of("the command is longer than " + std::to_string(MAX_COMMAND_TEXT) + " bytes");
  }
  command_words words;
  std::string word;
  bool in_word = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (is_refused_control(c)) {
      return error_of("a control character" + at_character(i));
    }
    if (is_blank(c)) {
      if (in_word) {
        words.push_back(std::move(word));
        word.clear();
        in_word = false;
      }
      continue;
    }
    in_word = true;
    if (c == '\\') {
      if (i + 1 == text.size()) {
        return error_of("a backslash with nothing after it" + at_character(i));
      }
      if (is_refused_control(text[i + 1])) {
        return error_of("a control character" + at_character(i + 1));
      }
      word += text[++i];
    } else if (c == '\'' || c == '"') {
      const std::size_t open = i;
      bool closed = false;
      for (++i; i < text.size(); ++i) {
        if (is_refused_control(text[i])) {
          return error_of("a control character" + at_character(i));
        }
        if (text[i] == c) {
          closed = true;
          break;
        }
        if (c == '"' && text[i] == '\\' && i + 1 < text.size() &&
            (text[i + 1] == '"' || text[i + 1] == '\\')) {
          ++i;
        }
        word += text[i];
      }
      if (!closed) {
        return error_of(std::string(c == '\'' ? "a single" : "a double") + " quote not closed" +
                        " (opened" + at_character(open) + ")");
      }
    } else {
      word += c;
    }
    if (words.size() >= MAX_COMMAND_WORDS) {
      return error_of("more than " + std::to_string(MAX_COMMAND_WORDS) + " words");
    }
  }
  if (in_word) {
    words.push_back(std::move(word));
  }
  if (words.empty()) {
    return error_of("no command");
  }
  return words;
}

result<command_words> expand_placeholders(const command_words &words,
                                          const placeholder_values &values) {
  command_words result;
  result.reserve(words.size());
  for (std::size_t w = 0; w < words.size(); ++w) {
    const std::string_view word = words[w];
    std::string expanded;
    for (std::size_t i = 0; i < word.size(); ++i) {
      if (word[i] != '{') {
        expanded += word[i];
        continue;
      }
      if (i + 1 < word.size() && word[i + 1] == '{') {
        expanded += '{';
        ++i;
        continue;
      }
      const std::optional<std::string_view> name = placeholder_at(word, i);
      if (!name) {
        expanded += '{';
        continue;
      }
      const std::string *value = nullptr;
      for (const auto &[known, text] : values) {
        if (known == *name) {
          value = &text;
          break;
        }
      }
      if (value == nullptr) {
        return error_of("unknown placeholder {" + std::string(*name) + "} in word " +
                        std::to_string(w + 1));
      }
      expanded += *value;
      i += name->size() + 1;
    }
    result.push_back(std::move(expanded));
  }
  return result;
}

bool uses_placeholder(const std::vector<std::string> &words, std::string_view name) {
  for (const std::string &word : words) {
    for (std::size_t i = 0; i < word.size(); ++i) {
      if (word[i] == '{' && i + 1 < word.size() && word[i + 1] == '{') {
        ++i;
        continue;
      }
      if (word[i] == '{' && placeholder_at(word, i) == name) {
        return true;
      }
    }
  }
  return false;
}
