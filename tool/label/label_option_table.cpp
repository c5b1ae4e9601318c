// The label options' table.
#include "label_option_table.h"

#include <array>

namespace {

// Each row pairs an option's name with a pointer to the label_options field it sets, and the type
// held in `field` tells a reader of the table how to store the value. The array's size has to
// follow the number of rows: with a size too large, the rows left over would have a null name,
// which label_option_name cannot compare.
const std::array<label_option_row, 13> ROWS = {{
    {"--size", "--label-size", &label_options::width_mm, "label width in mm (default 32)", nullptr,
     false},
    {"--height", nullptr, &label_options::height_mm,
     "label height in mm (default: as the lines need)", nullptr, false},
    {"--label", nullptr, &label_options::label_size,
     "label size WxH in mm, of the files, the ZPL labels and the sheet's labels", nullptr, false},
    {"--dpi", nullptr, &label_options::dpi, "PNG and ZPL resolution: 203, 300 or 600",
     "203 300 600", false},
    {"--small-text", nullptr, &label_options::small_text, "draw text smaller than 6 pt", nullptr,
     false},
    {"--small-code", nullptr, &label_options::small_code,
     "draw QR codes under 3 dots a module or without their quiet zone", nullptr, false},
    {"--print-dpi", nullptr, &label_options::print_dpi,
     "SVG files and sheets: the printer's resolution the QR codes must suit (default 300)", nullptr,
     false},
    {"--caption", nullptr, &label_options::caption,
     "first line of each label: model_id (from the block) or an x_ column", nullptr, false},
    {"--stock", nullptr, &label_options::stock, "label stock: a name of the table, or ROWSxCOLS",
     nullptr, true},
    {"--page", nullptr, &label_options::page, "page of ROWSxCOLS stock: a4 (default) or letter",
     "a4 letter", true},
    {"--margins", nullptr, &label_options::margins, "TOP,LEFT mm from the page to the labels",
     nullptr, true},
    {"--pitch", nullptr, &label_options::pitch, "X,Y mm from a label to the next", nullptr, true},
    {"--nudge", nullptr, &label_options::nudge, "X,Y mm: the printer's offset, made good", nullptr,
     true},
}};

}  // namespace

std::span<const label_option_row> label_option_table() {
  // The span points into ROWS, which lives as long as the program, so callers may keep it.
  return ROWS;
}

// `name` is the name at label: "--size" gives "--label-size" for the station and "--size" for
// label, while a row without a station name gives the same name to both.
std::string label_option_name(label_caller caller, std::string_view name) {
  for (const label_option_row &row : ROWS) {
    if (name == row.name) {
      return caller == label_caller::STATION && row.station_name != nullptr ? row.station_name
                                                                            : row.name;
    }
  }
  // A name outside the table comes back unchanged, so a message can still show it.
  return std::string(name);
}
