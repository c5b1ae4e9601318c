// Extended addresses and install codes given to more than one device of a batch, found in a
// compact set: 12 bytes per address and 20 per install code, whatever the table's size.
#ifndef TOOL_DUPLICATES_H
#define TOOL_DUPLICATES_H

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "device_rows.h"

class duplicate_finder {
 public:
  duplicate_finder() = default;
  duplicate_finder(const duplicate_finder &) = delete;  // it may refer to supplied addresses
  duplicate_finder &operator=(const duplicate_finder &) = delete;

  void add_address(std::size_t row, std::uint64_t address);
  void add_code(std::size_t row, std::span<const std::uint8_t> code);

  // Reports, in row order, each row whose extended address or install code an earlier row
  // already has. Messages name `name`, the table; `code_column` names where install codes came
  // from. Sorts the set: add nothing after.
  void report(const std::string &name, const std::string &code_column, const message_sink &message);

  // After report(): the addresses given to rows 0, 1, ... from outside the table (a registry's,
  // distinct and the only ones of the batch), for row_of(). In increasing order, as a
  // registry's ranges give them, they are searched where they are, and must outlive the set.
  void add_supplied_addresses(const std::vector<std::uint64_t> &addresses);

  // After report(): the row that has `address`, if any.
  std::optional<std::size_t> row_of(std::uint64_t address) const;

 private:
  // Keys as 32-bit words, most significant first, so that the entries need 4-byte alignment
  // only and take 12 and 20 bytes.
  struct address_entry {
    std::uint32_t high;
    std::uint32_t low;
    std::uint32_t row;
  };
  struct code_entry {
    std::array<std::uint32_t, 4> words;
    std::uint32_t row;
  };
  std::vector<address_entry> addresses_;
  std::vector<code_entry> codes_;
  std::span<const std::uint64_t> supplied_;  // sorted supplied addresses; row = index
};

#endif
