// The messages of a refused batch: the first ones kept to be printed, the rest only counted, so a
// table with a fault in every row takes no more memory than a good one.
#ifndef TOOL_BATCH_MESSAGES_H
#define TOOL_BATCH_MESSAGES_H

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

class batch_messages {
 public:
  static constexpr std::size_t MAX_PRINTED = 100;

  void add(std::string message) {
    if (kept_.size() < MAX_PRINTED) {
      kept_.push_back(std::move(message));
    }
    ++count_;
  }
  std::size_t count() const { return count_; }
  bool empty() const { return count_ == 0; }

  // The kept messages, one a line, then "... and N more" for the others.
  void print(FILE *err) const {
    for (const std::string &message : kept_) {
      std::fprintf(err, "%s\n", message.c_str());
    }
    if (count_ > kept_.size()) {
      std::fprintf(err, "... and %zu more\n", count_ - kept_.size());
    }
  }

 private:
  std::vector<std::string> kept_;
  std::size_t count_ = 0;
};

#endif
