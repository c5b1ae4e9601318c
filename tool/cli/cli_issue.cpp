// issue on the command line.
#include <CLI/CLI.hpp>
#include <memory>

#include "cli.h"
#include "issue.h"

void add_issue_command(CLI::App &app, int &status) {
  auto options = std::make_shared<issue_options>();
  CLI::App *issue = app.add_subcommand(
      "issue", "Build one device's block with the next free address from the registry");
  issue
      ->add_option("--registry", options->registry_url,
                   "registry: PATH, sqlite:PATH or postgresql://...; default $PC_REGISTRY")
      ->envname("PC_REGISTRY");
  issue->add_option("--template", options->template_path, "generator input without address or code")
      ->required();
  issue->add_option("--out", options->out, "the block file to write")->required();
  issue->add_option("--extended-address", options->extended_address,
                    "this address (never issued before) instead of the next free one");
  issue->add_option("--station", options->station, "station name to record (default: host name)");
  issue->add_flag("--json", options->json, "print the device as a JSON object");
  issue->callback([options, &status] { status = run_issue(*options, stdout, stderr); });
}
