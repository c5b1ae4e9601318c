// label on the command line.
#include <CLI/CLI.hpp>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "cli.h"
#include "label_command.h"
#include "label_registry.h"
#include "status.h"

void add_label_command(CLI::App &app, int &status) {
  auto options = std::make_shared<label_options>();
  auto manifest_path = std::make_shared<std::string>();
  auto registry_url = std::make_shared<std::string>();
  auto batch_id = std::make_shared<std::int64_t>(0);
  CLI::App *label = app.add_subcommand(
      "label",
      "Draw each device's QR label from a batch's manifest or a registry, and sheets "
      "for label stock");
  CLI::Option *manifest =
      label->add_option("--manifest", *manifest_path, "manifest.csv of a batch");
  CLI::Option *registry =
      label->add_option("--registry", *registry_url,
                        "the devices of this registry instead; default $PC_REGISTRY when "
                        "--manifest is not given");
  manifest->excludes(registry);
  CLI::Option *batch =
      label->add_option("--batch", *batch_id, "with the registry: only this batch id")
          ->check(positive_decimal);
  batch->excludes(manifest);
  label->add_option("--out-dir", options->out_dir, "directory for one label file per device");
  auto format = std::make_shared<std::string>("svg");
  label->add_option("--format", *format, "label files as svg (default) or png")
      ->check(CLI::IsMember({"svg", "png"}));
  label->add_option("--size", options->width_mm, "label width in mm (default 30)");
  CLI::Option *sheet =
      label->add_option("--sheet", options->sheet_path, "PDF file with all labels on pages");
  label->add_option("--stock", options->stock, "label stock: ROWSxCOLS cells a page")->needs(sheet);
  label->add_option("--page", options->page, "page size: a4 (default) or letter")
      ->check(CLI::IsMember({"a4", "letter"}))
      ->needs(sheet);
  sheet->needs(label->get_option("--stock"));
  label->callback([=, &status] {
    options->format = *format == "png" ? label_format::PNG : label_format::SVG;
    if (manifest->count() > 0) {
      status = run_label(*options, manifest_source(*manifest_path), stdout, stderr);
      return;
    }
    std::string url = *registry_url;
    if (registry->count() == 0) {
      const char *environment = std::getenv("PC_REGISTRY");
      url = environment != nullptr ? environment : "";
    }
    if (url.empty()) {
      std::fprintf(stderr, "label: give --manifest FILE or --registry URL\n");
      status = TOOL_USAGE_ERROR;
      return;
    }
    status = run_label(
        *options,
        registry_source(url, batch->count() > 0 ? std::optional(*batch_id) : std::nullopt), stdout,
        stderr);
  });
}
