// Tests of the progress line, against a clock the test moves.
#include "progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Drives the progress line through a short run, a long run and a disabled one, and compares the
// exact bytes written. Time comes from a variable that fake_now() returns, so a test moves it by
// assignment and never sleeps. The progress line reads that clock in its constructor, so the
// variable must hold the start time before the object is made.
std::chrono::steady_clock::time_point fake_now_value;
std::chrono::steady_clock::time_point fake_now() {
  return fake_now_value;
}

// What the progress line has written to its stream so far.
struct progress_output {
  // The members are initialised in the order they are declared: buffer and size get their defaults
  // first, then open_memstream takes their addresses. With stream declared first, those defaults
  // would overwrite what it stored.
  progress_output() : stream(open_memstream(&buffer, &size)) {}
  ~progress_output() {
    // Closing the stream may still update buffer, so the free has to come after it.
    std::fclose(stream);
    std::free(buffer);
  }
  progress_output(const progress_output &) = delete;
  progress_output &operator=(const progress_output &) = delete;
  std::string text() {
    // A memory stream brings buffer and size up to date only on a flush or close.
    std::fflush(stream);
    return {buffer, size};
  }
  char *buffer = nullptr;
  std::size_t size = 0;
  FILE *stream;
};

TEST(ProgressLine, ShownOnlyForLongBatchesRedrawnAtIntervalsAndEndedWithANewline) {
  using std::chrono::milliseconds;
  const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  {
    SCOPED_TRACE("a short batch prints nothing");
    fake_now_value = start;
    progress_output output;
    progress_line progress(output.stream, true, "batch: written", 10, fake_now);
    fake_now_value = start + milliseconds(499);
    progress.update(9);
    progress.finish();
    EXPECT_EQ(output.text(), "");
  }
  {
    SCOPED_TRACE("a long batch: shown after the delay, then at most every interval");
    fake_now_value = start;
    progress_output output;
    progress_line progress(output.stream, true, "batch: written", 10, fake_now);
    fake_now_value = start + milliseconds(500);
    progress.update(3);
    EXPECT_EQ(output.text(), "\rbatch: written 3 / 10");
    fake_now_value += milliseconds(99);
    progress.update(4);
    EXPECT_EQ(output.text(), "\rbatch: written 3 / 10");
    // 500 + 99 + 1 = 600 ms, exactly one interval after the draw at 500. The update skipped at 599
    // did not move the time of the last draw.
    fake_now_value += milliseconds(1);
    progress.update(5);
    EXPECT_EQ(output.text(), "\rbatch: written 3 / 10\rbatch: written 5 / 10");
    progress.finish();
    EXPECT_EQ(output.text(),
              "\rbatch: written 3 / 10\rbatch: written 5 / 10\rbatch: written 10 / 10\n");
  }
  {
    SCOPED_TRACE("not a terminal: nothing however long");
    fake_now_value = start;
    progress_output output;
    progress_line progress(output.stream, false, "batch: written", 10, fake_now);
    fake_now_value = start + std::chrono::hours(1);
    progress.update(5);
    progress.finish();
    EXPECT_EQ(output.text(), "");
  }
}

}  // namespace
