/*
 * Turns the sheet options into a checked layout. make_sheet_layout starts from a stock of the
 * table or from ROWSxCOLS cells, lets the label, pitch, margins and nudge options replace values,
 * and then refuses labels that overlap or run off the page. The order matters: centring needs the
 * final label size and pitch, and the checks need the final margins. On an error the layout may be
 * partly filled, so callers must use it only after success.
 */
#include "label_stock.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "bytes.h"

namespace {

constexpr double MAX_LENGTH_MM = 1000;
// Overflow smaller than this is rounding in a table's values, not a sheet that does not fit.
constexpr double TOLERANCE_MM = 0.005;

// Accepts a number only when it fills the whole text. from_chars also reads "inf" and "nan", which
// the finite test refuses, and exponents, so "1e2" is 100.
bool parse_mm(std::string_view text, double &value) {
  if (text.empty() || text.front() == '+') {
    return false;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && std::isfinite(value) &&
         std::fabs(value) <= MAX_LENGTH_MM;
}

// Whether the labels along one side fit the page; the error says by how much they do not.
result<> check_side_fits(const char *side, const char *edge, int count, double start, double pitch,
                         double size, double page) {
  // The last label starts count - 1 pitches after the first: 3 columns from 7.21 at a pitch of
  // 66.04, 63.5 wide, end at 7.21 + 132.08 + 63.5 = 202.79, within 210.
  const double end = start + (count - 1) * pitch + size;
  if (end <= page + TOLERANCE_MM) {
    return done();
  }
  std::string text = std::to_string(count) + " " + side + (count == 1 ? "" : "s");
  text += text_of(" from %g mm at a pitch of %g mm, %g mm each, end at %.2f mm", start, pitch, size,
                  end);
  text += text_of(", %.2f mm past the ", end - page);
  text += edge;
  text += text_of(" edge of the %g mm page", page);
  return error_of(std::move(text));
}

}  // namespace

std::string text_of(const char *format, double a, double b, double c, double d) {
  std::array<char, 256> buffer{};
  // Numbers the format does not use are ignored, which is why the defaults of 0 do no harm. A text
  // over 255 characters is cut, not overrun.
  std::snprintf(buffer.data(), buffer.size(), format, a, b, c, d);
  return buffer.data();
}

// The first value is stored even when the second is then refused, so after false neither may be
// used. The 1000 mm limit holds for every sign rule.
bool parse_mm_pair(std::string_view text, char separator, double &first, double &second,
                   bool zero_ok, bool any_sign) {
  const std::size_t at = text.find(separator);
  if (at == std::string_view::npos || !parse_mm(text.substr(0, at), first) ||
      !parse_mm(text.substr(at + 1), second)) {
    return false;
  }
  if (any_sign) {
    return true;
  }
  return zero_ok ? first >= 0 && second >= 0 : first > 0 && second > 0;
}

result<> make_sheet_layout(const sheet_request &request, sheet_layout &layout) {
  layout = {};
  const stock_entry *named = nullptr;
  for (const stock_entry &entry : stock_table()) {
    if (request.stock == entry.name) {
      named = &entry;
    }
  }
  if (named != nullptr) {
    // A named stock fixes its paper, so a page option is refused even when it names the same size.
    if (!request.page.empty()) {
      return error_of("--page goes with --stock ROWSxCOLS; stock " + escape_bytes(request.stock) +
                      " is on " + named->page + " paper");
    }
    parse_page(named->page, layout.page);
    // The values go in by position, and sheet_layout has rows before columns while stock_entry has
    // them the other way round. The nudge is not listed and stays 0.
    layout = {layout.page, named->rows, named->columns, named->label_width, named->label_height,
              named->top,  named->left, named->pitch_x, named->pitch_y};
  } else {
    label_stock cells;
    if (!parse_stock(request.stock, cells)) {
      std::string names;
      for (const stock_entry &entry : stock_table()) {
        names += std::string(names.empty() ? "" : ", ") + entry.name;
      }
      return error_of("--stock \"" + escape_bytes(request.stock) +
                      "\": give ROWSxCOLS, each 1 to " + std::to_string(MAX_STOCK_CELLS_ON_A_SIDE) +
                      ", such as 7x3, or one of " + names);
    }
    // The string made for the choice lives until the call returns, long enough because parse_page
    // only compares it.
    if (!parse_page(request.page.empty() ? "a4" : request.page, layout.page)) {
      return error_of("--page \"" + escape_bytes(request.page) + "\": give a4 or letter");
    }
    layout.rows = cells.rows;
    layout.columns = cells.columns;
    // Equal cells on the page less its margins, unless the label or the pitch says otherwise.
    layout.pitch_x = (layout.page.width_mm - 2 * SHEET_MARGIN_MM) / cells.columns;
    layout.pitch_y = (layout.page.height_mm - 2 * SHEET_MARGIN_MM) / cells.rows;
    layout.label_width = layout.pitch_x;
    layout.label_height = layout.pitch_y;
  }
  // Written straight over the size set above, so a named stock keeps its own pitch and margins
  // when only its label size is changed.
  if (!request.label.empty() &&
      !parse_mm_pair(request.label, 'x', layout.label_width, layout.label_height)) {
    return error_of("--label \"" + escape_bytes(request.label) +
                    "\": give WIDTHxHEIGHT in mm, such as 63.5x38.1");
  }
  if (!request.pitch.empty()) {
    if (!parse_mm_pair(request.pitch, ',', layout.pitch_x, layout.pitch_y)) {
      return error_of("--pitch \"" + escape_bytes(request.pitch) +
                      "\": give X,Y in mm, such as 66.04,38.1");
    }
  } else if (named == nullptr && !request.label.empty()) {
    layout.pitch_x = layout.label_width;  // labels side by side, no gaps
    layout.pitch_y = layout.label_height;
  }
  // With a pitch alone, the cells grow or shrink to it and touch: "--pitch 70,40" makes labels of
  // 70 x 40 mm. A named stock keeps its label size instead and gets gaps.
  if (named == nullptr && request.label.empty() && !request.pitch.empty()) {
    layout.label_width = layout.pitch_x;
    layout.label_height = layout.pitch_y;
  }
  if (!request.margins.empty()) {
    // Zero is allowed here, unlike for sizes and pitches, since labels may start right at the
    // page's edge.
    if (!parse_mm_pair(request.margins, ',', layout.top, layout.left, true)) {
      return error_of("--margins \"" + escape_bytes(request.margins) +
                      "\": give TOP,LEFT in mm, such as 15.15,7.21");
    }
  } else if (named == nullptr) {
    // Centred on the page.
    layout.left =
        (layout.page.width_mm - (layout.columns - 1) * layout.pitch_x - layout.label_width) / 2;
    // For 7x3 labels of 63.5 x 38.1 on A4 without gaps, the top margin is (297 - 6 * 38.1 - 38.1)
    // / 2 = 15.15 mm. Labels too large for the page make it negative; the check below then finds
    // them past the far edge.
    layout.top =
        (layout.page.height_mm - (layout.rows - 1) * layout.pitch_y - layout.label_height) / 2;
  }
  // The nudge stays apart from left and top, so the fit checks below judge the sheet as cut, not
  // as shifted for the printer.
  if (!request.nudge.empty() &&
      (!parse_mm_pair(request.nudge, ',', layout.nudge_x, layout.nudge_y, true, true) ||
       std::fabs(layout.nudge_x) > MAX_NUDGE_MM || std::fabs(layout.nudge_y) > MAX_NUDGE_MM)) {
    return error_of("--nudge \"" + escape_bytes(request.nudge) + "\": give X,Y in mm, each -" +
                    text_of("%g", MAX_NUDGE_MM) + " to " + text_of("%g", MAX_NUDGE_MM) +
                    ", such as 0.5,-1");
  }
  // A single column never uses its pitch, so only two or more can overlap. The tolerance lets a
  // pitch equal to the width pass despite rounding.
  if (layout.columns > 1 && layout.pitch_x + TOLERANCE_MM < layout.label_width) {
    return error_of(
        text_of("the labels overlap: a pitch of %g mm across is less than the label width "
                "of %g mm",
                layout.pitch_x, layout.label_width));
  }
  if (layout.rows > 1 && layout.pitch_y + TOLERANCE_MM < layout.label_height) {
    return error_of(
        text_of("the labels overlap: a pitch of %g mm down is less than the label height "
                "of %g mm",
                layout.pitch_y, layout.label_height));
  }
  // Both sides are worked out first, but the first that fails is reported, so columns come before
  // rows.
  for (const result<> &fits :
       {check_side_fits("column", "right", layout.columns, layout.left, layout.pitch_x,
                        layout.label_width, layout.page.width_mm),
        check_side_fits("row", "bottom", layout.rows, layout.top, layout.pitch_y,
                        layout.label_height, layout.page.height_mm)}) {
    if (!fits) {
      return error_of("the labels do not fit the page: " + fits.failure().message);
    }
  }
  return done();
}
