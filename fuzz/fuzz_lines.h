// What the fuzz targets that check messages' line numbers share.
#ifndef FUZZ_LINES_H
#define FUZZ_LINES_H

#include <cstddef>
#include <cstring>
#include <string_view>

// The lines of `text`, the last one with or without its line end. Counted with memchr, which
// the coverage instrumentation leaves alone: a loop here would trace every byte's comparison.
inline std::size_t line_count(std::string_view text) {
  std::size_t lines = 0;
  for (std::size_t at = 0; at < text.size(); ++lines) {
    const void *end = std::memchr(text.data() + at, '\n', text.size() - at);
    at = end == nullptr
             ? text.size()
             : static_cast<std::size_t>(static_cast<const char *>(end) - text.data()) + 1;
  }
  return lines;
}

#endif
