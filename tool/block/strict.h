// The strict reading of a settings file: everything the generator would take quietly but a
// factory should not ship. Used by `generate --strict`, `check` and `batch --strict`.
#ifndef TOOL_STRICT_H
#define TOOL_STRICT_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

struct block_build;

struct strict_problem {
  std::size_t line = 0;          // 1-based line of the settings text
  std::string key;               // the key, empty for the type word or a line without one
  std::string message;           // what was found and what was expected
  std::size_t extra_line = 0;    // 1-based line within the extra lines; 0 when in the text
  std::size_t earlier_line = 0;  // for a key given twice: the line that set it first
  bool from_generator = false;   // one of the generator's own messages
  bool device_own = false;       // an extended address or install code set in a template, or
                                 // not set in complete settings
};

// What a settings text is: one device's complete settings, or a template that leaves out what
// every device needs its own of (its extended address and install code).
enum class strict_input { COMPLETE, TEMPLATE };

// Every problem of `text`, in line order: each message the generator prints about refused or
// doubtful input, a key that does not belong to the device type, a key given twice, a value that
// is not entirely a number of its kind, a value the generator would clamp or cut, an extended
// address that is not exactly 16 hex digits or cannot be a device's (check_device_address), a
// channel mask with bits
// outside channels 11 to 26, an install code that is not exactly 32 hex digits or is one
// published as an example; for COMPLETE settings an extended address or install code not set,
// for a TEMPLATE one that is set (each at the line of the type word, or of the setting). With
// `extra`, its lines follow the text as in the door.
std::vector<strict_problem> strict_problems(std::string_view text, std::string_view extra = {},
                                            strict_input input = strict_input::COMPLETE);

// The same for a caller that has built the block already: `built` is the door's result for
// `text` and `extra`, so the generator does not run twice.
std::vector<strict_problem> strict_problems(const block_build &built, std::string_view text,
                                            std::string_view extra = {},
                                            strict_input input = strict_input::COMPLETE);

// "settings.txt:7: mac_tx_power: 99 is outside -37..37, the generator would write 37".
std::string strict_message(const std::string &name, const strict_problem &problem);

// Whether `address` can be one device's own; the error says why not: "all zeros", "all ones", or
// "the group bit (the lowest bit of its first byte) is set", which marks a group address.
result<> check_device_address(std::uint64_t address);

// The first address of first..last that check_device_address() refuses, or nullopt.
std::optional<std::uint64_t> first_refused_address(std::uint64_t first, std::uint64_t last);

// The locally-administered bit (the second-lowest bit of the first byte): an address the
// factory made up rather than one from a block it was assigned.
constexpr bool locally_administered(std::uint64_t address) {
  return ((address >> 56U) & 0x02U) != 0;
}

#endif
