// A "done / total" line on a terminal for long runs.
#ifndef TOOL_PROGRESS_H
#define TOOL_PROGRESS_H

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>

// Shown only once the work has taken longer than `delay`, redrawn at most every `interval`, and
// ended with a newline by finish().
class progress_line {
 public:
  using clock_function = std::chrono::steady_clock::time_point (*)();
  progress_line(FILE *stream, bool enabled, std::string label, std::size_t total,
                clock_function now = std::chrono::steady_clock::now);
  void update(std::size_t done);
  void finish();

  static constexpr std::chrono::milliseconds DELAY{500};
  static constexpr std::chrono::milliseconds INTERVAL{100};

 private:
  void draw(std::size_t done);
  FILE *stream_;
  bool enabled_;
  std::string label_;
  std::size_t total_;
  clock_function now_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
  bool shown_ = false;
};

#endif
