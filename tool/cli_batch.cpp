// batch on the command line.
#include <CLI/CLI.hpp>
#include <memory>

#include "batch.h"
#include "batch_registry.h"
#include "cli.h"

// Adds the batch subcommand and binds its options to one batch_options object. CLI11 fills the
// fields while it parses the command line, then calls the callback, which runs the command and
// puts its result in the caller's `status`. No work is done here, so `status` must still exist
// when the app parses.
void add_batch_command(CLI::App &app, int &status) {
  // Held by a shared pointer because CLI11 writes to these fields after this function has
  // returned: the copy in the callback keeps them alive.
  auto options = std::make_shared<batch_options>();
  CLI::App *batch = app.add_subcommand(
      "batch", "Build one block per row of a devices table from a shared template");
  batch
      ->add_option("--template", options->template_path, "generator input with the shared settings")
      ->required();
  batch->add_option("--devices", options->devices_path,
                    "CSV: a header row of keys, a row per device");
  batch->add_option("--out-dir", options->out_dir, "directory for the blocks and manifest.csv")
      ->required();
  batch->add_flag("--random-installcodes", options->random_installcodes,
                  "give rows a random install code when the table has no installcode column");
  batch->add_flag("--overwrite", options->overwrite, "replace files of the same names");
  // CLI11 takes the variable's value when the option is absent from the command line.
  batch
      ->add_option("--registry", options->registry_url,
                   "record the batch in this registry first; default $PC_REGISTRY")
      ->envname("PC_REGISTRY");
  batch->add_option("--station", options->station, "station name to record (default: host name)");
  batch->add_option("--count", options->count,
                    "with --registry and no --devices: this many devices, addresses allocated");
  batch->callback([options, &status] { status = run_batch_command(*options, stdout, stderr); });
}
