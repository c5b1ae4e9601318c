// Options that several subcommands take alike, and the exit statuses that end their help.
#include <CLI/CLI.hpp>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "cli.h"
#include "cli_formats.h"
#include "flash_output.h"

// Gives subcommands one shared definition of an option, so that they accept and refuse the same
// texts. Words, checks and footers are made while the command line is set up, and values are
// written while it is parsed. The function that add_flash_file_options returns runs after that and
// copies the parsed texts into the caller's struct. The targets are held by reference, so they
// must outlive the parse.
std::vector<std::string> state_words(std::initializer_list<device_state> states) {
  std::vector<std::string> words;
  words.reserve(states.size());
  for (const device_state state : states) {
    words.emplace_back(to_text(state));
  }
  return words;
}

CLI::Option *add_mode_option(CLI::App &command, mode_t &mode, const std::string &help) {
  return command
      .add_option_function<std::string>(
          "--mode",
          [&mode](const std::string &text) {
            // Runs only after the check below has accepted the text, so stoul gets 1 to 4 octal
            // digits and cannot throw; base 8 reads 0640 and 640 alike.
            mode = static_cast<mode_t>(std::stoul(text, nullptr, 8));
          },
          help)
      ->check([](const std::string &text) -> std::string {
        if (text.empty() || text.size() > 4 ||
            text.find_first_not_of("01234567") != std::string::npos) {
          return "takes 1 to 4 octal digits, such as 0640";
        }
        // ~0666 keeps the bits outside read and write: 0755 leaves 0111 and is refused, 0640
        // leaves 0 and passes.
        if ((std::stoul(text, nullptr, 8) & ~0666UL) != 0) {
          return "takes read and write bits only (at most 0666, such as 0640): no execute, "
                 "setuid, setgid or sticky bit on a file the tool writes";
        }
        return "";
      });
}

void set_exit_statuses(CLI::App &command, std::initializer_list<exit_status_entry> statuses) {
  constexpr std::size_t width = 96;  // as the hand-wrapped footers of generate and registry
  std::string text = "Exit status:";
  bool first = true;
  for (const exit_status_entry &entry : statuses) {
    text += (first ? " " : "; ") + std::to_string(entry.status) + " " + entry.when;
    first = false;
  }
  text += ".";
  std::string footer;
  std::size_t line_start = 0;
  std::size_t word_start = 0;
  while (word_start < text.size()) {
    std::size_t word_end = text.find(' ', word_start);
    if (word_end == std::string::npos) {
      word_end = text.size();
    }
    const std::size_t line_length = footer.size() - line_start;
    const std::size_t word_length = word_end - word_start;
    // The 1 is the joining space: on a line of 90 a word of 5 still fits (96), one of 6 starts a
    // new line. A word longer than the width gets a line to itself, unbroken.
    if (line_length != 0 && line_length + 1 + word_length > width) {
      footer += '\n';
      line_start = footer.size();
    } else if (line_length != 0) {
      footer += ' ';
    }
    footer.append(text, word_start, word_length);
    word_start = word_end + 1;
  }
  command.footer(footer + "\n");
}

std::function<void()> add_flash_file_options(CLI::App &command, flash_file_options &options,
                                             const flash_option_help &help) {
  // CLI11 writes into these shared strings, and after this function only the returned one keeps
  // them alive, so the caller has to hold it until parsing is over.
  auto format = std::make_shared<std::string>();
  CLI::Option *format_option =
      command.add_option("--format", *format, help.format)->check(CLI::IsMember(format_names()));
  auto address = std::make_shared<std::string>();
  CLI::Option *address_option = command.add_option("--address", *address, help.address);
  auto merge = std::make_shared<std::string>();
  CLI::Option *merge_option = command.add_option("--merge", *merge, help.merge);
  return [&options, format, format_option, address, address_option, merge, merge_option] {
    // count() tells a given option from an absent one, which leaves the caller's default in place.
    if (format_option->count() > 0) {
      options.format = format_named(*format).value();
    }
    if (address_option->count() > 0) {
      options.address = *address;
    }
    if (merge_option->count() > 0) {
      options.merge = *merge;
    }
  };
}
