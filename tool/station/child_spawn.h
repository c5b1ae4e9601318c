// Starts one of the station's commands: fork and exec (never a shell) into a process group of
// its own, with the parent-death signal set so that the command ends when the station ends in
// any way, SIGKILL included. The group is recorded in the station's work folder before the
// command runs (group_record.h), so that a later start can end what a killed station's command
// left in its group.
#ifndef TOOL_CHILD_SPAWN_H
#define TOOL_CHILD_SPAWN_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "result.h"

struct spawn_request {
  const std::vector<std::string> &words;  // the program (looked up on PATH without '/') and args
  char *const *environment;               // null-terminated
  int out_fd = -1;                        // the command's standard output
  int err_fd = -1;                        // and error; standard input is /dev/null
  int group_folder_fd = -1;               // where the group is recorded; -1: not recorded
  std::string group_mark;                 // the mark recorded with the group
};

// The command's process id (its group's id too), or the errno of why it could not start (the
// program missing or not executable: execve's errno, as execvp would give it).
result<pid_t> spawn_command(const spawn_request &request);

// Removes the group's record once the group is gone.
void forget_group(int group_folder_fd, pid_t group);

#endif
