// For the tool's end-to-end tests of limits: a program started in the background, and a run
// whose peak memory is read from the kernel's account of that one program (GNU time's wait4,
// the child's share of getrusage(RUSAGE_CHILDREN)), never from this test process.
#ifndef TOOL_CHILD_RUN_H
#define TOOL_CHILD_RUN_H

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "run_program.h"

struct started_child {
  pid_t pid = -1;
  std::filesystem::path out;  // its standard output and error, in files
  std::filesystem::path err;
};

// Starts `program` with `args` in `cwd`, standard input from /dev/null, its output into files
// in `capture`.
inline started_child start_child(const std::string &program, const std::vector<std::string> &args,
                                 const std::filesystem::path &cwd, const temp_dir &capture,
                                 const std::string &tag = "child") {
  started_child child;
  child.out = capture / (tag + ".out");
  child.err = capture / (tag + ".err");
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char *> argv;
  argv.reserve(words.size() + 1);
  for (std::string &word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  child.pid = fork();
  if (child.pid < 0) {
    throw std::runtime_error("fork failed");
  }
  if (child.pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(child.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(child.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
        chdir(cwd.c_str()) != 0) {
      _exit(127);
    }
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return child;
}

struct finished_child {
  run_result result;
  long max_rss_kib = 0;  // the program's peak resident set size, from run_measured()
};

inline finished_child wait_child(const started_child &child) {
  int status = 0;
  if (waitpid(child.pid, &status, 0) != child.pid) {
    throw std::runtime_error("waitpid failed");
  }
  finished_child done;
  done.result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  done.result.out = read_file(child.out);
  done.result.err = read_file(child.err);
  return done;
}

// A shell script run to its end under GNU time, with the peak memory of the script's child as
// time reads it from wait4. The script should `exec` the program measured. The child of a fork
// from this test process would start with this process's resident pages counted, so the
// measured program is started by time, a small process, instead.
inline finished_child run_measured(const std::string &script, const std::filesystem::path &cwd) {
  temp_dir capture;
  const std::string usage = (capture / "usage").string();
  finished_child done = wait_child(start_child(
      "/usr/bin/time", {"-f", "%M", "-o", usage, "/bin/sh", "-c", script}, cwd, capture));
  // The last line holds the number; a line before it may tell of an exit status.
  std::string text = read_file(std::filesystem::path(usage));
  while (!text.empty() && text.back() == '\n') {
    text.pop_back();
  }
  done.max_rss_kib = std::stol(text.substr(text.rfind('\n') + 1));
  return done;
}

// Sanitizer builds reserve terabytes of address space and keep freed memory in quarantine: there
// a limit on address space cannot be set, and resident memory is larger.
// GCC defines __SANITIZE_ADDRESS__; clang 14 tells only through __has_feature.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PC_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(PC_UNDER_ASAN)
constexpr bool UNDER_SANITIZER = true;
#else
constexpr bool UNDER_SANITIZER = false;
#endif

// "ulimit -v KIB; " where a limit can be set, and the sanitizer's quarantine made small where
// it cannot; put before "exec PROGRAM ...".
inline std::string memory_limit_prefix(long kib) {
  if (UNDER_SANITIZER) {
    return "ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:quarantine_size_mb=1\"; export ASAN_OPTIONS; ";
  }
  return "ulimit -v " + std::to_string(kib) + "; ";
}

// Shell quoting of one word.
inline std::string shell_word(const std::string &word) {
  std::string quoted = "'";
  for (const char c : word) {
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

// Runs `work(0)` to `work(count - 1)` at once, each in a child process of its own whose exit
// status is what it returns, and waits for them all. Returns the number that did not exit 0.
template <typename child_work>
int in_child_processes(int count, const child_work &work) {
  std::vector<pid_t> children;
  int failed = 0;
  std::fflush(nullptr);  // nothing buffered here is written again by a child
  for (int i = 0; i < count; ++i) {
    const pid_t pid = fork();
    if (pid < 0) {
      ++failed;
      continue;
    }
    if (pid == 0) {
      const int status = work(i);
      std::fflush(nullptr);
      _exit(status);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      ++failed;
    }
  }
  return failed;
}

#endif
