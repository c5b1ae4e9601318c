// The counters' recount for the tests on both engines: every counter table against the same
// figure counted from the rows in the test's own SQL and C++, and a random run of every write the
// registry makes to count after.
#ifndef TESTS_SUPPORT_REGISTRY_RECOUNT_H
#define TESTS_SUPPORT_REGISTRY_RECOUNT_H

#include <cstdint>
#include <map>
#include <string>

#include "registry.h"

namespace recount {

inline constexpr std::uint64_t LINE = 0x00124B0000600000ULL;
inline constexpr std::uint64_t BULK = 0x00124B0000700000ULL;

using counts = std::map<std::string, std::int64_t>;

// The rows of `sql` as "key|key..." -> the last column, rows whose count is 0 left out.
counts rows_of(registry_db &db, const std::string &sql);

// Each order's units attempted (a step in their log) and failed (a failure in it), from every
// event and the order of its address's device, whatever the order in which they were written.
struct order_yields {
  counts attempted;
  counts failed;
};
order_yields yields_from_logs(registry_db &db);

// Each counter table against its recount (gtest expectations).
void expect_recount(registry &target);

// The orders random_run's units are of ("o1" and "line \"B\""), with room for all of them.
void add_orders(registry &target);

// A random run of every write the registry makes: issues and batches on three stations, of the
// orders of add_orders and of none, confirm, label, ship, return and void (some refused), steps
// passed and failed, a device outside the ranges that a range added later takes in. Needs the
// ranges LINE and BULK, and add_orders.
void random_run(registry &target, unsigned seed, int steps);

}  // namespace recount

#endif
