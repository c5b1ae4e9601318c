// The web view's JSON API (docs/serve_api.schema.json), from what serve_data reads, in the names
// of the CLI's JSON (registry find and history --json). Install codes and link keys are masked
// unless the view was started to show them.
#ifndef SERVE_JSON_H
#define SERVE_JSON_H

#include <string>
#include <string_view>
#include <vector>

#include "serve_data.h"
#include "serve_pages.h"

std::string status_json(const status_view &status);
std::string device_json(const found_device &found, const view_options &options);
// One page of /api/batches, with the next page's `before` (null on the last page).
std::string batches_json(const std::vector<batch_view> &batches);
std::string batch_json(const batch_view &batch, const std::vector<device_view> &devices,
                       const view_options &options);
// The JSON error object of docs/error.schema.json, with the HTTP status beside its reason.
std::string error_json(int status, std::string_view reason, std::string_view message);

#endif
