// registry export --measurements: one row per measurement of the tests of the devices a filter
// keeps, read from the tested and test-failed events a page at a time in one snapshot, and
// written as they come, so that a registry of any size is exported in the same memory.
#ifndef TOOL_REGISTRY_EXPORT_MEASUREMENTS_H
#define TOOL_REGISTRY_EXPORT_MEASUREMENTS_H

#include <string>

#include "registry.h"
#include "result.h"
#include "streamed_output.h"

// The CSV's first line.
std::string measurement_csv_header();
// The rows as CSV (control characters shown as \xNN for a terminal) or as one JSON array. Throws
// registry_error; a write's error is the result.
result<> write_measurements(registry &target, const export_filter &filter, bool json, bool terminal,
                            streamed_output &output);

#endif
