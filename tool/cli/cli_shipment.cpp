// shipment verify on the command line.
#include <CLI/CLI.hpp>
#include <memory>

#include "cli.h"
#include "shipment_verify_command.h"
#include "status.h"

// Hangs shipment and its one subcommand verify under the app. CLI11 fills a shared
// shipment_verify_options while parsing; the callback, which keeps that struct alive, then passes
// it to run_shipment_verify and stores the result in status, a reference that must outlive the
// parse. The shipment file and --signer are required, so the callback does not run without them.
void add_shipment_command(CLI::App &app, int &status) {
  CLI::App *shipment =
      app.add_subcommand("shipment", "Check shipment files that registry ship --out wrote");
  shipment->require_subcommand(1);
  set_exit_statuses(*shipment, {{TOOL_OK, "the shipment checked"},
                                {TOOL_INVALID, "the shipment refused"},
                                {TOOL_USAGE_ERROR, "a file or key that cannot be used"}});
  auto options = std::make_shared<shipment_verify_options>();
  CLI::App *verify = shipment->add_subcommand(
      "verify", "Check a shipment's signature and, with the customer's key, every device record");
  verify->add_option("FILE", options->file, "the shipment file")->required();
  verify
      ->add_option("--signer", options->signer_key,
                   "the factory's OpenPGP public key file: the file must be signed by it")
      ->required();
  // Optional: without it the signature is still checked but the device records are not, as the
  // first status below says.
  verify->add_option("--key", options->customer_key,
                     "the customer's OpenPGP secret key file (owner-only): decrypt the devices "
                     "and check each record (install code CRC, label, no address twice)");
  set_exit_statuses(
      *verify,
      {{TOOL_OK, "signed by --signer's key and, with --key, every record checked"},
       {TOOL_INVALID,
        "refused: a byte changed, signed by another key, encrypted to another "
        "customer, or a record wrong"},
       {TOOL_USAGE_ERROR, "a file or key that cannot be read or used, or the module missing"}});
  verify->callback([options, &status] { status = run_shipment_verify(*options, stdout, stderr); });
}
