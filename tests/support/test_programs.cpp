/*
 * Finds an executable by trying the directories of PATH from left to right, so the first one
 * holding an executable match wins, then runs it by that path.
 */
#include "test_programs.h"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string_view>

std::string program_path(const std::string &name) {
  const char *path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  while (!dirs.empty()) {
    const std::size_t end = std::min(dirs.find(':'), dirs.size());
    const std::filesystem::path candidate = std::filesystem::path(dirs.substr(0, end)) / name;
    if (access(candidate.c_str(), X_OK) == 0) {
      return candidate.string();
    }
    // For "/usr/bin:/bin", 9 characters go first, leaving "/bin"; its `end` is 4, and the clamp to
    // 4 empties the view.
    dirs.remove_prefix(std::min(end + 1, dirs.size()));
  }
  throw std::runtime_error(name + " is not on PATH; scripts/deps.sh installs it");
}

run_result run_tool_program(const std::string &name, const std::vector<std::string> &args,
                            const std::filesystem::path &cwd) {
  return run_program(program_path(name), args, cwd);
}
