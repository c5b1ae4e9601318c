// The registry's free addresses: found in its ranges, and taken in a transaction.
#include <algorithm>
#include <functional>
#include <unordered_set>

#include "json_refusal.h"
#include "registry.h"
#include "registry_issue_parts.h"
#include "registry_text.h"
#include "status.h"

using namespace registry_issue_parts;  // NOLINT(google-build-using-namespace)

namespace {

// Which ranges an allocation takes from (registry_orders.h): those bound to the product, or
// when it has none (or there is no product) those bound to no product. A registry older than
// products has no bindings.
struct range_scope {
  bool bound = false;   // the registry keeps products
  std::string product;  // empty: no product
};

// The next `count` free addresses from the ranges of `scope`, each handed to `each` in order.
// With `take`, the ranges' lock is taken first and each range's next address moved past the
// ones handed out; without, nothing is written.
void next_free_addresses(registry_db &db, std::size_t count, bool take, const range_scope &scope,
                         const std::function<void(std::uint64_t)> &each) {
  std::size_t found = 0;
  if (take) {
    db.execute("UPDATE counters SET value = value WHERE name = 'ranges'");
  }
  const std::vector<db_row> ranges =
      scope.bound
          ? db.execute(
                "SELECT id, last_address, next_address FROM ranges WHERE next_address IS NOT NULL"
                " AND (id IN (SELECT pr.range_id FROM product_ranges pr JOIN products p"
                "  ON p.id = pr.product_id WHERE p.name = $1)"
                " OR (NOT EXISTS (SELECT 1 FROM product_ranges pr JOIN products p"
                "  ON p.id = pr.product_id WHERE p.name = $1)"
                "  AND id NOT IN (SELECT range_id FROM product_ranges)))"
                " ORDER BY first_key",
                {scope.product})
          : db.execute(
                "SELECT id, last_address, next_address FROM ranges"
                " WHERE next_address IS NOT NULL ORDER BY first_key");
  for (const db_row &range : ranges) {
    if (found == count) {
      break;
    }
    const std::uint64_t last = parse_eui64(range.at(1).value_or("")).value_or(0);
    std::uint64_t next = parse_eui64(range.at(2).value_or("")).value_or(0);
    bool exhausted = false;
    while (found < count && !exhausted) {
      const std::uint64_t need = count - found;
      const std::uint64_t end = last - next >= need - 1 ? next + (need - 1) : last;
      std::unordered_set<std::int64_t> taken;
      for (const db_row &row : db.execute("SELECT address_key FROM devices"
                                          " WHERE address_key >= $1 AND address_key <= $2",
                                          {address_key(next), address_key(end)})) {
        taken.insert(number(row.at(0)));
      }
      for (std::uint64_t address = next;; ++address) {
        if (taken.count(address_key(address)) == 0) {
          each(address);
          ++found;
        }
        if (address == end) {
          break;
        }
      }
      exhausted = end == last;
      next = end + 1;  // wraps only when exhausted, and then it is not stored
    }
    if (take) {
      db.execute("UPDATE ranges SET next_address = $1 WHERE id = $2",
                 {exhausted ? db_value{} : db_value{eui64_text(next)}, number(range.at(0))});
    }
  }
  if (found < count) {
    throw registry_error(
        TOOL_INVALID,
        "the address ranges" +
            (scope.product.empty() ? std::string() : " of product " + scope.product) +
            " are exhausted: " + std::to_string(count) +
            (count == 1 ? " address asked, " : " addresses asked, ") + std::to_string(found) +
            " free",
        refusal_reason::RANGE_EXHAUSTED);
  }
}

std::vector<std::uint64_t> next_free_address_values(registry_db &db, std::size_t count, bool take,
                                                    const range_scope &scope) {
  std::vector<std::uint64_t> result;
  result.reserve(count);
  next_free_addresses(db, count, take, scope,
                      [&result](std::uint64_t address) { result.push_back(address); });
  return result;
}

range_scope scope_of(const registry &target, const std::string &product) {
  return {target.schema_version() >= UNITS_SCHEMA_VERSION, product};
}

}  // namespace

std::vector<std::uint64_t> registry::free_addresses(std::size_t count, const std::string &product) {
  try {
    return next_free_address_values(*db_, count, false, scope_of(*this, product));
  } catch (const db_error &error) {
    throw from_db(error);
  }
}

namespace {

// Whether the ranges' next free addresses are `expected`, taking them when `take`.
bool next_free_addresses_are(registry_db &db, const std::vector<std::uint64_t> &expected, bool take,
                             const range_scope &scope) {
  std::size_t at = 0;
  bool same = true;
  next_free_addresses(db, expected.size(), take, scope,
                      [&](std::uint64_t address) { same = same && expected[at++] == address; });
  return same;
}

}  // namespace

bool registry::free_addresses_are(const std::vector<std::uint64_t> &expected,
                                  const std::string &product) {
  try {
    return next_free_addresses_are(*db_, expected, false, scope_of(*this, product));
  } catch (const db_error &error) {
    throw from_db(error);
  }
}

std::vector<std::uint64_t> registry_transaction::allocate_address_values(
    std::size_t count, const std::string &product) {
  return guarded(transaction_, [&] {
    return next_free_address_values(registry_.db(), count, true, scope_of(registry_, product));
  });
}

bool registry_transaction::allocation_matches(const std::vector<std::uint64_t> &expected,
                                              const std::string &product) {
  return guarded(transaction_, [&] {
    return next_free_addresses_are(registry_.db(), expected, true, scope_of(registry_, product));
  });
}

std::vector<std::string> registry_transaction::allocate_addresses(std::size_t count,
                                                                  const std::string &product) {
  std::vector<std::string> result;
  for (const std::uint64_t address : allocate_address_values(count, product)) {
    result.push_back(eui64_text(address));
  }
  return result;
}

bool registry_transaction::in_a_range(std::uint64_t address) {
  return guarded(transaction_, [&] {
    return !registry_.db()
                .execute("SELECT id FROM ranges WHERE first_key <= $1 AND last_key >= $1",
                         {address_key(address)})
                .empty();
  });
}
