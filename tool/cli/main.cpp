// production_config_tool: reads back, checks and batch-builds production configuration blocks.
// The subcommand that the command line names does the work.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.h"
#include "cli.h"
#include "json_refusal.h"
#include "production_config.h"
#include "registry_db.h"
#include "status.h"

#ifndef PRODUCTION_CONFIG_VERSION_TEXT
#define PRODUCTION_CONFIG_VERSION_TEXT "unknown"
#endif

namespace {

// The generator's command line has no room for a version option, and both programs are built
// from one source tree with one version, so the tool tells both.
std::string version_text() {
  const std::string version = std::string(PRODUCTION_CONFIG_VERSION_TEXT) +
                              " (block format version " +
                              std::to_string(PRODUCTION_CONFIG_VERSION) + ")";
  return "production_config_tool " + version + "\nproduction_config_generator " + version;
}

// The subcommands, each group with the function that adds it, in the order of the help text.
struct command_group {
  std::array<std::string_view, 2> names;  // the second empty for a group of one
  void (*add)(CLI::App &app, int &status);
};
constexpr std::array<command_group, 9> COMMAND_GROUPS = {{
    {{"decode", "verify"}, add_decode_commands},
    {{"generate", "check"}, add_generate_commands},
    {{"batch", ""}, add_batch_command},
    {{"registry", ""}, add_registry_command},
    {{"issue", ""}, add_issue_command},
    {{"label", ""}, add_label_command},
    {{"serve", ""}, add_serve_command},
    {{"station", ""}, add_station_command},
    {{"shipment", ""}, add_shipment_command},
}};

// Adds the subcommands a run needs: only the group of the subcommand that the first word names,
// since building every subcommand's options costs more than the rest of a verify; none for a
// lone --version; every one otherwise (help, and the mistakes that list the subcommands).
void add_commands(CLI::App &app, int &status, int argc, char **argv) {
  const std::string_view first = argc > 1 ? argv[1] : "";
  if (argc == 2 && first == "--version") {
    return;
  }
  for (const command_group &group : COMMAND_GROUPS) {
    if (!first.empty() &&
        std::find(group.names.begin(), group.names.end(), first) != group.names.end()) {
      group.add(app, status);
      return;
    }
  }
  for (const command_group &group : COMMAND_GROUPS) {
    group.add(app, status);
  }
}

// "decode, verify, batch": the subcommands, in the order of the help text.
std::string subcommand_list(const CLI::App &app) {
  std::string list;
  for (const CLI::App *sub : app.get_subcommands({})) {
    list += (list.empty() ? "" : ", ") + sub->get_name();
  }
  return list;
}

const CLI::App *find_subcommand(const CLI::App &app, const std::string &name) {
  for (const CLI::App *sub : app.get_subcommands({})) {
    if (sub->get_name() == name) {
      return sub;
    }
  }
  return nullptr;
}

void print_subcommands(const CLI::App &app) {
  std::fprintf(stderr, "The subcommands are: %s\nRun 'production_config_tool help' for more.\n",
               subcommand_list(app).c_str());
}

// Before the subcommand only --help and --version may stand, and the first other word must name
// a subcommand: each mistake is a usage error that lists the subcommands, where CLI11 alone would
// only say that one is required. The error names the mistake.
result<> check_subcommand(const CLI::App &app, int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--help" || word == "-h" || word == "--version") {
      return done();
    }
    if (word.starts_with("-")) {
      return error_of("unknown option '" + escape_bytes(word) + "'");
    }
    if (find_subcommand(app, word) == nullptr) {
      return error_of("unknown subcommand '" + escape_bytes(word) + "'");
    }
    return done();
  }
  return error_of("a subcommand is required");
}

// help [SUBCOMMAND...]: the tool's help, or one subcommand's ("help registry init").
void add_help_command(CLI::App &app, int &status) {
  auto topics = std::make_shared<std::vector<std::string>>();
  CLI::App *help = app.add_subcommand("help", "Print the help of the tool or of one subcommand");
  help->add_option("SUBCOMMAND", *topics, "the subcommand to describe, and its own subcommand");
  set_exit_statuses(*help,
                    {{TOOL_OK, "the help printed"}, {TOOL_USAGE_ERROR, "no such subcommand"}});
  help->callback([&app, topics, &status] {
    if (topics->empty()) {
      // Through the formatter: app.help() would describe the chosen subcommand, help itself.
      std::cout << app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
      return;
    }
    const CLI::App *sub = &app;
    std::string named;
    for (const std::string &topic : *topics) {
      named += (named.empty() ? "" : " ") + topic;
      sub = find_subcommand(*sub, topic);
      if (sub == nullptr) {
        std::fprintf(stderr, "production_config_tool: unknown subcommand '%s'\n",
                     escape_bytes(named).c_str());
        print_subcommands(app);
        status = TOOL_USAGE_ERROR;
        return;
      }
    }
    std::cout << sub->help();
  });
}

// A parse error as every other message of the tool begins: with the program's name.
std::string failure_message(const CLI::App *app, const CLI::Error &error) {
  // CLI11's lines quote the words given; each line is shown escaped.
  const std::string text = CLI::FailureMessage::simple(app, error);
  std::string shown = "production_config_tool: ";
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    shown += escape_bytes(std::string_view(text).substr(start, end - start));
    shown += end < text.size() ? "\n" : "";
    start = end + 1;
  }
  return shown;
}

int run(int argc, char **argv) {
  CLI::App app{"Reads back, checks and batch-builds production configuration blocks."};
  app.name("production_config_tool");
  app.set_version_flag("--version", version_text());
  app.require_subcommand(1);
  app.failure_message(failure_message);
  app.footer(
      "Exit status: 0 done (every file valid, every block written), 1 refused or invalid, 2 usage\n"
      "error, unreadable file or unreachable registry. 'production_config_tool help SUBCOMMAND'\n"
      "describes one subcommand.\n");
  int status = TOOL_OK;
  add_commands(app, status, argc, argv);
  add_help_command(app, status);
  // A registry password on the command line is masked in the process's own argv at once (ps,
  // /proc/PID/cmdline); the parser reads the words as given.
  std::vector<std::string> words = hide_argument_passwords(argc, argv);
  std::vector<char *> given;
  given.reserve(words.size() + 1);
  for (std::string &word : words) {
    given.push_back(word.data());
  }
  given.push_back(nullptr);
  argv = given.data();
  if (const result<> named = check_subcommand(app, argc, argv); !named) {
    std::fprintf(stderr, "production_config_tool: %s\n", named.failure().message.c_str());
    print_subcommands(app);
    return TOOL_USAGE_ERROR;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &error) {
    const int code = app.exit(error);
    if (code != 0 && std::find(argv + 1, argv + argc, std::string_view("--json")) != argv + argc) {
      // A script that asked for JSON gets its usage error as one object too; station's on one
      // line, as its output is one object a line.
      const bool lines = argc > 1 && std::string_view(argv[1]) == "station";
      const std::string object = lines ? json_error_line(refusal_reason::USAGE, error.what())
                                       : json_error_text(refusal_reason::USAGE, error.what());
      std::fwrite(object.data(), 1, object.size(), stdout);
    }
    return code == 0 ? TOOL_OK : TOOL_USAGE_ERROR;
  }
  return status;
}

// Text that did not reach standard output whole (a full disk, say) is a failure whatever the
// subcommand found: a script would otherwise keep an empty or cut decode as the real one.
int finish_output(int status) {
  std::cout.flush();
  const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0 || !std::cout;
  if (failed) {
    const int error = errno;
    std::fprintf(stderr, "production_config_tool: could not write standard output: %s\n",
                 std::strerror(error));
    return TOOL_USAGE_ERROR;
  }
  return status;
}

}  // namespace

std::string positive_decimal(const std::string &text) {
  constexpr std::size_t max_digits = 18;  // below 2^63 whatever the digits
  if (text.empty() || text.size() > max_digits ||
      text.find_first_not_of("0123456789") != std::string::npos ||
      text.find_first_not_of('0') == std::string::npos) {
    return "takes a whole number from 1 up, in decimal digits (no sign, no 0x), got '" + text + "'";
  }
  return "";
}

int main(int argc, char **argv) {
  // An exception that no subcommand handled ends the run with its text, not with an abort.
  try {
    return finish_output(run(argc, argv));
  } catch (const std::bad_alloc &) {
    std::fprintf(stderr,
                 "production_config_tool: out of memory: an input or output is larger than this "
                 "process may hold (its memory limit); stopped\n");
  } catch (const std::exception &error) {
    std::fprintf(stderr, "production_config_tool: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "production_config_tool: unexpected error\n");
  }
  return TOOL_USAGE_ERROR;
}
