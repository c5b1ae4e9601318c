// label on the command line.
#include <CLI/CLI.hpp>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "label_module.h"
#include "label_option_table.h"
#include "label_verify_module.h"
#include "status.h"

// Registers label, which either draws labels from a manifest or registry, or reads label files
// back with --verify. Conflicting combinations are declared between the options, so CLI11 refuses
// them before the callback runs. The callback takes the verify path and returns, or gathers the
// given options into a label_request and passes it to the label module. Both modules are obtained
// only when the command runs, and failing to get one ends in TOOL_USAGE_ERROR.
void add_label_command(CLI::App &app, int &status) {
  auto options = std::make_shared<label_options>();
  auto manifest_path = std::make_shared<std::string>();
  auto registry_url = std::make_shared<std::string>();
  // The starting 0 never stands for a batch: the callback copies the id only when --batch was
  // given, and the check admits only what positive_decimal accepts.
  auto batch_id = std::make_shared<std::int64_t>(0);
  CLI::App *label = app.add_subcommand(
      "label",
      "Draw each device's QR label from a batch's manifest or a registry, and sheets "
      "for label stock");
  CLI::Option *manifest =
      label->add_option("--manifest", *manifest_path, "manifest.csv of a batch");
  CLI::Option *registry =
      label->add_option("--registry", *registry_url,
                        "the devices of this registry instead (default $PC_REGISTRY), or with "
                        "--manifest: leave out the devices it voided");
  CLI::Option *batch =
      label->add_option("--batch", *batch_id, "with the registry: only this batch id")
          ->check(positive_decimal);
  // --batch, --station, --state and the addresses select devices from a registry, so each excludes
  // --manifest. --registry itself does not, because with a manifest it serves to leave out voided
  // devices.
  batch->excludes(manifest);
  auto station = std::make_shared<std::string>();
  CLI::Option *station_option =
      label
          ->add_option("--station", *station,
                       "with the registry: only the devices this station recorded")
          ->excludes(manifest);
  auto addresses = std::make_shared<std::vector<std::string>>();
  CLI::Option *addresses_option =
      label
          ->add_option("addresses", *addresses,
                       "with the registry: only these devices (extended addresses)")
          ->excludes(manifest);
  // Starts as programmed, so leaving --state out selects programmed devices. Only the three states
  // listed in the check are accepted; any other word is refused during the parse.
  auto state = std::make_shared<std::string>(to_text(device_state::PROGRAMMED));
  label
      ->add_option("--state", *state,
                   "with the registry: draw the devices in this state (default programmed; "
                   "issued to label before flashing, labelled to reprint)")
      ->check(CLI::IsMember(
          state_words({device_state::ISSUED, device_state::PROGRAMMED, device_state::LABELLED})))
      ->excludes(manifest);
  label->add_option("--out-dir", options->out_dir, "directory for one label file per device");
  auto format = std::make_shared<std::string>("svg");
  label
      ->add_option("--format", *format,
                   "label files as svg (default) or png, or zpl for a thermal printer")
      ->check(CLI::IsMember({"svg", "png", "zpl"}));
  label->add_option("--out", options->out_path, "with --format zpl: a file, or - for stdout");
  add_label_table_options(*label, *options, label_caller::LABEL);
  // Must follow add_label_table_options, which registers the table's options: get_option throws
  // when a name is not there yet.
  label->get_option("--label")->excludes("--size")->excludes("--height");
  CLI::Option *sheet =
      label->add_option("--sheet", options->sheet_path, "PDF file with all labels on pages");
  add_mode_option(*label, options->mode,
                  "permissions of the label files, the ZPL file and the sheet, octal (default "
                  "0600)");
  // Rows marked as sheet options have no use without a sheet, so giving one without --sheet is
  // refused. They are looked up by row.name, which requires label_option_name to leave the table's
  // names unchanged for label_caller::LABEL.
  for (const label_option_row &row : label_option_table()) {
    if (row.sheet) {
      label->get_option(row.name)->needs(sheet);
    }
  }
  // A page layout needs a stock to lay labels out on, so --sheet without --stock is refused.
  sheet->needs(label->get_option("--stock"));
  auto verify_files = std::make_shared<std::vector<std::string>>();
  CLI::Option *verify =
      label->add_option("--verify", *verify_files,
                        "read label files back (PNG, PDF, SVG) and check each QR code's label "
                        "string; with --registry, that the registry holds the device");
  // Reading back draws nothing, so the options that choose a source or an output are refused
  // beside --verify. --registry is left out of this list because verifying uses it to look the
  // devices up.
  for (const char *drawing :
       {"--manifest", "--out-dir", "--sheet", "--out", "--format", "--batch", "--station"}) {
    verify->excludes(drawing);
  }
  verify->excludes(addresses_option);
  set_exit_statuses(
      *label,
      {{TOOL_OK,
        "every label file, the ZPL file and the sheet written (with --registry, the devices drawn "
        "marked labelled); with --verify, every file valid"},
       {TOOL_INVALID,
        "the manifest or the registry's selection refused: nothing written, or the devices drawn "
        "could not be marked labelled: the labels stay written; with --verify, a file not valid"},
       {TOOL_USAGE_ERROR,
        "usage error, a sheet that does not fit its page, text below 6 pt without --small-text, "
        "a QR code under 3 dots a module without --small-code, a label that does not read back, "
        "the font missing, a source that cannot be read, a directory or file that cannot be "
        "written"}});
  label->callback([=, &status] {
    // Verifying returns before any label_request is built. It uses its own module, and a null
    // module pointer becomes a usage error.
    if (verify->count() > 0) {
      const label_verify_options checked{*verify_files, registry->count() > 0 ? *registry_url : ""};
      const label_verify_entries *module = label_verify_module(stderr);
      status = module != nullptr ? module->verify(checked, stdout, stderr) : TOOL_USAGE_ERROR;
      return;
    }
    label_request request;
    // The request gets its own copy of the options, and the parsed format is set on that copy.
    request.options = *options;
    // The option's check has already limited the word to three states, so the fallback merely
    // avoids dereferencing an empty result.
    request.state = parse_device_state(*state).value_or(device_state::PROGRAMMED);
    // Anything other than png or zpl becomes SVG; the check on --format leaves svg as the only
    // other word.
    request.options.format = *format == "png"   ? label_format::PNG
                             : *format == "zpl" ? label_format::ZPL
                                                : label_format::SVG;
    // Each source and filter is copied only if its option was given, so an absent one keeps the
    // request's initial value.
    if (manifest->count() > 0) {
      request.manifest_path = *manifest_path;
    }
    if (registry->count() > 0) {
      request.registry_url = *registry_url;
    }
    if (batch->count() > 0) {
      request.batch_id = *batch_id;
    }
    if (station_option->count() > 0) {
      request.station = *station;
    }
    if (addresses_option->count() > 0) {
      request.addresses = *addresses;
    }
    // Read by hand instead of through envname, as issue does, because CLI11 would then count
    // --registry as given whenever the variable is set, and registry->count() could no longer show
    // what was typed. getenv returns null for an unset variable, and a std::string must not be
    // built from null.
    const char *environment = std::getenv("PC_REGISTRY");
    request.environment_registry = environment != nullptr ? environment : "";
    // The module is loaded only after the parse, so help and usage errors do not depend on it. On
    // failure the reason is printed here and nothing is drawn.
    const result<const label_module_entries *> module = label_module();
    if (!module) {
      std::fprintf(stderr, "production_config_tool: %s\n", module.failure().message.c_str());
      status = TOOL_USAGE_ERROR;
      return;
    }
    // Dereferenced twice: once for the result, once for the entries pointer it holds.
    status = (*module)->label(request, stdout, stderr);
  });
}
