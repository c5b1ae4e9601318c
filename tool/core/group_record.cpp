// The station's recorded process groups; see group_record.h.
#include "group_record.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

#include "publish.h"
#include "unique_fd.h"

namespace {

// Finds and kills what is left of process groups recorded in a folder. record_group writes a file
// named for the group with the mark inside; end_recorded_groups later reads these files, scans
// /proc for processes whose group, owner and environment match, kills them one by one and rescans
// until they are gone or the time is up. Helpers report failure as an empty or zero value, which
// matches no process, so a doubtful record or process is left alone.
constexpr std::size_t MAX_MARK = 256;             // bytes of a record
constexpr std::size_t MAX_ENVIRONMENT = 1 << 20;  // bytes of a process's environment read
constexpr std::chrono::milliseconds GROUP_END_WAIT{2000};
constexpr std::chrono::milliseconds GROUP_END_STEP{5};

// The number a name is whole, or 0.
pid_t number_of(std::string_view text) {
  pid_t value = 0;
  const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a positive number: "12x", "-3", an empty name and a number too large
  // for pid_t all give 0.
  return failed == std::errc() && end == text.data() + text.size() && value > 0 ? value : 0;
}

// Up to `limit` bytes of the file at `path` (relative to `dir_fd`), or empty.
std::string read_small(int dir_fd, const std::string &path, std::size_t limit) {
  const unique_fd fd(openat(dir_fd, path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  std::string text;
  if (!fd.valid()) {
    return text;
  }
  std::array<char, 4096> buffer{};
  // Reads until the end instead of asking for the size, because files in /proc report a size of 0.
  while (text.size() < limit) {
    const ssize_t got = read(fd.get(), buffer.data(), buffer.size());
    if (got <= 0) {
      break;
    }
    text.append(buffer.data(), static_cast<std::size_t>(got));
  }
  return text;
}

// The defaults stand for a process that could not be read; group 0 equals no recorded group.
struct process_status {
  char state = '?';
  pid_t group = 0;
};

// /proc/PID/stat's state and process group, after the command name (which may hold any byte).
process_status status_of(int proc_fd, pid_t pid) {
  const std::string stat = read_small(proc_fd, std::to_string(pid) + "/stat", 4096);
  // The last parenthesis is the one that ends the name. In "42 (a) b) S 1 40 ...", the state S is
  // two characters after it, the parent 1 begins four after it, and the group 40 follows the next
  // space.
  const std::size_t close = stat.rfind(')');
  process_status status;
  if (close == std::string::npos || close + 2 >= stat.size()) {
    return status;
  }
  status.state = stat[close + 2];
  // " S PPID PGRP ..."
  std::size_t begin = close + 4;
  begin = stat.find(' ', begin);
  if (begin == std::string::npos) {
    return status;
  }
  ++begin;
  const std::size_t end = stat.find(' ', begin);
  status.group = number_of(std::string_view(stat).substr(begin, end - begin));
  return status;
}

bool carries_mark(int proc_fd, pid_t pid, const std::string &entry) {
  // Entries in environ are separated by NUL. With one added at each end, the first and last
  // entries match like the others, and a longer variable that merely contains the entry does not.
  const std::string environment =
      '\0' + read_small(proc_fd, std::to_string(pid) + "/environ", MAX_ENVIRONMENT) + '\0';
  return environment.find('\0' + entry + '\0') != std::string::npos;
}

// This user's live processes of `group` that carry `entry` in their environment.
std::vector<pid_t> members_of(int proc_fd, pid_t group, const std::string &entry) {
  std::vector<pid_t> members;
  static_cast<void>(list_directory(proc_fd, [&](std::string_view name) {
    const pid_t pid = number_of(name);
    struct stat owner {};
    if (pid == 0 || pid == getpid() ||
        fstatat(proc_fd, std::string(name).c_str(), &owner, 0) != 0 || owner.st_uid != geteuid()) {
      return;
    }
    const process_status status = status_of(proc_fd, pid);
    // Zombies are left out because a killed process stays one until its parent reaps it, and the
    // wait for its end would run to the deadline. The environment, the largest read, is tested
    // last.
    if (status.group == group && status.state != 'Z' && status.state != 'X' &&
        carries_mark(proc_fd, pid, entry)) {
      members.push_back(pid);
    }
  }));
  return members;
}

}  // namespace

std::string group_record_name(pid_t group) {
  return std::string(GROUP_RECORD_PREFIX) + std::to_string(group);
}

result<> record_group(int folder_fd, pid_t group, std::string_view mark) {
  const publish_settings settings{.mode = 0600, .replace = true, .sync = false};
  return publish_file(folder_fd, group_record_name(group), std::string(mark), settings);
}

std::size_t end_recorded_groups(int folder_fd) {
  std::vector<std::pair<pid_t, std::string>> groups;
  static_cast<void>(list_directory(folder_fd, [&](std::string_view name) {
    if (name.starts_with(GROUP_RECORD_PREFIX)) {
      const pid_t group = number_of(name.substr(GROUP_RECORD_PREFIX.size()));
      if (group != 0) {
        groups.emplace_back(group, read_small(folder_fd, std::string(name), MAX_MARK));
      }
    }
  }));
  const unique_fd proc(open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::size_t ended = 0;
  if (!proc.valid()) {
    return ended;
  }
  for (const auto &[group, mark] : groups) {
    if (mark.empty()) {
      continue;  // a record cut short: nothing tells its members from another group's
    }
    const std::string entry = std::string(GROUP_MARK_VARIABLE) + "=" + mark;
    const std::vector<pid_t> members = members_of(proc.get(), group, entry);
    for (const pid_t pid : members) {
      // Each process is signalled by its own id, not through the group, since unmarked processes
      // may share the group id.
      kill(pid, SIGKILL);
    }
    ended += members.size();
    // The deadline starts anew for each group.
    const auto until = std::chrono::steady_clock::now() + GROUP_END_WAIT;
    while (!members.empty() && !members_of(proc.get(), group, entry).empty() &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(GROUP_END_STEP);  // no event tells of another's end
    }
  }
  return ended;
}
