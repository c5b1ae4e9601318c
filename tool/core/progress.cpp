// The progress line.
#include "progress.h"

// Keeps one counter line on the stream up to date: update() takes the running count and lets the
// clock decide whether draw() rewrites the line, and finish() draws the total only if something
// was drawn before.
progress_line::progress_line(FILE *stream, bool enabled, std::string label, std::size_t total,
                             clock_function now)
    : stream_(stream),
      enabled_(enabled),
      label_(std::move(label)),
      total_(total),
      now_(now),
      start_(now_()),
      last_draw_(start_) {}

void progress_line::update(std::size_t done) {
  if (!enabled_) {
    return;
  }
  const auto time = now_();
  // The first draw waits for DELAY alone, since last_draw_ means nothing until shown_ is set.
  if (time - start_ < DELAY || (shown_ && time - last_draw_ < INTERVAL)) {
    return;
  }
  last_draw_ = time;
  draw(done);
}

void progress_line::finish() {
  if (shown_) {
    draw(total_);
    std::fputc('\n', stream_);
    std::fflush(stream_);
  }
  shown_ = false;
}

void progress_line::draw(std::size_t done) {
  std::fprintf(stream_, "\r%s %zu / %zu", label_.c_str(), done, total_);
  std::fflush(stream_);
  shown_ = true;
}
