// The options of a label's look and size, in one table that both `label` and `station` take
// their command line and help from, so that a station draws any label that label draws.
#ifndef TOOL_LABEL_OPTION_TABLE_H
#define TOOL_LABEL_OPTION_TABLE_H

#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "label_command.h"

// One option: its name at label and, where that name means something else there, at station,
// the field of label_options it sets and its help.
struct label_option_row {
  const char *name;          // label's: "--size"
  const char *station_name;  // station's, where it differs ("--label-size"); else nullptr
  std::variant<double label_options::*, int label_options::*, std::string label_options::*,
               bool label_options::*>
      field;
  const char *help;
  const char *choices;  // the values it takes, space-separated; nullptr for any
  bool sheet;           // an option of a sheet of label stock
};

std::span<const label_option_row> label_option_table();

// The name of label's option `name` at `caller`, for messages and the command line.
std::string label_option_name(label_caller caller, std::string_view name);

#endif
