// label on the command line.
#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "cli.h"
#include "label_command.h"

// Adds the label subcommand and the rules on which of its options go together. CLI11 checks values
// and dependencies while parsing, so the callback sees a consistent set; it turns the format's
// name into the enum and runs the command, with the result in `status`.
void add_label_command(CLI::App &app, int &status) {
  auto options = std::make_shared<label_options>();
  CLI::App *label = app.add_subcommand(
      "label", "Draw each device's QR label from a batch's manifest, and sheets for label stock");
  label->add_option("--manifest", options->manifest_path, "manifest.csv of a batch")->required();
  label->add_option("--out-dir", options->out_dir, "directory for one label file per device");
  // Parsed as text and converted in the callback; the initial value stands when --format is
  // absent.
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
  // Together with the rule on --stock, neither option is accepted without the other. This must
  // come after --stock is added, as get_option() throws for an unknown name.
  sheet->needs(label->get_option("--stock"));
  label->callback([options, format, &status] {
    options->format = *format == "png" ? label_format::PNG : label_format::SVG;
    status = run_label(*options, stdout, stderr);
  });
}
