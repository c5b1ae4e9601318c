// The recorded process groups of a station: a start ends the members that carry the record's
// mark, and leaves those of the same group id that do not (a later group that took the id).
#include "group_record.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "run_program.h"
#include "unique_fd.h"

namespace {

// `sleep 600` in the process group `group` (0: a new one of its own), with `variables` as its
// environment.
pid_t sleeper(pid_t group, std::vector<std::string> variables) {
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, group);
  std::string program = "/bin/sleep";
  std::string seconds = "600";
  std::vector<char *> argv = {program.data(), seconds.data(), nullptr};
  std::vector<char *> environment;
  environment.reserve(variables.size() + 1);
  for (std::string &variable : variables) {
    environment.push_back(variable.data());
  }
  environment.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(
      posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv.data(), environment.data()), 0);
  posix_spawnattr_destroy(&attributes);
  return pid;
}

bool ended(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == pid && WIFSIGNALED(status) &&
         WTERMSIG(status) == SIGKILL;
}

TEST(group_record, a_start_ends_the_marked_members_of_each_recorded_group_and_no_other) {
  temp_dir dir;
  const unique_fd folder(open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const std::string mark = "production_config_station.1.abcdef";
  const std::string entry = std::string(GROUP_MARK_VARIABLE) + "=" + mark;
  const pid_t leader = sleeper(0, {entry});
  const pid_t marked = sleeper(leader, {"PATH=/bin", entry});
  const pid_t unmarked = sleeper(leader, {entry + "x", "X" + entry});
  const pid_t elsewhere = sleeper(0, {entry});  // carries the mark, in a group not recorded
  const pid_t unread = sleeper(0, {entry});     // its record holds no mark
  ASSERT_TRUE(record_group(folder.get(), leader, mark));
  write_file(dir / group_record_name(unread), "");
  write_file(dir / "group.x1", mark);  // not a process group's record

  EXPECT_EQ(end_recorded_groups(folder.get()), 2U);
  // Both marked members are gone once it returns; the others still run.
  EXPECT_TRUE(ended(leader));
  EXPECT_TRUE(ended(marked));
  for (const pid_t left : {unmarked, elsewhere, unread}) {
    EXPECT_EQ(waitpid(left, nullptr, WNOHANG), 0) << left;
    kill(left, SIGKILL);
    waitpid(left, nullptr, 0);
  }
  EXPECT_EQ(group_record_name(leader), "group." + std::to_string(leader));
}

}  // namespace
