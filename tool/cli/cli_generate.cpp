// generate and check on the command line.
#include <CLI/CLI.hpp>
#include <memory>

#include "cli.h"
#include "cli_formats.h"
#include "flash_output.h"
#include "generate_command.h"

// Registers generate, which builds one block, and check, which applies the strict rules to
// settings files. Plain options are bound straight to the shared option structs, while --format,
// --address, --merge and --max-image-size are first parsed as text. The generate callback converts
// or copies those four only if they were given, then hands the struct to run_generate. Both
// subcommands report their exit status through the same status reference, which must outlive the
// parse.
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
  auto format = std::make_shared<std::string>();
  // The accepted words and the help text both come from the formats' table, so a format added
  // there shows up in both. The check also guards the unconditional value() in the callback.
  CLI::Option *format_option = generate->add_option("--format", *format, format_choices())
                                   ->check(CLI::IsMember(format_names()));
  auto address = std::make_shared<std::string>();
  CLI::Option *address_option = generate->add_option(
      "--address", *address,
      "flash address of the block's magic, 0x... or decimal; needed by ihex, srec and --merge");
  auto merge = std::make_shared<std::string>();
  CLI::Option *merge_option = generate->add_option(
      "--merge", *merge,
      "firmware image (bin at address 0, ihex or srec) to write with the block at --address, in "
      "--format (default: the firmware's own)");
  // Only the two listed lengths pass; by the help text that is 16 or 32, so 24 would be a usage
  // error.
  generate
      ->add_option("--line-bytes", options->line_bytes,
                   "data bytes per line of an ihex or srec file: 16 (the default) or 32")
      ->check(CLI::IsMember({SHORT_LINE, LONG_LINE}));
  auto max_image = std::make_shared<std::string>();
  CLI::Option *max_image_option =
      generate
          ->add_option("--max-image-size", *max_image,
                       "the longest raw output or raw firmware, and a quarter of the longest "
                       "ihex or srec firmware: bytes, or with K, M or G (default 64M)")
          ->check([](const std::string &text) -> std::string {
            // A CLI11 validator accepts by returning an empty string and rejects by returning the
            // message to show. Running parse_size here already means a bad size stops the parse
            // before the callback dereferences the result.
            return parse_size(text) ? ""
                                    : "takes a size from 1 byte to 4 GiB: decimal digits, "
                                      "optionally followed by K, M or G";
          });
  generate->footer(
      "Exit status: 0 written; 1 refused (strict findings with --strict, no device type, a "
      "firmware\nthat does not read or holds data where the block goes): nothing written; 2 "
      "usage error,\nunreadable input or firmware, unwritable output.\n");
  // The capture copies the shared_ptrs, which keeps the bound strings alive, and the raw
  // CLI::Option pointers, which stay valid as long as the subcommand that owns them.
  generate->callback([=, &status] {
    // The size is stored only when the option was given; otherwise options keeps the limit it was
    // constructed with. The dereference relies on the check above having accepted the same text.
    if (max_image_option->count() > 0) {
      options->max_image_size = *parse_size(*max_image);
    }
    if (format_option->count() > 0) {
      options->format = format_named(*format).value();
    }
    // The address is passed on as the text typed, not as a number; when the option is absent the
    // field is left untouched, so run_generate can tell the two cases apart.
    if (address_option->count() > 0) {
      options->address = *address;
    }
    if (merge_option->count() > 0) {
      options->merge = *merge;
    }
    status = run_generate(*options, stdout, stderr);
  });

  auto checked = std::make_shared<check_options>();
  CLI::App *check = app.add_subcommand(
      "check", "Check settings files by the strict rules of generate, writing nothing");
  check->add_option("INPUT", checked->inputs, "settings files; - for standard input")->required();
  check->add_flag("--template", checked->as_template,
                  "each file is a template for issue or batch: it leaves out extended_address and "
                  "installcode, which every device needs its own of");
  check->add_flag("--json", checked->json,
                  "the verdicts and findings as one JSON object on standard output");
  check->footer(
      "Exit status: 0 every file passes; 1 a file has a finding; 2 usage error or a file that "
      "cannot be read.\n");
  // Every field of check is bound directly, so nothing needs converting before the run.
  check->callback([checked, &status] { status = run_check(*checked, stdout, stderr); });
}
