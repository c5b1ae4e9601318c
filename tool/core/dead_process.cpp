// Whether a process is gone; see dead_process.h.
#include "dead_process.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>

bool owner_is_gone(pid_t pid) {
  return pid == getpid() || (kill(pid, 0) != 0 && errno == ESRCH);
}
