// The command line of `production_config_tool registry`: init, add-range, ranges, find, void,
// export, files.
#include <CLI/CLI.hpp>
#include <functional>
#include <memory>

#include "cli.h"
#include "json_refusal.h"
#include "registry_command.h"
#include "registry_files_command.h"
#include "status.h"

namespace {

// The variable named in this text must match the envname in add_registry_option, the lookup that
// makes the stated default true.
constexpr const char *REGISTRY_HELP =
    "registry: PATH or sqlite:PATH (SQLite file), postgresql://... (server); default $PC_REGISTRY";

}  // namespace

// A --registry on the command line wins; CLI11 reads PC_REGISTRY only when the option is absent.
// The option is not required, so with neither given the parse still succeeds and url keeps its
// value: a missing registry is then for the run function to report, under TOOL_USAGE_ERROR in the
// help texts.
void add_registry_option(CLI::App &command, std::string &url) {
  command.add_option("--registry", url, REGISTRY_HELP)->envname("PC_REGISTRY");
}

// Builds the registry group in one pass. A subcommand set up here pairs an options struct in a
// shared_ptr, which the parser fills, with a callback that hands the struct to its run_registry_
// function and stores the result in status. The callbacks run later, during the parse, so the
// caller must keep status alive until that ends.
void add_registry_command(CLI::App &app, int &status) {
  CLI::App *registry =
      app.add_subcommand("registry", "Keep the record of every address and install code issued");
  // Without this a bare "registry" would parse with no subcommand chosen, and none of the
  // callbacks below would set status.
  registry->require_subcommand(1);
  // CLI11 copies a parent's footer to the subcommands added after it, so a subcommand would show
  // this text until it sets its own, as those below do.
  registry->footer(
      "Exit status: 0 done; 1 refused (a range that overlaps or holds an address no device may "
      "have,\nfind found nothing, void of an unknown or void device): the registry as it was; 2 "
      "usage error,\nno registry named, a registry that cannot be opened or reached.\n");

  auto init = std::make_shared<registry_options>();
  CLI::App *init_command = registry->add_subcommand("init", "Create the registry's tables");
  add_registry_option(*init_command, init->url);
  init_command->add_flag("--json", init->json,
                         "print what was done (registry, created, schema_version) as a JSON "
                         "object; a refusal as an error object");
  // There is no TOOL_INVALID entry: init on a registry that is there already counts as done, so it
  // may be repeated.
  set_exit_statuses(*init_command,
                    {{TOOL_OK, "the registry created, or there already: nothing changed"},
                     {TOOL_USAGE_ERROR, UNUSABLE_REGISTRY}});
  init_command->callback([init, &status] { status = run_registry_init(*init, stdout, stderr); });

  auto range = std::make_shared<registry_add_range_options>();
  CLI::App *range_command =
      registry->add_subcommand("add-range", "Add a block of extended addresses to issue");
  add_registry_option(*range_command, range->url);
  // A range is given by its start and length: first 0000000000001000 with a count of 256 ends at
  // 00000000000010FF. No check is attached to either option, so the refusals listed below are left
  // to run_registry_add_range.
  range_command->add_option("--first", range->first, "first address, 16 hex digits")->required();
  range_command->add_option("--count", range->count, "number of addresses")->required();
  range_command->add_option("--name", range->name,
                            "name of the range (default: its first address)");
  range_command->add_flag("--json", range->json, "print the range added as a JSON object");
  set_exit_statuses(*range_command,
                    {{TOOL_OK, "the range added"},
                     {TOOL_INVALID,
                      "refused (a count of 0, a range past FFFFFFFFFFFFFFFF, one that holds an "
                      "address no device may have or overlaps a range, a name taken): the "
                      "registry as it was"},
                     {TOOL_USAGE_ERROR, UNUSABLE_REGISTRY}});
  range_command->callback(
      [range, &status] { status = run_registry_add_range(*range, stdout, stderr); });

  auto ranges = std::make_shared<registry_ranges_options>();
  CLI::App *ranges_command = registry->add_subcommand(
      "ranges", "List the ranges: first, last, issued, void and free addresses");
  add_registry_option(*ranges_command, ranges->url);
  ranges_command->add_flag("--json", ranges->json, "print the ranges as a JSON array");
  set_exit_statuses(*ranges_command,
                    {{TOOL_OK, "the ranges listed"}, {TOOL_USAGE_ERROR, UNUSABLE_REGISTRY}});
  ranges_command->callback(
      [ranges, &status] { status = run_registry_ranges(*ranges, stdout, stderr); });

  auto find = std::make_shared<registry_find_options>();
  CLI::App *find_command =
      registry->add_subcommand("find", "Print the record of one device (exit 1 if none)");
  add_registry_option(*find_command, find->url);
  // Not required, since --serial or --chip-id can stand in for it. The parser does not tie the
  // three together, so sorting out which was given is left to run_registry_find.
  find_command->add_option("key", find->key, "EUI64 or install code");
  find_command->add_option("--serial", find->serial,
                           "instead of the key: the unit with this serial");
  // An empty text is a value of its own here, units of no product, and differs from leaving the
  // option out, in which case a serial found in several products is refused.
  find_command->add_option("--product", find->product,
                           "with --serial: in this product (\"\" for units of no product)");
  find_command->add_option("--chip-id", find->chip_id,
                           "instead of the key: the unit with this chip identifier");
  find_command->add_flag("--json", find->json, "print the record as a JSON object");
  set_exit_statuses(*find_command,
                    {{TOOL_OK, "the record printed"},
                     {TOOL_INVALID,
                      "no such device in the registry, or a serial of several products without "
                      "--product"},
                     {TOOL_USAGE_ERROR, UNUSABLE_REGISTRY}});
  find_command->callback([find, &status] { status = run_registry_find(*find, stdout, stderr); });

  auto voided = std::make_shared<registry_void_options>();
  CLI::App *void_command =
      registry->add_subcommand("void", "Mark a device scrapped; its address is never issued again");
  add_registry_option(*void_command, voided->url);
  void_command->add_option("extended_address", voided->extended_address, "EUI64")->required();
  void_command->add_option("--reason", voided->reason, "why the device is void")->required();
  void_command->add_option("--operator", voided->operator_name,
                           "who voids it, recorded with the time (default: the login name)");
  void_command->add_flag("--json", voided->json, "print the void record as a JSON object");
  set_exit_statuses(*void_command,
                    {{TOOL_OK, "the device made void"},
                     {TOOL_INVALID,
                      "refused (an unknown or void device, a reason or operator holding a control "
                      "character): the registry as it was"},
                     {TOOL_USAGE_ERROR, UNUSABLE_REGISTRY}});
  void_command->callback(
      [voided, &status] { status = run_registry_void(*voided, stdout, stderr); });

  auto exported = std::make_shared<registry_export_options>();
  CLI::App *export_command =
      registry->add_subcommand("export", "Print the commissioning data of the devices");
  add_registry_option(*export_command, exported->url);
  export_command->add_option("--format", exported->format, "csv (default) or json");
  export_command->add_option("--batch", exported->batch, "only this batch id");
  export_command->add_option("--station", exported->station, "only this station");
  export_command->add_option("--since", exported->since,
                             "only devices issued at or after (ISO-8601)");
  // Held as text at first: IsMember compares words, while the struct takes what parse_device_state
  // makes of them in the callback. The accepted words come from state_words but the help spells
  // them out by hand, so a new state has to be added in both places.
  auto state = std::make_shared<std::string>();
  export_command
      ->add_option(
          "--state", *state,
          "only the devices in this state: issued, programmed, labelled, shipped, returned or "
          "void")
      ->check(CLI::IsMember(
          state_words({device_state::ISSUED, device_state::PROGRAMMED, device_state::LABELLED,
                       device_state::SHIPPED, device_state::RETURNED, device_state::VOID})));
  export_command->add_flag("--measurements", exported->measurements,
                           "a row per measurement of the devices' tests (extended_address, serial, "
                           "event_id, at, station, name, value, low, high, unit, passed)");
  export_command->add_option("-o,--output", exported->output,
                             "write the export to this file (mode 0600 unless --mode) instead of "
                             "standard output");
  add_mode_option(*export_command, exported->mode,
                  "permissions of the -o file, octal (default 0600)");
  set_exit_statuses(*export_command,
                    {{TOOL_OK, "the devices exported (none may match)"},
                     {TOOL_USAGE_ERROR,
                      "usage error (a bad --batch, --since or --state), no registry named, a "
                      "registry that cannot be opened or reached, an -o file that cannot be "
                      "written"}});
  // state is captured beside exported because the parser writes into that string before the
  // callback runs; left out of the capture, it would be destroyed when this function returns and
  // CLI11 would hold a dangling reference.
  export_command->callback([exported, state, &status] {
    exported->state = parse_device_state(*state);
    // A JSON export's refusal is one error object on standard output, as issue's is.
    json_refusal refusal(exported->format == "json", stdout, stderr);
    // The export gets refusal.err() where other commands get stderr. Being the argument, the run
    // is complete before finish is called with its status, and what finish returns is the status
    // kept.
    status = refusal.finish(run_registry_export(*exported, stdout, refusal.err(), &refusal));
  });

  auto files = std::make_shared<registry_files_options>();
  CLI::App *files_command = registry->add_subcommand(
      "files", "Write the files of a recorded batch again, each block checked against its record");
  add_registry_option(*files_command, files->url);
  // positive_decimal is applied during the parse, so a batch id it refuses stops the command
  // before the callback.
  files_command->add_option("--batch", files->batch, "the batch id (batch prints it)")
      ->required()
      ->check(positive_decimal);
  files_command
      ->add_option("--template", files->files.template_path,
                   "the template the batch was built from")
      ->required();
  files_command->add_option("--devices", files->files.devices_path,
                            "the batch's devices table (none for a batch of --count devices)");
  files_command
      ->add_option("--out-dir", files->files.out_dir, "directory for the blocks and manifest.csv")
      ->required();
  files_command->add_flag("--json", files->files.json,
                          "print what was written (out_dir, manifest, batch_id) as a JSON "
                          "object; a refusal as an error object");
  // The returned function belongs after the parse, so it is kept for the callback; calling it here
  // would be too early, as nothing is parsed yet.
  const std::function<void()> file_options = add_batch_file_options(*files_command, files->files);
  files_command->footer(
      "Exit status: 0 written; 1 refused (no such batch, a template or table that does not make "
      "the\nrecorded blocks, existing files without --overwrite): no file written; 2 usage error, "
      "a\nregistry that cannot be read, a file that cannot be written.\n");
  files_command->callback([files, file_options, &status] {
    // Comes first, so that the format tested next and the options passed on are the finished ones.
    file_options();
    // A failure ends the command before run_registry_files starts. The callback returns nothing,
    // so setting status is how the failure reaches the caller.
    if (const result<> ready = image_text_ready_for(files->files.format); !ready) {
      std::fprintf(stderr, "production_config_tool: %s\n", ready.failure().message.c_str());
      status = TOOL_USAGE_ERROR;
      return;
    }
    status = run_registry_files(*files, stdout, stderr);
  });

  // Both calls get the same registry app and the same status. CLI11 lists subcommands in the order
  // they were added, so what these add comes last in the help.
  add_lifecycle_commands(*registry, status);
  add_order_commands(*registry, status);
}
