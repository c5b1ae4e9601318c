// The registry subcommands of production_config_tool: init, add-range, ranges, find, void and
// export.
// Each returns TOOL_OK, TOOL_INVALID (refused, with a message naming what) or TOOL_USAGE_ERROR
// (a bad value, or a registry that cannot be opened, reached or used). A refused or failed
// command leaves the registry as it was.
#ifndef TOOL_REGISTRY_COMMAND_H
#define TOOL_REGISTRY_COMMAND_H

#include <sys/types.h>

#include <cstdio>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "device_identity.h"
#include "json_refusal.h"
#include "registry.h"

// `url` is --registry, or PC_REGISTRY when the option is absent (the command line does that).
struct registry_options {
  std::string url;
  bool json = false;  // what init did as one object, a refusal as an error object
};

struct registry_add_range_options {
  std::string url;
  std::string first;  // EUI-64, 16 hex digits
  std::string count;  // decimal, 1 .. 2^64 - 1
  std::string name;
  bool json = false;
};

struct registry_ranges_options {
  std::string url;
  bool json = false;
};

// Exactly one of key, serial and chip_id; product only with serial.
struct registry_find_options {
  std::string url;
  std::string key;                     // EUI-64 or install code
  std::optional<std::string> serial;   // unique within its product
  std::optional<std::string> product;  // the serial's product ("": units of no product)
  std::optional<std::string> chip_id;  // unique in the registry
  bool json = false;
};

struct registry_void_options {
  std::string url;
  std::string extended_address;
  std::string reason;
  std::string operator_name;  // empty: the login name
  bool json = false;
};

struct registry_export_options {
  std::string url;
  std::string format = "csv";         // or "json"
  std::string batch;                  // empty: every batch
  std::string station;                // empty: every station
  std::string since;                  // empty: any time
  std::optional<device_state> state;  // nullopt: any
  bool measurements = false;          // a row per measurement of the devices' tests instead
  std::string output;                 // empty: standard output; else this file, made with `mode`
  mode_t mode = 0600;  // of the file, before the umask; never wider than one replaced
};

int run_registry_init(const registry_options &options, FILE *out, FILE *err);
int run_registry_add_range(const registry_add_range_options &options, FILE *out, FILE *err);
int run_registry_ranges(const registry_ranges_options &options, FILE *out, FILE *err);
int run_registry_find(const registry_find_options &options, FILE *out, FILE *err);
int run_registry_void(const registry_void_options &options, FILE *out, FILE *err);
// With `refusal`, a refusal's reason is set there for --json.
int run_registry_export(const registry_export_options &options, FILE *out, FILE *err,
                        json_refusal *refusal = nullptr);

// Throws registry_error (TOOL_USAGE_ERROR) when no registry is named.
void require_registry_url(const std::string &url);

// Prints each of the error's messages as a line on `err` and returns its status.
int report_registry_error(const registry_error &error, FILE *err);

// Export rows: the manifest's columns, then the registry's own. CSV cells are guarded against
// spreadsheet formulas (append_csv_text_field); for a terminal (`terminal`) their control
// characters are shown as \xNN (terminal_safe). JSON gives every control character as a \u
// escape.
// export_csv_header() is the CSV's first line, export_csv_row() a device's line;
// export_json_row() a device's object as the export's array holds it (2-space indentation at
// depth 1), without the separator between elements.
std::string export_csv_header();
std::string export_csv_row(const device_record &device, bool terminal = false);
std::string export_json_row(const device_record &device);
// A row's object as the export's array holds it, its DEL and C1 controls given as \u escapes.
std::string export_json_text(const nlohmann::ordered_json &row);

// `value` as dump(2) writes it `depth` levels deep inside a document so written: each of its
// lines indented by 2 * depth spaces more; bytes that are not UTF-8 replaced (U+FFFD).
std::string indented_json(const nlohmann::ordered_json &value, int depth);

// A device's record as find --json gives it: record_json(), then its state, void and template,
// then what it was made for and of (order, product, firmware, serial, chip; null when none).
nlohmann::ordered_json device_record_json(const device_record &device);

// What find, export and issue's JSON begin with: the record's identity (all of its columns but
// `left_out`), then its device type, station, batch id (null for none) and issue time.
nlohmann::ordered_json record_json(const device_record &device,
                                   identity_field left_out = identity_field::COUNT);

#endif
