// generate and check on the command line.
#include <CLI/CLI.hpp>
#include <memory>

#include "cli.h"
#include "generate_command.h"

// Adds the generate and check subcommands. Each binds its arguments to an object that its callback
// shares, so the values are still there when CLI11 parses and calls back; the result goes to
// `status`, which must outlive the parse.
void add_generate_commands(CLI::App &app, int &status) {
  auto options = std::make_shared<generate_options>();
  CLI::App *generate = app.add_subcommand(
      "generate", "Build one block from a settings file, as the generator does, strictly if asked");
  generate->add_option("INPUT", options->input, "settings file; - for standard input")->required();
  generate->add_option("-o,--output", options->output,
                       "output file; - (the default) for standard output");
  generate->add_flag("--strict", options->strict,
                     "refuse doubtful settings (exit 1, nothing written) instead of warning");
  generate->add_flag("--json", options->json,
                     "describe what was written as JSON on standard output");
  generate->callback([options, &status] { status = run_generate(*options, stdout, stderr); });

  // check takes file names and no switches, so a bare list is enough. It is shared for the same
  // reason as the options: CLI11 appends to it after this function has returned.
  auto inputs = std::make_shared<std::vector<std::string>>();
  CLI::App *check = app.add_subcommand(
      "check", "Check settings files by the strict rules of generate, writing nothing");
  check->add_option("INPUT", *inputs, "settings files; - for standard input")->required();
  check->callback([inputs, &status] { status = run_check(*inputs, stdout, stderr); });
}
