// label --verify: reads existing label files back (PNG, PDF sheets, SVG), and says of each QR
// code whether it is a device's label string with a correct install code CRC and, with a
// registry, whether the registry holds that device with that install code.
#ifndef TOOL_LABEL_VERIFY_H
#define TOOL_LABEL_VERIFY_H

#include <cstdio>
#include <string>
#include <vector>

// The resolution PDF pages and SVG files are read at.
constexpr double VERIFY_DPI = 300;

struct label_verify_options {
  std::vector<std::string> files;
  std::string registry_url;  // empty: no registry to check against
};

// One line a QR code found (a PDF's by page) or a file that carries none, then a summary, on
// `out`; install codes are never shown. Returns TOOL_OK when every file carries only valid label
// strings (held by the registry, when given), TOOL_INVALID when any does not, TOOL_USAGE_ERROR
// for a registry that cannot be read (before any file is read).
int run_label_verify(const label_verify_options &options, FILE *out, FILE *err);

#endif
