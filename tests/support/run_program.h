// Helpers for end-to-end tests: a fresh temporary directory, file I/O, and running a built
// program in a directory while capturing its output and exit status.
#ifndef RUN_PROGRAM_H
#define RUN_PROGRAM_H

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

struct run_result {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs `program` with `args` in the directory `cwd`, standard input from /dev/null.
run_result run_program(const std::string &program, const std::vector<std::string> &args,
                       const std::filesystem::path &cwd);

// Runs `program` with `args` in `cwd` with its standard input, output and error on a new
// pseudo-terminal; `out` is what the terminal got (the terminal's line discipline turns each
// "\n" into "\r\n"), `err` stays empty.
run_result run_on_terminal(const std::string &program, const std::vector<std::string> &args,
                           const std::filesystem::path &cwd);

// A directory under the system's temporary directory, removed with everything in it at the end.
struct temp_dir {
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir &) = delete;
  temp_dir &operator=(const temp_dir &) = delete;
  std::filesystem::path operator/(const std::string &name) const { return path / name; }
  std::filesystem::path path;
};

// The built production_config_tool run with `args` in `cwd`, or in `dir`.
run_result tool(const std::filesystem::path &cwd, const std::vector<std::string> &args);
inline run_result tool(const temp_dir &dir, const std::vector<std::string> &args) {
  return tool(dir.path, args);
}

std::string read_file(const std::filesystem::path &path);
void write_file(const std::filesystem::path &path, std::string_view content);
std::string hex(std::string_view bytes);  // "E7 37 DD F6"

// The start of the smart plug template that batch tests share: its type and the settings every
// device of a line has; each test adds the keys it is about.
inline const std::string PLUG_TEMPLATE_START =
    "smart_plug\n"
    "aps_channel_mask = 07FFF800\n"
    "manufacturer_name = Example Labs\n";

#endif
