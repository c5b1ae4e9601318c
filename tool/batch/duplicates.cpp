// Duplicates found by sorting rather than hashing: a million rows sort in a fraction of a second
// and take no more memory than their keys.
#include "duplicates.h"

#include <algorithm>
#include <stdexcept>
#include <tuple>

#include "bytes.h"
#include "csv_table.h"

namespace {

// Finds repeated addresses and install codes by sorting entries of key and row, which puts equal
// keys side by side. The add methods fill the vectors, report() sorts them and gives the messages,
// and row_of() then does a binary search that needs this order. add_supplied_addresses() prepares
// the same lookup for addresses from outside the table, either borrowing the caller's sorted
// vector or making sorted entries of its own.
std::uint32_t big_endian_word(std::span<const std::uint8_t> bytes) {
  std::uint32_t value = 0;
  for (const std::uint8_t b : bytes.first(4)) {
    value = (value << 8) | b;
  }
  return value;
}

// The cast must come before the shift, since shifting a 32-bit value by 32 is undefined.
// 0x00124B00 and 0x00000005 give 0x00124B0000000005.
std::uint64_t joined(std::uint32_t high, std::uint32_t low) {
  return (static_cast<std::uint64_t>(high) << 32) | low;
}

// Throws instead of letting the cast wrap, which would turn row 4294967296 into row 0.
std::uint32_t row_number(std::size_t row) {
  if (row > UINT32_MAX) {
    throw std::length_error("a devices table of more than 4294967295 rows");
  }
  return static_cast<std::uint32_t>(row);
}

// One repeat: `row` has what `first` has; `code` tells which kind.
struct repeat {
  std::uint32_t row;
  bool code;
  std::uint32_t first;
  // For an address, `high` is the whole of it and `low` is 0; an install code takes both as its
  // two halves.
  std::uint64_t high;
  std::uint64_t low;
};

// Address entries in order of address, then row.
constexpr auto BY_ADDRESS = [](const auto &a, const auto &b) {
  // The row as last key puts the earliest row first among equal addresses; report() names that one
  // as the first holder, and row_of() returns it.
  return std::tie(a.high, a.low, a.row) < std::tie(b.high, b.low, b.row);
};

}  // namespace

void duplicate_finder::add_address(std::size_t row, std::uint64_t address) {
  addresses_.push_back({static_cast<std::uint32_t>(address >> 32),
                        static_cast<std::uint32_t>(address), row_number(row)});
}

// `code` must have at least 16 bytes, and only the first 16 are kept.
void duplicate_finder::add_code(std::size_t row, std::span<const std::uint8_t> code) {
  codes_.push_back({{big_endian_word(code), big_endian_word(code.subspan(4)),
                     big_endian_word(code.subspan(8)), big_endian_word(code.subspan(12))},
                    row_number(row)});
}

void duplicate_finder::report(const std::string &name, const std::string &code_column,
                              const message_sink &message) {
  std::sort(addresses_.begin(), addresses_.end(), BY_ADDRESS);
  std::sort(codes_.begin(), codes_.end(), [](const auto &a, const auto &b) {
    return std::tie(a.words, a.row) < std::tie(b.words, b.row);
  });
  std::vector<repeat> repeats;
  // `first` is the start of the current run of equal keys. Sorted entries A (row 0), A (row 4), A
  // (row 6), B (row 2) give the repeats 4 of 0 and 6 of 0, then B starts a new run. With fewer
  // than two entries the loop does nothing.
  for (std::size_t i = 1, first = 0; i < addresses_.size(); ++i) {
    const address_entry &a = addresses_[i];
    if (a.high == addresses_[first].high && a.low == addresses_[first].low) {
      repeats.push_back({a.row, false, addresses_[first].row, joined(a.high, a.low), 0});
    } else {
      first = i;
    }
  }
  for (std::size_t i = 1, first = 0; i < codes_.size(); ++i) {
    const code_entry &c = codes_[i];
    if (c.words == codes_[first].words) {
      repeats.push_back({c.row, true, codes_[first].row, joined(c.words[0], c.words[1]),
                         joined(c.words[2], c.words[3])});
    } else {
      first = i;
    }
  }
  // Stable, so a row that repeats both its address and its code gets the address message first, as
  // addresses were pushed first.
  std::stable_sort(repeats.begin(), repeats.end(),
                   [](const repeat &a, const repeat &b) { return a.row < b.row; });
  for (const repeat &r : repeats) {
    std::string text = row_place(name, r.row);
    if (r.code) {
      text += ", column ";
      text += code_column;
      text += ": install code ";
      text += hex_number(r.high, 16);
      text += hex_number(r.low, 16);
    } else {
      text += ", column extended_address: extended address ";
      text += eui64_text(r.high);
    }
    text += " is also given in row ";
    // Rows count from 0 inside and from 1 in messages.
    text += std::to_string(r.first + 1);
    message(std::move(text));
  }
}

void duplicate_finder::add_supplied_addresses(const std::vector<std::uint64_t> &addresses) {
  // Borrowing works only when the table gave no addresses, because row_of() looks at supplied_
  // alone once that is not empty.
  if (addresses_.empty() && std::is_sorted(addresses.begin(), addresses.end())) {
    supplied_ = addresses;  // 12 bytes a device fewer than entries of their own
    return;
  }
  addresses_.reserve(addresses_.size() + addresses.size());
  for (std::size_t row = 0; row < addresses.size(); ++row) {
    add_address(row, addresses[row]);
  }
  // report() has sorted already, so the entries added here need a sort of their own before
  // row_of().
  std::sort(addresses_.begin(), addresses_.end(), BY_ADDRESS);
}

std::optional<std::size_t> duplicate_finder::row_of(std::uint64_t address) const {
  if (!supplied_.empty()) {
    // lower_bound() gives the first address not below the one sought, so it still has to be
    // compared: among 5, 6 and 16, a search for 7 stops at 16 and finds no row.
    const auto found = std::lower_bound(supplied_.begin(), supplied_.end(), address);
    if (found == supplied_.end() || *found != address) {
      return std::nullopt;
    }
    return static_cast<std::size_t>(found - supplied_.begin());
  }
  const auto it = std::lower_bound(addresses_.begin(), addresses_.end(), address,
                                   [](const address_entry &entry, std::uint64_t value) {
                                     return joined(entry.high, entry.low) < value;
                                   });
  if (it == addresses_.end() || joined(it->high, it->low) != address) {
    return std::nullopt;
  }
  return it->row;
}
