// Putting files into a directory so that a final name only ever holds a whole file, with the
// permissions asked for and, when asked, on disk before the call returns.
#ifndef TOOL_PUBLISH_H
#define TOOL_PUBLISH_H

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "result.h"
#include "unique_fd.h"

struct publish_settings {
  mode_t mode = 0600;    // the permissions of new files, before the umask
  bool replace = false;  // a file of the same name is replaced rather than refused (EEXIST)
  bool sync = true;      // each file is fsync'ed before it gets its name
};

// Writes `content` as `name` in the directory `dir_fd`, writing it once. Without `replace`: an
// unnamed file (O_TMPFILE) linked in when whole, or, where the file system has no unnamed
// files, a temporary name and a rename that refuses to replace (renameat2 RENAME_NOREPLACE).
// With `replace`: a temporary name and a rename; the new file gets no wider permissions than
// the file it replaces. ECANCELED: stopped by a signal, the temporary file removed.
result<> publish_file(int dir_fd, const std::string &name, std::string_view content,
                      const publish_settings &settings);

// renameat2(RENAME_NOREPLACE), or a link and an unlink where the file system has no such
// rename. EEXIST when `to` exists.
result<> rename_no_replace(int dir_fd, const std::string &from, const std::string &to);

// The same for callers outside batch (generate, label, issue): `mode` less the umask, no
// fsync, and an unnamed file, so that a stopped run leaves no temporary file. With `replace`,
// the content is written once: the unnamed file is linked to the temporary name and renamed
// over `name` (a link or other file at `name` is replaced, never followed or written into), and
// gets no wider permissions than the file it replaces.
result<> publish_file(int dir_fd, const std::string &name, std::string_view content, bool replace,
                      mode_t mode = 0666);

// An output the user named (generate -o, issue --out, label --sheet), replaced as `cp` would
// write it: a device, FIFO or other path that is not a regular file is written through in
// place (a socket is refused with NOT_A_FILE_TO_WRITE, a directory with EISDIR); a symbolic
// link is followed (40 at most, else ELOOP) and its target replaced in the target's directory;
// a regular file, or none, is replaced by publish_file(replace), after the temporary files of
// that name left by runs that are gone are removed, with `mode` (before the umask, never wider
// than the file replaced) for a file it makes; with `sync` the file and then its directory are
// fsync'ed, so that the file outlives a power cut. The error's message is publish_error_text's.
result<> publish_output(int dir_fd, const std::string &name, std::string_view content,
                        mode_t mode = 0666, bool sync = false);

// The symbolic links from `name` in `dir_fd` followed as publish_output follows them (40 at most,
// else ELOOP): `dir_fd` and `name` then give the final name's directory (held open in `opened`
// when it is another) and its last component.
result<> follow_output_links(int &dir_fd, std::string &name, unique_fd &opened);

// The code of publish_output's error for a path that takes no writing (a socket).
inline constexpr int NOT_A_FILE_TO_WRITE = -1;

// The message for an error of publish_output: the system's text, or what NOT_A_FILE_TO_WRITE
// means.
std::string publish_error_text(int error);

// Removes the temporary files of `name` in `dir_fd` whose process is gone (or is this one): a
// run stopped by SIGKILL leaves its temporary file, and the next run that writes the name sweeps
// it. It lists the directory: for commands that write one file (publish_output).
void remove_dead_temporaries(int dir_fd, const std::string &name);

// ".NAME.PID.tmp": the temporary name of `name` for this process.
std::string temporary_name(std::string_view name);

// A name of the form temporary_name() gives, for any process, with `final_name` as NAME.
bool is_temporary_name(std::string_view name, std::string_view &final_name);

// Calls `each` with the name of every entry of the directory `dir_fd` (read through a copy of the
// descriptor, from its start).
result<> list_directory(int dir_fd, const std::function<void(std::string_view name)> &each);

// Removes the temporary files in the directory whose final name `ours` accepts; gives the count
// of files removed.
result<std::size_t> remove_stale_temporaries(int dir_fd, bool (*ours)(std::string_view final_name));

// fsync of the directory itself, so that the names in it are on disk.
result<> sync_directory(int dir_fd);

// The directory `path` and its missing parents, each made with `mode`. The error is that of the
// first that could not be made (EACCES under a directory that cannot be written, say).
result<> make_directories(const std::string &path, mode_t mode);

// The permissions a replacing file gets: `mode` less the umask, and no bit that the replaced
// file `name` in `dir_fd` lacks (when there is one).
mode_t replacement_mode(int dir_fd, const std::string &name, mode_t mode);

// The process's umask, read once at start and kept (reading it means setting it).
mode_t process_umask();

#endif
