// The station's child runner (child_process.h).
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "child_output_file.h"
#include "child_spawn.h"
#include "group_record.h"
#include "secret_mask.h"
#include "stop_signals.h"
#include "unique_fd.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The longest wait between two looks at the clock and the stop signals. The command's end and
// its output wake the wait at once (a pidfd and the pipe), so this bounds only how late a time
// limit or a stop is seen.
constexpr milliseconds POLL_STEP{50};

std::string errno_text(int error) {
  return std::strerror(error);
}

// The last `lines` lines of `text`, at most `bytes` of them.
std::string tail_of(const std::string &text, std::size_t lines, std::size_t bytes) {
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == '\n') {
    --end;
  }
  std::size_t begin = end;
  for (std::size_t count = 0; count < lines && begin > 0; ++count) {
    const std::size_t newline = text.rfind('\n', begin - 1);
    begin = newline == std::string::npos ? 0 : newline;
  }
  if (begin < end && text[begin] == '\n') {
    ++begin;
  }
  if (end - begin > bytes) {
    begin = end - bytes;
  }
  return text.substr(begin, end - begin);
}

// A descriptor that polls readable once `pid` has ended, or -1 where the kernel has none.
// (Debian 12's <sys/pidfd.h> declares pidfd_open without C linkage, so the system call itself.)
int open_pidfd(pid_t pid) {
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

// The environment a command gets: this process's, less HIDDEN_VARIABLES and every variable
// whose value holds one of `secrets` whole.
// With a group mark, GROUP_MARK_VARIABLE holds it (`mark_entry`, kept alive by the caller).
std::vector<char *> child_environment(const std::vector<std::string> &secrets,
                                      std::string &mark_entry, const std::string &mark) {
  std::vector<char *> kept;
  if (!mark.empty()) {
    mark_entry = std::string(GROUP_MARK_VARIABLE) + "=" + mark;
    kept.push_back(mark_entry.data());
  }
  for (char **entry = environ; *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    const std::string_view name = variable.substr(0, variable.find('='));
    const std::string_view value =
        name.size() < variable.size() ? variable.substr(name.size() + 1) : std::string_view{};
    const bool hidden = name == GROUP_MARK_VARIABLE ||
                        std::find(HIDDEN_VARIABLES.begin(), HIDDEN_VARIABLES.end(), name) !=
                            HIDDEN_VARIABLES.end() ||
                        std::any_of(secrets.begin(), secrets.end(), [&](const std::string &secret) {
                          return !secret.empty() && value.find(secret) != std::string_view::npos;
                        });
    if (!hidden) {
      kept.push_back(*entry);
    }
  }
  kept.push_back(nullptr);
  return kept;
}

// Watches one started group: collects its output, reaps its members (the station is their
// subreaper, so members whose parent ended come back to it), and ends it when asked.
class group_watch {
 public:
  // `file`: the command's standard output into its file, or a copy of nothing when its output
  // is kept with its error.
  group_watch(pid_t leader, int output_fd, const child_settings &settings, output_file_copy file)
      : leader_(leader),
        output_fd_(output_fd),
        settings_(settings),
        file_(std::move(file)),
        leader_fd_(open_pidfd(leader)) {}

  child_result run(steady_clock::time_point start) {
    while (true) {
      reap();
      const steady_clock::time_point now = steady_clock::now();
      if (!terminated_) {
        if (now - start >= settings_.time_limit) {
          terminate(child_outcome::TIMED_OUT, now);
        } else if (stop_signals::requested()) {
          terminate(child_outcome::STOPPED, now);
        } else if (leader_done_ && group_running()) {
          // The command has ended and left members behind: they end with it.
          terminate(child_outcome::EXITED, now);
        }
      }
      if (terminated_ && !killed_ && now - terminated_at_ >= settings_.kill_grace) {
        killed_ = true;
        kill(-leader_, SIGKILL);
      }
      if (leader_done_ && !group_running()) {
        // A process outside the group may still hold the pipe: it gets one grace time.
        if ((!output_open_ && !file_.open()) || now - gone_since(now) >= settings_.kill_grace) {
          break;
        }
      } else if (killed_ && now - terminated_at_ >= 2 * settings_.kill_grace) {
        break;  // a member that SIGKILL has not ended (or that cannot be reaped) is left
      }
      read_output(POLL_STEP);
    }
    child_result result;
    mask_secrets(output_, settings_.secrets);
    result.output = tail_of(output_, settings_.kept_lines, settings_.kept_bytes);
    result.outcome = why_;
    result.error = file_.failure();
    if (why_ == child_outcome::EXITED && leader_done_) {
      if (WIFEXITED(leader_status_)) {
        result.exit_status = WEXITSTATUS(leader_status_);
      } else if (WIFSIGNALED(leader_status_)) {
        result.outcome = child_outcome::KILLED;
        result.signal_number = WTERMSIG(leader_status_);
      }
    }
    return result;
  }

 private:
  void reap() {
    while (true) {
      int status = 0;
      const pid_t pid = waitpid(-leader_, &status, WNOHANG);
      if (pid <= 0) {
        return;
      }
      if (pid == leader_) {
        leader_done_ = true;
        leader_status_ = status;
      }
    }
  }

  bool group_running() const { return kill(-leader_, 0) == 0 || errno == EPERM; }

  // SIGTERM to the whole group; `why` is EXITED when only the command's leftovers are ended.
  void terminate(child_outcome why, steady_clock::time_point now) {
    why_ = why;
    terminated_ = true;
    terminated_at_ = now;
    kill(-leader_, SIGTERM);
  }

  steady_clock::time_point gone_since(steady_clock::time_point now) {
    if (!group_gone_seen_) {
      group_gone_seen_ = true;
      group_gone_at_ = now;
    }
    return group_gone_at_;
  }

  // Waits up to `wait` for output or for the command's end, and reads what came.
  void read_output(milliseconds wait) {
    std::array<pollfd, 3> watched{};
    nfds_t count = 0;
    if (output_open_) {
      watched[count++] = pollfd{output_fd_, POLLIN, 0};
    }
    if (file_.open()) {
      watched[count++] = pollfd{file_.fd(), POLLIN, 0};
    }
    if (!leader_done_ && leader_fd_.get() >= 0) {
      // Readable once the command has ended: it is reaped at the top of the loop.
      watched[count++] = pollfd{leader_fd_.get(), POLLIN, 0};
    }
    if (poll(count == 0 ? nullptr : watched.data(), count, static_cast<int>(wait.count())) <= 0) {
      return;  // nothing to read, or a signal came (seen at the top of the loop)
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (watched[i].revents != 0 && watched[i].fd == output_fd_) {
        read_kept();
      } else if (watched[i].revents != 0 && watched[i].fd == file_.fd()) {
        copy_to_file();
      }
    }
  }

  void read_kept() {
    std::array<char, 4096> buffer{};
    const ssize_t got = read(output_fd_, buffer.data(), buffer.size());
    if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
      output_open_ = false;
      return;
    }
    if (got > 0) {
      output_.append(buffer.data(), static_cast<std::size_t>(got));
      const std::size_t keep = settings_.kept_bytes + 4096;
      if (output_.size() > 2 * keep) {
        output_.erase(0, output_.size() - keep);
      }
    }
  }

  // Standard output into its file; past its limit, or when the file cannot be written, the group
  // is ended.
  void copy_to_file() {
    if (!file_.copy() && !terminated_) {
      terminate(child_outcome::OUTPUT_FAILED, steady_clock::now());
    }
  }

  pid_t leader_;
  int output_fd_;
  const child_settings &settings_;
  output_file_copy file_;
  std::string output_;
  bool output_open_ = true;
  bool leader_done_ = false;
  int leader_status_ = 0;
  child_outcome why_ = child_outcome::EXITED;
  bool terminated_ = false;
  bool killed_ = false;
  steady_clock::time_point terminated_at_{};
  bool group_gone_seen_ = false;
  steady_clock::time_point group_gone_at_{};
  unique_fd leader_fd_;  // the command's pidfd; -1 where the kernel has none, then POLL_STEP
};

}  // namespace

child_result run_child(const std::vector<std::string> &words, const child_settings &settings) {
  const steady_clock::time_point start = steady_clock::now();
  child_result result;
  if (words.empty()) {
    result.error = "no command";
    return result;
  }
  // Members of the group whose parent ends come back to this process, so that it can reap them
  // and know when the group is gone.
  prctl(PR_SET_CHILD_SUBREAPER, 1);

  std::array<int, 2> pipe_fds{-1, -1};
  if (pipe2(pipe_fds.data(), O_CLOEXEC) != 0) {
    result.error = "could not make a pipe: " + errno_text(errno);
    return result;
  }
  unique_fd read_end(pipe_fds[0]);
  unique_fd write_end(pipe_fds[1]);
  int output_fd = -1;
  if (!settings.output_file.empty()) {
    output_fd = open(settings.output_file.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (output_fd < 0) {
      result.error = settings.output_file + ": " + errno_text(errno);
      return result;
    }
  }
  // The command writes its standard output into a pipe that the watch copies into the file,
  // so that the file never passes its limit.
  const unique_fd file(output_fd);
  unique_fd output_file;
  unique_fd file_pipe;
  if (file.valid()) {
    if (pipe2(pipe_fds.data(), O_CLOEXEC) != 0) {
      unlink(settings.output_file.c_str());
      result.error = "could not make a pipe: " + errno_text(errno);
      return result;
    }
    file_pipe.reset(pipe_fds[0]);
    output_file.reset(pipe_fds[1]);
  }

  std::string mark_entry;
  const std::vector<char *> environment =
      child_environment(settings.secrets, mark_entry, settings.group_mark);
  const auto started =
      spawn_command({.words = words,
                     .environment = environment.data(),
                     .out_fd = output_file.get() >= 0 ? output_file.get() : write_end.get(),
                     .err_fd = write_end.get(),
                     .group_folder_fd = settings.group_folder_fd,
                     .group_mark = settings.group_mark});
  write_end.reset();
  output_file.reset();
  if (!started) {
    if (output_fd >= 0) {
      unlink(settings.output_file.c_str());
    }
    result.error = "could not start " + words[0] + ": " + started.failure().message;
    return result;
  }
  const pid_t pid = *started;
  group_watch watch(pid, read_end.get(), settings,
                    output_file_copy(file_pipe.get(), file.get(), settings.output_file_limit,
                                     settings.output_file));
  result = watch.run(start);
  if (kill(-pid, 0) != 0 && errno == ESRCH) {
    forget_group(settings.group_folder_fd, pid);  // a member SIGKILL did not end keeps it
  }
  result.elapsed = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start);
  return result;
}

std::string outcome_text(const child_result &result, const child_settings &settings) {
  switch (result.outcome) {
    case child_outcome::EXITED:
      return "exited with status " + std::to_string(result.exit_status);
    case child_outcome::KILLED:
      return "killed by signal " + std::to_string(result.signal_number) + " (" +
             strsignal(result.signal_number) + ")";
    case child_outcome::TIMED_OUT: {
      const auto limit = settings.time_limit.count();
      std::string seconds = std::to_string(limit / 1000);
      if (limit % 1000 != 0) {
        std::string fraction = std::to_string(1000 + limit % 1000).substr(1);
        while (fraction.back() == '0') {
          fraction.pop_back();
        }
        seconds += "." + fraction;
      }
      return "timed out after " + seconds + " s";
    }
    case child_outcome::STOPPED:
      return "stopped: the station was asked to stop";
    case child_outcome::NOT_STARTED:
    case child_outcome::OUTPUT_FAILED:
      return result.error;
  }
  return result.error;
}
