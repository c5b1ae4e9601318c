// One client connection of serve: its requests read under one deadline each and held to the
// size limits (serve_http.h), answered at once when they need no registry, else by a registry
// worker within --timeout or with a 503.
#ifndef SERVE_SESSION_H
#define SERVE_SESSION_H

#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <string_view>

#include "serve_clients.h"
#include "serve_http.h"
#include "serve_workers.h"

// Starts serving `socket`, which holds `slot` until it closes.
void start_session(boost::asio::ip::tcp::socket socket, std::unique_ptr<client_slots::slot> slot,
                   const serve_options &options, registry_readers readers);

// Whether a header that the parser refused for its Content-Length gives one past every bound
// (a number of more digits than any size, or past 2^64): 413, where another fault is 400.
bool content_length_too_large(std::string_view header);

#endif
