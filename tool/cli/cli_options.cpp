// Options that several subcommands take alike.
#include <CLI/CLI.hpp>
#include <string>

#include "cli.h"

CLI::Option *add_mode_option(CLI::App &command, mode_t &mode, const std::string &help) {
  return command
      .add_option_function<std::string>(
          "--mode",
          [&mode](const std::string &text) {
            mode = static_cast<mode_t>(std::stoul(text, nullptr, 8));
          },
          help)
      ->check([](const std::string &text) -> std::string {
        if (text.empty() || text.size() > 4 ||
            text.find_first_not_of("01234567") != std::string::npos) {
          return "--mode takes 1 to 4 octal digits, such as 0640";
        }
        if ((std::stoul(text, nullptr, 8) & ~0666UL) != 0) {
          return "--mode takes read and write bits only (at most 0666, such as 0640): no "
                 "execute, setuid, setgid or sticky bit on a block file";
        }
        return "";
      });
}
