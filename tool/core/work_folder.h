// The private folder of one run (the station's: the image, the readback and the label of the
// unit at hand), 0700 and removed with what it holds at the end. Folders are named for their
// process, so that a later run can tell a folder whose process is gone (SIGKILL, a power cut)
// from one in use: $TMPDIR/production_config_station.PID.XXXXXX.
#ifndef TOOL_WORK_FOLDER_H
#define TOOL_WORK_FOLDER_H

#include <sys/types.h>

#include <string>
#include <string_view>

#include "result.h"
#include "unique_fd.h"

inline constexpr std::string_view WORK_FOLDER_PREFIX = "production_config_station.";

// The process whose private folder `name` is, or 0 for a name of any other form.
pid_t work_folder_owner(std::string_view name);

// Removes the private folders in `base` of this user's processes that are gone: each a folder
// (not a link to one) of the exact name, owned by this user, whose process no longer runs
// (owner_is_gone, as publish's temporary files), after ending what its commands left running
// in their recorded process groups (group_record.h). A folder whose process runs, or whose
// name's process id another process has taken since, stays.
void sweep_dead_work_folders(const std::string &base);
// The same in $TMPDIR (or /tmp), where work_folder makes its folders.
void sweep_temporary_work_folders();

class work_folder {
 public:
  work_folder() = default;
  ~work_folder();
  work_folder(const work_folder &) = delete;
  work_folder &operator=(const work_folder &) = delete;

  // Makes the folder, sweeping the folders of this user's processes that are gone first (unless
  // `sweep` is false: a thread of a process that has folders in use already, whose sweep would
  // take this process's own for gone).
  result<> make(bool sweep = true);
  std::string file(const std::string &name) const { return path_ + "/" + name; }
  // The folder's own name (production_config_station.PID.XXXXXX), unique while it exists.
  std::string name() const { return path_.substr(path_.rfind('/') + 1); }
  void remove(const std::string &name) const { unlinkat(fd_.get(), name.c_str(), 0); }
  int fd() const { return fd_.get(); }

 private:
  std::string path_;
  unique_fd fd_;
};

#endif
