// The station's child runner, run on real programs: exit statuses, what it keeps of their
// output, arguments that no shell ever sees, and groups ended at the time limit or on a stop.
#include "child_process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "command_words.h"
#include "run_program.h"
#include "secret_mask.h"
#include "stop_signals.h"

namespace {

using std::chrono::milliseconds;

child_settings quick(milliseconds limit = milliseconds(10000)) {
  child_settings settings;
  settings.time_limit = limit;
  settings.kill_grace = milliseconds(500);
  return settings;
}

// Whether the process `pid` (read from `pid_file`) is gone: no entry in /proc, or only a zombie
// nobody reaps.
bool process_gone(const std::filesystem::path &pid_file) {
  std::string text = read_file(pid_file);
  while (!text.empty() && text.back() == '\n') {
    text.pop_back();
  }
  const std::filesystem::path stat = std::filesystem::path("/proc") / text / "stat";
  if (text.empty() || !std::filesystem::exists(stat)) {
    return !text.empty();
  }
  const std::string fields = read_file(stat);
  return fields.find(") Z ") != std::string::npos;
}

struct exit_case {
  std::vector<std::string> words;
  child_outcome outcome;
  int exit_status;
  int signal_number;
  const char *text;
};

TEST(child_process, reports_how_each_command_ended) {
  temp_dir dir;
  write_file(dir / "not-executable", "#!/bin/sh\n");
  const std::vector<exit_case> cases = {
      {{"true"}, child_outcome::EXITED, 0, 0, "exited with status 0"},
      {{"sh", "-c", "exit 3"}, child_outcome::EXITED, 3, 0, "exited with status 3"},
      {{"sh", "-c", "kill -KILL $$"},
       child_outcome::KILLED,
       -1,
       SIGKILL,
       "killed by signal 9 (Killed)"},
      {{"sh", "-c", "kill -SEGV $$"},
       child_outcome::KILLED,
       -1,
       SIGSEGV,
       "killed by signal 11 (Segmentation fault)"},
      {{"/nonexistent/programmer"},
       child_outcome::NOT_STARTED,
       -1,
       0,
       "could not start /nonexistent/programmer: No such file or directory"},
      {{"no-such-programmer-on-path"},
       child_outcome::NOT_STARTED,
       -1,
       0,
       "could not start no-such-programmer-on-path: No such file or directory"},
      {{(dir / "not-executable").string()},
       child_outcome::NOT_STARTED,
       -1,
       0,
       nullptr},  // the text holds the temporary path
  };
  for (const exit_case &c : cases) {
    const child_settings settings = quick();
    const child_result result = run_child(c.words, settings);
    EXPECT_EQ(result.outcome, c.outcome) << c.words[0];
    EXPECT_EQ(result.exit_status, c.exit_status) << c.words[0];
    EXPECT_EQ(result.signal_number, c.signal_number) << c.words[0];
    EXPECT_EQ(result.succeeded(), c.words[0] == "true") << c.words[0];
    if (c.text != nullptr) {
      EXPECT_EQ(outcome_text(result, settings), c.text);
    } else {
      EXPECT_EQ(outcome_text(result, settings),
                "could not start " + c.words[0] + ": Permission denied");
    }
  }
}

TEST(child_process, keeps_the_last_lines_of_output_and_error_together) {
  child_settings settings = quick();
  const child_result lines = run_child(
      {"sh", "-c", "i=1; while [ $i -le 30 ]; do echo line $i >&2; i=$((i+1)); done; echo out"},
      settings);
  EXPECT_TRUE(lines.succeeded());
  std::string expected;
  for (int i = 22; i <= 30; ++i) {
    expected += "line " + std::to_string(i) + "\n";
  }
  EXPECT_EQ(lines.output, expected + "out");

  // Ten megabytes on one line: the runner keeps reading (the command does not block on a full
  // pipe) and keeps only the end.
  settings.kept_bytes = 100;
  const child_result flood =
      run_child({"sh", "-c", "head -c 10000000 /dev/zero | tr '\\0' x; echo; echo end"}, settings);
  EXPECT_TRUE(flood.succeeded()) << outcome_text(flood, settings);
  EXPECT_EQ(flood.output, std::string(96, 'x') + "\nend");
}

TEST(child_process, a_command_gets_no_input_and_no_descriptor_of_the_station) {
  const child_result input =
      run_child({"sh", "-c", "if read line; then echo got; else echo none; fi"}, quick());
  EXPECT_EQ(input.output, "none");

  // A descriptor opened without close-on-exec stays in the station.
  const int stray = open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 3);
  const child_result fds = run_child({"ls", "/proc/self/fd"}, quick());
  close(stray);
  // ls's own descriptor of the directory it lists is 3.
  EXPECT_EQ(fds.output, "0\n1\n2\n3");
}

TEST(child_process, a_command_runs_in_a_process_group_of_its_own) {
  const child_result result =
      run_child({"sh", "-c", "echo $$; read -r stat < /proc/$$/stat; echo \"$stat\""}, quick());
  ASSERT_TRUE(result.succeeded()) << result.output;
  std::istringstream lines(result.output);
  std::string pid;
  std::string stat;
  std::getline(lines, pid);
  std::getline(lines, stat);
  // pid (comm) state ppid pgrp ...
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string state;
  long parent = 0;
  long group = 0;
  fields >> state >> parent >> group;
  EXPECT_EQ(std::to_string(group), pid);
  EXPECT_EQ(parent, getpid());
  EXPECT_NE(group, getpgrp());
}

TEST(child_process, hostile_values_stay_single_arguments_and_never_reach_a_shell) {
  temp_dir dir;
  const std::string trap = (dir / "pwned").string();
  const std::string hostile = dir.path.string() + "/st a'b\"c; touch " + trap + " $(touch " + trap +
                              ") `touch " + trap + "` | touch " + trap + " & x";
  const result<command_words> split = split_command("printf '[%s]\\n' {image} '{address}' {label}");
  ASSERT_TRUE(split);
  const result<command_words> command = expand_placeholders(
      *split, {{"image", hostile}, {"address", "a b"}, {"label", "; touch " + trap}});
  ASSERT_TRUE(command);
  const child_result result = run_child(*command, quick());
  EXPECT_TRUE(result.succeeded());
  EXPECT_EQ(result.output, "[" + hostile + "]\n[a b]\n[; touch " + trap + "]");
  EXPECT_FALSE(std::filesystem::exists(trap));
}

TEST(child_process, past_its_time_limit_the_whole_group_is_ended) {
  temp_dir dir;
  const std::string pid_file = (dir / "background.pid").string();
  const child_settings settings = quick(milliseconds(300));
  const child_result result = run_child(
      {"sh", "-c", "sleep 60 & echo $! > " + pid_file + "; echo started; sleep 60"}, settings);
  EXPECT_EQ(result.outcome, child_outcome::TIMED_OUT);
  EXPECT_EQ(outcome_text(result, settings), "timed out after 0.3 s");
  EXPECT_EQ(result.output, "started");
  EXPECT_GE(result.elapsed, milliseconds(300));
  EXPECT_LT(result.elapsed, milliseconds(3000));
  EXPECT_TRUE(process_gone(pid_file));
}

TEST(child_process, a_group_that_ignores_sigterm_gets_sigkill_after_the_grace_time) {
  temp_dir dir;
  const std::string pid_file = (dir / "background.pid").string();
  const child_settings settings = quick(milliseconds(200));
  const child_result result = run_child(
      {"sh", "-c", "trap '' TERM; sleep 60 & echo $! > " + pid_file + "; sleep 60"}, settings);
  EXPECT_EQ(result.outcome, child_outcome::TIMED_OUT);
  EXPECT_GE(result.elapsed, milliseconds(200) + settings.kill_grace);
  EXPECT_LT(result.elapsed, milliseconds(4000));
  EXPECT_TRUE(process_gone(pid_file));
}

TEST(child_process, what_a_command_leaves_running_ends_with_it) {
  temp_dir dir;
  const std::string pid_file = (dir / "background.pid").string();
  const child_result result =
      run_child({"sh", "-c", "sleep 60 & echo $! > " + pid_file + "; echo done"}, quick());
  EXPECT_TRUE(result.succeeded());
  EXPECT_EQ(result.output, "done");
  EXPECT_LT(result.elapsed, milliseconds(3000));
  EXPECT_TRUE(process_gone(pid_file));
}

TEST(child_process, a_stop_of_the_station_ends_the_command) {
  temp_dir dir;
  const std::string pid_file = (dir / "background.pid").string();
  const child_settings settings = quick();
  child_result result;
  {
    const stop_signals guard;
    // The command sends the station SIGINT, as an operator's Ctrl-C would.
    result = run_child(
        {"sh", "-c", "sleep 60 & echo $! > " + pid_file + "; kill -INT $PPID; sleep 60"}, settings);
    EXPECT_TRUE(stop_signals::requested());
  }
  { const stop_signals clear; }  // the flag is cleared for the tests after this one
  EXPECT_EQ(result.outcome, child_outcome::STOPPED);
  EXPECT_EQ(outcome_text(result, settings), "stopped: the station was asked to stop");
  EXPECT_LT(result.elapsed, milliseconds(3000));
  EXPECT_TRUE(process_gone(pid_file));
}

TEST(child_process, standard_output_into_a_new_private_file) {
  temp_dir dir;
  child_settings settings = quick();
  settings.output_file = (dir / "readback.bin").string();
  const child_result result =
      run_child({"sh", "-c", "printf 'flash\\0bytes'; echo message >&2"}, settings);
  EXPECT_TRUE(result.succeeded());
  EXPECT_EQ(result.output, "message");
  EXPECT_EQ(read_file(settings.output_file), std::string("flash\0bytes", 11));
  EXPECT_EQ(std::filesystem::status(settings.output_file).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // An existing file is neither replaced nor run into.
  const child_result again = run_child({"sh", "-c", "echo ran"}, settings);
  EXPECT_EQ(again.outcome, child_outcome::NOT_STARTED);
  EXPECT_EQ(again.error, settings.output_file + ": File exists");
  EXPECT_EQ(read_file(settings.output_file), std::string("flash\0bytes", 11));

  // A program that cannot start leaves no file behind.
  settings.output_file = (dir / "none.bin").string();
  EXPECT_EQ(run_child({"/nonexistent/readback"}, settings).outcome, child_outcome::NOT_STARTED);
  EXPECT_FALSE(std::filesystem::exists(settings.output_file));
}

// Standard output into its file up to the limit, and not a byte past it: a command that writes
// without end is ended at once, its time limit far away.
TEST(child_process, an_output_file_takes_its_limit_and_not_a_byte_more) {
  constexpr std::uint64_t limit = 200000;
  temp_dir dir;
  child_settings settings = quick();
  settings.time_limit = std::chrono::milliseconds(60000);
  settings.output_file_limit = limit;
  struct limit_case {
    const char *command;
    child_outcome outcome;
    std::uint64_t size;
  };
  const limit_case cases[] = {
      {.command = "head -c 200000 /dev/zero", .outcome = child_outcome::EXITED, .size = limit},
      {.command = "head -c 200001 /dev/zero", .outcome = child_outcome::OUTPUT_FAILED, .size = 0},
      {.command = "cat /dev/zero", .outcome = child_outcome::OUTPUT_FAILED, .size = 0},
  };
  int n = 0;
  for (const limit_case &c : cases) {
    SCOPED_TRACE(c.command);
    settings.output_file = (dir / ("out" + std::to_string(n++))).string();
    const child_result result = run_child({"sh", "-c", c.command}, settings);
    EXPECT_EQ(result.outcome, c.outcome) << result.error;
    const std::uint64_t size = std::filesystem::file_size(settings.output_file);
    if (c.outcome == child_outcome::EXITED) {
      EXPECT_EQ(result.exit_status, 0);
      EXPECT_EQ(size, c.size);
    } else {
      EXPECT_LE(size, limit);
      EXPECT_EQ(outcome_text(result, settings),
                "its standard output passed 200000 bytes, the most its file takes: ended");
      EXPECT_LT(result.elapsed, std::chrono::milliseconds(30000));
    }
  }
}

}  // namespace

namespace {

// The registry's location and credentials, and any variable holding a secret, never reach a
// command; the rest of the environment does.
TEST(child_process, a_command_gets_no_registry_secret_in_its_environment) {
  const std::string url = "postgresql://line:Sup3rS3cret%23pw@db.example/line";
  setenv("PC_REGISTRY", url.c_str(), 1);
  setenv("PGPASSWORD", "Sup3rS3cret#pw", 1);
  setenv("PGPASSFILE", "/root/.pgpass", 1);
  setenv("PGSERVICEFILE", "/root/.pg_service.conf", 1);
  setenv("PC_TEST_HOLDS_URL", ("url=" + url).c_str(), 1);
  setenv("PC_TEST_PLAIN", "kept", 1);
  child_settings settings = quick();
  settings.kept_bytes = 65536;
  settings.kept_lines = 1000;
  settings.secrets = {url};
  const child_result result = run_child({"env"}, settings);
  for (const char *name : {"PC_REGISTRY", "PGPASSWORD", "PGPASSFILE", "PGSERVICEFILE",
                           "PC_TEST_HOLDS_URL", "PC_TEST_PLAIN"}) {
    unsetenv(name);
  }
  ASSERT_TRUE(result.succeeded()) << outcome_text(result, settings);
  EXPECT_NE(result.output.find("PC_TEST_PLAIN=kept"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("PATH="), std::string::npos) << result.output;
  for (const char *hidden : {"PC_REGISTRY=", "PGPASSWORD=", "PGPASSFILE=", "PGSERVICEFILE=",
                             "PC_TEST_HOLDS_URL=", "Sup3rS3cret"}) {
    EXPECT_EQ(result.output.find(hidden), std::string::npos) << hidden << " in " << result.output;
  }
}

// An install code the command prints is masked over everything read before the kept output is
// cut to its last bytes, so a cut inside the code leaves no run of it behind.
TEST(child_process, secrets_in_the_output_are_masked_before_it_is_cut) {
  const std::string code = "83FED3407A939723A5C639B26916D505";
  struct cut_case {
    std::size_t padding;  // dots after the code
    std::size_t kept_bytes;
  };
  for (const cut_case c :
       {cut_case{1004, 1024}, cut_case{1000, 1024}, cut_case{0, 4096}, cut_case{5000, 1024}}) {
    child_settings settings = quick();
    settings.kept_bytes = c.kept_bytes;
    settings.secrets = {code};
    const std::string script = "printf '%s' " + code + "; head -c " + std::to_string(c.padding) +
                               " /dev/zero | tr '\\0' .; exit 1";
    const child_result result = run_child({"sh", "-c", script}, settings);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_FALSE(holds_secret(result.output, {code}))
        << c.padding << " dots, " << c.kept_bytes << " kept: " << result.output;
    if (c.padding + code.size() > c.kept_bytes && c.padding < c.kept_bytes) {
      EXPECT_NE(result.output.find('*'), std::string::npos) << "the cut left none of the code";
    }
  }
}

}  // namespace
