/*
 * Starts the web view and keeps it running until a stop signal. The address, the clock override,
 * the time zone and the registry are checked before anything listens, so a bad setting ends in a
 * usage error with no port taken. After that one accept loop hands each connection that gets a
 * slot to a session, and the network threads, the caller's among them, run all handlers from one
 * context. A signal closes the acceptor and stops the context; only when every network thread has
 * returned are the registry's workers stopped.
 */
#include "serve_http.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <charconv>
#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "bytes.h"
#include "registry_db.h"
#include "registry_text.h"
#include "serve_clients.h"
#include "serve_routes.h"
#include "serve_session.h"
#include "serve_time.h"
#include "serve_workers.h"
#include "status.h"

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// How long a stop waits for the registry's workers: one held by a database that does not answer
// is left to end with the process, so that a stop takes at most this and a moment.
constexpr std::chrono::milliseconds WORKERS_STOP_BOUND{1500};

// Holds references and is captured as `this` by the pending accept, so it and all it refers to
// must stay alive for as long as a thread runs the context.
class listener {
 public:
  listener(net::io_context &context, tcp::acceptor &acceptor, const serve_options &options,
           client_slots &slots, registry_readers readers)
      : context_(context),
        acceptor_(acceptor),
        options_(options),
        slots_(slots),
        readers_(readers) {}

  // One accept is pending at a time, and its handler starts the next. The handler runs on the
  // acceptor's strand, while the strand made here goes to the new socket, so each connection has
  // its own and connections can run in parallel.
  void accept() {
    acceptor_.async_accept(
        net::make_strand(context_), [this](beast::error_code error, tcp::socket socket) {
          if (error) {
            // A failed accept does not end the loop while the acceptor is open. Once the stop
            // handler has closed it, the aborted accept lands here and no new one is started.
            if (acceptor_.is_open()) {
              accept();
            }
            return;
          }
          // Past the cap, in all or the client's own, a connection is closed at once: those
          // open keep being served.
          beast::error_code unknown;
          // The peer may already be gone, and then there is no address to count it under: the
          // socket closes as the handler returns.
          const tcp::endpoint remote = socket.remote_endpoint(unknown);
          if (!unknown) {
            if (std::unique_ptr<client_slots::slot> slot = slots_.take(remote.address())) {
              start_session(std::move(socket), std::move(slot), options_, readers_);
            }
          }
          accept();
        });
  }

 private:
  net::io_context &context_;
  tcp::acceptor &acceptor_;
  const serve_options &options_;
  client_slots &slots_;
  registry_readers readers_;
};

// Splits at the last colon, so the colons of an IPv6 address stay in the host: "[::1]:8080" gives
// "::1" and 8080. Names are not resolved, so "localhost:8080" gives nothing.
std::optional<tcp::endpoint> endpoint_of(const std::string &listen) {
  const std::size_t colon = listen.rfind(':');
  if (colon == std::string::npos) {
    return std::nullopt;
  }
  std::string host = listen.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  unsigned port = 0;
  const std::string port_text = listen.substr(colon + 1);
  const auto [end, failure] =
      std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // The whole text must be a number: "" and "80x" are refused, and so is 70000, which fits the
  // unsigned but not a port. 0 passes and lets the system choose a port.
  if (failure != std::errc() || end != port_text.data() + port_text.size() || port > 65535) {
    return std::nullopt;
  }
  beast::error_code error;
  const net::ip::address address = net::ip::make_address(host, error);
  if (error) {
    return std::nullopt;
  }
  return tcp::endpoint(address, static_cast<unsigned short>(port));
}

}  // namespace

int run_serve(const serve_options &options, FILE *err) {
  const std::optional<tcp::endpoint> endpoint = endpoint_of(options.listen);
  if (!endpoint) {
    std::fprintf(err, "serve: --listen %s is not HOST:PORT with a numeric IP address\n",
                 options.listen.c_str());
    return TOOL_USAGE_ERROR;
  }
  // Only a check: the parsed time is dropped, and a bad value stops the start rather than showing
  // up in a later request.
  if (const char *given = std::getenv("PC_REGISTRY_NOW"); given != nullptr) {
    if (!parse_iso8601_utc(given)) {
      std::fprintf(err,
                   "serve: PC_REGISTRY_NOW: \"%s\" is not an ISO-8601 time from 1970 to 9999 "
                   "(YYYY-MM-DD[THH:MM[:SS]][Z|+hh:mm])\n",
                   escape_bytes(given).c_str());
      return TOOL_USAGE_ERROR;
    }
  }
  const std::string shown = mask_password(options.url);
  if (const result<> zone = use_time_zone(options.time_zone); !zone) {
    std::fprintf(err, "serve: %s\n", zone.failure().message.c_str());
    return TOOL_USAGE_ERROR;
  }
  try {
    check_registry(options.url);
  } catch (const std::exception &error) {
    std::fprintf(err, "serve: cannot open the registry: %s\n", error.what());
    return TOOL_USAGE_ERROR;
  }

  // Outlive the context, whose destruction ends the sessions still open.
  client_slots slots(options.max_connections, options.max_client_connections);
  // Two sets, so that requests which occupy all the workers of one leave those of the other free.
  registry_workers lookups(options, SERVE_REGISTRY_WORKERS);
  registry_workers views(options, SERVE_REGISTRY_WORKERS);
  net::io_context context(options.threads);
  // The acceptor and the stop signals share one strand: the signal's handler closes the acceptor,
  // which must never happen while another thread is in the accept handler.
  auto accepting_strand = net::make_strand(context);
  tcp::acceptor acceptor(accepting_strand);
  beast::error_code error;
  acceptor.open(endpoint->protocol(), error);
  if (!error) {
    acceptor.set_option(net::socket_base::reuse_address(true), error);
    acceptor.bind(*endpoint, error);
  }
  if (!error) {
    acceptor.listen(net::socket_base::max_listen_connections, error);
  }
  if (error) {
    std::fprintf(err, "serve: cannot listen on %s: %s\n", options.listen.c_str(),
                 error.message().c_str());
    return TOOL_USAGE_ERROR;
  }
  // Read back from the socket because with port 0 the real port is known only now. An IPv6 host
  // needs its brackets again to stand in a URL.
  const tcp::endpoint bound = acceptor.local_endpoint();
  const std::string host = bound.address().is_v6() ? "[" + bound.address().to_string() + "]"
                                                   : bound.address().to_string();
  if (!bound.address().is_loopback()) {
    std::fprintf(err, "serve: note: %s is reachable from other machines\n", host.c_str());
  }
  std::fprintf(err, "serve: http://%s:%u/ shows registry %s (read-only); SIGINT or SIGTERM stops\n",
               host.c_str(), static_cast<unsigned>(bound.port()), shown.c_str());
  // Whoever waits for this line to learn the port must get it now, even if `err` is buffered.
  std::fflush(err);

  net::signal_set signals(accepting_strand, SIGINT, SIGTERM);
  signals.async_wait([&](beast::error_code, int) {
    acceptor.close();
    context.stop();
  });
  listener accepting(context, acceptor, options, slots, registry_readers{lookups, views});
  accepting.accept();
  std::vector<std::thread> threads;
  // Starts at 1 because the calling thread runs the context too: 4 threads means 3 started here.
  for (int i = 1; i < options.threads; ++i) {
    threads.emplace_back([&context] { context.run(); });
  }
  context.run();
  for (std::thread &thread : threads) {
    thread.join();
  }
  // Both sets within one bound: the second gets what the first left of it.
  const auto stop_by = std::chrono::steady_clock::now() + WORKERS_STOP_BOUND;
  views.stop(WORKERS_STOP_BOUND);
  // If the views took 600 ms, about 900 ms are left; if they used up the bound, the difference can
  // be negative and is raised to 0.
  lookups.stop(
      std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 stop_by - std::chrono::steady_clock::now())));
  std::fprintf(err, "serve: stopped\n");
  return TOOL_OK;
}
