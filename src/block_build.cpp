// The generator's run on text in memory. The input is a stream that hands the generator one line
// per read, so that whenever it asks for the next line, everything it printed since belongs to the
// line before: that is how each message gets its line number without a second copy of the run.
//
// The two streams (the input and the messages) are opened once per process and reset for each
// run, and a run's messages are kept in one text with a list of where each one is: opening a
// pair of streams, or allocating each message, cost more than building the block. The
// generator's state is program-wide, so runs never overlap (a lock holds the threads of a line of
// fixtures to one at a time) and one capture serves them all.
#include "block_build.h"

#include <stdio_ext.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "production_config_state.h"

namespace {

// Message text and places kept between runs up to these sizes; larger ones are given back.
constexpr std::size_t KEPT_MESSAGE_TEXT = std::size_t{1} << 16;
constexpr std::size_t KEPT_MESSAGE_COUNT = 1024;

std::size_t count_lines(std::string_view text) {
  std::size_t lines = 0;
  const char *end = text.data() + text.size();
  for (const char *p = text.data(); p != end; ++lines, ++p) {
    p = static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (p == nullptr) {
      break;
    }
  }
  return lines;
}

class run_capture {
 public:
  // Where one message is in the run's message text.
  struct message_place {
    std::size_t line;
    std::size_t start;
    std::size_t size;
    bool problem;
  };

  run_capture() {
    input_ = fopencookie(this, "r", {read_line, nullptr, nullptr, nullptr});
    messages_ = fopencookie(this, "w", {nullptr, write_messages, nullptr, nullptr});
    if (messages_ == nullptr || input_ == nullptr) {
      close();
      throw std::runtime_error("cannot open memory streams for the generator");
    }
  }
  ~run_capture() { close(); }
  run_capture(const run_capture &) = delete;
  run_capture &operator=(const run_capture &) = delete;

  // Sets the streams up for a run on `text` followed by `extra`. Returns the line number of the
  // first extra line.
  std::size_t start(std::string_view text, std::string_view extra) {
    clearerr(input_);
    __fpurge(input_);  // what an earlier run left unread
    clearerr(messages_);
    __fpurge(messages_);
    if (text_.capacity() > KEPT_MESSAGE_TEXT) {
      std::string().swap(text_);
    }
    if (places_.capacity() > KEPT_MESSAGE_COUNT) {
      std::vector<message_place>().swap(places_);
    }
    text_.clear();
    places_.clear();
    taken_ = 0;
    failure_ = nullptr;
    parts_ = {text, {}, extra};
    if (!extra.empty() && !text.empty() && text.back() != '\n') {
      parts_[1] = "\n";
    }
    part_ = 0;
    offset_ = 0;
    line_ = 0;
    at_line_start_ = true;
    problems_seen_ = 0;
    return count_lines(text) + (parts_[1].empty() ? 0 : 1) + 1;
  }

  // Takes the run's last messages; rethrows what failed inside a stream callback.
  void finish() {
    take_messages();
    if (failure_) {
      std::rethrow_exception(failure_);
    }
  }

  FILE *input() const { return input_; }
  FILE *messages() const { return messages_; }

  // The run's messages; valid until the next run starts.
  std::vector<message_place> &places() { return places_; }
  std::string_view text_of(const message_place &place) const {
    return std::string_view(text_).substr(place.start, place.size);
  }

 private:
  // Gives what was printed since the last call to the line being read.
  void take_messages() {
    if (__fpending(messages_) == 0 && taken_ == text_.size() && g_problem_count == problems_seen_) {
      return;  // nothing printed since the last call
    }
    std::fflush(messages_);
    const bool problem = g_problem_count > problems_seen_;
    problems_seen_ = g_problem_count;
    while (taken_ < text_.size()) {
      const std::size_t end = std::min(text_.find('\n', taken_), text_.size());
      message_place place{line_, taken_, end - taken_, problem};
      if (place.problem && verbose_flag != 0 && text_of(place).starts_with("Setting ")) {
        place.problem = false;
      }
      places_.push_back(place);
      taken_ = std::min(end + 1, text_.size());
    }
  }

  // The stream callbacks throw nothing into the C library: a failure is kept, the stream reports
  // an error, and finish() rethrows it.
  static ssize_t read_line(void *cookie, char *buffer, std::size_t size) {
    auto *self = static_cast<run_capture *>(cookie);
    try {
      self->take_messages();
    } catch (...) {
      self->failure_ = std::current_exception();
      return -1;
    }
    while (self->part_ < self->parts_.size() && self->offset_ == self->parts_[self->part_].size()) {
      ++self->part_;
      self->offset_ = 0;
    }
    if (self->part_ == self->parts_.size()) {
      return 0;
    }
    const std::string_view rest = self->parts_[self->part_].substr(self->offset_);
    if (self->at_line_start_) {
      ++self->line_;
    }
    const std::size_t line_end = rest.find('\n');
    const std::size_t count =
        std::min(size, line_end == std::string_view::npos ? rest.size() : line_end + 1);
    std::memcpy(buffer, rest.data(), count);
    self->offset_ += count;
    self->at_line_start_ = rest[count - 1] == '\n';
    return static_cast<ssize_t>(count);
  }

  static ssize_t write_messages(void *cookie, const char *buffer, std::size_t size) {
    auto *self = static_cast<run_capture *>(cookie);
    try {
      self->text_.append(buffer, size);
    } catch (...) {
      self->failure_ = std::current_exception();
      return 0;
    }
    return static_cast<ssize_t>(size);
  }

  void close() {
    if (input_ != nullptr) {
      std::fclose(input_);
      input_ = nullptr;
    }
    if (messages_ != nullptr) {
      std::fclose(messages_);
      messages_ = nullptr;
    }
  }

  std::array<std::string_view, 3> parts_;  // the text, a line end when needed, the extra lines
  std::size_t part_ = 0;
  std::size_t offset_ = 0;
  std::size_t line_ = 0;
  bool at_line_start_ = true;
  FILE *input_ = nullptr;
  FILE *messages_ = nullptr;
  std::string text_;                   // everything the run printed
  std::size_t taken_ = 0;              // how much of it is in places_
  std::vector<message_place> places_;  // the messages, in order
  int problems_seen_ = 0;
  std::exception_ptr failure_;
};

// Held for each run and the reading of its messages: the generator's state is the process's.
std::mutex one_run_at_a_time;

// The process's capture, made on first use.
run_capture &shared_capture() {
  static const std::unique_ptr<run_capture> capture = std::make_unique<run_capture>();
  return *capture;
}

// One run of the generator: the result without its messages, which stay in the capture.
block_build run(run_capture &capture, std::string_view text, std::string_view extra, bool verbose) {
  block_build result;
  production_config_reset();
  try {
    result.first_extra_line = capture.start(text, extra);
    g_message_stream = capture.messages();
    verbose_flag = verbose ? 1 : 0;
    result.type_row = build_block(capture.input());
    capture.finish();
    if (result.type_row >= 0) {
      const auto size = static_cast<std::size_t>(g_config_len);
      result.file.reserve(production_config_header.size() + size);
      result.file.assign(production_config_header.begin(), production_config_header.end());
      result.file.insert(result.file.end(), g_binary_buffer.begin(),
                         g_binary_buffer.begin() + static_cast<std::ptrdiff_t>(size));
    } else {
      // No device type: the messages that say so are the refusal.
      for (run_capture::message_place &place : capture.places()) {
        place.problem = true;
      }
      result.type_row = -1;
    }
  } catch (...) {
    production_config_reset();
    throw;
  }
  result.refused = result.type_row < 0 || g_problem_count > 0;
  production_config_reset();
  return result;
}

}  // namespace

std::vector<const build_message *> block_build::problems() const {
  std::vector<const build_message *> found;
  for (const build_message &message : messages) {
    if (message.problem) {
      found.push_back(&message);
    }
  }
  return found;
}

block_build build_block_from_text(std::string_view text, std::string_view extra, bool verbose) {
  const std::lock_guard<std::mutex> held(one_run_at_a_time);
  run_capture &capture = shared_capture();
  block_build result = run(capture, text, extra, verbose);
  result.messages.reserve(capture.places().size());
  for (const run_capture::message_place &place : capture.places()) {
    result.messages.push_back({place.line, std::string(capture.text_of(place)), place.problem});
  }
  return result;
}

block_build build_block_handing_messages(
    std::string_view text, std::string_view extra, bool verbose,
    const std::function<void(const build_message_view &)> &each) {
  const std::lock_guard<std::mutex> held(one_run_at_a_time);
  run_capture &capture = shared_capture();
  block_build result = run(capture, text, extra, verbose);
  for (const run_capture::message_place &place : capture.places()) {
    each({place.line, capture.text_of(place), place.problem});
  }
  return result;
}
