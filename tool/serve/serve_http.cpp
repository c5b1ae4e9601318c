#include "serve_http.h"

#include <algorithm>
#include <atomic>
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
#include "serve_pages.h"
#include "serve_routes.h"
#include "status.h"

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

http::response<http::string_body> respond(const http::request<http::string_body> &request,
                                          const serve_options &options) {
  http::response<http::string_body> response;
  response.version(request.version());
  response.keep_alive(request.keep_alive());
  response.set(http::field::server, "production_config_tool");
  response.set(http::field::cache_control, "no-store");
  response.set("X-Content-Type-Options", "nosniff");
  response.set("Content-Security-Policy",
               "default-src 'none'; style-src 'self'; img-src 'self'; form-action 'self'; "
               "frame-ancestors 'none'");
  const bool head = request.method() == http::verb::head;
  served result;
  if (request.method() != http::verb::get && !head) {
    response.set(http::field::allow, "GET, HEAD");
    result.status = 405;
    result.body = error_page(405, "Method not allowed", "this view only reads: GET and HEAD");
  } else if (request.target().size() > SERVE_QUERY_LIMIT) {
    result.status = 414;
    result.body = error_page(414, "Address too long", "the request's address is too long");
  } else {
    result = route(std::string(request.target()), options);
  }
  response.result(static_cast<http::status>(result.status));
  response.set(http::field::content_type, result.content_type);
  const std::size_t size = result.body.size();
  if (!head) {
    response.body() = std::move(result.body);
  }
  response.content_length(size);
  return response;
}

std::chrono::steady_clock::duration limit_of(const serve_options &options) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(options.timeout_seconds));
}

// A device's page and its API answer are one indexed read, answered on the threads that read
// and write the connections; every other page (the overview, batches, metrics) is answered on
// `views` threads of its own, so that however many of them are asked for at once a scanner's
// lookup never waits in a queue behind them.
bool is_lookup(std::string_view target) {
  return target.starts_with("/device?") || target == "/device" ||
         target.starts_with("/api/devices/") || target == "/style.css";
}

class session : public std::enable_shared_from_this<session> {
 public:
  session(tcp::socket socket, const serve_options &options, std::atomic<std::size_t> &open,
          net::thread_pool &views)
      : stream_(std::move(socket)), options_(options), open_(open), views_(views) {}
  ~session() { --open_; }
  session(const session &) = delete;
  session &operator=(const session &) = delete;

  void read() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(SERVE_HEADER_LIMIT));
    parser_->body_limit(SERVE_BODY_LIMIT);
    // One deadline for the whole request: a client that trickles its header is cut off.
    stream_.expires_after(limit_of(options_));
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code error, std::size_t header_size) {
          self->on_header(error, header_size);
        });
  }

 private:
  // The parser's header limit is on the part of a header it holds unparsed at once, so the
  // lines it parsed from an earlier read do not count: the header is counted whole here.
  void on_header(beast::error_code error, std::size_t header_size) {
    if (!error && header_size > SERVE_HEADER_LIMIT) {
      error = http::error::header_limit;
    }
    if (error) {
      on_read(error);
      return;
    }
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code body_error, std::size_t) {
                       self->on_read(body_error);
                     });
  }

  void on_read(beast::error_code error) {
    if (error) {
      // buffer_overflow: a chunk's size line or the trailer longer than the buffer holds.
      if (error == http::error::header_limit || error == http::error::body_limit ||
          error == http::error::buffer_overflow) {
        write(too_large());
        return;
      }
      close();
      return;
    }
    http::request<http::string_body> request = parser_->release();
    if (is_lookup(std::string_view(request.target().data(), request.target().size()))) {
      write(respond(request, options_));
      return;
    }
    net::post(views_, [self = shared_from_this(), request = std::move(request)] {
      http::response<http::string_body> response = respond(request, self->options_);
      net::post(self->stream_.get_executor(), [self, response = std::move(response)]() mutable {
        self->write(std::move(response));
      });
    });
  }

  http::response<http::string_body> too_large() {
    http::response<http::string_body> response{http::status::payload_too_large, 11};
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.body() = "request too large\n";
    response.keep_alive(false);
    response.prepare_payload();
    return response;
  }

  void write(http::response<http::string_body> response) {
    response_ = std::move(response);
    stream_.expires_after(limit_of(options_));
    http::async_write(stream_, response_,
                      [self = shared_from_this()](beast::error_code error, std::size_t) {
                        if (error || !self->response_.keep_alive()) {
                          self->close();
                        } else {
                          self->read();
                        }
                      });
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  beast::tcp_stream stream_;
  // Holds what is read and not yet parsed: at most a header, or a chunk's size line (with its
  // extensions) or trailer of as much; without a bound these would grow until the deadline.
  beast::flat_buffer buffer_{SERVE_HEADER_LIMIT};
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::string_body> response_;
  const serve_options &options_;
  std::atomic<std::size_t> &open_;
  net::thread_pool &views_;
};

class listener {
 public:
  listener(net::io_context &context, tcp::acceptor &acceptor, const serve_options &options,
           std::atomic<std::size_t> &open, net::thread_pool &views)
      : context_(context), acceptor_(acceptor), options_(options), open_(open), views_(views) {}

  void accept() {
    acceptor_.async_accept(
        net::make_strand(context_), [this](beast::error_code error, tcp::socket socket) {
          if (error) {
            if (acceptor_.is_open()) {
              accept();
            }
            return;
          }
          // Past the cap a connection is closed at once: those open keep
          // being served.
          if (open_.load() < options_.max_connections) {
            ++open_;
            std::make_shared<session>(std::move(socket), options_, open_, views_)->read();
          }
          accept();
        });
  }

 private:
  net::io_context &context_;
  tcp::acceptor &acceptor_;
  const serve_options &options_;
  std::atomic<std::size_t> &open_;
  net::thread_pool &views_;
};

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

int run_serve(const serve_options &options, FILE *out, FILE *err) {
  const std::optional<tcp::endpoint> endpoint = endpoint_of(options.listen);
  if (!endpoint) {
    std::fprintf(err, "serve: --listen %s is not HOST:PORT with a numeric IP address\n",
                 options.listen.c_str());
    return TOOL_USAGE_ERROR;
  }
  const std::string shown = mask_password(options.url);
  try {
    check_registry(options.url);
  } catch (const std::exception &error) {
    std::fprintf(err, "serve: cannot open the registry: %s\n", error.what());
    return TOOL_USAGE_ERROR;
  }

  // Outlives the context, whose destruction ends the sessions still open.
  std::atomic<std::size_t> open{0};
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
  const tcp::endpoint bound = acceptor.local_endpoint();
  const std::string host = bound.address().is_v6() ? "[" + bound.address().to_string() + "]"
                                                   : bound.address().to_string();
  if (!bound.address().is_loopback()) {
    std::fprintf(err, "serve: note: %s is reachable from other machines\n", host.c_str());
  }
  std::fprintf(err, "serve: http://%s:%u/ shows registry %s (read-only); SIGINT or SIGTERM stops\n",
               host.c_str(), static_cast<unsigned>(bound.port()), shown.c_str());
  std::fflush(err);

  net::signal_set signals(accepting_strand, SIGINT, SIGTERM);
  signals.async_wait([&](beast::error_code, int) {
    acceptor.close();
    context.stop();
  });
  // Destroyed before the context, whose sessions its pending answers hold.
  net::thread_pool views(static_cast<std::size_t>(options.threads));
  listener accepting(context, acceptor, options, open, views);
  accepting.accept();
  std::vector<std::thread> threads;
  for (int i = 1; i < options.threads; ++i) {
    threads.emplace_back([&context] { context.run(); });
  }
  context.run();
  for (std::thread &thread : threads) {
    thread.join();
  }
  views.stop();
  views.join();
  std::fprintf(out, "serve: stopped\n");
  return TOOL_OK;
}
