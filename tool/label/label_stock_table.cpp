// The label stock table, apart from the sheet code so that the program's help can name the
// stocks without the label module.
#include <array>

#include "label_stock.h"

namespace {

constexpr double INCH = 25.4;

// Sheets as label makers cut them, most centred on the page.
constexpr std::array<stock_entry, 9> STOCKS = {{
    {"a4-63.5x38.1", "a4", 3, 7, 63.5, 38.1, 15.15, 7.21, 66.04, 38.1},
    {"a4-99.1x38.1", "a4", 2, 7, 99.1, 38.1, 15.15, 4.65, 101.6, 38.1},
    {"a4-70x37", "a4", 3, 8, 70, 37, 0.5, 0, 70, 37},
    {"a4-38.1x21.2", "a4", 5, 13, 38.1, 21.2, 10.7, 4.75, 40.6, 21.2},
    {"a4-99.1x67.7", "a4", 2, 4, 99.1, 67.7, 13.1, 4.65, 101.6, 67.7},
    {"letter-66.7x25.4", "letter", 3, 10, 2.625 * INCH, 1 * INCH, 0.5 * INCH, 0.1875 * INCH,
     2.75 * INCH, 1 * INCH},
    {"letter-101.6x50.8", "letter", 2, 5, 4 * INCH, 2 * INCH, 0.5 * INCH, 0.15625 * INCH,
     4.1875 * INCH, 2 * INCH},
    {"letter-101.6x33.9", "letter", 2, 7, 4 * INCH, 4.0 / 3 * INCH, 5.0 / 6 * INCH, 0.15625 * INCH,
     4.1875 * INCH, 4.0 / 3 * INCH},
    {"letter-44.5x12.7", "letter", 4, 20, 1.75 * INCH, 0.5 * INCH, 0.5 * INCH, 0.3 * INCH,
     2.05 * INCH, 0.5 * INCH},
}};

}  // namespace

std::span<const stock_entry> stock_table() {
  return STOCKS;
}
