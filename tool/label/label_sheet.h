// All labels on pages for label stock: a PDF with one label per cell of the stock's layout, the
// text drawn as text.
#ifndef TOOL_LABEL_SHEET_H
#define TOOL_LABEL_SHEET_H

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "label.h"

struct page_size {
  double width_mm;
  double height_mm;
};

struct label_stock {
  int rows = 0;
  int columns = 0;
};

constexpr int MAX_STOCK_CELLS_ON_A_SIDE = 40;
constexpr double SHEET_MARGIN_MM = 10;  // from each page edge to the cells of ROWSxCOLS stock
// From each label's edge to what is drawn on it; at most a tenth of its shorter side.
constexpr double CELL_PADDING_MM = 2;
constexpr double MAX_CELL_PADDING_SHARE = 0.1;

// The geometry of a sheet, ready to draw.
struct sheet_layout {
  page_size page{};
  int rows = 0;
  int columns = 0;
  double label_width = 0;
  double label_height = 0;
  double top = 0;
  double left = 0;
  double pitch_x = 0;
  double pitch_y = 0;
  double nudge_x = 0;  // the printer's offset: everything is drawn this much right ...
  double nudge_y = 0;  // ... and down
};

// "a4" or "letter"; false for any other name.
bool parse_page(std::string_view name, page_size &page);
// "ROWSxCOLS", each 1 to MAX_STOCK_CELLS_ON_A_SIDE; false for any other text.
bool parse_stock(std::string_view text, label_stock &stock);

std::size_t sheet_page_count(std::size_t labels, const sheet_layout &layout);

// The padding inside each label of the layout.
double cell_padding(const sheet_layout &layout);

// Where label `index` (0 = the first of a page) is drawn and how large: its box (the label less
// the padding, nudge included) and the label's fit in it, centred.
struct cell_place {
  double left;  // of the label drawn
  double top;
  label_fit fit;
};
cell_place place_in_cell(const label_drawing &label, const sheet_layout &layout, std::size_t index);

// Draws every label, in order, row by row, on as many pages as they need and writes the PDF
// through `write` (which returns false when it could not take the data). `done` is called after
// each label. The error says why when cairo or `write` fails.
result<> write_label_sheet(const std::vector<label_drawing> &labels, const sheet_layout &layout,
                           const std::function<bool(std::string_view)> &write,
                           const std::function<void(std::size_t)> &drawn);

#endif
