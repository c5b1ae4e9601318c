// decode and verify on the command line.
#include <CLI/CLI.hpp>
#include <memory>

#include "cli.h"
#include "cli_readback.h"
#include "decode_command.h"
#include "flash_output.h"
#include "status.h"
#include "verify_manifest_command.h"

// Registers the decode and verify subcommands on app, each with its options, exit statuses and
// callback. CLI11 writes parsed values into the bound objects only when the command line is
// parsed, after this function has returned, so those objects sit in shared_ptrs that the callbacks
// capture by value and so keep alive. The callbacks run once parsing succeeds and leave the
// command's result in status, which is captured by reference and must outlive the parse.
void add_decode_commands(CLI::App &app, int &status) {
  auto decode_settings = std::make_shared<decode_options>();
  auto decode_flags = std::make_shared<readback_flags>();
  CLI::App *decode = app.add_subcommand(
      "decode", "Print each block as generator input text, its checks as comment lines");
  decode
      ->add_option("FILE", decode_settings->files,
                   "Files to read: blocks, flash readbacks, dumps, HEX or S-record images "
                   "(-: standard input)")
      ->required();
  decode->add_flag("--json", decode_settings->json, "One JSON array of the decoded files");
  decode_flags->add(*decode);
  set_exit_statuses(*decode,
                    {{TOOL_OK, "every block valid"},
                     {TOOL_INVALID,
                      "a file whose block fails a check (its text is printed all the same) or "
                      "that holds no block"},
                     {TOOL_USAGE_ERROR, "usage error, a file that cannot be read"}});
  decode->callback([decode_settings, decode_flags, &status] {
    // The readback flags are parsed into their own object, so they have to be copied into the
    // options here, ahead of run_decode, which is given the options alone.
    decode_flags->store(decode_settings->readback);
    status = run_decode(*decode_settings);
  });

  auto verify_settings = std::make_shared<decode_options>();
  auto verify_flags = std::make_shared<readback_flags>();
  auto manifest = std::make_shared<std::string>();
  CLI::App *verify =
      app.add_subcommand("verify", "Check each file and print one verdict line per file");
  // Not marked required as decode's FILE is, because --manifest can take its place; the callback
  // checks that one of the two was given.
  CLI::Option *files = verify->add_option(
      "FILE", verify_settings->files,
      "Files to check: blocks, flash readbacks, dumps, HEX or S-record images (-: standard "
      "input)");
  CLI::Option *against = verify->add_option(
      "--against", verify_settings->against,
      "Settings file: the files must hold the block the generator builds from it");
  verify->add_flag("--json", verify_settings->json,
                   "One JSON array of the checked files (with --manifest: one object)");
  verify_flags->add(*verify);
  // CLI11 refuses --manifest beside any option excluded here. The chain must come after
  // verify_flags->add: it uses option pointers held by that object, and "--scan" is looked up by
  // name among the options already registered.
  CLI::Option *manifest_option =
      verify
          ->add_option("--manifest", *manifest,
                       "DIR/manifest.csv of a batch: check every file it names, and report "
                       "missing, extra and differing files")
          ->excludes(files)
          ->excludes(against)
          ->excludes(verify_flags->offset_option)
          ->excludes(verify_flags->address_option)
          ->excludes("--scan");
  set_exit_statuses(*verify, {{TOOL_OK,
                               "every file valid (with --against, the block SETTINGS builds, with "
                               "--manifest, every file it names and no other)"},
                              {TOOL_INVALID,
                               "a file invalid, different, missing or extra, or a manifest that "
                               "does not parse"},
                              {TOOL_USAGE_ERROR,
                               "usage error, a file, SETTINGS or manifest that cannot be read"}});
  verify->callback(
      [verify_settings, verify_flags, against, files, manifest, manifest_option, &status] {
        if (manifest_option->count() > 0) {
          status = run_verify_manifest(*manifest, verify_settings->json, stdout, stderr);
          return;
        }
        // Thrown inside the callback, and so during the parse, this reaches the caller the way
        // CLI11's own missing-option errors do, and status is left as it was.
        if (files->count() == 0) {
          throw CLI::RequiredError("FILE (or --manifest)");
        }
        // Whether --against was given is recorded apart from its text, so run_verify need not
        // infer it from the string.
        verify_settings->against_given = against->count() > 0;
        verify_flags->store(verify_settings->readback);
        status = run_verify(*verify_settings);
      });
}
