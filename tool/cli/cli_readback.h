// --offset, --address and --scan on the command line: decode, verify and registry confirm read
// readbacks the same way.
#ifndef TOOL_CLI_READBACK_H
#define TOOL_CLI_READBACK_H

#include <CLI/CLI.hpp>
#include <string>

#include "flash_output.h"
#include "flash_readback.h"

// A CLI11 check of an offset or address: 0x and hex digits or decimal digits, below 4 GiB.
inline std::string check_address(const std::string &text) {
  return parse_address(text) ? "" : "expected 0x and hex digits or decimal digits, below 4 GiB";
}

// The three options, stored into `readback` once parsed.
struct readback_flags {
  std::string offset;
  std::string address;
  bool scan = false;
  CLI::Option *offset_option = nullptr;
  CLI::Option *address_option = nullptr;

  void add(CLI::App &command) {
    offset_option = command
                        .add_option("--offset", offset,
                                    "where the magic is in a raw dump (0x... or decimal); bytes "
                                    "after the block are accepted")
                        ->check(check_address);
    address_option =
        command
            .add_option("--address", address,
                        "flash address of the magic in a HEX or S-record image (a raw file lies "
                        "at 0); bytes after the block are accepted")
            ->check(check_address)
            ->excludes(offset_option);
    command
        .add_flag("--scan", scan,
                  "check every block magic found in the file, one verdict per candidate")
        ->excludes(offset_option)
        ->excludes(address_option);
  }
  void store(readback_options &readback) const {
    if (offset_option->count() > 0) {
      readback.offset = parse_address(offset);
    }
    if (address_option->count() > 0) {
      readback.address = parse_address(address);
    }
    readback.scan = scan;
  }
};

#endif
