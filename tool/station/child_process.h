// Runs one of the station's commands: an argument list started with fork and exec (never
// through a shell, child_spawn.h) in a process group of its own that gets SIGKILL when the
// station ends, with the station's environment less HIDDEN_VARIABLES and any variable holding a
// secret, standard input from /dev/null, standard output and error together into a pipe of
// which the last lines are kept. Past its time limit, or when the station is asked to stop
// (SIGINT, SIGTERM, SIGHUP caught by stop_signals), the whole group is sent SIGTERM and, after a
// grace time, SIGKILL. Members of the group still running when the command itself has ended are
// ended the same way, so that nothing it started outlives it.
#ifndef TOOL_CHILD_PROCESS_H
#define TOOL_CHILD_PROCESS_H

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct child_settings {
  std::chrono::milliseconds time_limit{60000};
  std::chrono::milliseconds kill_grace{2000};  // from SIGTERM to SIGKILL
  std::size_t kept_lines = 10;                 // of the command's output
  std::size_t kept_bytes = 4096;               // at most, of those lines
  // Where standard output goes: empty for the kept output, else a file created 0600 (an
  // existing one is refused), as for a readback command that writes the flash to its output.
  std::string output_file;
  // The most bytes of standard output written to `output_file` (0: no limit): past it, the
  // group is ended (OUTPUT_FAILED), and the file holds no more than the limit.
  std::uint64_t output_file_limit = 0;
  // Secrets of the run (the registry's URL and password, the unit's install code and link key):
  // masked in the kept output (secret_mask.h) before it is cut, and a variable of the
  // environment whose value holds one whole is not passed on.
  std::vector<std::string> secrets;
  // The folder where the command's process group is recorded while it runs, with `group_mark`
  // in the record and in the command's environment (group_record.h); -1: not recorded.
  int group_folder_fd = -1;
  std::string group_mark;
};

// Variables a command never gets: the registry's location and credentials, which a programmer
// or printer has no use for and could otherwise print into the unit's events.
constexpr std::array<std::string_view, 4> HIDDEN_VARIABLES = {"PC_REGISTRY", "PGPASSWORD",
                                                              "PGPASSFILE", "PGSERVICEFILE"};

enum class child_outcome {
  EXITED,         // ended by itself; `exit_status` says how
  KILLED,         // ended by a signal it did not get from us; `signal_number` says which
  TIMED_OUT,      // past the time limit, and its group ended
  STOPPED,        // the station was asked to stop, and the group ended
  NOT_STARTED,    // exec failed (no such program, not executable): `error` says why
  OUTPUT_FAILED,  // its output file passed its limit or could not be written: `error` says why,
                  // and its group was ended
};

struct child_result {
  child_outcome outcome = child_outcome::NOT_STARTED;
  int exit_status = -1;   // for EXITED
  int signal_number = 0;  // for KILLED
  std::string output;     // the last lines of its standard output and error
  std::string error;      // for NOT_STARTED, or an output file that could not be made
  std::chrono::milliseconds elapsed{0};

  bool succeeded() const { return outcome == child_outcome::EXITED && exit_status == 0; }
};

// Runs `words` (the program, found on PATH when it has no '/', and its arguments).
child_result run_child(const std::vector<std::string> &words, const child_settings &settings);

// One line for an operator: "exited with status 3", "timed out after 5 s", "killed by signal 9
// (Killed)", "stopped by signal 2", "could not start: ...".
std::string outcome_text(const child_result &result, const child_settings &settings);

#endif
