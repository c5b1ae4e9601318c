// The serve tests' server and clients: production_config_tool serve started on loopback and a
// free port, spoken to through raw sockets so that each request's bytes are exact. Waits here
// are bounds on a failure only: what is expected never depends on how fast the machine is.
#ifndef SERVE_TEST_SERVER_H
#define SERVE_TEST_SERVER_H

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "child_run.h"
#include "run_program.h"

// How long a test waits for what should come before calling it a failure.
constexpr std::chrono::seconds FAILURE_BOUND{60};

struct serve_start {
  std::string url;                  // empty: a fresh SQLite registry, registry.db, in dir()
  std::vector<std::string> args;    // after --registry and --listen
  std::vector<std::string> prefix;  // a program and its words to run the tool under (env, setpriv)
};

// A serve process, killed at the end if it was not stopped.
class server {
 public:
  explicit server(const std::vector<std::string> &args) : server(serve_start{"", args, {}}) {}
  explicit server(const serve_start &start);
  ~server();
  server(const server &) = delete;
  server &operator=(const server &) = delete;

  // Stopped as an operator stops it (SIGTERM), and waited for.
  finished_child stop();
  pid_t pid() const { return child_.pid; }
  const temp_dir &dir() const { return dir_; }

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
  int status() const;
};

class connection {
 public:
  // From `from`, a loopback address (127.0.0.1 unless another is given: each is another client).
  explicit connection(int port, const char *from = "127.0.0.1");
  ~connection();
  connection(const connection &) = delete;
  connection &operator=(const connection &) = delete;

  // False once the server has closed its side (a reset).
  bool send(std::string_view bytes);
  // Everything until the server ends the connection or `bound` runs out; with `one_answer`,
  // only until one whole answer with a Content-Length has come (the connection kept open).
  answer receive(bool one_answer = false,
                 std::chrono::steady_clock::duration bound = FAILURE_BOUND);
  void shut_writing();

 private:
  int fd_;
};

// A request whose header (request line, fields, the empty line; every CRLF counted) is `size`
// bytes, padded by one field.
std::string request_header(const std::string &method, const std::string &target, std::size_t size,
                           const std::string &fields = "");
// A whole GET of `target` that closes the connection after its answer.
std::string get_request(const std::string &target);

answer exchange(int port, const std::vector<std::string> &pieces);

#endif
