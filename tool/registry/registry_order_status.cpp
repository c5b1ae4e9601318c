// The orders' and products' figures for registry status; see registry_orders.h.
#include <iterator>
#include <map>
#include <vector>

#include "registry_counters.h"
#include "registry_issue_parts.h"
#include "registry_orders.h"

using namespace registry_issue_parts;  // NOLINT(google-build-using-namespace)

namespace {

// Every kind of event that is a step of a unit, passed or failed.
std::string step_kinds() {
  std::vector<event_kind> kinds(std::begin(FAILURE_KINDS), std::end(FAILURE_KINDS));
  kinds.insert(kinds.end(), std::begin(PASSED_KINDS), std::end(PASSED_KINDS));
  return kinds_list(kinds.data(), kinds.data() + kinds.size());
}

void finish(order_figures &figures) {
  figures.units = 0;
  for (std::size_t state = 0; state < figures.states.size(); ++state) {
    if (static_cast<device_state>(state) != device_state::VOID) {
      figures.units += figures.states.at(state);
    }
  }
  figures.remaining = figures.units >= figures.count ? 0 : figures.count - figures.units;
}

}  // namespace

order_status order_statuses(registry &target) {
  order_status status;
  if (target.schema_version() < UNITS_SCHEMA_VERSION) {
    return status;
  }
  try {
    registry_db &db = target.db();
    std::map<std::string, order_figures> by_order;
    for (const db_row &row :
         db.execute("SELECT o.name, p.name, o.quantity, o.closed_at FROM orders o"
                    " JOIN products p ON p.id = o.product_id")) {
      order_figures &figures = by_order[row.at(0).value_or("")];
      figures.order = row.at(0).value_or("");
      figures.product = row.at(1).value_or("");
      figures.count = static_cast<std::uint64_t>(number(row.at(2)));
      figures.closed = row.at(3).has_value();
    }
    if (by_order.empty()) {
      return status;
    }
    const bool counted = counters_kept(db, target.postgres());
    // The counters when they are kept (a row an order and state); else the index on
    // (work_order, state), which holds every unit of an order.
    for (const db_row &row :
         db.execute(counted ? std::string(COUNTED_ORDER_STATES)
                            : "SELECT work_order, state, count(*) FROM devices WHERE work_order"
                              " IS NOT NULL GROUP BY work_order, state")) {
      const auto found = by_order.find(row.at(0).value_or(""));
      const std::optional<device_state> state = parse_device_state(row.at(1).value_or(""));
      if (found != by_order.end() && state) {
        found->second.states.at(static_cast<std::size_t>(*state)) =
            static_cast<std::uint64_t>(number(row.at(2)));
      }
    }
    // The counters, or the events of the orders' units alone, by address: two index probes a
    // unit.
    for (const db_row &row : db.execute(
             counted ? std::string(COUNTED_ORDER_YIELDS)
                     : "SELECT d.work_order, count(*), sum(CASE WHEN EXISTS (SELECT 1 FROM events f"
                       " WHERE f.extended_address = d.extended_address AND f.event IN " +
                           kinds_list(std::begin(FAILURE_KINDS), std::end(FAILURE_KINDS)) +
                           ") THEN 0 ELSE 1 END) FROM devices d WHERE d.work_order IS NOT NULL"
                           " AND EXISTS (SELECT 1 FROM events e WHERE e.extended_address ="
                           " d.extended_address AND e.event IN " +
                           step_kinds() + ") GROUP BY d.work_order")) {
      if (const auto found = by_order.find(row.at(0).value_or("")); found != by_order.end()) {
        found->second.attempted = static_cast<std::uint64_t>(number(row.at(1)));
        found->second.first_pass = static_cast<std::uint64_t>(number(row.at(2)));
      }
    }
    std::map<std::string, order_figures> by_product;
    for (auto &[name, figures] : by_order) {
      finish(figures);
      status.orders.push_back(figures);
      order_figures &product = by_product[figures.product];
      product.product = figures.product;
      product.count += figures.count;
      for (std::size_t state = 0; state < figures.states.size(); ++state) {
        product.states.at(state) += figures.states.at(state);
      }
      product.attempted += figures.attempted;
      product.first_pass += figures.first_pass;
    }
    for (auto &[name, figures] : by_product) {
      finish(figures);  // a product's remaining: the sum of its orders' counts less its units
      status.products.push_back(figures);
    }
  } catch (const db_error &error) {
    throw from_db(error);
  }
  return status;
}
