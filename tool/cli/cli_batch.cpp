// batch on the command line.
#include <CLI/CLI.hpp>
#include <functional>
#include <memory>

#include "batch.h"
#include "batch_registry.h"
#include "cli.h"
#include "cli_formats.h"
#include "flash_formats_text.h"
#include "flash_output.h"
#include "status.h"

// Declares the batch options with CLI11 and carries them into a run. Some options are written
// straight into the options struct; delimiter, format, address and --no-sync go into shared
// holders first, because they need converting. The returned function captures those holders, which
// keeps them alive until CLI11 fills them during the parse, and refers to the struct itself. The
// command's callback calls that function first, then checks that the chosen format can be written,
// then runs the batch and stores its status. Delimiter, format and sync are overwritten even when
// not given; the address is set only when given.
std::function<void()> add_batch_file_options(CLI::App &command, batch_options &options) {
  auto delimiter_text = std::make_shared<std::string>(",");
  command.add_flag("--overwrite", options.overwrite, "replace files of the same names");
  auto no_sync = std::make_shared<bool>(false);
  command.add_flag("--no-sync", *no_sync,
                   "do not flush the blocks and the manifest to disk (scratch runs)");
  add_mode_option(command, options.mode,
                  "permissions of the files, octal read and write bits (default 0600, at most "
                  "0666; directories made get search permission added)");
  command
      .add_option("--delimiter", *delimiter_text,
                  "the one character between fields (default ','; ';' for some spreadsheets)")
      ->check([](const std::string &text) -> std::string {
        // Counts bytes, so a character that takes several bytes in UTF-8 is refused. Refusing
        // empty text also guarantees that front() has a character to return later.
        if (text.size() != 1) {
          return "--delimiter takes one character";
        }
        return "";
      });
  auto format_text = std::make_shared<std::string>("bin");
  command.add_option("--format", *format_text, format_choices() + ": each block's file")
      ->check(CLI::IsMember(format_names()));
  auto address_text = std::make_shared<std::string>();
  // Kept so that count() can tell later whether the option was given, which leaves the address
  // untouched otherwise.
  CLI::Option *address_option =
      command
          .add_option("--address", *address_text,
                      "flash address of the magic in the ihex and srec files, 0x... or decimal")
          ->check([](const std::string &text) -> std::string {
            // Accepts just what parse_address() reads, so the second parse after the command line
            // is done cannot meet text it refuses.
            return parse_address(text) ? ""
                                       : "expected 0x and hex digits or decimal digits, "
                                         "below 4 GiB";
          });
  command
      .add_option("--line-bytes", options.line_bytes,
                  "data bytes per line of the ihex and srec files: 16 (the default) or 32")
      ->check(CLI::IsMember({SHORT_LINE, LONG_LINE}));
  return [&options, delimiter_text, no_sync, format_text, address_text, address_option] {
    // value() relies on the IsMember check and on the default "bin", so the text is a listed name
    // by now.
    options.format = format_named(*format_text).value();
    if (address_option->count() > 0) {
      options.address = parse_address(*address_text);
    }
    // The flag says the opposite of the field, hence the separate bool: without --no-sync it stays
    // false and sync becomes true.
    options.sync = !*no_sync;
    options.delimiter = delimiter_text->front();
  };
}

// Plain binary output needs no module, so BIN succeeds without trying to load it.
result<> image_text_ready_for(image_format format) {
  // HEX and S-records come from a module: one that cannot be loaded stops the command here,
  // before its writing threads or a registry record.
  return format == image_format::BIN ? done() : image_text_ready();
}

// The options live in a shared_ptr held by the callback, since this function returns before the
// command line is parsed. status is captured by reference and must outlive the parse.
void add_batch_command(CLI::App &app, int &status) {
  auto options = std::make_shared<registry_batch_options>();
  CLI::App *batch = app.add_subcommand(
      "batch", "Build one block per row of a devices table from a shared template");
  // Kept for --order below, which excludes it: giving both is a parse error.
  CLI::Option *template_option = batch->add_option("--template", options->template_path,
                                                   "generator input with the shared settings");
  batch
      ->add_option("--order", options->order,
                   "with --registry, instead of --template: the work order whose template and "
                   "ranges the batch's units are made with, recorded with each")
      ->excludes(template_option);
  // Not marked as required, because --registry with --count can take the place of a table.
  batch->add_option("--devices", options->devices_path,
                    "CSV: a header row of keys, a row per device");
  batch->add_option("--out-dir", options->out_dir, "directory for the blocks and manifest.csv")
      ->required();
  batch->add_flag("--random-installcodes", options->random_installcodes,
                  "give rows a random install code when the table has no installcode column");
  // CLI11 reads PC_REGISTRY when the option is absent, so a batch can be recorded in a registry
  // without --registry on the command line.
  batch
      ->add_option("--registry", options->registry_url,
                   "record the batch in this registry first; default $PC_REGISTRY")
      ->envname("PC_REGISTRY");
  batch->add_option("--station", options->station, "station name to record (default: host name)");
  batch
      ->add_option("--count", options->count,
                   "with --registry and no --devices: this many devices, addresses allocated")
      ->check(positive_decimal);
  batch->add_flag("--strict", options->strict,
                  "the strict rules of 'check' on the template and every row: a problem refuses "
                  "the batch");
  batch->add_flag("--lenient", options->lenient,
                  "with --registry: the strict rules' findings on the template and the rows warn "
                  "instead of refusing the batch (strict is the default there)");
  batch->add_flag("--json", options->json,
                  "print what was written (out_dir, manifest, batch_id) as a JSON object; a "
                  "refusal as an error object");
  batch->add_flag("--dry-run", options->dry_run,
                  "check everything and print the manifest to standard output; write nothing");
  const std::function<void()> file_options = add_batch_file_options(*batch, *options);
  set_exit_statuses(
      *batch,
      {{TOOL_OK,
        "every block and the manifest written (with --registry, the batch recorded first)"},
       {TOOL_INVALID,
        "refused (the checks, strict findings, an address or install code issued before, "
        "exhausted ranges, existing files without --overwrite, another batch in the directory): "
        "nothing recorded, no file written"},
       {TOOL_USAGE_ERROR,
        "usage error, a template or table that cannot be read, an output directory or file that "
        "cannot be written (a batch recorded but not all written says how to finish it), an "
        "unusable registry. A stop by a signal ends with the signal's status"}});
  batch->callback([options, file_options, &status] {
    // Has to come first: until it runs, options->format does not reflect --format, and the check
    // below would test the wrong format.
    file_options();
    if (const result<> ready = image_text_ready_for(options->format); !ready) {
      std::fprintf(stderr, "production_config_tool: %s\n", ready.failure().message.c_str());
      status = TOOL_USAGE_ERROR;
      return;
    }
    // The streams are passed in; the manifest of a dry run belongs on standard output.
    status = run_batch_command(*options, stdout, stderr);
  });
}
