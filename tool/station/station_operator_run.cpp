// The station run with a scripted operator (station_operator_run.h).
#include "station_operator_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_programs.h"

namespace fs = std::filesystem;

// Forks the tool and plays its operator from one thread: output is read through a pipe, split into
// lines, and each reply from `answer` is written to the child's input before the next line is
// handled. Standard error goes to a file in `cwd`, so it needs no reading while the loop waits on
// the output. The loop ends at the end of the output, or at the deadline with a kill, and only
// then is the child reaped. The two functions after it check lines collected this way.
operator_run run_with_operator(const std::vector<std::string> &args, const fs::path &cwd,
                               const std::function<std::string(const std::string &)> &answer,
                               std::chrono::seconds limit) {
  int input[2];
  int output[2];
  // Close-on-exec drops the child's spare pipe ends at execv, while the dup2 copies on 0 and 1
  // stay open. If the child kept the writing end of its own input, it would never see that input
  // end.
  if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe";
    return {};
  }
  const std::string err_path = (cwd / "operator-run.err").string();
  std::vector<std::string> words = {TOOL_PATH};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char *> argv;
  argv.reserve(words.size() + 1);
  for (std::string &word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (chdir(cwd.c_str()) != 0 || dup2(input[0], 0) < 0 || dup2(output[1], 1) < 0 ||
        dup2(err, 2) < 0) {
      _exit(127);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  // While the parent held this writing end, read would not report the end of the output after the
  // child exits.
  close(input[0]);
  close(output[1]);
  signal(SIGPIPE, SIG_IGN);  // the station may end before an answer is written
  operator_run run;
  std::string pending;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Recomputed each round, so `limit` bounds the whole run and not the wait for one line.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{output[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) == 0) {
      ADD_FAILURE() << "the station ran longer than " << limit.count() << " s";
      kill(pid, SIGKILL);
      break;
    }
    char buffer[4096];
    const ssize_t got = read(output[0], buffer, sizeof buffer);
    if (got <= 0) {
      break;
    }
    // A read can stop inside a line or hold several: from "a\nb", "a" is answered now and "b"
    // waits for the next read.
    pending.append(buffer, static_cast<std::size_t>(got));
    for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      run.lines.push_back(pending.substr(0, end));
      pending.erase(0, end + 1);
      const std::string reply = answer(run.lines.back());
      if (!reply.empty() && write(input[1], reply.data(), reply.size()) < 0) {
        ADD_FAILURE() << "could not write " << reply;
      }
    }
  }
  // Closed before waitpid, so that a station still reading its input sees the end instead of
  // blocking both sides.
  close(input[1]);
  close(output[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A run killed at the deadline gives 128 + 9 = 137.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.err = read_file(fs::path(err_path));
  EXPECT_TRUE(pending.empty()) << "a last line without its end: " << pending;
  return run;
}

void expect_schema_valid(const std::vector<std::string> &lines, const fs::path &cwd) {
  std::string text;
  for (const std::string &line : lines) {
    text += line + "\n";
  }
  write_file(cwd / "lines.jsonl", text);
  const std::string check =
      "import json, sys, jsonschema\n"
      "schema = json.load(open(sys.argv[2]))\n"
      "for line in open(sys.argv[1]):\n"
      "    jsonschema.validate(json.loads(line), schema, cls=jsonschema.Draft202012Validator)\n";
  // An invalid line raises in Python, which exits nonzero with the traceback in `checked.err`; an
  // empty list of lines passes.
  const run_result checked = run_program(
      "/usr/bin/python3", {"-c", check, (cwd / "lines.jsonl").string(), STATION_SCHEMA}, cwd);
  EXPECT_EQ(checked.status, 0) << checked.err;
}

nlohmann::json json_line(const std::string &text) {
  nlohmann::json line = nlohmann::json::parse(text, nullptr, false);
  if (line.is_discarded()) {
    ADD_FAILURE() << "not a JSON line: " << text;
    return nullptr;
  }
  return line;
}
