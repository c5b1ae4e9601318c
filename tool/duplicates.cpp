// Duplicates found by sorting rather than hashing: 100,000 rows sort in a few milliseconds.
#include "duplicates.h"

#include <algorithm>
#include <functional>

#include "bytes.h"

namespace {

// A field's bytes as one number of up to 8 bytes, for sorting.
std::uint64_t field_key(const device_block &block, std::size_t offset) {
  // The first byte ends up most significant, so 00 12 4B 00 AB CD EF 01 gives 0x00124B00ABCDEF01,
  // and equal keys mean eight equal bytes. The caller keeps offset + 7 inside the block's array.
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    value = (value << 8) | block.bytes[offset + i];
  }
  return value;
}

// The defaulted comparison goes by high, low, then row, so the member order matters: within a run
// of equal keys the earliest row comes first.
struct keyed_row {
  std::uint64_t high;
  std::uint64_t low;
  std::size_t row;
  auto operator<=>(const keyed_row &) const = default;
};

// Sorts the keys and reports each one that an earlier row already has.
void report_repeats(std::vector<keyed_row> &keys,
                    const std::function<std::string(std::size_t row, std::size_t first)> &message,
                    std::vector<std::pair<std::size_t, std::string>> &found) {
  std::sort(keys.begin(), keys.end());
  for (std::size_t i = 1; i < keys.size(); ++i) {
    // The inner loop leaves i at the start of the next run. With keys A A A B B it reports 1 and 2
    // against 0, stops at 3, and the outer step goes on to compare 4 with 3.
    const std::size_t first = i - 1;
    while (i < keys.size() && keys[i].high == keys[first].high && keys[i].low == keys[first].low) {
      found.emplace_back(keys[i].row, message(keys[i].row, keys[first].row));
      ++i;
    }
  }
}

}  // namespace

void check_duplicates(const std::vector<device_block> &blocks, const std::vector<bool> &refused,
                      const std::string &name, const std::string &code_column,
                      std::vector<std::string> &messages) {
  std::vector<keyed_row> addresses;
  std::vector<keyed_row> codes;
  addresses.reserve(blocks.size());
  codes.reserve(blocks.size());
  for (std::size_t row = 0; row < blocks.size(); ++row) {
    const device_block &block = blocks[row];
    if (!refused[row]) {
      addresses.push_back({field_key(block, OFFSET_EXTENDED_ADDRESS), 0, row});
    }
    // Without this test, all rows without a code would share the all-zero field and be reported as
    // repeats of each other.
    if (holds_installcode(block)) {
      codes.push_back(
          {field_key(block, OFFSET_INSTALLCODE), field_key(block, OFFSET_INSTALLCODE + 8), row});
    }
  }
  std::vector<std::pair<std::size_t, std::string>> found;
  report_repeats(
      addresses,
      [&](std::size_t row, std::size_t first) {
        return row_place(name, row) + ", column extended_address: extended address " +
               block_extended_address(blocks[row]) + " is also given in row " +
               std::to_string(first + 1);
      },
      found);
  report_repeats(
      codes,
      [&](std::size_t row, std::size_t first) {
        return row_place(name, row) + ", column " + code_column + ": install code " +
               hex_text(
                   std::span(blocks[row].bytes).subspan(OFFSET_INSTALLCODE, INSTALLCODE_SIZE)) +
               " is also given in row " + std::to_string(first + 1);
      },
      found);
  // Address messages were added before code messages, and the stable sort keeps that order within
  // one row.
  std::stable_sort(found.begin(), found.end(),
                   [](const auto &a, const auto &b) { return a.first < b.first; });
  for (auto &entry : found) {
    messages.push_back(std::move(entry.second));
  }
}
