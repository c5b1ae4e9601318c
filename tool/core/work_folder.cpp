// A run's private work folder and the sweep of those whose process is gone; see work_folder.h.
#include "work_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "bytes.h"
#include "dead_process.h"
#include "group_record.h"
#include "publish.h"

namespace {

// Gives a process a folder whose name carries its process id, and uses that id later to find
// folders whose process no longer runs. work_folder::make can sweep the base first, then creates
// the folder and keeps a descriptor open on it until the destructor removes both. The sweep reads
// the id with work_folder_owner, checks the opened folder against its name, ends the recorded
// process groups and only then deletes through descriptors.
constexpr std::size_t WORK_FOLDER_RANDOM = 6;  // mkdtemp's XXXXXX
// Bounds the recursion, which holds one descriptor open per level. Folders found at the limit are
// not entered, so they and the folders above them stay.
constexpr int MAX_WORK_FOLDER_DEPTH = 16;      // of folders a command made inside one

// $TMPDIR, or /tmp.
std::string temporary_base() {
  const char *base = std::getenv("TMPDIR");
  return base != nullptr && *base != '\0' ? base : "/tmp";
}

}  // namespace

pid_t work_folder_owner(std::string_view name) {
  if (!name.starts_with(WORK_FOLDER_PREFIX)) {
    return 0;
  }
  name.remove_prefix(WORK_FOLDER_PREFIX.size());
  const std::size_t dot = name.find('.');
  // Exactly six letters or digits must follow the dot: in "4321.aB3xYz" the dot is at 4 and the
  // size is 11, so 11 - 4 - 1 = 6.
  if (dot == std::string_view::npos || name.size() - dot - 1 != WORK_FOLDER_RANDOM ||
      !std::all_of(name.begin() + static_cast<std::ptrdiff_t>(dot) + 1, name.end(),
                   [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; })) {
    return 0;
  }
  const std::string_view digits = name.substr(0, dot);
  pid_t pid = 0;
  const auto [end, failed] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  const bool whole = failed == std::errc() && end == digits.data() + digits.size();
  // Empty digits fail in from_chars, so front() is not reached for them. A leading zero is refused
  // because std::to_string, which make uses, writes none.
  return whole && digits.front() != '0' && pid > 0 ? pid : 0;
}

namespace {

// Removes what the folder `fd` holds, never following a symbolic link (a link is removed, not
// what it names).
void remove_folder_contents(int fd, int depth) {
  // Names are gathered before anything is removed, since deleting entries while a directory is
  // being read can make the listing unreliable.
  std::vector<std::string> names;
  static_cast<void>(list_directory(fd, [&names](std::string_view name) {
    if (name != "." && name != "..") {
      names.emplace_back(name);
    }
  }));
  for (const std::string &name : names) {
    // Without AT_REMOVEDIR this removes files and links but fails on a folder, which is then
    // opened, emptied and removed below.
    if (unlinkat(fd, name.c_str(), 0) == 0 || depth >= MAX_WORK_FOLDER_DEPTH) {
      continue;
    }
    const unique_fd inner(
        openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (inner.valid()) {
      remove_folder_contents(inner.get(), depth + 1);
      unlinkat(fd, name.c_str(), AT_REMOVEDIR);
    }
  }
}

}  // namespace

void sweep_dead_work_folders(const std::string &base) {
  const unique_fd dir(open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) {
    return;  // mkdtemp says what is wrong with it
  }
  std::vector<std::string> dead;
  static_cast<void>(list_directory(dir.get(), [&dead](std::string_view name) {
    const pid_t pid = work_folder_owner(name);
    if (pid != 0 && owner_is_gone(pid)) {
      dead.emplace_back(name);
    }
  }));
  for (const std::string &name : dead) {
    struct stat named {};
    struct stat opened {};
    const unique_fd folder(
        openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // The name must still lead to the folder that was opened (same inode, same device), and the
    // effective user must own it; otherwise it is left alone and the sweep goes on.
    if (!folder.valid() || fstatat(dir.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        fstat(folder.get(), &opened) != 0 || named.st_ino != opened.st_ino ||
        named.st_dev != opened.st_dev || opened.st_uid != geteuid()) {
      continue;
    }
    // What the dead station's commands left running ends before their folder goes.
    end_recorded_groups(folder.get());
    remove_folder_contents(folder.get(), 0);
    unlinkat(dir.get(), name.c_str(), AT_REMOVEDIR);
  }
}

// An empty path means make created nothing. The error_code form of remove_all reports a failure
// without throwing filesystem_error out of the destructor.
work_folder::~work_folder() {
  fd_.reset();
  if (!path_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
}

void sweep_temporary_work_folders() {
  sweep_dead_work_folders(temporary_base());
}

result<> work_folder::make(bool sweep) {
  const std::string base = temporary_base();
  if (sweep) {
    sweep_dead_work_folders(base);
  }
  std::string pattern = base + "/" + std::string(WORK_FOLDER_PREFIX) + std::to_string(getpid()) +
                        "." + std::string(WORK_FOLDER_RANDOM, 'X');
  if (mkdtemp(pattern.data()) == nullptr) {
    return error_of("Could not make a private folder " + escape_bytes(pattern) + ": " +
                    std::strerror(errno));
  }
  // Set before the open, so that the destructor removes the folder even when opening it fails.
  path_ = pattern;
  fd_.reset(open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd_.valid()) {
    return error_of("Could not open the private folder " + escape_bytes(path_) + ": " +
                    std::strerror(errno));
  }
  return done();
}
