// A label's text lines.
#include "label_text.h"

#include <algorithm>

#include "utf8.h"

// Lengths are in bytes, so a character of several bytes counts more than once here, unlike in
// wrap_text.
std::size_t longest_line(const std::vector<std::string> &lines) {
  std::size_t most = 0;
  for (const std::string &line : lines) {
    most = std::max(most, line.size());
  }
  return most;
}

std::vector<std::string> grouped_hex(std::string_view digits, std::size_t groups_per_line) {
  constexpr std::size_t group = 4;
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < digits.size(); start += group) {
    // A full line of n groups holds 5n - 1 characters: with four groups, 19, so the fifth group
    // opens a new line.
    if (lines.empty() || lines.back().size() >= groups_per_line * (group + 1) - 1) {
      lines.emplace_back();
    } else {
      lines.back() += ' ';
    }
    lines.back() += digits.substr(start, group);
  }
  return lines;
}

bool wrap_text(std::string_view text, std::size_t width, std::vector<std::string> &lines) {
  std::vector<std::string_view> characters;
  // The whole text is checked before the loop appends anything, so a refusal leaves `lines` as it
  // was.
  if (!utf8_characters(text, characters)) {
    return false;
  }
  std::size_t start = 0;
  while (start < characters.size()) {
    while (start < characters.size() && characters[start] == " ") {
      ++start;
    }
    std::size_t end = std::min(start + width, characters.size());
    // A space right at the cut means the last word fits exactly; otherwise the cut moves back to
    // just after the nearest space.
    if (end < characters.size() && characters[end] != " ") {
      std::size_t space = end;
      while (space > start && characters[space - 1] != " ") {
        --space;
      }
      end = space > start ? space : end;
    }
    std::string line;
    for (std::size_t i = start; i < end; ++i) {
      line += characters[i];
    }
    // A cut made after a space keeps that space: "ab " becomes "ab".
    while (!line.empty() && line.back() == ' ') {
      line.pop_back();
    }
    if (!line.empty()) {
      lines.push_back(std::move(line));
    }
    start = end;
  }
  return true;
}
