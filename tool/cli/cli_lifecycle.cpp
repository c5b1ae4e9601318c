// The command line of the registry's lifecycle subcommands: confirm, history, status, ship,
// return and upgrade, added under `production_config_tool registry`.
#include <CLI/CLI.hpp>
#include <memory>

#include "cli.h"
#include "cli_readback.h"
#include "registry_audit_command.h"
#include "registry_confirm_command.h"
#include "registry_lifecycle_command.h"
#include "status.h"

namespace {

// Binds both strings by reference, so the caller must keep them alive until the parse is over.
// Shared by confirm and ship; return adds its own --operator, since its default is the login name
// and it takes no station.
void add_actor_options(CLI::App &command, std::string &station, std::string &operator_name) {
  command.add_option("--station", station, "station recorded with the event (default: host name)");
  command.add_option("--operator", operator_name, "operator recorded with the event");
}

}  // namespace

// Adds confirm, history, status, ship, return, audit and upgrade to the registry command. Each
// follows the same steps: a shared object for the parsed values, the registry option bound to its
// url, the command's own options, its exit statuses, and a callback that runs the command and
// stores the result in status. The callbacks hold the shared objects, so these live on after this
// function returns, while status is a plain reference and must outlive the parse.
void add_lifecycle_commands(CLI::App &registry, int &status) {
  auto confirm = std::make_shared<registry_confirm_options>();
  // Kept apart from the confirm options because the readback flags are parsed into their own
  // object, the same one decode and verify use; the callback brings the two together.
  auto flags = std::make_shared<readback_flags>();
  CLI::App *confirm_command = registry.add_subcommand(
      "confirm", "Mark devices programmed from readbacks of their flash that match their record");
  add_registry_option(*confirm_command, confirm->url);
  confirm_command
      ->add_option("READBACK", confirm->readbacks,
                   "readbacks: blocks, raw dumps, HEX or S-record images (-: standard input)")
      ->required();
  flags->add(*confirm_command);
  add_actor_options(*confirm_command, confirm->station, confirm->operator_name);
  confirm_command->add_flag("--json", confirm->json, "one JSON array of the verdicts");
  // A refused block and an unreadable file have different statuses, but by these texts neither
  // stops the rest from being confirmed, so a non-zero exit does not mean that nothing changed.
  set_exit_statuses(
      *confirm_command,
      {{TOOL_OK, "every block read back matches its record, its device now programmed"},
       {TOOL_INVALID,
        "a block refused (invalid, of no device, of a device not issued, or not its record), "
        "kept as a confirm-refused event: the other blocks are confirmed"},
       {TOOL_USAGE_ERROR,
        "a readback that cannot be read (the others are still confirmed), or a usage error, no "
        "registry named, a registry that cannot be opened or reached"}});
  confirm_command->callback([confirm, flags, &status] {
    // Must come before the run: run_registry_confirm receives only *confirm, so flags not stored
    // by then would have no effect.
    flags->store(confirm->readback);
    status = run_registry_confirm(*confirm, stdout, stderr);
  });

  auto history = std::make_shared<registry_history_options>();
  CLI::App *history_command =
      registry.add_subcommand("history", "Print the events of one device, oldest first");
  add_registry_option(*history_command, history->url);
  // A positional argument, as its name has no leading dashes. It is required, so the callback
  // never runs without an address.
  history_command->add_option("extended_address", history->extended_address, "EUI64")->required();
  history_command->add_flag("--json", history->json, "one JSON array of the events");
  set_exit_statuses(*history_command, {{TOOL_OK, "the events printed"},
                                       {TOOL_INVALID, "the address has no event in the registry"},
                                       {TOOL_USAGE_ERROR, UNUSABLE_REGISTRY}});
  history_command->callback(
      [history, &status] { status = run_registry_history(*history, stdout, stderr); });

  // Named state because status is already the exit status reference that the callback writes to.
  auto state = std::make_shared<registry_status_options>();
  CLI::App *status_command = registry.add_subcommand(
      "status", "Count the devices per range, state, station and batch; list the stale ones");
  add_registry_option(*status_command, state->url);
  // The help names the default and the environment variable through their constants, so it follows
  // a change to either. The first piece is made a std::string because + cannot join a string
  // literal to a character pointer.
  status_command->add_option(
      "--stale", state->stale_hours,
      std::string("hours after which an issued, unconfirmed device is stale (default ") +
          DEFAULT_STALE_HOURS + "; now is $" + REGISTRY_NOW_VARIABLE + " when set)");
  status_command->add_flag("--json", state->json, "one JSON object");
  status_command->add_flag("--all-batches", state->all_batches,
                           "every batch's counts, not only the newest 20");
  // There is no TOOL_INVALID here: stale devices are part of the report, so finding some still
  // exits with TOOL_OK.
  set_exit_statuses(*status_command,
                    {{TOOL_OK, "the counts and the stale devices printed"},
                     {TOOL_USAGE_ERROR,
                      "usage error (a bad --stale, or $PC_REGISTRY_NOW no time), no registry "
                      "named, a registry that cannot be opened or reached"}});
  status_command->callback(
      [state, &status] { status = run_registry_status(*state, stdout, stderr); });

  auto ship = std::make_shared<registry_ship_options>();
  CLI::App *ship_command =
      registry.add_subcommand("ship", "Mark labelled devices shipped, all or none");
  add_registry_option(*ship_command, ship->url);
  // Devices are named one by one or through --batch, and the two exclude each other. Neither is
  // marked required, so a command line with neither passes the parse and is left to
  // run_registry_ship.
  CLI::Option *addresses =
      ship_command->add_option("extended_address", ship->addresses, "EUI64s of the devices");
  ship_command->add_option("--batch", ship->batch, "every device of this batch id but the void")
      ->excludes(addresses);
  add_actor_options(*ship_command, ship->station, ship->operator_name);
  // The pointers to this option and to --sign are kept only so that --out can demand both.
  CLI::Option *customer =
      ship_command->add_option("--for", ship->customer_key,
                               "the customer's OpenPGP public key file (armored or binary): "
                               "the shipment file is encrypted to it");
  CLI::Option *factory =
      ship_command->add_option("--sign", ship->factory_key,
                               "the factory's OpenPGP secret key file, readable by its owner "
                               "alone: the shipment file is signed with it");
  // needs makes CLI11 refuse --out unless both keys are named, so no shipment file can be asked
  // for without encryption and a signature. The rule runs one way: --for or --sign without --out
  // passes the parse.
  ship_command
      ->add_option("--out", ship->out,
                   "write the devices shipped to this new file (0600), encrypted and signed "
                   "(docs/shipments.md); if it cannot be written, no device is shipped")
      ->needs(customer)
      ->needs(factory);
  ship_command->add_flag("--json", ship->json,
                         "print the devices shipped as a JSON array of records; a refusal as an "
                         "error object");
  // Shipping is all or none, so by these texts either failure status means that no device changed,
  // and the command can be repeated once the cause is removed.
  set_exit_statuses(*ship_command,
                    {{TOOL_OK, "every device named shipped"},
                     {TOOL_INVALID,
                      "refused (a device unknown or not labelled, a batch with none to ship): no "
                      "device changed"},
                     {TOOL_USAGE_ERROR,
                      "a key or the shipment file that cannot be used or written (no device "
                      "changed), or a registry that cannot be used"}});
  ship_command->callback([ship, &status] { status = run_registry_ship(*ship, stdout, stderr); });

  // Named returned because return is a C++ keyword; the subcommand itself is still called return.
  auto returned = std::make_shared<registry_return_options>();
  CLI::App *return_command = registry.add_subcommand(
      "return", "Mark shipped devices returned, all or none, to be reworked or voided");
  add_registry_option(*return_command, returned->url);
  return_command->add_option("extended_address", returned->addresses, "EUI64s of the devices")
      ->required();
  // Required, so a return without a reason is refused during the parse; the length and control
  // character limits listed below are not checked here.
  return_command->add_option("--reason", returned->reason, "why the devices came back")->required();
  return_command->add_option("--operator", returned->operator_name,
                             "who records the return (default: the login name)");
  return_command->add_flag("--json", returned->json,
                           "print the devices returned as a JSON array of records; a refusal as "
                           "an error object");
  // As with ship, one device that is unknown or not shipped refuses the whole list, so a mixed
  // list leaves even the valid devices unchanged.
  set_exit_statuses(*return_command,
                    {{TOOL_OK, "every device named returned"},
                     {TOOL_INVALID,
                      "refused (a device unknown or not shipped, a reason too long or holding a "
                      "control character): no device changed"},
                     {TOOL_USAGE_ERROR, UNUSABLE_REGISTRY}});
  return_command->callback(
      [returned, &status] { status = run_registry_return(*returned, stdout, stderr); });

  auto audit = std::make_shared<registry_audit_options>();
  CLI::App *audit_command = registry.add_subcommand(
      "audit", "Check the event log's chain and every device, counter and range against it");
  add_registry_option(*audit_command, audit->url);
  // A flag that turns the audit into a mere print of the chain's head. The pointer is kept for the
  // exclusion below.
  CLI::Option *head = audit_command->add_flag(
      "--head", audit->head, "only print the chain's head (POSITION:VALUE), to keep elsewhere");
  // Comparing with an earlier head is part of checking, which --head skips, so the two cannot be
  // combined. The usual sequence is to keep a head printed by one run and hand it to a later run
  // as --since.
  audit_command
      ->add_option("--since", audit->since,
                   "a head kept earlier (POSITION:VALUE): check that the chain still holds it")
      ->excludes(head);
  audit_command->add_flag("--json", audit->json, "one JSON object");
  // A chain that fails the check gives TOOL_INVALID, whereas a registry that cannot be audited at
  // all gives TOOL_USAGE_ERROR, so a script can tell a broken log from an unreachable one.
  set_exit_statuses(*audit_command,
                    {{TOOL_OK, "everything holds; the head printed"},
                     {TOOL_INVALID,
                      "the first broken link or inconsistency, naming the event and device, or a "
                      "kept head no longer in the chain"},
                     {TOOL_USAGE_ERROR,
                      "a bad --since, a registry older than version 3 (registry upgrade), or one "
                      "that cannot be opened or reached"}});
  audit_command->callback(
      [audit, &status] { status = run_registry_audit(*audit, stdout, stderr); });

  // The registry URL is the only thing upgrade takes, so a shared string does the work of an
  // options struct. It still has to be shared, because the option writes to it after this function
  // has returned.
  auto upgrade = std::make_shared<std::string>();
  CLI::App *upgrade_command = registry.add_subcommand(
      "upgrade", "Bring a registry of an older schema version to this program's");
  add_registry_option(*upgrade_command, *upgrade);
  // Running upgrade on a registry that is already current counts as success, so scripts can call
  // it without checking the version first.
  set_exit_statuses(*upgrade_command, {{TOOL_OK, "upgraded, or at this version already"},
                                       {TOOL_USAGE_ERROR, UNUSABLE_REGISTRY}});
  upgrade_command->callback(
      [upgrade, &status] { status = run_registry_upgrade(*upgrade, stdout, stderr); });
}
