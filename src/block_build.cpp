// The generator's run on text in memory. The input is a stream that hands the generator one line
// per read, so that whenever it asks for the next line, everything it printed since belongs to the
// line before: that is how each message gets its line number without a second copy of the run.
#include "block_build.h"

#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "production_config_state.h"

namespace {

class run_capture {
 public:
  run_capture(std::string_view text, std::string_view extra, block_build &result)
      : result_(result) {
    parts_[0] = text;
    if (!extra.empty() && !text.empty() && text.back() != '\n') {
      parts_[1] = "\n";
    }
    parts_[2] = extra;
    messages_ = open_memstream(&message_text_, &message_size_);
    const cookie_io_functions_t functions = {read_line, nullptr, nullptr, nullptr};
    input_ = fopencookie(this, "r", functions);
    if (messages_ == nullptr || input_ == nullptr) {
      close();
      throw std::runtime_error("cannot open memory streams for the generator");
    }
    const auto text_lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    result_.first_extra_line = text_lines + (parts_[1].empty() ? 0 : 1) + 1;
  }
  ~run_capture() { close(); }
  run_capture(const run_capture &) = delete;
  run_capture &operator=(const run_capture &) = delete;

  FILE *input() const { return input_; }
  FILE *messages() const { return messages_; }

  // Hands what was printed since the last call to the line being read.
  void take_messages() {
    std::fflush(messages_);
    const int problems = g_problem_count - problems_seen_;
    problems_seen_ = g_problem_count;
    std::string_view printed(message_text_ + taken_, message_size_ - taken_);
    taken_ = message_size_;
    while (!printed.empty()) {
      const std::size_t end = std::min(printed.find('\n'), printed.size());
      build_message message{line_, std::string(printed.substr(0, end)), problems > 0};
      if (message.problem && verbose_flag != 0 && message.text.starts_with("Setting ")) {
        message.problem = false;
      }
      result_.messages.push_back(std::move(message));
      printed.remove_prefix(std::min(end + 1, printed.size()));
    }
  }

 private:
  static ssize_t read_line(void *cookie, char *buffer, std::size_t size) {
    auto *self = static_cast<run_capture *>(cookie);
    self->take_messages();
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

  void close() {
    if (input_ != nullptr) {
      std::fclose(input_);
      input_ = nullptr;
    }
    if (messages_ != nullptr) {
      std::fclose(messages_);
      messages_ = nullptr;
    }
    std::free(message_text_);
    message_text_ = nullptr;
  }

  block_build &result_;
  std::array<std::string_view, 3> parts_;  // the text, a line end when needed, the extra lines
  std::size_t part_ = 0;
  std::size_t offset_ = 0;
  std::size_t line_ = 0;
  bool at_line_start_ = true;
  FILE *input_ = nullptr;
  FILE *messages_ = nullptr;
  char *message_text_ = nullptr;
  std::size_t message_size_ = 0;
  std::size_t taken_ = 0;
  int problems_seen_ = 0;
};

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
  block_build result;
  production_config_reset();
  try {
    run_capture capture(text, extra, result);
    g_message_stream = capture.messages();
    verbose_flag = verbose ? 1 : 0;
    result.type_row = build_block(capture.input());
    capture.take_messages();
    if (result.type_row >= 0) {
      const auto size = static_cast<std::size_t>(g_config_len);
      result.file.assign(production_config_header.begin(), production_config_header.end());
      result.file.insert(result.file.end(), g_binary_buffer.begin(),
                         g_binary_buffer.begin() + static_cast<std::ptrdiff_t>(size));
    } else {
      // No device type: the messages that say so are the refusal.
      for (build_message &message : result.messages) {
        message.problem = true;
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
