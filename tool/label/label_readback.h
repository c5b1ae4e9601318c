// The check that a label drawn carries its device: its raster decoded with libzbar gives exactly
// the label string, and every module of the QR symbol and its quiet zone is dark or light as the
// code has it (libzbar corrects a few wrong modules, this check does not let them pass).
#ifndef TOOL_LABEL_READBACK_H
#define TOOL_LABEL_READBACK_H

#include "label.h"
#include "qr_decode.h"

// Where a label's QR symbol lies in a raster, in pixels: its top left corner and a module's side.
struct symbol_place {
  double left = 0;
  double top = 0;
  double module = 0;
};

// The symbol of `drawing` drawn as `fit` with its corner at (left, top) in user units, at `scale`
// pixels a user unit, its modules whole pixels of `pixel` user units when pixel > 0
// (label_drawing::draw's rule).
symbol_place place_of_symbol(const label_drawing &drawing, const label_fit &fit, double left,
                             double top, double scale, double pixel);

// The check on a raster: the error names the device and what differs, never the label string
// (it holds the install code).
result<> check_drawn_label(const grey_raster &raster, const label_drawing &drawing,
                           const symbol_place &place);

// Draws `drawing` as `fit` once more, with the same drawing calls, on a raster of its own at a
// few pixels a module that covers its QR code, and checks that: the read-back of a label drawn
// as vectors (SVG, PDF).
result<> check_label_raster(const label_drawing &drawing, const label_fit &fit);

// The read-back of a label file just drawn on `surface` as `fit` from (left, top): an image
// surface (PNG, `pixel` > 0) is read itself, at its own pixels; another (SVG) through
// check_label_raster.
result<> read_back_label(cairo_surface_t *surface, const label_drawing &drawing,
                         const label_fit &fit, double left, double top, double pixel);

#endif
