// All labels on pages for label stock: a PDF with one label per cell, ROWS x COLS cells a page,
// the text drawn as text.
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
constexpr double SHEET_MARGIN_MM = 10;  // from each page edge to the cells
constexpr double CELL_PADDING_MM = 2;   // from each cell edge to its label

// "a4" or "letter"; false for any other name.
bool parse_page(std::string_view name, page_size &page);
// "ROWSxCOLS", each 1 to MAX_STOCK_CELLS_ON_A_SIDE; false for any other text.
bool parse_stock(std::string_view text, label_stock &stock);

std::size_t sheet_page_count(std::size_t labels, const label_stock &stock);

// Draws every label, in order, row by row, on as many pages as they need and writes the PDF
// through `write` (which returns false when it could not take the data). `done` is called after
// each label. Returns false, with the reason in `error`, when cairo or `write` fails.
bool write_label_sheet(const std::vector<label_drawing> &labels, const label_stock &stock,
                       const page_size &page, const std::function<bool(std::string_view)> &write,
                       const std::function<void(std::size_t)> &done, std::string &error);

#endif
