// Label files read back as rasters, for label --verify: PNG through cairo, each page of a PDF
// through poppler, SVG through librsvg, the vector ones at a resolution given.
#ifndef TOOL_LABEL_FILE_RASTER_H
#define TOOL_LABEL_FILE_RASTER_H

#include <string>
#include <vector>

#include "qr_decode.h"

// Each raster of the file at `path`: one for a PNG or SVG file, one a page for a PDF, told apart
// by the file's first bytes, not its name. The error says why the file cannot be read.
result<std::vector<grey_raster>> read_label_file(const std::string &path, double dpi);

#endif
