// Refuses QR codes too small to print, and says what would fit.
#include "label_code_check.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "label_option_table.h"
#include "label_text.h"
#include "qr_fit.h"

namespace {

// How one output prints a label of a width and height (0: as tall as the lines need) at a dpi.
using print_at = std::function<qr_print(const label_drawing &, double, double, int)>;

// What check_output() and wider_label() need to know of one output. `print` is the only way they
// measure a code, so the same search and messages serve PNG, SVG, ZPL and sheets.
// check_code_sizes() fills the fields by position, so their order here matters.
struct output_rule {
  std::string name;         // "the label files"
  int dpi;                  // as asked
  // Ascending: the first one above `dpi` that prints well enough is the one offered.
  std::vector<int> higher;  // resolutions to offer, in order
  std::string dpi_option;   // "--dpi", "--print-dpi"
  double max_width;         // the widest label it takes
  bool sheet;               // sizes as the sheet's --label
  // Takes the width, height and dpi as arguments, so that sizes and resolutions other than those
  // asked for can be tried.
  print_at print;
};

// A number as a user would type it: %g drops trailing zeros, so 14.0 gives "14" and 13.9 gives
// "13.9".
std::string number(double value) {
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%g", value);
  return text.data();
}

// Rounds up to 0.1 mm. The small subtraction keeps a product that floating point left just above a
// whole number from going up one more step: 139.00000000000003 tenths stay 139, while 93.23 become
// 94.
double up_to_tenth(double mm) {
  return std::ceil(mm * 10 - 1e-6) / 10;
}

// The smallest label, 0.1 mm steps wider (and as much taller, when its height is fixed), whose
// code prints as the rule asks; its options as text, empty when none up to the widest does.
std::string wider_label(const output_rule &rule, const label_drawing &drawing,
                        const label_options &options, double width, double height) {
  // Counts in whole tenths, as adding 0.1 over and over would gather rounding errors. A width of
  // 13.8 starts at 139. When the label is already as wide as the output takes, the loop does not
  // run and the result is empty.
  const auto first = static_cast<long>(std::lround(up_to_tenth(width + 0.1) * 10));
  for (long tenths = first; tenths <= std::lround(std::floor(rule.max_width * 10)); ++tenths) {
    const double wider = static_cast<double>(tenths) / 10;
    // Keeps the label's proportions, rounded up: 40 x 9.3 mm widened to 40.1 gives 9.32 and so
    // 9.4. A height of 0 must stay 0, which asks for as tall as the lines need.
    const double taller = height > 0 ? up_to_tenth(height * wider / width) : 0;
    // Widths only rise, so the first that passes is the smallest.
    if (!qr_printable(rule.print(drawing, wider, taller, rule.dpi))) {
      continue;
    }
    // The advice uses the option that set the size: --label on a sheet, and for files either
    // --label or --size with --height. `label_size` is looked at before `height`, because a fixed
    // height alone does not tell which of the two was used.
    if (rule.sheet) {
      return "labels of " + number(wider) + " x " + number(taller) + " mm or larger (--label " +
             number(wider) + "x" + number(taller) + ")";
    }
    const std::string size = label_option_name(options.caller, "--size");
    if (!options.label_size.empty()) {
      return "--label " + number(wider) + "x" + number(taller) + " or larger";
    }
    if (height > 0) {
      return size + " " + number(wider) + " --height " + number(taller) + " or larger";
    }
    return size + " " + number(wider) + " or more";
  }
  return {};
}

// Prints every drawing through the rule and reports only the worst one, so a batch with many small
// codes gives one message. The fixes are worked out for that drawing.
result<> check_output(const output_rule &rule, const label_options &options, double width,
                      double height, const std::vector<label_drawing> &drawings) {
  std::optional<std::size_t> worst;  // the first of the smallest modules refused
  qr_print smallest;
  for (std::size_t i = 0; i < drawings.size(); ++i) {
    const qr_print print = rule.print(drawings[i], width, height, rule.dpi);
    // Strictly less, so that among equal modules the first device is named. `smallest` is read
    // only once `worst` is set.
    if (!qr_printable(print) && (!worst || print.module_dots < smallest.module_dots)) {
      smallest = print;
      worst = i;
    }
  }
  if (!worst) {
    return done();
  }
  const label_drawing &drawing = drawings[*worst];
  // Rounded down to a tenth: a module of 2.97 dots reads 2.9, where rounding to the nearest would
  // say 3 and contradict the refusal.
  std::string message = "the QR code of " + label_device_name(options, drawing.address()) +
                        " would print at " + number(std::floor(smallest.module_dots * 10) / 10) +
                        (smallest.module_dots == 1 ? " dot" : " dots") + " a module";
  // The modules are large enough here, so the quiet zone is what failed and its size is told too.
  // The tolerance lets a module that floating point left just under the minimum count as reaching
  // it.
  if (smallest.module_dots + 1e-6 >= MIN_MODULE_DOTS) {
    message += " with " + number(std::floor(smallest.quiet_dots * 10) / 10) + " dots of quiet zone";
  }
  message += " at " + std::to_string(rule.dpi) + " dpi on " + rule.name + ", below " +
             std::to_string(MIN_MODULE_DOTS) + " dots a module and " +
             std::to_string(QUIET_MODULES) + " modules of quiet zone: give ";
  std::vector<std::string> fixes;
  if (std::string wider = wider_label(rule, drawing, options, width, height); !wider.empty()) {
    fixes.push_back(std::move(wider));
  }
  for (const int dpi : rule.higher) {
    // Tries the label at its present size, and offers only a resolution that would really pass. At
    // 203 dpi the list's own 203 is skipped and 300 is tried next.
    if (dpi > rule.dpi && qr_printable(rule.print(drawing, width, height, dpi))) {
      // --dpi changes the file that is drawn, but --print-dpi only says what the printer does, so
      // the advice is of use only with such a printer.
      fixes.push_back(rule.dpi_option + " " + std::to_string(dpi) +
                      (rule.dpi_option == "--dpi" ? "" : " for a printer of that resolution"));
      break;
    }
  }
  // Added whatever else was found, so the sentence never ends at "give ".
  fixes.emplace_back("--small-code to draw it anyway");
  for (std::size_t i = 0; i < fixes.size(); ++i) {
    message += (i == 0 ? "" : ", or ") + fixes[i];
  }
  return error_of(message);
}

}  // namespace

// Looks at the options first, then at the label files, the ZPL labels and the sheet in that order,
// and returns the first refusal.
result<> check_code_sizes(const label_options &options, const label_shape &shape,
                          const sheet_layout &layout, const std::vector<label_drawing> &drawings) {
  const bool vector_files = !options.out_dir.empty() && options.format == label_format::SVG;
  // 0 means that the option was not given. PNG and ZPL are held to shape.dpi, so without SVG files
  // or a sheet the option would have no effect.
  if (options.print_dpi != 0 && !vector_files && options.sheet_path.empty()) {
    return error_of("--print-dpi goes with --format svg or --sheet");
  }
  if (options.print_dpi != 0 &&
      (options.print_dpi < MIN_PRINT_DPI || options.print_dpi > MAX_PRINT_DPI)) {
    return error_of("--print-dpi " + std::to_string(options.print_dpi) + ": give " +
                    std::to_string(MIN_PRINT_DPI) + " to " + std::to_string(MAX_PRINT_DPI));
  }
  // Comes after the --print-dpi checks, so that a wrong value is still refused with --small-code.
  if (options.small_code) {
    return done();
  }
  const int print_dpi = options.print_dpi != 0 ? options.print_dpi : DEFAULT_PRINT_DPI;
  const std::vector<int> printer_dpis = {203, 300, 600};
  const std::vector<int> office_dpis = {300, 600, 1200};
  // Makes the `print` of label files. The inner function holds its own copy of `whole_dots`, as it
  // is called after this one has returned. PNG modules are whole pixels, so a module with room for
  // 2.9 dots counts as 2; in SVG it counts as 2.9.
  const auto file_print = [](bool whole_dots) {
    return [whole_dots](const label_drawing &drawing, double width, double height, int dpi) {
      return qr_print_of(drawing, fit_label_file(drawing, {width, height, dpi}), dpi, whole_dots);
    };
  };
  if (!options.out_dir.empty()) {
    const bool png = options.format == label_format::PNG;
    const output_rule rule{"the label files",
                           png ? shape.dpi : print_dpi,
                           png ? printer_dpis : office_dpis,
                           png ? "--dpi" : "--print-dpi",
                           MAX_LABEL_WIDTH_MM,
                           false,
                           file_print(png)};
    if (result<> checked = check_output(rule, options, shape.width_mm, shape.height_mm, drawings);
        !checked) {
      return checked;
    }
  }
  if (options.format == label_format::ZPL) {
    const output_rule rule{
        "the ZPL labels",
        shape.dpi,
        printer_dpis,
        "--dpi",
        MAX_LABEL_WIDTH_MM,
        false,
        [](const label_drawing &drawing, double width, double height, int dpi) {
          // Measured on the ZPL layout, not on fit_label_file(), since the printer draws this code
          // at a whole magnification.
          return zpl_qr_print(drawing, layout_zpl(drawing, {width, height, dpi}));
        }};
    if (result<> checked = check_output(rule, options, shape.width_mm, shape.height_mm, drawings);
        !checked) {
      return checked;
    }
  }
  if (!options.sheet_path.empty()) {
    // The size comes from the layout, not from `shape`, and a suggested label may be as wide as
    // the page. `print` refers to `layout`, which outlives it.
    const output_rule rule{
        label_sheet_name(options),
        print_dpi,
        office_dpis,
        "--print-dpi",
        layout.page.width_mm,
        true,
        [&layout](const label_drawing &drawing, double width, double height, int dpi) {
          // A copy with only the label's size changed, so that sizes can be tried without touching
          // the layout to be drawn. The fit in cell 0 stands for all cells.
          sheet_layout cells = layout;
          cells.label_width = width;
          cells.label_height = height;
          return qr_print_of(drawing, place_in_cell(drawing, cells, 0).fit, dpi, false);
        }};
    return check_output(rule, options, layout.label_width, layout.label_height, drawings);
  }
  return done();
}
