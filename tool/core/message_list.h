// Printing a long list of messages: the first hundred, then a count of the rest, so that a file
// with a fault in every row does not bury the terminal.
#ifndef TOOL_MESSAGE_LIST_H
#define TOOL_MESSAGE_LIST_H

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <span>
#include <string>

constexpr std::size_t MAX_PRINTED_MESSAGES = 100;

// The first MAX_PRINTED_MESSAGES of `messages`, one a line, then "... and N more" for the rest
// of the `count` given (`count` may exceed messages.size() by those that were only counted).
inline void print_messages(FILE *err, std::span<const std::string> messages, std::size_t count) {
  const std::size_t shown = std::min(messages.size(), MAX_PRINTED_MESSAGES);
  for (const std::string &message : messages.first(shown)) {
    std::fprintf(err, "%s\n", message.c_str());
  }
  if (count > shown) {
    std::fprintf(err, "... and %zu more\n", count - shown);
  }
}

#endif
