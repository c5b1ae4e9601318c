// label's options checked before any device is read, and the text sizes once they are drawn.
#ifndef TOOL_LABEL_PLAN_H
#define TOOL_LABEL_PLAN_H

#include <vector>

#include "label.h"
#include "label_command.h"
#include "label_sheet.h"

// What the options ask for, once checked.
struct label_plan {
  label_shape shape;  // of each label file and ZPL label
  sheet_layout layout;
};

// The options that need no file, as a plan; the error says which option is wrong (the command
// shows it after "label: ").
result<label_plan> plan_labels(const label_options &options);

// Refuses text that would print below MIN_TEXT_POINTS (unless options.small_text), naming the
// output and its first device with the smallest text, and what to do; and ZPL lines that do not
// fit their label. The error is shown after "label: ".
result<> check_text_sizes(const label_options &options, const label_plan &plan,
                          const std::vector<label_drawing> &drawings,
                          const std::vector<label_record> &records);

#endif
