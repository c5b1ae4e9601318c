// label's options and the smallest text of its outputs.
#include "label_plan.h"

#include <cstdio>
#include <string>
#include <utility>

#include "bytes.h"
#include "label_option_table.h"
#include "label_stock.h"
#include "label_zpl.h"

namespace {

// The smallest text of the labels in one output, in points.
struct smallest_text {
  // Starts above any real text size, so the first add replaces it. With no devices it stays, and
  // check_text_sizes then passes without indexing the records.
  double points = 1e9;
  std::size_t device = 0;
  void add(double size_mm, std::size_t index) {
    // Strictly less, so of several devices with equally small text the first is kept and named.
    if (size_mm * POINTS_PER_MM < points) {
      points = size_mm * POINTS_PER_MM;
      device = index;
    }
  }
};

}  // namespace

std::string label_device_name(const label_options &options, const std::string &address) {
  return options.caller == label_caller::STATION ? "each unit's label" : escape_bytes(address);
}

std::string label_sheet_name(const label_options &options) {
  return options.caller == label_caller::STATION ? "each unit's sheet"
                                                 : "the sheet " + escape_bytes(options.sheet_path);
}

// Checks in order the outputs, the caption, the resolution, the label size and the sheet, and
// returns the first error found.
result<label_plan> plan_labels(const label_options &options) {
  label_plan plan;
  const bool zpl = options.format == label_format::ZPL;
  // ZPL needs --out and excludes --out-dir, but a PDF sheet may be asked for beside it.
  if (zpl && (options.out_path.empty() || !options.out_dir.empty())) {
    return error_of(
        "--format zpl writes all labels to --out FILE, or --out - for standard output, not to "
        "--out-dir");
  }
  if (!zpl && !options.out_path.empty()) {
    return error_of("--out goes with --format zpl");
  }
  if (options.out_dir.empty() && options.sheet_path.empty() && options.out_path.empty()) {
    return error_of("give --out-dir for label files, --sheet for a PDF sheet, or both");
  }
  // "x_" alone is refused, "x_a" passes. Whether the manifest has that column is not checked here.
  if (!options.caption.empty() && options.caption != MODEL_ID_CAPTION &&
      !(options.caption.starts_with("x_") && options.caption.size() > 2)) {
    return error_of("--caption " + escape_bytes(options.caption) +
                    ": give model_id or an x_ column of the manifest");
  }
  if (options.dpi != 0 && options.format == label_format::SVG) {
    return error_of("--dpi goes with --format png or zpl");
  }
  // An SVG plan gets the PNG default too, which render_label_file does not use for SVG.
  plan.shape.dpi = options.dpi != 0 ? options.dpi
                   : zpl            ? DEFAULT_ZPL_DPI
                                    : static_cast<int>(PNG_DOTS_PER_INCH);
  plan.shape.width_mm = options.width_mm;
  plan.shape.height_mm = options.height_mm;
  // --label overwrites both the width and the height set just above, so it has to be parsed after
  // them and before the range checks.
  if (!options.label_size.empty() &&
      !parse_mm_pair(options.label_size, 'x', plan.shape.width_mm, plan.shape.height_mm)) {
    return error_of("--label \"" + escape_bytes(options.label_size) +
                    "\": give WIDTHxHEIGHT in mm, such as 63.5x38.1");
  }
  // ZPL counts as files here, since its labels take their size from the same shape. With only a
  // sheet, the size limits below are skipped.
  const bool files = !options.out_dir.empty() || zpl;
  if (!files && options.height_mm != 0) {
    return error_of("--height goes with --out-dir or --format zpl");
  }
  // The message names the option that the width came from, under the caller's own name for it.
  const std::string width_option =
      label_option_name(options.caller, options.label_size.empty() ? "--size" : "--label");
  // Written as a negated range so that a NaN, for which each comparison is false, is refused too.
  if (files &&
      !(plan.shape.width_mm >= MIN_LABEL_WIDTH_MM && plan.shape.width_mm <= MAX_LABEL_WIDTH_MM)) {
    return error_of(width_option + " " + text_of("%g", plan.shape.width_mm) +
                    ": the label width must be " + text_of("%g", MIN_LABEL_WIDTH_MM) + " to " +
                    text_of("%g", MAX_LABEL_WIDTH_MM) + " mm");
  }
  // Height 0 means as tall as the lines need, so it skips the range.
  if (files && plan.shape.height_mm != 0 &&
      !(plan.shape.height_mm >= MIN_LABEL_HEIGHT_MM &&
        plan.shape.height_mm <= MAX_LABEL_HEIGHT_MM)) {
    return error_of(std::string(options.label_size.empty() ? "--height" : "--label") + " " +
                    text_of("%g", plan.shape.height_mm) + ": the label height must be " +
                    text_of("%g", MIN_LABEL_HEIGHT_MM) + " to " +
                    text_of("%g", MAX_LABEL_HEIGHT_MM) + " mm");
  }
  // Without a sheet its options are refused rather than ignored, and the layout keeps its
  // defaults; check_text_sizes reads it only when there is a sheet.
  if (options.sheet_path.empty()) {
    for (const auto &[name, value] :
         {std::pair{"--stock", &options.stock}, std::pair{"--page", &options.page},
          std::pair{"--margins", &options.margins}, std::pair{"--pitch", &options.pitch},
          std::pair{"--nudge", &options.nudge}}) {
      if (!value->empty()) {
        return error_of(std::string(name) + " goes with --sheet");
      }
    }
    return plan;
  }
  const sheet_request request{options.stock,   options.page,  options.label_size,
                              options.margins, options.pitch, options.nudge};
  if (const result<> made = make_sheet_layout(request, plan.layout); !made) {
    return made.failure();
  }
  return plan;
}

// `drawings` and `records` run in parallel: index i is the same device in both. The smallest text
// of each output is gathered first, then compared with the limit.
result<> check_text_sizes(const label_options &options, const label_plan &plan,
                          const std::vector<label_drawing> &drawings,
                          const std::vector<label_record> &records) {
  struct output {
    std::string name;
    smallest_text text;
  };
  std::vector<output> outputs;
  if (!options.out_dir.empty()) {
    output files{"the label files", {}};
    for (std::size_t i = 0; i < drawings.size(); ++i) {
      // The same fit that render_label_file draws with, so the size measured is the size printed.
      const label_fit fit = fit_label_file(drawings[i], plan.shape);
      files.text.add(drawings[i].text_size(fit.width, fit.arrangement, fit.text_scale), i);
    }
    outputs.push_back(files);
  }
  if (options.format == label_format::ZPL) {
    output zpl{"the ZPL labels", {}};
    for (std::size_t i = 0; i < drawings.size(); ++i) {
      const zpl_layout layout = layout_zpl(drawings[i], plan.shape);
      // Refused even with --small-text, which waives only the size limit below.
      if (!layout.fits) {
        return error_of("the lines of " + label_device_name(options, records[i].extended_address) +
                        " do not fit under the QR code on a " +
                        text_of("%g", plan.shape.height_mm) +
                        " mm high ZPL label; give a larger --label or --height");
      }
      // The font height is in dots: 24 dots at 300 dpi are 24 * 25.4 / 300 = 2.03 mm, about 5.8 pt
      // and too small, while at 203 dpi they are 3 mm, about 8.5 pt.
      zpl.text.add(layout.font_height * MM_PER_INCH / plan.shape.dpi, i);
    }
    outputs.push_back(zpl);
  }
  if (!options.sheet_path.empty()) {
    output sheet{label_sheet_name(options), {}};
    for (std::size_t i = 0; i < drawings.size(); ++i) {
      // Cell 0 will do for every device, as only the fit is used here and not the position.
      const cell_place place = place_in_cell(drawings[i], plan.layout, 0);
      sheet.text.add(
          drawings[i].text_size(place.fit.width, place.fit.arrangement, place.fit.text_scale), i);
    }
    outputs.push_back(sheet);
  }
  for (const output &checked : outputs) {
    // Text of exactly MIN_TEXT_POINTS passes. Outputs are tried in the order files, ZPL, sheet,
    // and the first one below the limit is reported.
    if (checked.text.points < MIN_TEXT_POINTS && !options.small_text) {
      return error_of("the text of " +
                      label_device_name(options, records[checked.text.device].extended_address) +
                      " would print at " + text_of("%.1f", checked.text.points) + " pt on " +
                      checked.name + ", below " + text_of("%g", MIN_TEXT_POINTS) +
                      " pt: give larger labels, or --small-text to print it anyway");
    }
  }
  return done();
}
