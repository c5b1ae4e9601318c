// The duplicate set's lookup of the row that has an address: addresses from the table, and
// addresses a registry supplies, in increasing order (searched where they are) or not.
#include "duplicates.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace {

// Checks that row_of() gives the row and not a position in sorted order, for supplied addresses
// and for the table's. A table of cases covers both ways add_supplied_addresses() can store its
// input: increasing lists are borrowed, others are copied and sorted. Each test calls report()
// before any lookup, as the class requires.
struct lookup_case {
  const char *name;
  std::vector<std::uint64_t> supplied;
};

TEST(duplicates_test, the_row_of_a_supplied_address_is_its_index) {
  const lookup_case cases[] = {
      {"increasing, across a gap", {0x00124B0000000005, 0x00124B0000000006, 0x00124B0000010000}},
      {"out of order", {0x00124B0000000006, 0x00124B0000000005, 0x00124B0000010000}},
      {"one", {0x00124B0000000005}},
  };
  for (const lookup_case &each : cases) {
    duplicate_finder finder;
    // The table is empty here, so this only keeps the required order of calls, and there is
    // nothing to report.
    finder.report("t.csv", "installcode", [](const std::string &) {});
    finder.add_supplied_addresses(each.supplied);
    for (std::size_t row = 0; row < each.supplied.size(); ++row) {
      EXPECT_EQ(finder.row_of(each.supplied[row]), std::optional<std::size_t>(row)) << each.name;
    }
    // For the longer lists these lie below every address, just below the lowest, inside the gap,
    // and above them all, where the search ends past the last entry.
    for (const std::uint64_t absent :
         {std::uint64_t{0}, std::uint64_t{0x00124B0000000004}, std::uint64_t{0x00124B0000000007},
          std::uint64_t{0xFFFFFFFFFFFFFFFF}}) {
      EXPECT_EQ(finder.row_of(absent), std::nullopt) << each.name << " " << absent;
    }
  }
}

TEST(duplicates_test, the_row_of_a_table_address) {
  duplicate_finder finder;
  // The larger address comes first, so sorting swaps the entries and a lookup that returned the
  // position would fail.
  finder.add_address(0, 0x00124B0000000009);
  finder.add_address(1, 0x00124B0000000002);
  std::vector<std::string> messages;
  finder.report("t.csv", "installcode", [&](const std::string &text) { messages.push_back(text); });
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(finder.row_of(0x00124B0000000009), std::optional<std::size_t>(0));
  EXPECT_EQ(finder.row_of(0x00124B0000000002), std::optional<std::size_t>(1));
  EXPECT_EQ(finder.row_of(0x00124B0000000003), std::nullopt);
}

}  // namespace
