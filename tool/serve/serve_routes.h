// What the web view answers to each request target: a page, the JSON API or an error, read
// through a registry worker's read-only connection (serve_workers.h).
#ifndef SERVE_ROUTES_H
#define SERVE_ROUTES_H

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "serve_http.h"

struct served {
  int status = 200;  // the HTTP status
  std::string content_type = "text/html; charset=utf-8";
  std::string body;
};

class view_connection;

// The answer that needs no registry: 405 to a method other than GET and HEAD, 414 to an address
// longer than SERVE_QUERY_LIMIT, the style sheet; nullopt when the answer needs the registry.
std::optional<served> answer_without_registry(bool get_or_head, std::string_view target);

// The answer to a GET of `target` read through `connection`. A registry that cannot be read is a
// 503 page, anything else that fails a 500; neither ends the server. A failure on a connection
// kept from before is tried once more on a new one, unless `cancelled` says the answer is no
// longer wanted.
served route(const std::string &target, const serve_options &options, view_connection &connection,
             const std::function<bool()> &cancelled);

// The 503 of a request the registry did not answer within --timeout.
served registry_too_slow(const std::string &target, double timeout_seconds);

// Opens a connection to the registry at `url` and drops it again: whether the view can start.
// Throws registry_error.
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
