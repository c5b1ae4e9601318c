// Whether what a process left behind (a temporary file named for it, a private folder) is stale:
// the test that publish's temporary files and the station's work folders share.
#ifndef TOOL_DEAD_PROCESS_H
#define TOOL_DEAD_PROCESS_H

#include <sys/types.h>

// True when the process `pid` no longer runs, or is this one (which has nothing of its own in
// use yet when it sweeps). A process id that another process has taken since counts as running.
bool owner_is_gone(pid_t pid);

#endif
