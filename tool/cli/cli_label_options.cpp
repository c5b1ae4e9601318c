// The label options' table on a command line: label's and station's alike.
#include <CLI/CLI.hpp>
#include <sstream>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "cli.h"
#include "label_option_table.h"
#include "label_stock.h"

// Turns each row of the label option table into a CLI11 option on command, named for the caller
// and bound to the label_options member the row points to. options is bound by reference and
// written during the parse, so it must outlive it.
void add_label_table_options(CLI::App &command, label_options &options, label_caller caller) {
  std::string stocks;
  for (const stock_entry &entry : stock_table()) {
    stocks += std::string(stocks.empty() ? "" : ", ") + entry.name;
  }
  for (const label_option_row &row : label_option_table()) {
    const std::string name = label_option_name(caller, row.name);
    std::string help = row.help;
    // The help for --stock is built from the stock table instead of the row, so it lists every
    // stock there is. The string_view makes this compare the text, not the pointers.
    if (std::string_view(row.name) == "--stock") {
      help = "label stock: " + stocks + ", or ROWSxCOLS cells a page";
    }
    // row.field is a variant of member pointers, so the lambda is compiled once per field type and
    // options.*field has the right type in each.
    std::visit(
        [&](auto field) {
          using value = std::remove_reference_t<decltype(options.*field)>;
          // A bool becomes a flag without a value. This has to be if constexpr, so that the choice
          // parsing below is not compiled for bool.
          if constexpr (std::is_same_v<value, bool>) {
            command.add_flag(name, options.*field, help);
          } else {
            CLI::Option *option = command.add_option(name, options.*field, help);
            if (row.choices != nullptr) {
              std::istringstream words(row.choices);
              std::vector<value> choices;
              // Choices are split at whitespace and read as the field's own type, so for an
              // integer field "1 2" gives the numbers 1 and 2, and the check compares numbers, not
              // text.
              for (value choice; words >> choice;) {
                choices.push_back(choice);
              }
              option->check(CLI::IsMember(choices));
            }
          }
        },
        row.field);
  }
}
