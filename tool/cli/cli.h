// The tool's command line: each subcommand group registers its options and its run function.
// Only the executable sees CLI11; the units that do the work take plain option structs.
#ifndef TOOL_CLI_H
#define TOOL_CLI_H

#include <sys/types.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "flash_formats.h"
#include "registry_states.h"
#include "result.h"

struct batch_options;
struct label_options;
enum class label_caller;

namespace CLI {
class App;
class Option;
}  // namespace CLI

// Each adds its subcommands to `app`; a subcommand that runs stores its exit status in `status`.
void add_decode_commands(CLI::App &app, int &status);
void add_batch_command(CLI::App &app, int &status);
void add_generate_commands(CLI::App &app, int &status);
void add_registry_command(CLI::App &app, int &status);
// --registry URL, from PC_REGISTRY when absent.
void add_registry_option(CLI::App &command, std::string &url);
// When a registry subcommand ends with exit status 2, for its help.
inline constexpr const char *UNUSABLE_REGISTRY =
    "usage error, no registry named, a registry that cannot be opened or reached, a database that "
    "is not a registry or has a newer schema";
// confirm, history, status, ship and upgrade, under the registry subcommand.
void add_lifecycle_commands(CLI::App &registry, int &status);
// product add|list and order add|list|show|close, under the registry subcommand.
void add_order_commands(CLI::App &registry, int &status);
void add_label_command(CLI::App &app, int &status);
// The options of label_option_table() (a label's look and size) on `command` under the names of
// `caller`, into `options`, which must outlive the parse.
void add_label_table_options(CLI::App &command, label_options &options, label_caller caller);
void add_issue_command(CLI::App &app, int &status);
void add_serve_command(CLI::App &app, int &status);
void add_station_command(CLI::App &app, int &status);
// shipment verify.
void add_shipment_command(CLI::App &app, int &status);

// The words of `states`, in the order given, for a CLI11 IsMember check of a --state.
std::vector<std::string> state_words(std::initializer_list<device_state> states);

// A CLI11 check for a count or an id: decimal digits only, 1 or more, below 2^63 (no sign, no
// 0x, no spaces). Empty when the text is one, else what the option takes.
std::string positive_decimal(const std::string &text);

// --mode OCTAL (1 to 4 octal digits, read and write bits only) into `mode`, which must outlive
// the parse.
CLI::Option *add_mode_option(CLI::App &command, mode_t &mode, const std::string &help);

// One exit status of a command and when it is given.
struct exit_status_entry {
  int status;
  const char *when;  // without a ';', which separates the entries
};

// Ends the help of `command` with its own exit statuses: "Exit status: 0 WHEN; 1 WHEN; 2 WHEN.",
// wrapped as the other footers are. Each command gives the statuses it can end with.
void set_exit_statuses(CLI::App &command, std::initializer_list<exit_status_entry> statuses);

// The options of a batch's files (--overwrite, --no-sync, --mode, --delimiter, --format,
// --address, --line-bytes) into `options`, which must outlive the parse; the function returned
// sets the ones parsed from text, for the command's callback to call first.
std::function<void()> add_batch_file_options(CLI::App &command, batch_options &options);

// Whether the module that reads and writes HEX and S-records loads, when `format` needs it; the
// error says why not (the command shows it after "production_config_tool: ").
result<> image_text_ready_for(image_format format);

struct flash_file_options;

// The help of a command's --format, --address and --merge.
struct flash_option_help {
  const char *format;
  const char *address;
  const char *merge;
};

// --format, --address and --merge into `options`, which must outlive the parse; the function
// returned sets the ones given, for the command's callback to call first.
std::function<void()> add_flash_file_options(CLI::App &command, flash_file_options &options,
                                             const flash_option_help &help);

#endif
