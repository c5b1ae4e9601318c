// Reading QR codes back from a raster with libzbar: the check that a label drawn carries its
// text, and label --verify's reader.
#ifndef TOOL_QR_DECODE_H
#define TOOL_QR_DECODE_H

#include <cairo.h>

#include <string>
#include <vector>

#include "result.h"

// A grey raster, 0 black to 255 white, row after row without padding.
struct grey_raster {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> pixels;

  unsigned char at(int x, int y) const {
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)];
  }
};

// The raster of a cairo image surface, flushed: A8 (as the label files draw it, the alpha as the
// brightness), or RGB24 and ARGB32 (the green channel over white). The error names the format
// when it is another.
result<grey_raster> grey_of_surface(cairo_surface_t *surface);

// The text of every QR code libzbar finds in `raster`, in the order it gives them.
std::vector<std::string> decode_qr_codes(const grey_raster &raster);

// Every distinct text that libzbar finds in the whole of `raster` or in any of its squares of
// `tile` pixels, `stride` apart across and down (the last ones at the edges), in the order found:
// libzbar misses some of many small codes on a large raster (a sheet's page), but finds each in
// a square that holds it whole.
std::vector<std::string> decode_qr_codes_in_tiles(const grey_raster &raster, int tile, int stride);

#endif
