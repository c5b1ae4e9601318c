// station: the loop a test station runs for each unit on its fixture. Issue the next address
// (strict template), write the image into a private folder, run the programmer, run the
// readback, confirm the readback against the record, then write or print the label; one line
// (or one JSON object) per unit. A failed step leaves the unit issued with an event that says
// what failed; --retry programs the same record again, and after --max-attempts failures the
// unit is made void. A station started again first finds its own unfinished units.
#ifndef TOOL_STATION_COMMAND_H
#define TOOL_STATION_COMMAND_H

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>

#include "flash_output.h"
#include "label.h"
#include "label_command.h"

constexpr unsigned DEFAULT_MAX_ATTEMPTS = 3;
constexpr unsigned MAX_MAX_ATTEMPTS = 100;
constexpr std::size_t MAX_STATION_COUNT = 1000000;
constexpr double DEFAULT_STATION_TIMEOUT = 60;
constexpr double MAX_STATION_TIMEOUT = 86400;

// What each unit's label is: a label file as label draws it (PNG, SVG), a ZPL label for a
// thermal printer, or a PDF page of label stock (label's sheet) with the unit's label in its
// first cell.
enum class station_label_format { PNG, SVG, ZPL, PDF };
struct station_label_format_row {
  station_label_format format;
  const char *name;  // --label-format's word, and the file's suffix after the dot
  const char *help;
};
inline constexpr station_label_format_row STATION_LABEL_FORMATS[] = {
    {station_label_format::PNG, "png", "PNG at --dpi, the default"},
    {station_label_format::SVG, "svg", "SVG"},
    {station_label_format::ZPL, "zpl", "ZPL at --dpi, for a thermal printer"},
    {station_label_format::PDF, "pdf", "a PDF page of --stock"},
};
// The command that reads a printed label: what a scanner read, on its standard output.
constexpr std::size_t MAX_SCAN_BYTES = 4096;
// The operator's line that places a unit (until stopped) is its serial, trimmed: at most the
// registry's MAX_SERIAL_BYTES (registry.h).

struct station_options {
  std::string registry_url;  // --registry, or PC_REGISTRY
  std::string template_path;
  std::string order;         // --order: the work order's template, ranges and firmware instead
  bool in_line = false;      // one fixture of --line: its text lines begin with its name
  flash_file_options flash;  // --format, --address, --merge, --line-bytes
  std::string program;       // the programmer's command: {image}, {address}
  std::string readback;      // the readback's command: {readback}, {image}, {address}
  std::string label_dir;     // labels written here, or
  std::string print;         // each label printed by this command: {label}, {address}
  station_label_format labels = station_label_format::PNG;
  // The label's look and size, as label takes them (label_option_table.h); its outputs unused.
  label_options label;
  std::string scan;     // after the label: prints what a scanner read of it; {address}
  std::string chip_id;  // before the issue: prints the chip's own unique identifier
  std::string test;     // after the confirm: the functional test, its measurements; {address}
  double timeout_seconds = DEFAULT_STATION_TIMEOUT;  // for each command
  std::size_t count = 1;                             // units, unless until_stopped
  bool until_stopped = false;  // a line on standard input before each unit, until its end
  std::string retry;           // the address of a unit to program again
  unsigned max_attempts = DEFAULT_MAX_ATTEMPTS;
  std::string station;     // empty: this machine's host name
  std::string fixture;     // the fixture's name; empty for a station's one unnamed fixture
  bool take_over = false;  // --retry of a unit another identity issued, recorded
  std::string line_file;   // --line: a station file of several fixtures (station_line.h)
  std::string operator_name;
  bool json = false;
};

// Returns TOOL_OK when every unit ended programmed (and labelled, when labels were asked for);
// TOOL_INVALID when a unit failed (the run ends there; the line says what it needs), or when
// the station has unfinished units and nothing was issued; TOOL_USAGE_ERROR for a bad option
// (labels whose text would print below MIN_TEXT_POINTS among them, as label refuses them), a
// template, label directory or registry that cannot be used. `in` is read only with until_stopped.
int run_station(const station_options &options, FILE *in, FILE *out, FILE *err);

#endif
