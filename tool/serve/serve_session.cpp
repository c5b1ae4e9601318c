/*
 * Runs one client connection as a chain of asynchronous steps: read the header, read the body,
 * choose an answer, write it, then read the next request or close. Each pending operation holds a
 * shared_ptr to the session, so the session and its client slot last until the final handler is
 * gone. A request that needs the registry goes to a worker while a timer runs, and job_ tells
 * which of the two came first. Errors in reading branch off to a 413, a 400 or a close without an
 * answer.
 */
#include "serve_session.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <charconv>
#include <chrono>
#include <optional>

#include "serve_routes.h"

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// The timeout is a double, so a fraction survives the cast: 0.5 becomes half a second of clock
// ticks, not 0.
std::chrono::steady_clock::duration limit_of(const serve_options &options) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(options.timeout_seconds));
}

http::response<http::string_body> response_of(const http::request<http::string_body> &request,
                                              served result) {
  http::response<http::string_body> response;
  response.version(request.version());
  response.keep_alive(request.keep_alive());
  response.set(http::field::server, "production_config_tool");
  response.set(http::field::cache_control, "no-store");
  response.set("X-Content-Type-Options", "nosniff");
  response.set("Content-Security-Policy",
               "default-src 'none'; style-src 'self'; img-src 'self'; form-action 'self'; "
               "frame-ancestors 'none'");
  // HTTP requires a 405 to name the methods that are allowed.
  if (result.status == 405) {
    response.set(http::field::allow, "GET, HEAD");
  }
  response.result(static_cast<http::status>(result.status));
  response.set(http::field::content_type, result.content_type);
  // Taken before the body is moved away, and sent for HEAD too: a HEAD for a page of 500 bytes
  // gets Content-Length 500 and no body.
  const std::size_t size = result.body.size();
  if (request.method() != http::verb::head) {
    response.body() = std::move(result.body);
  }
  response.content_length(size);
  return response;
}

// An answer that ends the connection: 400.
http::response<http::string_body> refusal(http::status status, const char *text) {
  // 11 is Beast's form of HTTP/1.1. It is fixed here because no parsed request is at hand to copy
  // the version from.
  http::response<http::string_body> response{status, 11};
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.body() = text;
  response.keep_alive(false);
  // Derives Content-Length from the body, so it has to follow the line that sets the body.
  response.prepare_payload();
  return response;
}

// 413, as a page or under /api/ the JSON error object; it ends the connection.
http::response<http::string_body> too_large(std::string_view target) {
  served answer = refused(413, target);
  http::response<http::string_body> response{http::status::payload_too_large, 11};
  response.set(http::field::content_type, answer.content_type);
  response.body() = std::move(answer.body);
  response.keep_alive(false);
  response.prepare_payload();
  return response;
}

class session : public std::enable_shared_from_this<session> {
 public:
  session(tcp::socket socket, std::unique_ptr<client_slots::slot> slot,
          const serve_options &options, registry_readers readers)
      : stream_(std::move(socket)),
        slot_(std::move(slot)),
        timer_(stream_.get_executor()),
        options_(options),
        readers_(readers) {}
  session(const session &) = delete;
  session &operator=(const session &) = delete;
  ~session() = default;

  // Starts one request; write() comes back here on a connection that is kept open. A parser takes
  // a single message, so each round builds a new one, while buffer_ stays because it may already
  // hold the start of the next request.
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
    // An oversized header is given the parser's own error code, so it takes the same way to a 413
    // in on_read() and its body is not asked for.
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
      // The target once the request line is parsed; before, a header too long to parse is
      // still in the buffer.
      const std::string_view unparsed(static_cast<const char *>(buffer_.data().data()),
                                      buffer_.data().size());
      const beast::string_view parsed = parser_->get().target();
      // Points into the parser or the buffer, so it has to be used before either of them changes.
      const std::string_view target = parsed.empty()
                                          ? target_in_start(unparsed)
                                          : std::string_view(parsed.data(), parsed.size());
      if (error == http::error::header_limit || error == http::error::body_limit ||
          error == http::error::buffer_overflow) {
        write(too_large(target));
      } else if (error == http::error::bad_content_length) {
        // The parser has one error for several faults, and the header's text tells them apart:
        // "Content-Length: 99999999999999999999" is too large and gets 413, "Content-Length: 12x"
        // is malformed and gets 400.
        write(content_length_too_large(unparsed)
                  ? too_large(target)
                  : refusal(http::status::bad_request, "bad Content-Length\n"));
      } else {
        close();
      }
      return;
    }
    // Kept as a member because on_answer() and on_deadline() still need its version, method and
    // keep-alive wish to build the response.
    request_ = parser_->release();
    const bool get_or_head =
        request_.method() == http::verb::get || request_.method() == http::verb::head;
    const std::string target(request_.target());
    // Asked before any worker is involved, so these answers still go out while the workers are all
    // held up by the registry.
    if (std::optional<served> answer = answer_without_registry(get_or_head, target)) {
      write(response_of(request_, std::move(*answer)));
      return;
    }
    // The worker's answer and the deadline meet on this session's strand: the first one wins.
    timer_.expires_after(limit_of(options_));
    timer_.async_wait([self = shared_from_this()](beast::error_code timer_error) {
      self->on_deadline(timer_error);
    });
    // The callback posts to the session's executor instead of calling on_answer() itself, so the
    // members are not touched from a worker's thread. It also means that job_ is set before
    // on_answer() runs, even if the worker is done at once.
    job_ = readers_.for_target(target).submit(target, [self = shared_from_this()](served s) {
      net::post(self->stream_.get_executor(),
                [self, answer = std::move(s)]() mutable { self->on_answer(std::move(answer)); });
    });
  }

  void on_answer(served answer) {
    if (!job_) {
      return;  // answered 503 already
    }
    // Cleared as well as cancelling the timer: a timer that has just expired may have its handler
    // queued already, and that handler gets no error. The null job_ is what then keeps
    // on_deadline() from writing a second response.
    job_.reset();
    timer_.cancel();
    write(response_of(request_, std::move(answer)));
  }

  void on_deadline(beast::error_code error) {
    if (error || !job_) {
      return;  // cancelled: the answer came first
    }
    registry_workers::cancel(job_);
    job_.reset();
    write(response_of(request_,
                      registry_too_slow(std::string(request_.target()), options_.timeout_seconds)));
  }

  void write(http::response<http::string_body> response) {
    // async_write() refers to the response until it completes, so it has to live in the session
    // and not in this call.
    response_ = std::move(response);
    // A fresh deadline for the writing: the one set in read() has been running since the request
    // began, the wait for a worker included.
    stream_.expires_after(limit_of(options_));
    http::async_write(stream_, response_,
                      [self = shared_from_this()](beast::error_code error, std::size_t) {
                        // Keep-alive is off when the client asked for that, which response_of()
                        // copies, or when refusal() or too_large() made the response.
                        if (error || !self->response_.keep_alive()) {
                          self->close();
                        } else {
                          self->read();
                        }
                      });
  }

  // Errors are ignored because the client may have closed first. No new operation starts here, so
  // the session goes once the handlers that hold it have ended.
  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  beast::tcp_stream stream_;
  std::unique_ptr<client_slots::slot> slot_;
  // Built from stream_'s executor, so it must stay declared after stream_: members are initialised
  // in the order of declaration.
  net::steady_timer timer_;
  // Holds what is read and not yet parsed: at most a header, or a chunk's size line (with its
  // extensions) or trailer of as much; without a bound these would grow until the deadline.
  beast::flat_buffer buffer_{SERVE_HEADER_LIMIT};
  std::optional<http::request_parser<http::string_body>> parser_;
  http::request<http::string_body> request_;
  std::shared_ptr<registry_job> job_;  // the registry's answer awaited
  http::response<http::string_body> response_;
  // A reference: the caller's options must outlive each session.
  const serve_options &options_;
  registry_readers readers_;
};

}  // namespace

// read() calls shared_from_this(), which needs an object already owned by a shared_ptr. The
// pointer made here ends with the statement; the pending read keeps the session alive from then
// on.
void start_session(tcp::socket socket, std::unique_ptr<client_slots::slot> slot,
                   const serve_options &options, registry_readers readers) {
  std::make_shared<session>(std::move(socket), std::move(slot), options, readers)->read();
}

bool content_length_too_large(std::string_view header) {
  constexpr std::string_view name = "content-length:";
  for (std::size_t at = 0; at < header.size();) {
    // A last line without a line end gives npos, which min() turns into the header's size; `at`
    // then lands past the end and the loop stops.
    const std::size_t end = std::min(header.find("\r\n", at), header.size());
    std::string_view line = header.substr(at, end - at);
    at = end + 2;
    if (line.size() < name.size()) {
      continue;
    }
    bool named = true;
    for (std::size_t i = 0; i < name.size() && named; ++i) {
      // The name is in lower case already, so only the header's character is lowered. The cast is
      // needed because tolower() is undefined for a negative char.
      named = std::tolower(static_cast<unsigned char>(line[i])) == name[i];
    }
    if (!named) {
      continue;
    }
    line.remove_prefix(name.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      line.remove_prefix(1);
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
      line.remove_suffix(1);
    }
    // from_chars() reads past all the digits even when the number overflows, so `stop` at the end
    // of the line means digits only. 18446744073709551616 (2^64) is out of range and counts as too
    // large; "12x" stops at the x and does not. A line within the limit does not end the search,
    // so a later Content-Length line is looked at too.
    std::uint64_t size = 0;
    const auto [stop, failure] = std::from_chars(line.data(), line.data() + line.size(), size);
    if (!line.empty() && stop == line.data() + line.size() &&
        (failure == std::errc::result_out_of_range ||
         (failure == std::errc() && size > SERVE_BODY_LIMIT))) {
      return true;
    }
  }
  return false;
}
