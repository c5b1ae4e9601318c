// Labels for a thermal label printer: one ZPL label a device, with the QR code made by the
// printer (^BQ, error correction M) and the label's lines in the printer's scalable font.
#ifndef TOOL_LABEL_ZPL_H
#define TOOL_LABEL_ZPL_H

#include <string>

#include "label.h"

constexpr int DEFAULT_ZPL_DPI = 203;
constexpr int MAX_ZPL_MAGNIFICATION = 10;  // dots a QR module, as ^BQ takes it

// Where things go on a ZPL label, in dots.
struct zpl_layout {
  int width = 0;   // ^PW
  int height = 0;  // ^LL
  int qr_left = 0;
  int qr_top = 0;
  int magnification = 0;  // dots a module
  int text_left = 0;
  int text_top = 0;
  int text_width = 0;   // the field block the lines are set in
  int font_height = 0;  // of ^A0, also its line pitch less the gap
  int line_pitch = 0;
  bool fits = true;  // false when even one dot a module leaves the lines past a fixed height
};

// The layout of `drawing` on a label of `shape` (shape.dpi dots an inch): the QR code as large
// as whole dots allow under the label's width (or, with a fixed height, its height too) and the
// lines under it, centred, as wide as the label less the quiet zone's width on each side.
zpl_layout layout_zpl(const label_drawing &drawing, const label_shape &shape);

// The label: ^XA ... ^XZ, its size, the QR code of `label` and the text lines.
std::string zpl_label(const label_drawing &drawing, const std::string &label,
                      const label_shape &shape);

#endif
