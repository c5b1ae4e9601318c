// decode and verify on the command line.
#include <CLI/CLI.hpp>
#include <memory>

#include "cli.h"
#include "decode_command.h"

// Adds the decode and verify subcommands, which share one options type but end in different
// commands. CLI11 fills the settings during the parse; the callback of the chosen subcommand then
// runs it and stores the result in `status`, which must outlive the parse.
void add_decode_commands(CLI::App &app, int &status) {
  auto decode_settings = std::make_shared<decode_options>();
  CLI::App *decode = app.add_subcommand(
      "decode", "Print each block as generator input text, its checks as comment lines");
  decode
      ->add_option("FILE", decode_settings->files,
                   "Files written by the generator (-: standard input)")
      ->required();
  decode->add_flag("--json", decode_settings->json, "One JSON array of the decoded files");
  decode->callback([decode_settings, &status] { status = run_decode(*decode_settings); });

  // A second object, so the two subcommands never write to the same fields.
  auto verify_settings = std::make_shared<decode_options>();
  CLI::App *verify =
      app.add_subcommand("verify", "Check each file and print one verdict line per file");
  verify
      ->add_option("FILE", verify_settings->files,
                   "Files written by the generator (-: standard input)")
      ->required();
  CLI::Option *against = verify->add_option(
      "--against", verify_settings->against,
      "Settings file: the files must hold the block the generator builds from it");
  verify->add_flag("--json", verify_settings->json, "One JSON array of the checked files");
  verify->callback([verify_settings, against, &status] {
    // Known after parsing, hence read in the callback. The count tells an option that was not
    // given from one given with an empty path.
    verify_settings->against_given = against->count() > 0;
    status = run_verify(*verify_settings);
  });
}
