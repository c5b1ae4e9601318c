// Where the labels of a sheet go: a table of common A4 and Letter label stocks, named by page
// and label size, and the same geometry from options (label size, margins, pitch), with a
// printer's offset. All lengths are millimetres from the page's top left corner.
#ifndef TOOL_LABEL_STOCK_H
#define TOOL_LABEL_STOCK_H

#include <span>
#include <string>
#include <string_view>

#include "label_sheet.h"

// One row of the stock table: a sheet as label makers cut it.
struct stock_entry {
  const char *name;  // "a4-63.5x38.1": the page, then the label's width x height
  const char *page;  // "a4" or "letter"
  int columns;
  int rows;
  double label_width;
  double label_height;
  double top;      // page edge to the first row's top edge
  double left;     // page edge to the first column's left edge
  double pitch_x;  // from a label's left edge to the next one's
  double pitch_y;  // from a label's top edge to the next one's
};

std::span<const stock_entry> stock_table();

// The sheet options as given on the command line; empty when not given.
struct sheet_request {
  std::string stock;    // a name of the table, or ROWSxCOLS cells
  std::string page;     // with ROWSxCOLS: a4 (the default) or letter
  std::string label;    // WxH
  std::string margins;  // TOP,LEFT
  std::string pitch;    // X,Y
  std::string nudge;    // X,Y
};

constexpr double MAX_NUDGE_MM = 10;

// "W<sep>H" of two numbers of millimetres, each above 0 (or at least 0 with `zero_ok`, any sign
// with `any_sign`) and at most 1000. False for any other text.
bool parse_mm_pair(std::string_view text, char separator, double &first, double &second,
                   bool zero_ok = false, bool any_sign = false);

// printf's `format` with up to four numbers (%g, %.2f), for the messages.
std::string text_of(const char *format, double a, double b = 0, double c = 0, double d = 0);

// The layout of `request`: a named stock with any of its values replaced by the options, or
// ROWSxCOLS cells that are as large as the label (or the pitch) says, by default the page less
// SHEET_MARGIN_MM on every side cut into equal cells, centred on the page unless the margins are
// given. The error says why the request is refused (a bad value, overlapping labels, labels past
// the page's edge).
result<> make_sheet_layout(const sheet_request &request, sheet_layout &layout);

#endif
