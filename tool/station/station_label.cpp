// The station's labels: label's own options, rules and drawing for each unit's label. The
// text's size and the QR code's module are checked before anything is issued, as label checks
// them; each unit's label is drawn as label draws it, then written or printed and scanned.
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "block_build.h"
#include "bytes.h"
#include "decode.h"
#include "device_identity.h"
#include "label_code_check.h"
#include "label_option_table.h"
#include "label_sheet.h"
#include "label_zpl.h"
#include "publish.h"
#include "registry_block.h"
#include "station_run.h"
#include "status.h"

namespace {

error refused(const std::string &message) {
  return error{
      .message = "station: " + message, .code = 0, .status = TOOL_USAGE_ERROR, .detail = {}};
}

const char *format_name(station_label_format format) {
  for (const station_label_format_row &row : STATION_LABEL_FORMATS) {
    if (row.format == format) {
      return row.name;
    }
  }
  return "";
}

// label's options for the one output that --label-format names; the outputs' places are the
// station's (the label directory, or the work folder for --print), so only their kind is set.
label_options as_label_options(const station_options &options) {
  label_options label = options.label;
  label.caller = label_caller::STATION;
  switch (options.labels) {
    case station_label_format::PNG:
    case station_label_format::SVG:
      label.format =
          options.labels == station_label_format::PNG ? label_format::PNG : label_format::SVG;
      label.out_dir = ".";
      break;
    case station_label_format::ZPL:
      label.format = label_format::ZPL;
      label.out_path = "-";
      break;
    case station_label_format::PDF:
      label.sheet_path = ".";
      break;
  }
  return label;
}

// The combinations that label words in terms of its own outputs, said in the station's.
result<> check_label_format(const station_options &options) {
  const station_label_format format = options.labels;
  const bool pdf = format == station_label_format::PDF;
  const label_options &label = options.label;
  for (const label_option_row &row : label_option_table()) {
    const bool given = std::visit(
        [&label](auto field) {
          using value = std::remove_cvref_t<decltype(label.*field)>;
          return !(label.*field == value{});
        },
        row.field);
    if (row.sheet && given && !pdf) {
      return refused(std::string(row.name) + " goes with --label-format pdf");
    }
  }
  if (pdf && label.stock.empty()) {
    return refused(
        "--label-format pdf draws each unit's label on a page of label stock: give "
        "--stock");
  }
  if (label.dpi != 0 && (pdf || format == station_label_format::SVG)) {
    return refused("--dpi goes with --label-format png or zpl");
  }
  if (label.print_dpi != 0 && !(pdf || format == station_label_format::SVG)) {
    return refused("--print-dpi goes with --label-format svg or pdf");
  }
  if (label.width_mm != DEFAULT_LABEL_WIDTH_MM && pdf) {
    return refused(
        "--label-size goes with --label-format png, svg or zpl (a page of stock takes "
        "--label)");
  }
  if (label.height_mm != 0 && pdf) {
    return refused("--height goes with --label-format png, svg or zpl");
  }
  if (!label.caption.empty() && label.caption != MODEL_ID_CAPTION) {
    return refused("--caption " + escape_bytes(label.caption) +
                   ": give model_id (the template's); a station's units have no x_ columns");
  }
  return done();
}

// The model id the template `text` (named `shown`) gives every unit, for --caption model_id.
result<std::string> template_model_id(std::string_view text, const std::string &shown) {
  const block_build built =
      build_block_from_text(text, "extended_address = " + std::string(16, 'F') +
                                      "\ninstallcode = " + std::string(32, 'F') + "\n");
  const decoded_block block = decode_block(built.file);
  std::optional<std::string> model_id =
      built.refused || !block.valid ? std::nullopt : model_id_of(block);
  if (!model_id) {
    return error_of("--caption model_id: the template " + escape_bytes(shown) +
                    (built.refused || !block.valid ? " makes no valid block"
                                                   : "'s device type has no model_id"));
  }
  return std::move(*model_id);
}

// The station's label for `identity`, prepared for drawing.
result<label_drawing> prepared_drawing(const unit_label_plan &labels, device_identity identity) {
  const label_record shown{std::move(identity), labels.caption};
  label_drawing drawing;
  if (const result<> prepared = drawing.prepare(shown); !prepared) {
    return prepared.failure();
  }
  return drawing;
}

// The unit's label as label draws it; its file name in `name`.
result<std::string> draw_label(const station_run &run, const device_record &record,
                               std::string &name) {
  const unit_label_plan &labels = run.unit_labels;
  name = record.extended_address + "." + format_name(run.options.labels);
  const result<label_drawing> drawing = prepared_drawing(labels, identity_of(record));
  if (!drawing) {
    return drawing.failure();
  }
  switch (run.options.labels) {
    case station_label_format::PNG:
    case station_label_format::SVG:
      return render_label_file(*drawing, labels.options.format, labels.plan.shape);
    case station_label_format::ZPL:
      return zpl_label(*drawing, drawing->label(), labels.plan.shape);
    case station_label_format::PDF:
      break;
  }
  std::string pdf;
  const result<> drawn = write_label_sheet(
      {*drawing}, labels.plan.layout,
      [&pdf](std::string_view data) {
        pdf += data;
        return true;
      },
      [](std::size_t) {});
  if (!drawn) {
    return drawn.failure();
  }
  return pdf;
}

// Written into the label directory, or printed from the work folder.
result<> write_or_print(station_run &run, const device_record &record, bool &stopped) {
  std::string name;
  const result<std::string> drawn = draw_label(run, record, name);
  if (!drawn) {
    return error_of("the label could not be drawn: " + drawn.failure().message);
  }
  const std::string &content = *drawn;
  const publish_settings secret{.mode = 0600, .replace = true, .sync = true};
  if (run.print.empty()) {
    if (const result<> written = publish_file(run.label_dir_fd, name, content, secret); !written) {
      return error_of("could not write " + escape_bytes(run.options.label_dir + "/" + name) + ": " +
                      written.failure().message);
    }
    return done();
  }
  if (const result<> written = publish_file(run.work.fd(), name, content, secret); !written) {
    return error_of("could not write the label: " + written.failure().message);
  }
  // parse_station_command checked that the command names no other placeholder: the expansion is
  // whole.
  const command_words command = *expand_placeholders(
      run.print, {{"label", run.work.file(name)}, {"address", record.extended_address}});
  const child_result printed = run_child(command, unit_child(run, record));
  run.work.remove(name);
  stopped = printed.outcome == child_outcome::STOPPED;
  const std::string detail = printed.succeeded() ? std::string() : step_detail(printed, run);
  return detail.empty() ? done() : error_of(detail);
}

}  // namespace

label_outcome label_unit(station_run &run, const device_record &record) {
  label_outcome outcome;
  if (const result<> made = write_or_print(run, record, outcome.stopped); !made) {
    outcome.failure = LABEL_FAILED;
    outcome.detail = made.failure().message;
    return outcome;
  }
  if (outcome.stopped || run.unit_labels.scan.empty()) {
    return outcome;
  }
  return scan_label(run, record);
}

// label's rules, held before anything is issued: its options' checks (plan_labels), text at
// MIN_TEXT_POINTS or more unless small_text (check_text_sizes) and QR modules of
// MIN_MODULE_DOTS with their quiet zone unless small_code (check_code_sizes). A station's labels
// all have text of one size and codes of one version: each shows a 16-digit address, a
// 36-digit install code with its CRC and the template's caption, and its QR code holds a label
// string of one length, so one probe label of that form is measured for every unit's. The
// probe's digits are letters, which a QR code holds in its alphanumeric mode only: no unit's
// code takes more modules than it.
result<unit_label_plan> plan_unit_labels(const station_options &options,
                                         const std::string *template_text) {
  unit_label_plan labels;
  labels.options = as_label_options(options);
  if (options.label_dir.empty() && options.print.empty()) {
    if (!options.scan.empty()) {
      return refused("--scan reads each unit's printed label: give --print or --label-dir");
    }
    return labels;
  }
  if (const result<> checked = check_label_format(options); !checked) {
    return checked.failure();
  }
  const result<label_plan> plan = plan_labels(labels.options);
  if (!plan) {
    return refused(plan.failure().message);
  }
  labels.plan = *plan;
  if (labels.options.caption == MODEL_ID_CAPTION && template_text != nullptr) {
    result<std::string> model_id = template_model_id(*template_text, "of order " + options.order);
    if (!model_id) {
      return refused(model_id.failure().message);
    }
    labels.caption = std::move(*model_id);
  } else if (labels.options.caption == MODEL_ID_CAPTION && !options.template_path.empty()) {
    const result<file_bytes> text = read_file(options.template_path);
    if (!text) {
      return refused("Could not read template " + escape_bytes(options.template_path) + ": " +
                     text.failure().message);
    }
    result<std::string> model_id = template_model_id(as_text(text->bytes), options.template_path);
    if (!model_id) {
      return refused(model_id.failure().message);
    }
    labels.caption = std::move(*model_id);
  }
  const device_identity probe =
      make_identity(std::string(16, 'F'), std::string(36, 'F'), std::string(8, 'F'));
  const result<label_drawing> drawing = prepared_drawing(labels, probe);
  if (!drawing) {
    return refused("the labels cannot be drawn: " + drawing.failure().message);
  }
  const std::vector<label_drawing> drawings = {*drawing};
  const std::vector<label_record> records = {{probe, labels.caption}};
  if (const result<> sized = check_text_sizes(labels.options, labels.plan, drawings, records);
      !sized) {
    return refused(sized.failure().message);
  }
  if (const result<> printable =
          check_code_sizes(labels.options, labels.plan.shape, labels.plan.layout, drawings);
      !printable) {
    return refused(printable.failure().message);
  }
  if (!options.scan.empty()) {
    result<command_words> scan = parse_station_command(station_command_kind::SCAN, options.scan);
    if (!scan) {
      return scan.failure();
    }
    labels.scan = std::move(*scan);
  }
  return labels;
}
