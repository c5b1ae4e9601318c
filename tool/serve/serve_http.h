// production_config_tool serve: a read-only web view of the registry over HTTP (Boost.Beast).
// Every connection is bounded: a deadline for each whole request and response, limits on the
// header and body sizes, and caps on open connections in all and per client, so a slow client
// cannot hold it; the registry is read by workers apart (serve_workers.h), so a slow database
// cannot either.
#ifndef SERVE_HTTP_H
#define SERVE_HTTP_H

#include <cstddef>
#include <cstdio>
#include <string>

#include "serve_clients.h"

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
  std::size_t max_client_connections = SERVE_CONNECTIONS_PER_CLIENT;
  int threads = 4;        // for the network
  std::string time_zone;  // --time-zone: the pages' zone, "" for the machine's
};

// The registry's workers (serve_workers.h) of each of its two sets, lookups and other pages:
// the requests of each that read the registry at once.
constexpr std::size_t SERVE_REGISTRY_WORKERS = 4;

// The longest --stale: as registry status takes it.
constexpr double SERVE_MAX_STALE_HOURS = 1e6;

// Serves until SIGINT or SIGTERM; every line it prints goes to `err`. Returns TOOL_OK after a
// clean stop, TOOL_USAGE_ERROR when the registry cannot be opened, the address cannot be
// listened on or PC_REGISTRY_NOW is not a time.
int run_serve(const serve_options &options, FILE *err);

#endif
