// The messages of a refused batch: the first ones kept to be printed, the rest only counted, so a
// table with a fault in every row takes no more memory than a good one.
#ifndef TOOL_BATCH_MESSAGES_H
#define TOOL_BATCH_MESSAGES_H

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "message_list.h"

class batch_messages {
 public:
  void add(std::string message) {
    if (kept_.size() < MAX_PRINTED_MESSAGES) {
      kept_.push_back(std::move(message));
    }
    ++count_;
  }
  std::size_t count() const { return count_; }
  bool empty() const { return count_ == 0; }

  // The kept messages, one a line, then "... and N more" for the others.
  void print(FILE *err) const { print_messages(err, kept_, count_); }

 private:
  std::vector<std::string> kept_;
  std::size_t count_ = 0;
};

#endif
