// Starting a command in a group of its own that dies with the station; see child_spawn.h.
#include "child_spawn.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "group_record.h"
#include "unique_fd.h"

namespace {

// Where the program may be: itself when it names a folder, else each folder of PATH in turn.
std::vector<std::string> candidates_of(const std::string &program) {
  if (program.find('/') != std::string::npos) {
    return {program};
  }
  const char *path = std::getenv("PATH");
  const std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  std::vector<std::string> candidates;
  std::size_t begin = 0;
  while (true) {
    const std::size_t end = folders.find(':', begin);
    const std::string folder = folders.substr(begin, end - begin);
    candidates.push_back((folder.empty() ? "." : folder) + "/" + program);
    if (end == std::string::npos) {
      break;
    }
    begin = end + 1;
  }
  return candidates;
}

// In the child, between fork and exec: only calls that are safe there (no allocation, no
// locks). Ends with _exit after writing execve's errno into `status_fd` when no exec worked.
[[noreturn]] void become_command(const std::vector<const char *> &candidates, char *const *argv,
                                 const spawn_request &request, pid_t parent, int go_fd,
                                 int status_fd) {
  setpgid(0, 0);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) {
    _exit(127);  // the station ended before the signal was set
  }
  char go = 0;
  if (read(go_fd, &go, 1) != 1) {
    _exit(127);  // the station could not record the group, or ended
  }
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    sigaction(signal_number, &default_action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  const int null_fd = open("/dev/null", O_RDONLY);
  dup2(null_fd, STDIN_FILENO);
  dup2(request.out_fd, STDOUT_FILENO);
  dup2(request.err_fd, STDERR_FILENO);
  close_range(STDERR_FILENO + 1, static_cast<unsigned>(status_fd) - 1, 0);
  close_range(static_cast<unsigned>(status_fd) + 1, ~0U, 0);
  int failure = ENOENT;
  bool denied = false;
  for (const char *candidate : candidates) {
    execve(candidate, argv, request.environment);
    failure = errno;
    denied = denied || failure == EACCES;
    if (failure != ENOENT && failure != EACCES && failure != ENOTDIR) {
      break;
    }
  }
  failure = denied && failure != ENOEXEC ? EACCES : failure;
  if (write(status_fd, &failure, sizeof failure) < 0) {
    _exit(127);  // the station ended: no one is told
  }
  _exit(127);
}

// Blocks every signal while it lives, so that no handler of the station runs in the child
// before it has reset them.
class all_signals_blocked {
 public:
  all_signals_blocked() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved_);
  }
  ~all_signals_blocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  all_signals_blocked(const all_signals_blocked &) = delete;
  all_signals_blocked &operator=(const all_signals_blocked &) = delete;

 private:
  sigset_t saved_{};
};

}  // namespace

result<pid_t> spawn_command(const spawn_request &request) {
  if (request.words.empty() || request.words[0].empty()) {
    return system_error_of(ENOENT);
  }
  const std::vector<std::string> candidates = candidates_of(request.words[0]);
  std::vector<const char *> candidate_paths;
  candidate_paths.reserve(candidates.size());
  for (const std::string &candidate : candidates) {
    candidate_paths.push_back(candidate.c_str());
  }
  std::vector<char *> argv;
  argv.reserve(request.words.size() + 1);
  for (const std::string &word : request.words) {
    argv.push_back(const_cast<char *>(word.c_str()));
  }
  argv.push_back(nullptr);
  std::array<int, 2> go{-1, -1};
  std::array<int, 2> status{-1, -1};
  if (pipe2(go.data(), O_CLOEXEC) != 0) {
    return system_error_of(errno);
  }
  unique_fd go_read(go[0]);
  unique_fd go_write(go[1]);
  if (pipe2(status.data(), O_CLOEXEC) != 0) {
    return system_error_of(errno);
  }
  unique_fd status_read(status[0]);
  unique_fd status_write(status[1]);
  const pid_t parent = getpid();
  pid_t pid = 0;
  {
    const all_signals_blocked blocked;
    pid = fork();
    if (pid == 0) {
      become_command(candidate_paths, argv.data(), request, parent, go_read.get(),
                     status_write.get());
    }
  }
  if (pid < 0) {
    return system_error_of(errno);
  }
  go_read.reset();
  status_write.reset();
  setpgid(pid, pid);  // as the child does, so that the group exists whichever runs first
  const auto abandon = [pid](const error &why) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return why;
  };
  if (request.group_folder_fd >= 0) {
    if (const result<> recorded = record_group(request.group_folder_fd, pid, request.group_mark);
        !recorded) {
      return abandon(error_of("could not record its process group: " + recorded.failure().message));
    }
  }
  const char start = 1;
  if (write(go_write.get(), &start, 1) != 1) {
    forget_group(request.group_folder_fd, pid);
    return abandon(system_error_of(errno));
  }
  go_write.reset();
  int failure = 0;
  ssize_t got = 0;
  do {
    got = read(status_read.get(), &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof failure)) {
    waitpid(pid, nullptr, 0);
    forget_group(request.group_folder_fd, pid);
    return system_error_of(failure);
  }
  return pid;
}

void forget_group(int group_folder_fd, pid_t group) {
  if (group_folder_fd >= 0) {
    unlinkat(group_folder_fd, group_record_name(group).c_str(), 0);
  }
}
