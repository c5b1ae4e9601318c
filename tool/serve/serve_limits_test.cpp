// The server's bounds on the wire: production_config_tool serve started on loopback over an empty
// SQLite registry, spoken to through raw sockets so that each request's bytes are exact. The
// sizes at each limit and one byte past it, the cap on connections, and a client that stalls.
// Waits here are bounds on a failure only: what is expected never depends on how fast the
// machine is.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "child_run.h"
#include "run_program.h"
#include "serve_http.h"

namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

// How long a test waits for what should come before calling it a failure.
constexpr auto FAILURE_BOUND = 60s;

// A serve process on 127.0.0.1 and a free port, over a fresh registry; SIGTERM at the end.
class server {
 public:
  explicit server(const std::vector<std::string> &extra) {
    const run_result made = tool(dir_, {"registry", "init", "--registry", "registry.db"});
    if (made.status != 0) {
      throw std::runtime_error("registry init: " + made.err);
    }
    std::vector<std::string> args = {"serve", "--registry", "registry.db", "--listen",
                                     "127.0.0.1:0"};
    args.insert(args.end(), extra.begin(), extra.end());
    child_ = start_child(TOOL_PATH, args, dir_.path, capture_, "serve");
    const std::string said = "serve: http://127.0.0.1:";
    for (const auto give_up = steady::now() + FAILURE_BOUND; steady::now() < give_up;) {
      // The file is there once the child has started.
      const std::string err = std::filesystem::exists(child_.err) ? read_file(child_.err) : "";
      const std::size_t at = err.find(said);
      if (at != std::string::npos && err.find('/', at + said.size()) != std::string::npos) {
        port = std::stoi(err.substr(at + said.size()));
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
    kill(child_.pid, SIGKILL);
    wait_child(child_);
    throw std::runtime_error("serve did not say where it listens");
  }
  ~server() {
    if (child_.pid > 0) {
      kill(child_.pid, SIGKILL);
      try {
        wait_child(child_);
      } catch (const std::exception &) {  // nothing more to stop
      }
    }
  }
  server(const server &) = delete;
  server &operator=(const server &) = delete;

  // Stopped as an operator stops it.
  finished_child stop() {
    kill(child_.pid, SIGTERM);
    finished_child done = wait_child(child_);
    child_.pid = -1;
    return done;
  }

  int port = 0;

 private:
  temp_dir dir_;
  temp_dir capture_;
  started_child child_;
};

// What a connection got: the bytes, and whether the server ended it (end of stream or reset)
// rather than the failure bound running out.
struct answer {
  std::string bytes;
  bool ended = false;
  int status() const {
    return bytes.rfind("HTTP/1.1 ", 0) == 0 && bytes.size() >= 12 ? std::stoi(bytes.substr(9, 3))
                                                                  : 0;
  }
};

class connection {
 public:
  explicit connection(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    if (fd_ < 0 || setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0 ||
        connect(fd_, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
      throw std::runtime_error("cannot connect to the server");
    }
  }
  ~connection() { close(fd_); }
  connection(const connection &) = delete;
  connection &operator=(const connection &) = delete;

  // False once the server has closed its side (a reset).
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) {
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  // Everything until the server ends the connection; with `one_answer`, only until one whole
  // answer with a Content-Length has come (the connection kept open).
  answer receive(bool one_answer = false) {
    answer got;
    const auto give_up = steady::now() + FAILURE_BOUND;
    while (steady::now() < give_up) {
      if (one_answer && whole_answer(got.bytes)) {
        return got;
      }
      pollfd ready{fd_, POLLIN, 0};
      if (poll(&ready, 1, 100) <= 0) {
        continue;
      }
      char chunk[4096];
      const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) {
        got.ended = n == 0 || errno == ECONNRESET;
        return got;
      }
      got.bytes.append(chunk, static_cast<std::size_t>(n));
    }
    return got;
  }

  void shut_writing() { shutdown(fd_, SHUT_WR); }

 private:
  static bool whole_answer(const std::string &bytes) {
    const std::size_t end = bytes.find("\r\n\r\n");
    const std::size_t length = bytes.find("Content-Length: ");
    return end != std::string::npos && length != std::string::npos && length < end &&
           bytes.size() >= end + 4 + std::stoul(bytes.substr(length + 16));
  }

  int fd_;
};

// A request whose header (request line, fields, the empty line; every CRLF counted) is `size`
// bytes, padded by one field.
std::string request_header(const std::string &method, const std::string &target, std::size_t size,
                           const std::string &fields = "") {
  const std::string start = method + " " + target + " HTTP/1.1\r\nHost: x\r\n" + fields;
  const std::string pad_field = "X-Pad: \r\n\r\n";
  if (start.size() + pad_field.size() > size) {
    throw std::logic_error("a header of " + std::to_string(size) + " bytes is too short");
  }
  return start + "X-Pad: " + std::string(size - start.size() - pad_field.size(), 'a') + "\r\n\r\n";
}

// "/style.css?aaa..." of `size` bytes: a page that needs no registry, whatever the query.
std::string target_of(std::size_t size) {
  const std::string path = "/style.css?";
  return path + std::string(size - path.size(), 'a');
}

answer exchange(int port, const std::vector<std::string> &pieces) {
  connection client(port);
  for (const std::string &piece : pieces) {
    if (!client.send(piece)) {
      break;  // refused before all was sent: the answer, if any, is there to read
    }
  }
  return client.receive();
}

TEST(serve_limits, request_sizes_at_each_limit_and_one_past) {
  server serving({"--timeout", "30"});
  const std::string close = "Connection: close\r\n";
  const std::string body_at_limit(SERVE_BODY_LIMIT, 'b');
  const std::string length_at_limit =
      "Content-Length: " + std::to_string(SERVE_BODY_LIMIT) + "\r\n";
  const std::string length_past =
      "Content-Length: " + std::to_string(SERVE_BODY_LIMIT + 1) + "\r\n";
  const std::string chunked = "Transfer-Encoding: chunked\r\n";
  char limit_hex[16];
  char past_hex[16];
  std::snprintf(limit_hex, sizeof limit_hex, "%zx", SERVE_BODY_LIMIT);
  std::snprintf(past_hex, sizeof past_hex, "%zx", SERVE_BODY_LIMIT + 1);
  const std::string chunk_at_limit = std::string(limit_hex) + "\r\n" + body_at_limit + "\r\n";
  struct size_case {
    const char *what;
    std::vector<std::string> pieces;  // sent one after the other
    int status;
  };
  const size_case cases[] = {
      // The address: 1 KiB, then 414; the method is judged first.
      {"address of 1 KiB", {request_header("GET", target_of(SERVE_QUERY_LIMIT), 1200, close)}, 200},
      {"address of 1 KiB + 1",
       {request_header("GET", target_of(SERVE_QUERY_LIMIT + 1), 1200, close)},
       414},
      {"HEAD, address of 1 KiB + 1",
       {request_header("HEAD", target_of(SERVE_QUERY_LIMIT + 1), 1200, close)},
       414},
      {"POST, address of 1 KiB + 1",
       {request_header("POST", target_of(SERVE_QUERY_LIMIT + 1), 1200, close)},
       405},
      {"address of 8000 bytes", {request_header("GET", target_of(8000), 8100, close)}, 414},
      // The body: 16 KiB by Content-Length or in chunks is read (and a POST then refused); one
      // byte more is refused as soon as its size is known, before the body is sent and before
      // the method is judged.
      {"GET, body of 16 KiB",
       {request_header("GET", "/style.css", 200, close + length_at_limit) + body_at_limit},
       200},
      {"POST, body of 16 KiB",
       {request_header("POST", "/style.css", 200, close + length_at_limit) + body_at_limit},
       405},
      {"GET, Content-Length of 16 KiB + 1",
       {request_header("GET", "/style.css", 200, close + length_past)},
       413},
      {"POST, Content-Length of 16 KiB + 1",
       {request_header("POST", "/style.css", 200, close + length_past)},
       413},
      {"GET, 16 KiB in one chunk",
       {request_header("GET", "/style.css", 200, close + chunked) + chunk_at_limit + "0\r\n\r\n"},
       200},
      {"POST, 16 KiB in one chunk",
       {request_header("POST", "/style.css", 200, close + chunked) + chunk_at_limit + "0\r\n\r\n"},
       405},
      {"a chunk of 16 KiB + 1",
       {request_header("GET", "/style.css", 200, close + chunked) + past_hex + "\r\n"},
       413},
      {"16 KiB in one chunk, then a chunk of 1",
       {request_header("GET", "/style.css", 200, close + chunked) + chunk_at_limit + "1\r\n"},
       413},
  };
  for (const size_case &c : cases) {
    const answer got = exchange(serving.port, c.pieces);
    EXPECT_EQ(got.status(), c.status) << c.what << ": " << got.bytes.substr(0, 200);
    EXPECT_TRUE(got.ended) << c.what << ": the server closes the connection";
  }
  // Still serving after all the refusals.
  EXPECT_EQ(exchange(serving.port, {request_header("GET", "/", 100, close)}).status(), 200);
  const finished_child stopped = serving.stop();
  EXPECT_EQ(stopped.result.status, 0) << stopped.result.err;
}

// The header is counted whole: request line, fields and the empty line, every CRLF included,
// however the client splits it.
TEST(serve_limits, a_header_of_8_kib_is_read_and_one_byte_more_is_413) {
  server serving({"--timeout", "30"});
  const std::string close = "Connection: close\r\n";
  // In pieces of 100 bytes, each sent when the one before it has been.
  const auto in_pieces = [](const std::string &bytes) {
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < bytes.size(); at += 100) {
      pieces.push_back(bytes.substr(at, 100));
    }
    return pieces;
  };
  std::string many_fields;
  for (int i = 0; i < 60; ++i) {
    many_fields += "X-Field-" + std::to_string(i) + ": " + std::string(80, 'f') + "\r\n";
  }
  struct header_case {
    const char *what;
    std::vector<std::string> pieces;
    int status;
  };
  const header_case cases[] = {
      {"8 KiB", {request_header("GET", "/style.css", SERVE_HEADER_LIMIT, close)}, 200},
      {"8 KiB + 1", {request_header("GET", "/style.css", SERVE_HEADER_LIMIT + 1, close)}, 413},
      {"8 KiB with an address of 1 KiB",
       {request_header("GET", target_of(SERVE_QUERY_LIMIT), SERVE_HEADER_LIMIT, close)},
       200},
      {"8 KiB + 1 with an address of 1 KiB",
       {request_header("GET", target_of(SERVE_QUERY_LIMIT), SERVE_HEADER_LIMIT + 1, close)},
       413},
      {"8 KiB in many fields",
       {request_header("GET", "/style.css", SERVE_HEADER_LIMIT, close + many_fields)},
       200},
      {"8 KiB + 1 in many fields",
       {request_header("GET", "/style.css", SERVE_HEADER_LIMIT + 1, close + many_fields)},
       413},
      {"8 KiB in pieces",
       in_pieces(request_header("GET", "/style.css", SERVE_HEADER_LIMIT, close + many_fields)),
       200},
      {"8 KiB + 1 in pieces",
       in_pieces(request_header("GET", "/style.css", SERVE_HEADER_LIMIT + 1, close + many_fields)),
       413},
      // A request line longer than the whole header may be.
      {"an address of 8 KiB", {request_header("GET", target_of(8192), 8300, close)}, 413},
  };
  for (const header_case &c : cases) {
    const answer got = exchange(serving.port, c.pieces);
    EXPECT_EQ(got.status(), c.status) << c.what << ": " << got.bytes.substr(0, 200);
    EXPECT_TRUE(got.ended) << c.what << ": the server closes the connection";
  }
  // The second request on a kept connection is held to the same count.
  {
    connection client(serving.port);
    ASSERT_TRUE(client.send(request_header("GET", "/style.css", 300)));
    EXPECT_EQ(client.receive(true).status(), 200);
    ASSERT_TRUE(client.send(request_header("GET", "/style.css", SERVE_HEADER_LIMIT)));
    EXPECT_EQ(client.receive(true).status(), 200);
    client.send(request_header("GET", "/style.css", SERVE_HEADER_LIMIT + 1));
    EXPECT_EQ(client.receive().status(), 413);
  }
  // What a chunked body holds besides its data (each chunk's size line with its extensions, the
  // trailer) is bounded too: the server does not buffer it without end.
  for (const std::string &unending : {std::string("1;ext="), std::string("0\r\nX-Trailer: ")}) {
    connection client(serving.port);
    // Exactly as much as the server holds, so that it has read all that was sent when it answers.
    client.send(request_header("POST", "/", 200, "Transfer-Encoding: chunked\r\n") + unending +
                std::string(SERVE_HEADER_LIMIT - unending.size(), 'e'));
    const answer got = client.receive();
    EXPECT_EQ(got.status(), 413) << unending << ": " << got.bytes.substr(0, 200);
  }
  const finished_child stopped = serving.stop();
  EXPECT_EQ(stopped.result.status, 0) << stopped.result.err;
}

// Past --max-connections a connection is closed as soon as it is accepted, without an answer;
// those open are served meanwhile, and a place is free again once one of them closes.
TEST(serve_limits, connections_past_the_cap_are_closed_and_served_again_after_one_closes) {
  constexpr int cap = 2;
  server serving({"--max-connections", std::to_string(cap), "--timeout", "60"});
  // The server accepts in the order the connections were made: the first `cap` are served.
  std::vector<std::unique_ptr<connection>> idle;
  idle.reserve(cap);
  for (int i = 0; i < cap; ++i) {
    idle.push_back(std::make_unique<connection>(serving.port));
  }
  {
    connection past(serving.port);
    const answer got = past.receive();
    EXPECT_TRUE(got.ended) << "the connection past the cap is closed";
    EXPECT_EQ(got.bytes, "") << "and gets no answer";
  }
  // The first ones are still served, and stay open.
  ASSERT_TRUE(idle[1]->send(request_header("GET", "/style.css", 100)));
  EXPECT_EQ(idle[1]->receive(true).status(), 200);
  // One closes; the server sees it once its own side is closed too.
  idle[0]->shut_writing();
  EXPECT_TRUE(idle[0]->receive().ended);
  idle[0].reset();
  // A new connection may still come before the closed one's place is given back: tried again
  // until one is served.
  int status = 0;
  int tries = 0;
  for (const auto give_up = steady::now() + FAILURE_BOUND; status == 0 && steady::now() < give_up;
       ++tries) {
    status =
        exchange(serving.port, {request_header("GET", "/", 100, "Connection: close\r\n")}).status();
  }
  EXPECT_EQ(status, 200) << "after " << tries << " tries";
  ASSERT_TRUE(idle[1]->send(request_header("GET", "/api/status", 100)));
  EXPECT_EQ(idle[1]->receive(true).status(), 200);
  const finished_child stopped = serving.stop();
  EXPECT_EQ(stopped.result.status, 0) << stopped.result.err;
}

// A client that sends half a header and stalls, or trickles it a byte at a time, is cut off
// when --timeout runs out for the whole request (not for each read), without an answer; others
// are served meanwhile.
TEST(serve_limits, a_stalled_or_trickling_client_is_cut_off_at_the_timeout) {
  constexpr auto timeout = 2s;
  server serving({"--timeout", "2"});
  const std::string half = "GET / HTTP/1.1\r\nHost: x\r\nX-Half: ";
  {
    const steady::time_point connected = steady::now();
    connection stalled(serving.port);
    ASSERT_TRUE(stalled.send(half));
    EXPECT_EQ(
        exchange(serving.port, {request_header("GET", "/", 100, "Connection: close\r\n")}).status(),
        200)
        << "another client is served meanwhile";
    const answer got = stalled.receive();
    const auto waited = steady::now() - connected;
    EXPECT_TRUE(got.ended) << "the stalled client is cut off";
    EXPECT_EQ(got.bytes, "");
    // The deadline starts when the server accepts, after the connection was made: never sooner.
    EXPECT_GE(waited, timeout);
  }
  {
    // A byte every 100 ms: each read comes well within the timeout, the whole request never.
    connection trickling(serving.port);
    bool cut_off = false;
    const std::string endless = half + std::string(600, 'a');
    for (std::size_t at = 0; at < endless.size() && !cut_off; ++at) {
      cut_off = !trickling.send(endless.substr(at, 1));
      std::this_thread::sleep_for(100ms);
    }
    const answer got = trickling.receive();
    EXPECT_TRUE(cut_off || got.ended) << "the trickling client is cut off";
    EXPECT_EQ(got.bytes, "");
  }
  const finished_child stopped = serving.stop();
  EXPECT_EQ(stopped.result.status, 0) << stopped.result.err;
}

}  // namespace
