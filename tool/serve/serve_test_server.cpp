/*
 * Runs the tool's serve command as a child process on a loopback port and talks to it over plain
 * sockets, so that a test decides on each byte it sends. The server's constructor learns the port
 * from what the child reports, and stop() or else the destructor ends the child. A connection
 * sends raw request text and gathers the raw answer, and exchange() joins these steps for a single
 * request.
 */
#include "serve_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace {

using steady = std::chrono::steady_clock;

// The length is looked for in the header only, so a body with the same words does not count. With
// the blank line at byte 80 and a length of 5, the answer is whole from 80 + 4 + 5 = 89 bytes. An
// answer to HEAD states a length it does not send and so never looks whole.
bool whole_answer(const std::string &bytes) {
  const std::size_t end = bytes.find("\r\n\r\n");
  const std::size_t length = bytes.find("Content-Length: ");
  return end != std::string::npos && length != std::string::npos && length < end &&
         bytes.size() >= end + 4 + std::stoul(bytes.substr(length + 16));
}

}  // namespace

server::server(const serve_start &start) {
  std::string url = start.url;
  if (url.empty()) {
    const run_result made = tool(dir_, {"registry", "init", "--registry", "registry.db"});
    if (made.status != 0) {
      throw std::runtime_error("registry init: " + made.err);
    }
    url = (dir_ / "registry.db").string();
  }
  // A prefix is a command that runs the tool: with {"a", "b"} the program is "a" and its arguments
  // are "b", the tool's path, then "serve" and the rest.
  std::vector<std::string> args(start.prefix.begin() + (start.prefix.empty() ? 0 : 1),
                                start.prefix.end());
  if (!start.prefix.empty()) {
    args.emplace_back(TOOL_PATH);
  }
  // Port 0 lets the system pick a free port, so servers can run side by side.
  for (const std::string &word : {std::string("serve"), std::string("--registry"), url,
                                  std::string("--listen"), std::string("127.0.0.1:0")}) {
    args.push_back(word);
  }
  args.insert(args.end(), start.args.begin(), start.args.end());
  const std::string program = start.prefix.empty() ? TOOL_PATH : start.prefix.front();
  child_ = start_child(program, args, dir_.path, capture_, "serve");
  const std::string said = "serve: http://127.0.0.1:";
  for (const auto give_up = steady::now() + FAILURE_BOUND; steady::now() < give_up;) {
    // The file is there once the child has started.
    const std::string err = std::filesystem::exists(child_.err) ? read_file(child_.err) : "";
    const std::size_t at = err.find(said);
    // Waits for the '/' after the port: a line read while half written could otherwise give 41 for
    // 41234.
    if (at != std::string::npos && err.find('/', at + said.size()) != std::string::npos) {
      port = std::stoi(err.substr(at + said.size()));
      return;
    }
    int status = 0;
    // The child has ended and this call has reaped it, so its pid must not be signalled or waited
    // for again.
    if (waitpid(child_.pid, &status, WNOHANG) == child_.pid) {
      child_.pid = -1;
      throw std::runtime_error("serve ended at once: " + err);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A constructor that throws gets no destructor call, so the child is ended here.
  kill(child_.pid, SIGKILL);
  wait_child(child_);
  throw std::runtime_error("serve did not say where it listens");
}

server::~server() {
  if (child_.pid > 0) {
    kill(child_.pid, SIGKILL);
    try {
      wait_child(child_);
    } catch (const std::exception &) {  // nothing more to stop
    }
  }
}

finished_child server::stop() {
  kill(child_.pid, SIGTERM);
  finished_child done = wait_child(child_);
  // Keeps the destructor from killing a pid that the system may have given to another process.
  child_.pid = -1;
  return done;
}

int answer::status() const {
  // The status digits are bytes 9 to 11, after "HTTP/1.1 "; 0 means that no full status arrived.
  return bytes.rfind("HTTP/1.1 ", 0) == 0 && bytes.size() >= 12 ? std::stoi(bytes.substr(9, 3)) : 0;
}

connection::connection(int port, const char *from) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
  sockaddr_in source{};
  source.sin_family = AF_INET;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Without TCP_NODELAY the system may hold back small pieces and join them, and a test could not
  // send a request bit by bit.
  const int one = 1;
  if (fd_ < 0 || inet_pton(AF_INET, from, &source.sin_addr) != 1 ||
      bind(fd_, reinterpret_cast<const sockaddr *>(&source), sizeof source) != 0 ||
      setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0 ||
      connect(fd_, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
    if (fd_ >= 0) {
      close(fd_);
    }
    throw std::runtime_error(std::string("cannot connect to the server from ") + from);
  }
}

connection::~connection() {
  close(fd_);
}

bool connection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // send() may take only a part, hence the loop. MSG_NOSIGNAL makes a closed peer a failed call
    // instead of a SIGPIPE that ends the test program.
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Returns what has arrived after one whole answer if `one_answer` is set, at the connection's end,
// or when `bound` runs out; in the last case `ended` is not set here. Polling for 100 ms at a time
// lets the loop check the bound while nothing comes.
answer connection::receive(bool one_answer, steady::duration bound) {
  answer got;
  const auto give_up = steady::now() + bound;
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

// Closes only the sending side: the server sees the end of input, and its answer can still be
// received.
void connection::shut_writing() {
  shutdown(fd_, SHUT_WR);
}

std::string request_header(const std::string &method, const std::string &target, std::size_t size,
                           const std::string &fields) {
  const std::string start = method + " " + target + " HTTP/1.1\r\nHost: x\r\n" + fields;
  const std::string pad_field = "X-Pad: \r\n\r\n";
  if (start.size() + pad_field.size() > size) {
    throw std::logic_error("a header of " + std::to_string(size) + " bytes is too short");
  }
  return start + "X-Pad: " + std::string(size - start.size() - pad_field.size(), 'a') + "\r\n\r\n";
}

std::string get_request(const std::string &target) {
  return "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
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
