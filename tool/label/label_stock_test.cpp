// End to end: every stock of the table on paper. The built tool draws a batch's labels on the
// stock's sheet; pdftoppm renders the first page and libzbar finds each QR code and its corners,
// which must lie inside the cell of that device (manifest order, row by row) by the stock's
// published geometry, written out here in the makers' own units, within 0.5 mm.
#include <gtest/gtest.h>
#include <zbar.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

#include "label_stock.h"
#include "label_test_batch.h"
#include "test_programs.h"

namespace {

constexpr double INCH = 25.4;
constexpr double TOLERANCE_MM = 0.5;
constexpr int RENDER_DPI = 400;

struct found_code {
  double left, top, right, bottom;  // mm from the page's top left corner
};

// A page rendered as 8-bit grey.
struct page_image {
  unsigned width = 0;
  unsigned height = 0;
  std::string pixels;
};

page_image read_pgm(const std::string &pgm) {
  std::istringstream header(pgm);
  std::string magic;
  unsigned maximum = 0;
  page_image page;
  header >> magic >> page.width >> page.height >> maximum;
  EXPECT_EQ(magic, "P5");
  EXPECT_EQ(maximum, 255U);
  page.pixels = pgm.substr(static_cast<std::size_t>(header.tellg()) + 1);
  EXPECT_EQ(page.pixels.size(), std::size_t{page.width} * page.height);
  return page;
}

// Every QR code that libzbar finds in the part of the page from (left, top) to (right, bottom),
// in mm, with a white border around it: the text of each and its corners' bounding box.
std::map<std::string, found_code> codes_in(const page_image &page, double left, double top,
                                           double right, double bottom) {
  constexpr unsigned border = 16;
  const double dots_per_mm = RENDER_DPI / INCH;
  auto dot = [&](double mm, unsigned limit) {
    return static_cast<unsigned>(std::clamp(std::lround(mm * dots_per_mm), 0L, long{limit}));
  };
  const unsigned x0 = dot(left, page.width);
  const unsigned x1 = dot(right, page.width);
  const unsigned y0 = dot(top, page.height);
  const unsigned y1 = dot(bottom, page.height);
  const unsigned width = x1 - x0 + 2 * border;
  const unsigned height = y1 - y0 + 2 * border;
  std::string part(std::size_t{width} * height, '\xFF');
  for (unsigned y = y0; y < y1; ++y) {
    part.replace(std::size_t{y - y0 + border} * width + border, x1 - x0, page.pixels,
                 std::size_t{y} * page.width + x0, x1 - x0);
  }
  zbar::zbar_image_scanner_t *scanner = zbar::zbar_image_scanner_create();
  zbar::zbar_image_scanner_set_config(scanner, zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
  zbar::zbar_image_scanner_set_config(scanner, zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
  zbar::zbar_image_t *image = zbar::zbar_image_create();
  zbar::zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
  zbar::zbar_image_set_size(image, width, height);
  zbar::zbar_image_set_data(image, part.data(), part.size(), nullptr);
  zbar::zbar_scan_image(scanner, image);
  std::map<std::string, found_code> codes;
  for (const zbar::zbar_symbol_t *symbol = zbar::zbar_image_first_symbol(image); symbol != nullptr;
       symbol = zbar::zbar_symbol_next(symbol)) {
    found_code box{1e9, 1e9, -1e9, -1e9};
    for (unsigned i = 0; i < zbar::zbar_symbol_get_loc_size(symbol); ++i) {
      const double x = (zbar::zbar_symbol_get_loc_x(symbol, i) + double(x0) - border) / dots_per_mm;
      const double y = (zbar::zbar_symbol_get_loc_y(symbol, i) + double(y0) - border) / dots_per_mm;
      box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x),
             std::max(box.bottom, y)};
    }
    codes[zbar::zbar_symbol_get_data(symbol)] = box;
  }
  zbar::zbar_image_destroy(image);
  zbar::zbar_image_scanner_destroy(scanner);
  return codes;
}

// The first page of a sheet.
page_image first_page(const temp_dir &dir, const std::string &pdf) {
  const run_result rendered = run_tool_program(
      "pdftoppm",
      {"-gray", "-r", std::to_string(RENDER_DPI), "-f", "1", "-l", "1", "-singlefile", pdf, "page"},
      dir.path);
  EXPECT_EQ(rendered.status, 0) << rendered.err;
  return read_pgm(read_file(dir / "page.pgm"));
}

// A stock as its maker gives it.
struct stock_case {
  std::string name;
  std::string page_size;  // as pdfinfo gives it
  std::size_t columns, rows;
  double width, height, top, left, pitch_x, pitch_y;  // mm
};

const std::vector<stock_case> &stock_cases() {
  static const std::vector<stock_case> CASES = {
      {"a4-63.5x38.1", "595.276 x 841.89", 3, 7, 63.5, 38.1, 15.15, 7.21, 66.04, 38.1},
      {"a4-99.1x38.1", "595.276 x 841.89", 2, 7, 99.1, 38.1, 15.15, 4.65, 101.6, 38.1},
      {"a4-70x37", "595.276 x 841.89", 3, 8, 70, 37, 0.5, 0, 70, 37},
      {"a4-38.1x21.2", "595.276 x 841.89", 5, 13, 38.1, 21.2, 10.7, 4.75, 40.6, 21.2},
      {"a4-99.1x67.7", "595.276 x 841.89", 2, 4, 99.1, 67.7, 13.1, 4.65, 101.6, 67.7},
      // Letter stock in inches: 2 5/8 x 1, 4 x 2, 4 x 1 1/3, 1 3/4 x 1/2.
      {"letter-66.7x25.4", "612 x 792", 3, 10, 2.625 * INCH, INCH, 0.5 * INCH, 0.1875 * INCH,
       2.75 * INCH, INCH},
      {"letter-101.6x50.8", "612 x 792", 2, 5, 4 * INCH, 2 * INCH, 0.5 * INCH, 0.15625 * INCH,
       4.1875 * INCH, 2 * INCH},
      {"letter-101.6x33.9", "612 x 792", 2, 7, 4 * INCH, 4 * INCH / 3, 5 * INCH / 6, 0.15625 * INCH,
       4.1875 * INCH, 4 * INCH / 3},
      {"letter-44.5x12.7", "612 x 792", 4, 20, 1.75 * INCH, 0.5 * INCH, 0.5 * INCH, 0.3 * INCH,
       2.05 * INCH, 0.5 * INCH},
  };
  return CASES;
}

// Each device of the first page in its own cell: its QR code, and no other, found in the cell
// (and TOLERANCE_MM around it), and its corners inside. Returns the codes found.
std::map<std::string, found_code> expect_in_cells(const std::vector<device> &devices,
                                                  const page_image &page, const stock_case &stock,
                                                  double nudge_x = 0, double nudge_y = 0) {
  std::map<std::string, found_code> found;
  for (std::size_t i = 0; i < std::min(stock.columns * stock.rows, devices.size()); ++i) {
    SCOPED_TRACE("device " + std::to_string(i));
    const std::size_t row = i / stock.columns;
    const std::size_t column = i % stock.columns;
    const double left = nudge_x + stock.left + static_cast<double>(column) * stock.pitch_x;
    const double top = nudge_y + stock.top + static_cast<double>(row) * stock.pitch_y;
    const std::map<std::string, found_code> codes =
        codes_in(page, left - TOLERANCE_MM, top - TOLERANCE_MM, left + stock.width + TOLERANCE_MM,
                 top + stock.height + TOLERANCE_MM);
    const auto code = codes.find(devices[i].label);
    EXPECT_EQ(codes.size(), 1U);
    if (code == codes.end()) {
      ADD_FAILURE() << "not found in its cell";
      continue;
    }
    EXPECT_GE(code->second.left, left - TOLERANCE_MM);
    EXPECT_GE(code->second.top, top - TOLERANCE_MM);
    EXPECT_LE(code->second.right, left + stock.width + TOLERANCE_MM);
    EXPECT_LE(code->second.bottom, top + stock.height + TOLERANCE_MM);
    // Centred in the cell across (over its text) or down (beside it).
    const double across = (code->second.left + code->second.right) / 2 - (left + stock.width / 2);
    const double down = (code->second.top + code->second.bottom) / 2 - (top + stock.height / 2);
    EXPECT_LE(std::min(std::fabs(across), std::fabs(down)), TOLERANCE_MM) << across << ", " << down;
    // One pitch from the code of the cell to the left, and from the one above.
    if (i % stock.columns != 0) {
      EXPECT_NEAR(code->second.left - found.at(devices[i - 1].label).left, stock.pitch_x,
                  TOLERANCE_MM);
    }
    if (i >= stock.columns) {
      EXPECT_NEAR(code->second.top - found.at(devices[i - stock.columns].label).top, stock.pitch_y,
                  TOLERANCE_MM);
    }
    found.insert(*code);
  }
  return found;
}

std::string page_size_of(const temp_dir &dir, const std::string &pdf) {
  const run_result info = run_tool_program("pdfinfo", {pdf}, dir.path);
  for (const std::string &line : split(info.out, "\n")) {
    if (line.starts_with("Page size:")) {
      return line.substr(line.find_first_not_of(' ', 10));
    }
  }
  return "(no page size)";
}

TEST(LabelStock, EveryStockOfTheTablePutsEachQrCodeInItsCell) {
  const temp_dir dir;
  // More than the largest stock holds, so that every cell of a first page is filled.
  const std::vector<device> devices = make_batch(dir, 81);
  std::vector<std::string> names;
  for (const stock_case &stock : stock_cases()) {
    names.push_back(stock.name);
    SCOPED_TRACE(stock.name);
    const std::string pdf = stock.name + ".pdf";
    // Small text allowed: where the text goes is not what this checks.
    const run_result drawn = tool(dir, {"label", "--manifest", "out/manifest.csv", "--sheet", pdf,
                                        "--stock", stock.name, "--small-text"});
    ASSERT_EQ(drawn.status, 0) << drawn.err;
    const std::size_t per_page = stock.columns * stock.rows;
    const std::size_t pages = (devices.size() + per_page - 1) / per_page;
    EXPECT_EQ(drawn.out, "Wrote " + pdf + ": 81 labels on " + std::to_string(pages) +
                             (pages == 1 ? " page\n" : " pages\n"));
    EXPECT_TRUE(page_size_of(dir, pdf).starts_with(stock.page_size)) << page_size_of(dir, pdf);
    expect_in_cells(devices, first_page(dir, pdf), stock);
  }
  // Every stock of the table is checked here.
  std::vector<std::string> table;
  for (const stock_entry &entry : stock_table()) {
    table.emplace_back(entry.name);
  }
  EXPECT_EQ(table, names);
}

// The same geometry from options, changed by options, and moved by a printer's offset.
TEST(LabelStock, OptionsGiveTheGeometryAndTheNudgeMovesEveryCode) {
  const temp_dir dir;
  const std::vector<device> devices = make_batch(dir, 21);
  const stock_case a4 = stock_cases().at(0);
  stock_case moved = a4;
  moved.top = 20;
  moved.left = 3;
  moved.pitch_x = 70;
  stock_case wide = a4;  // two columns of larger labels on letter paper, no gaps
  wide.columns = 2;
  wide.rows = 3;
  wide.width = 100;
  wide.height = 80;
  wide.pitch_x = 100;
  wide.pitch_y = 80;
  wide.left = (215.9 - 200) / 2;  // centred
  wide.top = (279.4 - 240) / 2;
  struct option_case {
    const char *name;
    std::vector<std::string> options;
    stock_case stock;
    double nudge_x = 0;
    double nudge_y = 0;
  };
  const std::vector<option_case> cases = {
      {"ROWSxCOLS with the stock's values",
       {"--stock", "7x3", "--label", "63.5x38.1", "--margins", "15.15,7.21", "--pitch",
        "66.04,38.1"},
       a4},
      {"a stock with its margins and pitch replaced",
       {"--stock", "a4-63.5x38.1", "--margins", "20,3", "--pitch", "70,38.1"},
       moved},
      {"a printer that prints 1.5 mm left and 1 mm low, made good",
       {"--stock", "a4-63.5x38.1", "--nudge", "1.5,-1"},
       a4,
       1.5,
       -1},
      {"ROWSxCOLS labels of a size, centred on letter paper",
       {"--stock", "3x2", "--label", "100x80", "--page", "letter"},
       wide},
  };
  std::map<std::string, found_code> plain;
  for (const option_case &test : cases) {
    SCOPED_TRACE(test.name);
    std::vector<std::string> args = {"label", "--manifest", "out/manifest.csv", "--sheet",
                                     "sheet.pdf"};
    args.insert(args.end(), test.options.begin(), test.options.end());
    const run_result drawn = tool(dir, args);
    ASSERT_EQ(drawn.status, 0) << drawn.err;
    const std::map<std::string, found_code> codes = expect_in_cells(
        devices, first_page(dir, "sheet.pdf"), test.stock, test.nudge_x, test.nudge_y);
    if (plain.empty()) {
      plain = codes;
    } else if (test.nudge_x != 0) {
      // Exactly the nudge: the codes' corners move by it, to a pixel of the rendering.
      for (const auto &[label, box] : codes) {
        EXPECT_NEAR(box.left - plain.at(label).left, test.nudge_x, 2 * INCH / RENDER_DPI);
        EXPECT_NEAR(box.top - plain.at(label).top, test.nudge_y, 2 * INCH / RENDER_DPI);
      }
    }
  }
}

TEST(LabelStock, SheetsThatDoNotFitOrMakeNoSenseAreRefusedWithNothingWritten) {
  const temp_dir dir;
  make_batch(dir, 2);
  const std::vector<label_refusal> cases = {
      {{"--stock", "7x3", "--label", "63.5x38.1", "--margins", "15.15,20", "--pitch", "66.04,38.1"},
       "label: the labels do not fit the page: 3 columns from 20 mm at a pitch of 66.04 mm, 63.5 "
       "mm each, end at 215.58 mm, 5.58 mm past the right edge of the 210 mm page\n"},
      {{"--stock", "a4-63.5x38.1", "--margins", "35,7.21"},
       "label: the labels do not fit the page: 7 rows from 35 mm at a pitch of 38.1 mm, 38.1 mm "
       "each, end at 301.70 mm, 4.70 mm past the bottom edge of the 297 mm page\n"},
      {{"--stock", "letter-66.7x25.4", "--pitch", "73,25.4"},
       "label: the labels do not fit the page: 3 columns from 4.7625 mm at a pitch of 73 mm, "
       "66.675 mm each, end at 217.44 mm, 1.54 mm past the right edge of the 215.9 mm page\n"},
      {{"--stock", "a4-63.5x38.1", "--pitch", "60,38.1"},
       "label: the labels overlap: a pitch of 60 mm across is less than the label width of 63.5 "
       "mm\n"},
      {{"--stock", "2x2", "--label", "63.5x0"},
       "label: --label \"63.5x0\": give WIDTHxHEIGHT in mm, such as 63.5x38.1\n"},
      {{"--stock", "2x2", "--margins", "5"},
       "label: --margins \"5\": give TOP,LEFT in mm, such as 15.15,7.21\n"},
      {{"--stock", "a4-63.5x38.1", "--nudge", "12,0"},
       "label: --nudge \"12,0\": give X,Y in mm, each -10 to 10, such as 0.5,-1\n"},
      {{"--stock", "a4-63.5x38.1", "--page", "letter"},
       "label: --page goes with --stock ROWSxCOLS; stock a4-63.5x38.1 is on a4 paper\n"},
      {{"--stock", "a4-63.5x38.2"}, "label: --stock \"a4-63.5x38.2\": give ROWSxCOLS"},
      {{"--stock", "a4-38.1x21.2"},
       "label: the text of 00124B0000AB0001 would print at 3.7 pt on the sheet sheet.pdf, below "
       "6 pt: give larger labels, or --small-text to print it anyway\n"},
  };
  expect_label_refusals(
      dir,
      {"label", "--manifest", "out/manifest.csv", "--sheet", "sheet.pdf", "--out-dir", "labels"},
      cases);
}

}  // namespace
