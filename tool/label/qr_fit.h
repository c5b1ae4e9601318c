// How a label's QR code prints: a module's side and the narrowest quiet zone in printer dots,
// for each kind of output, and the rule they are held to before anything is drawn.
#ifndef TOOL_QR_FIT_H
#define TOOL_QR_FIT_H

#include "label.h"
#include "label_zpl.h"

// A module of fewer dots prints too unevenly for scanners to read reliably; ISO/IEC 18004 asks
// for a quiet zone of 4 modules on every side (label_text.h's QUIET_MODULES).
constexpr int MIN_MODULE_DOTS = 3;
// The printer's resolution that SVG labels and PDF sheets are held to unless told another: a
// common office laser printer's.
constexpr int DEFAULT_PRINT_DPI = 300;
constexpr int MIN_PRINT_DPI = 72;
constexpr int MAX_PRINT_DPI = 2400;

struct qr_print {
  double module_dots = 0;  // a module's side
  double quiet_dots = 0;   // the narrowest quiet zone, on any side
};

// Whether a code prints as the rule asks: MIN_MODULE_DOTS a module and QUIET_MODULES of them
// of quiet zone.
bool qr_printable(const qr_print &print);

// The QR code of `drawing` placed as `fit` (millimetres) and printed at `dpi`: on a raster of
// that resolution (a PNG label, whose modules are whole dots) when `whole_dots`, else as
// vectors that the printer rasterises (SVG, PDF).
qr_print qr_print_of(const label_drawing &drawing, const label_fit &fit, int dpi, bool whole_dots);

// The QR code of a ZPL label as the printer draws it: ^BQ's magnification, dots a module.
qr_print zpl_qr_print(const label_drawing &drawing, const zpl_layout &layout);

#endif
