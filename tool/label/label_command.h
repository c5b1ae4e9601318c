// production_config_tool label: one label file per device of a batch's manifest, and all
// labels on pages for label stock.
#ifndef TOOL_LABEL_COMMAND_H
#define TOOL_LABEL_COMMAND_H

#include <sys/types.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "label.h"

// 32 mm: the narrowest default whose text prints at MIN_TEXT_POINTS or more at every --dpi.
constexpr double DEFAULT_LABEL_WIDTH_MM = 32;
constexpr double MIN_LABEL_WIDTH_MM = 10;
constexpr double MAX_LABEL_WIDTH_MM = 200;
constexpr double MIN_LABEL_HEIGHT_MM = 5;
constexpr double MAX_LABEL_HEIGHT_MM = 300;
// Text below this prints too small to read without a loupe; refused unless small_text.
constexpr double MIN_TEXT_POINTS = 6;
// The caption read from each device's block file; any other is an x_ column.
constexpr const char *MODEL_ID_CAPTION = "model_id";

// Who asks for labels: the label command, or the station for each unit it finishes (its own
// names for a few options, and messages about each unit's label rather than one device's).
enum class label_caller { LABEL, STATION };

struct label_options {
  std::string out_dir;  // label files go here; empty for none
  label_format format = label_format::SVG;
  double width_mm = DEFAULT_LABEL_WIDTH_MM;
  double height_mm = 0;    // 0: as tall as the lines need
  std::string label_size;  // WxH: the size of each label (files, ZPL and sheet); empty for none
  int dpi = 0;             // PNG and ZPL; 0 for the format's default
  std::string out_path;    // ZPL: a file, or "-" for `out`
  bool small_text = false;
  std::string sheet_path;  // the PDF sheet; empty for none
  std::string stock;       // a name of the stock table or ROWSxCOLS, with a sheet
  std::string page;        // with ROWSxCOLS stock: a4 (when empty) or letter
  std::string margins;     // TOP,LEFT of the sheet's labels
  std::string pitch;       // X,Y
  std::string nudge;       // X,Y: the printer's offset
  std::string caption;     // model_id or an x_ column, as each label's first line; empty for none
  // The permissions of the label files, the ZPL file and the sheet (they hold install codes),
  // before the umask and never wider than a file replaced.
  mode_t mode = 0600;

  bool small_code = false;  // QR codes below the printable size (qr_fit.h), asked for
  int print_dpi = 0;        // SVG files and the sheet: the printer's; 0 for DEFAULT_PRINT_DPI
  label_caller caller = label_caller::LABEL;
};

// How messages name the device whose label is refused, and the sheet.
std::string label_device_name(const label_options &options, const std::string &address);
std::string label_sheet_name(const label_options &options);

// Where the devices come from: a manifest or a registry (label_manifest.h and label_registry.h,
// in label_sources/, above this part and the registry). `read` fills the records, or gives a
// message per device it refuses; its error says why the source cannot be read at all. `name`
// is as the user gave it: run_label escapes it where it shows it.
struct label_source {
  std::string kind;  // "manifest" or "registry", for "Could not read ..."
  std::string name;  // in messages: "out/manifest.csv", "sqlite:factory.db"
  std::function<result<>(std::vector<label_record> &records, std::vector<std::string> &messages)>
      read;
};

// The whole command: reads and checks the devices, makes every QR code, then writes each label
// file (replacing a file of the same name) and the sheet, each one whole or not at all.
// Messages go to `err`, the summary to `out`. Returns TOOL_OK, TOOL_INVALID (the devices were
// refused; nothing written) or TOOL_USAGE_ERROR (a bad option, a source that cannot be read, a
// directory or file that cannot be written).
int run_label(const label_options &options, const label_source &source, FILE *out, FILE *err);

#endif
