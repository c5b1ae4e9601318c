// issue on the command line.
#include <CLI/CLI.hpp>
#include <functional>
#include <memory>

#include "cli.h"
#include "cli_formats.h"
#include "flash_output.h"
#include "issue_command.h"

// Registers issue, which builds one device's block with an address from the registry. Most options
// are bound directly to a shared issue_options, kept alive by the callback. The flash file options
// are added by add_flash_file_options, which returns a function to call after parsing and before
// run_issue. The exit status goes to status, which must outlive the parse.
void add_issue_command(CLI::App &app, int &status) {
  auto options = std::make_shared<issue_options>();
  CLI::App *issue = app.add_subcommand(
      "issue", "Build one device's block with the next free address from the registry");
  // With envname, CLI11 takes the variable's value when --registry is not on the command line, so
  // registry_url is filled from either source and an explicit option wins.
  issue
      ->add_option("--registry", options->registry_url,
                   "registry: PATH, sqlite:PATH or postgresql://...; default $PC_REGISTRY")
      ->envname("PC_REGISTRY");
  // The pointer is kept so that --order can exclude it. Neither of the two is required at this
  // level, so a command line with neither gets through the parse to run_issue.
  CLI::Option *template_option = issue->add_option("--template", options->template_path,
                                                   "generator input without address or code");
  issue
      ->add_option("--order", options->order,
                   "instead of --template: the work order whose template, ranges and firmware "
                   "the unit is made with (registry order add)")
      ->excludes(template_option);
  CLI::Option *out =
      issue->add_option("--out", options->out, "the block file to write; - for standard output");
  // A given file name and a name made from the issued address cannot both apply, so CLI11 refuses
  // --out together with --out-dir.
  issue
      ->add_option("--out-dir", options->out_dir,
                   "instead of --out: write the file here, named by the address issued "
                   "(00124B0000200000.hex), as batch names its files")
      ->excludes(out);
  issue->add_option("--extended-address", options->extended_address,
                    "this address (never issued before) instead of the next free one");
  issue->add_flag("--outside-ranges", options->outside_ranges,
                  "record an --extended-address that lies outside every range, marked as such");
  issue->add_option("--station", options->station, "station name to record (default: host name)");
  issue->add_option("--serial", options->serial,
                    "the unit's serial, recorded with it; refused when a unit of the same product "
                    "has it");
  // The options are registered now, but the returned function has to wait until the parse has
  // filled them in, so it is kept for the callback. The help texts are passed in from here.
  const std::function<void()> flash_options = add_flash_file_options(
      *issue, options->flash,
      {.format = "bin (the default), ihex or srec",
       .address = "flash address of the block's magic, 0x... or decimal; needed by ihex, srec and "
                  "--merge",
       .merge = "firmware image (bin at address 0, ihex or srec) to write with the block at "
                "--address, in --format (default: the firmware's own)"});
  // Added separately from the group above, yet written into the same options->flash, so run_issue
  // finds all flash settings in one place.
  issue
      ->add_option("--line-bytes", options->flash.line_bytes,
                   "data bytes per line of an ihex or srec file: 16 (the default) or 32")
      ->check(CLI::IsMember({SHORT_LINE, LONG_LINE}));
  add_mode_option(*issue, options->mode, "permissions of the file written, octal (default 0600)");
  issue->add_flag("--lenient", options->lenient,
                  "the strict rules' findings on the template warn instead of refusing");
  issue->add_flag("--json", options->json, "print the device as a JSON object");
  issue->footer(
      "Exit status: 0 issued and written; 1 refused (the template, the strict rules, the address, "
      "the\nserial, exhausted ranges, the firmware, a closed or complete order): nothing recorded, "
      "no "
      "file\nwritten; 2 usage error, unreadable template or firmware, unusable registry, or a file "
      "not\nwritten after its record, which stays issued.\n");
  // The capture by value copies both the shared options and the flash_options function. That
  // function must be called first, since run_issue is given only *options.
  issue->callback([=, &status] {
    flash_options();
    status = run_issue(*options, stdout, stderr);
  });
}
