// The command line of `production_config_tool registry product` (add, list) and `registry
// order` (add, list, show, close).
#include <CLI/CLI.hpp>
#include <functional>
#include <memory>

#include "cli.h"
#include "registry_order_command.h"
#include "status.h"

namespace {

// A subcommand of `group` with --registry and --json, whose run takes `options`.
CLI::App *json_subcommand(CLI::App &group, const std::string &name, const std::string &help,
                          std::string &url, bool &json, const std::string &json_help) {
  // CLI11 writes into url and json when it parses, after this function has returned, so callers
  // pass members of an options struct that the command's callback keeps alive.
  CLI::App *command = group.add_subcommand(name, help);
  add_registry_option(*command, url);
  command->add_flag("--json", json, json_help);
  return command;
}

// Hangs product with its add and list under registry. Both subcommands follow one pattern: an
// options struct in a shared_ptr, options bound to its members, then a callback that runs the
// command and stores its result in status.
void add_product_commands(CLI::App &registry, int &status) {
  CLI::App *product =
      registry.add_subcommand("product", "Products: a template and the ranges its units take");
  // Exactly one subcommand must follow: a bare "registry product" is a usage error, where without
  // this it would parse and no callback here would set status.
  product->require_subcommand(1);
  set_exit_statuses(*product, {{TOOL_OK, "done"},
                               {TOOL_INVALID, "a product refused: the registry as it was"},
                               {TOOL_USAGE_ERROR, UNUSABLE_REGISTRY}});

  auto add = std::make_shared<registry_product_add_options>();
  CLI::App *add_command =
      json_subcommand(*product, "add", "Add a product: its template and its address ranges",
                      add->url, add->json, "print the product added as a JSON object");
  add_command->add_option("name", add->name, "the product's name")->required();
  add_command
      ->add_option("--template", add->template_path,
                   "generator input without address or code, recorded by its text and SHA-256")
      ->required();
  add_command->add_option("--range", add->ranges,
                          "a range (by name) whose addresses go to this product's units alone; "
                          "none: the ranges bound to no product");
  set_exit_statuses(*add_command,
                    {{TOOL_OK, "the product added"},
                     {TOOL_INVALID,
                      "refused (a template issue refuses, a name taken or not recordable, an "
                      "unknown range or one bound to another product): the registry as it was"},
                     {TOOL_USAGE_ERROR, UNUSABLE_REGISTRY}});
  // Runs after this function has returned, once the options of add are parsed. The captured copy
  // of the shared_ptr keeps the struct alive until then; status is a reference, so the caller's
  // variable must outlive the parse.
  add_command->callback(
      [add, &status] { status = run_registry_product_add(*add, stdout, stderr); });

  // The same struct serves the order commands; the product list binds only its url and json and
  // leaves name as it was constructed.
  auto list = std::make_shared<registry_order_options>();
  CLI::App *list_command = json_subcommand(*product, "list", "List the products and their ranges",
                                           list->url, list->json, "print a JSON array");
  set_exit_statuses(*list_command,
                    {{TOOL_OK, "the products listed"}, {TOOL_USAGE_ERROR, UNUSABLE_REGISTRY}});
  list_command->callback(
      [list, &status] { status = run_registry_product_list(*list, stdout, stderr); });
}

// One of order's subcommands that take an order's name (show, close).
void add_named_order_command(CLI::App &order, const std::string &name, const std::string &help,
                             const std::string &done,
                             int (*run)(const registry_order_options &, FILE *, FILE *),
                             int &status) {
  // show and close differ only in their texts and in run, a function pointer of the signature both
  // share; the rest, from the positional name to the callback, is built once here.
  auto options = std::make_shared<registry_order_options>();
  CLI::App *command = json_subcommand(order, name, help, options->url, options->json,
                                      "print the order as a JSON object");
  command->add_option("name", options->name, "the order's name")->required();
  // done.c_str() need only last for this call, as set_exit_statuses copies the text into the
  // footer. The TOOL_INVALID text is chosen by name: a command other than close gets the wording
  // meant for show, so a third one would need a case of its own.
  set_exit_statuses(*command,
                    {{TOOL_OK, done.c_str()},
                     {TOOL_INVALID, name == "close" ? "an unknown order, or one closed already: "
                                                      "the registry as it was"
                                                    : "no order of that name"},
                     {TOOL_USAGE_ERROR, UNUSABLE_REGISTRY}});
  // run is copied into the callback; name, help and done are not, as they may be temporaries of
  // the call that are gone when the callback runs.
  command->callback([options, run, &status] { status = run(*options, stdout, stderr); });
}

// Hangs order under registry: add has a struct of its own for its further options, list takes no
// name, and show and close go through add_named_order_command.
void add_work_order_commands(CLI::App &registry, int &status) {
  CLI::App *order = registry.add_subcommand(
      "order", "Work orders: a count of one product's units, with their firmware");
  order->require_subcommand(1);
  set_exit_statuses(*order, {{TOOL_OK, "done"},
                             {TOOL_INVALID,
                              "an order refused, or no order of the name: the "
                              "registry as it was"},
                             {TOOL_USAGE_ERROR, UNUSABLE_REGISTRY}});

  auto add = std::make_shared<registry_order_add_options>();
  CLI::App *add_command = json_subcommand(*order, "add", "Add a work order", add->url, add->json,
                                          "print the order added as a JSON object");
  add_command->add_option("name", add->name, "the order's name")->required();
  add_command->add_option("--product", add->product, "the product ordered")->required();
  // No range check is attached here, so a 0 is left to run_registry_order_add; the help below
  // lists it under TOOL_INVALID, and a bad --count under TOOL_USAGE_ERROR.
  add_command->add_option("--count", add->count, "units ordered")->required();
  add_command->add_option("--firmware", add->firmware,
                          "the firmware image the units are made with, recorded by its SHA-256 "
                          "and size; issue --order then needs it as --merge");
  add_command->add_option("--due", add->due, "due time, ISO-8601 (recorded in UTC)");
  set_exit_statuses(*add_command,
                    {{TOOL_OK, "the order added"},
                     {TOOL_INVALID,
                      "refused (an unknown product, a name taken or not recordable, a count of 0 "
                      "or past the limit, a firmware that is not an image): the registry as it "
                      "was"},
                     {TOOL_USAGE_ERROR,
                      "a bad --count or --due, an unreadable firmware, no registry named, a "
                      "registry that cannot be opened or reached"}});
  add_command->callback([add, &status] { status = run_registry_order_add(*add, stdout, stderr); });

  auto list = std::make_shared<registry_order_options>();
  CLI::App *list_command =
      json_subcommand(*order, "list", "List the orders with their units made and remaining",
                      list->url, list->json, "print a JSON array");
  set_exit_statuses(*list_command,
                    {{TOOL_OK, "the orders listed"}, {TOOL_USAGE_ERROR, UNUSABLE_REGISTRY}});
  list_command->callback(
      [list, &status] { status = run_registry_order_list(*list, stdout, stderr); });

  add_named_order_command(*order, "show", "Print one order: its units per state, remaining",
                          "the order printed", run_registry_order_show, status);
  add_named_order_command(*order, "close", "Close an order: it takes no more units",
                          "the order closed", run_registry_order_close, status);
}

}  // namespace

// add_registry_command calls this with the registry app; both groups share its status, which is
// set by the callback of the subcommand chosen.
void add_order_commands(CLI::App &registry, int &status) {
  add_product_commands(registry, status);
  add_work_order_commands(registry, status);
}
