// station on the command line.
#include <CLI/CLI.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli.h"
#include "cli_formats.h"
#include "flash_output.h"
#include "label_module.h"
#include "status.h"

// Declares the station command and, once it is parsed, turns its options into one run of the label
// module's station function. Options that need no conversion go straight into a shared
// station_options; the flash options, the image size and the label format are first held as text
// and converted in the callback. The callback also looks up the module, and a failure there ends
// the command before a unit is started. The result goes into status, which the caller must keep
// alive until the parse is over.
void add_station_command(CLI::App &app, int &status) {
  auto options = std::make_shared<station_options>();
  CLI::App *station = app.add_subcommand(
      "station", "At a test station, for each unit: issue, program, read back, confirm and label");
  station
      ->add_option("--registry", options->registry_url,
                   "registry: PATH, sqlite:PATH or postgresql://...; default $PC_REGISTRY")
      ->envname("PC_REGISTRY");
  // Kept as a pointer because excludes needs the option it names to exist already. The exclusion
  // works both ways; with neither option given the parser does not object.
  CLI::Option *template_option =
      station->add_option("--template", options->template_path,
                          "generator input without address or code (strict rules); or --order");
  station
      ->add_option("--order", options->order,
                   "work order: its product's template and ranges, its firmware for --merge")
      ->excludes(template_option);
  // The returned function holds the parsed texts but only a plain reference to options->flash, so
  // the callback has to capture both it and options.
  const std::function<void()> flash_options = add_flash_file_options(
      *station, options->flash,
      {.format = "image: bin (the default), ihex or srec",
       .address = "flash address of the block's magic, 0x... or decimal; needed by ihex, srec and "
                  "--merge; the readback is read at it",
       .merge = "firmware image to write with the block at --address"});
  station
      ->add_option("--line-bytes", options->flash.line_bytes,
                   "data bytes per line of an ihex or srec image: 16 (the default) or 32")
      ->check(CLI::IsMember({SHORT_LINE, LONG_LINE}));
  // Held as text because of the suffix. The check runs parse_size during the parse, which is why
  // the callback may dereference parse_size of the same text without testing it.
  auto max_image = std::make_shared<std::string>();
  CLI::Option *max_image_option =
      station
          ->add_option("--max-image-size", *max_image,
                       "the longest raw firmware or readback, and a quarter of the longest ihex "
                       "or srec one: bytes, or with K, M or G (default 64M)")
          ->check([](const std::string &text) -> std::string {
            return parse_size(text) ? ""
                                    : "takes a size from 1 byte to 4 GiB: decimal digits, "
                                      "optionally followed by K, M or G";
          });
  station->add_option("--program", options->program,
                      "programmer command, split into words (quotes, backslash) and run without a "
                      "shell; {image} is the image file, {address} the unit's address");
  station->add_option("--readback", options->readback,
                      "readback command: it writes the flash to {readback}, or to its standard "
                      "output when it does not name {readback}");
  CLI::Option *label_dir = station->add_option("--label-dir", options->label_dir,
                                               "write each unit's label here (made when missing)");
  station
      ->add_option("--print", options->print,
                   "print each unit's label with this command: {label} is the label file")
      ->excludes(label_dir);
  // The default must be a name in STATION_LABEL_FORMATS: with one that matches no row, the loop in
  // the callback would leave options->labels as it was.
  auto label_format_name = std::make_shared<std::string>("png");
  std::string formats;
  std::vector<std::string> format_words;
  // One pass over the table makes both the help, as "name (help), name (help)", and the accepted
  // words, so a row added to the table appears in both.
  for (const station_label_format_row &row : STATION_LABEL_FORMATS) {
    formats += std::string(formats.empty() ? "" : ", ") + row.name + " (" + row.help + ")";
    format_words.emplace_back(row.name);
  }
  station->add_option("--label-format", *label_format_name, "each unit's label: " + formats)
      ->check(CLI::IsMember(format_words));
  add_label_table_options(*station, options->label, label_caller::STATION);
  // Has to follow add_label_table_options, which adds these options: get_option throws for a name
  // the command does not have, so renaming --label there would break the setup here.
  station->get_option("--label")->excludes("--label-size")->excludes("--height");
  station->add_option("--scan", options->scan,
                      "after the label, a command that prints what a scanner read of it; the unit "
                      "is labelled only when that is its label string ({address})");
  station->add_option("--chip-id", options->chip_id,
                      "before the issue, a command that prints the chip's own unique identifier: "
                      "a chip the registry knows gets its own identity again");
  station->add_option("--test", options->test,
                      "after the confirm, the functional test: its exit status and its "
                      "measurement lines decide pass or fail ({address})");
  station->add_option("--timeout", options->timeout_seconds,
                      "seconds each command may take before its process group is ended "
                      "(default 60)");
  // A fixed number of units contradicts both --until-stopped, which goes on until it is stopped,
  // and --retry, which does one unit again; both exclude it below.
  CLI::Option *count =
      station->add_option("--count", options->count, "units to do, one after another (default 1)");
  station
      ->add_flag("--until-stopped", options->until_stopped,
                 "before each unit wait for a line on standard input; its end or Ctrl-C stops")
      ->excludes(count);
  station
      ->add_option("--retry", options->retry,
                   "program this unit again: the same address and install code")
      ->excludes(count);
  station->add_option("--max-attempts", options->max_attempts,
                      "failed attempts after which a unit is made void (default 3)");
  station->add_option("--station", options->station, "station name to record (default: host name)");
  station->add_option("--line", options->line_file,
                      "station file: several fixtures at once, each in its own thread");
  station->add_option("--fixture", options->fixture,
                      "fixture name: the identity is station/fixture, one live run each");
  station->add_flag("--take-over", options->take_over,
                    "with --retry: finish a unit another identity issued (recorded)");
  station->add_option("--operator", options->operator_name, "who runs the station, recorded");
  station->add_flag("--json", options->json, "one JSON object a line per unit");
  set_exit_statuses(
      *station,
      {{TOOL_OK,
        "every unit done (labelled, or programmed when nothing labels), or stopped between "
        "units"},
       {TOOL_INVALID,
        "a unit failed (its event recorded, the run ends there: put it back and --retry it), a "
        "board refused (its serial or chip), a --retry refused, a refused template, unfinished "
        "units of this identity waiting, or "
        "its lease held by a live run"},
       {TOOL_USAGE_ERROR,
        "usage error (a command with a bad quote or placeholder), a template or firmware that "
        "cannot be read, a label directory that cannot be used, an unusable registry. A stop "
        "during a unit ends with the signal's status"}});
  // [=] copies the shared_ptrs and the flash function, which keeps what they hold alive after this
  // function returns; the option pointers stay valid because the app owns the options.
  station->callback([=, &status] {
    // Moves a given --format, --address or --merge into options->flash; until this call the struct
    // still holds its defaults for them.
    flash_options();
    if (max_image_option->count() > 0) {
      options->flash.max_image_size = *parse_size(*max_image);
    }
    for (const station_label_format_row &row : STATION_LABEL_FORMATS) {
      if (*label_format_name == row.name) {
        options->labels = row.format;
      }
    }
    options->label.caller = label_caller::STATION;
    // The lookup can fail, so it comes as a result. The failure is reported as a usage error, and
    // the return keeps the last step from dereferencing a table that is not there.
    const result<const label_module_entries *> module = label_module();
    if (!module) {
      std::fprintf(stderr, "production_config_tool: %s\n", module.failure().message.c_str());
      status = TOOL_USAGE_ERROR;
      return;
    }
    // stdin is passed on too, as --until-stopped waits for a line on it before a unit.
    status = (*module)->station(*options, stdin, stdout, stderr);
  });
}
