// The process groups of the commands a station runs, recorded in its private folder while they
// run: a file group.PGID (0600) holding the folder's mark, which each command also gets in its
// environment (GROUP_MARK_VARIABLE) and passes on to what it starts. A station killed outright
// leaves its records behind; the next start ends each recorded group's members that still carry
// the mark before it removes the folder. The mark tells the group's own members from those of
// a later group that took the same id once the first was gone.
#ifndef TOOL_GROUP_RECORD_H
#define TOOL_GROUP_RECORD_H

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "result.h"

inline constexpr std::string_view GROUP_MARK_VARIABLE = "PC_STATION_GROUP";
inline constexpr std::string_view GROUP_RECORD_PREFIX = "group.";

// "group.PGID".
std::string group_record_name(pid_t group);

// Records `group` in the folder `folder_fd` with `mark`, before the command runs.
result<> record_group(int folder_fd, pid_t group, std::string_view mark);

// Ends (SIGKILL) the members of each group recorded in `folder_fd` that are this user's and
// carry its mark, and waits (at most 2 s) until they are gone; gives how many it ended.
std::size_t end_recorded_groups(int folder_fd);

#endif
