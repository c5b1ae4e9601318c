// What the web view answers to each request target: a page, the JSON API or an error, read
// through the serving thread's own read-only connection to the registry.
#ifndef SERVE_ROUTES_H
#define SERVE_ROUTES_H

#include <string>
#include <string_view>

#include "serve_http.h"

struct served {
  int status = 200;  // the HTTP status
  std::string content_type = "text/html; charset=utf-8";
  std::string body;
};

// The answer to a GET of `target`. A registry that cannot be read is a 503 page, anything else
// that fails a 500; neither ends the server.
served route(const std::string &target, const serve_options &options);

// The answer to a request refused with `status` (404, 405, 413, 414, 500, 503): under /api/ the
// JSON error object (docs/error.schema.json), elsewhere an HTML page; `message` in place of the
// status's own words. Neither names the registry.
served refused(int status, std::string_view target, std::string_view message = {});

// The request target of a request's first bytes ("GET /api/x HTTP/1.1..."), "" without one:
// for a refusal of a header too large to parse.
std::string_view target_in_start(std::string_view bytes);

// Opens the calling thread's connection to the registry at `url` and drops it again: whether the
// view can start. Throws registry_error.
void check_registry(const std::string &url);

// "/batches/7?after=100" split into its path and the decoded value of one query parameter.
std::string query_parameter(std::string_view target, std::string_view name);
std::string target_path(std::string_view target);

#endif
