// production_config_tool serve: a read-only web view of the registry over HTTP (Boost.Beast).
// Every connection is bounded: a deadline for each whole request and response, limits on the
// header and body sizes, and a cap on open connections, so a slow client cannot hold it.
#ifndef SERVE_HTTP_H
#define SERVE_HTTP_H

#include <cstddef>
#include <cstdio>
#include <string>

constexpr std::size_t SERVE_HEADER_LIMIT = std::size_t{8} * 1024;
constexpr std::size_t SERVE_BODY_LIMIT = std::size_t{16} * 1024;
constexpr std::size_t SERVE_QUERY_LIMIT = 1024;

struct serve_options {
  std::string url;
  std::string listen = "127.0.0.1:8080";
  bool show_install_codes = false;
  double stale_hours = 24;
  double timeout_seconds = 10;  // for reading one request and for writing its response
  std::size_t max_connections = 256;
  int threads = 4;
  std::string time_zone;  // --time-zone: the pages' zone, "" for the machine's
};

// Serves until SIGINT or SIGTERM. Returns TOOL_OK after a clean stop, TOOL_USAGE_ERROR when the
// registry cannot be opened or the address cannot be listened on.
int run_serve(const serve_options &options, FILE *out, FILE *err);

#endif
