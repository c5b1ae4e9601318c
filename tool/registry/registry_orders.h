// Products and work orders: a product is a template, recorded by its text and SHA-256, and the
// ranges its units take addresses from; an order is a count of one product's units, with the
// firmware they are made with (by SHA-256 and size) and a due time. Issue and batch --registry
// take an order's template, ranges and firmware from order_of.
#ifndef TOOL_REGISTRY_ORDERS_H
#define TOOL_REGISTRY_ORDERS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flash_output.h"
#include "registry.h"
#include "registry_states.h"
#include "result.h"

// Bounds of what a product or an order records.
inline constexpr std::size_t MAX_PRODUCT_NAME_BYTES = 64;  // a product's or an order's name
inline constexpr std::size_t MAX_PRODUCT_RANGES = 64;
inline constexpr std::uint64_t MAX_ORDER_UNITS = 10'000'000;

struct product_record {
  std::int64_t id = 0;
  std::string name;
  std::string template_text;
  std::string template_sha256;      // 64 lower-case digits, of template_text
  std::vector<std::string> ranges;  // by name, in address order; empty: the unbound ranges
  std::string created_at;
};

// The firmware an order's units are made with: its file's SHA-256 (64 lower-case digits) and
// size in bytes.
struct firmware_fact {
  std::string sha256;
  std::uint64_t size = 0;
};

struct order_record {
  std::int64_t id = 0;
  std::string name;
  product_record product;
  std::uint64_t count = 0;  // units ordered
  std::optional<firmware_fact> firmware;
  std::string due_at;  // ISO-8601 UTC; empty: none
  std::string created_at;
  std::string closed_at;  // empty: open
};

// An order's units per state (DEVICE_STATES' order) and what is left to make.
struct order_progress {
  order_record order;
  std::array<std::uint64_t, std::size(DEVICE_STATES)> states{};
  std::uint64_t units = 0;      // not void
  std::uint64_t remaining = 0;  // count - units, never below 0
};

// One order's (or one product's) figures for registry status: its units per state, made and
// remaining as in order_progress, and its first-pass yield: of its units attempted (any step
// event in their log: a step passed, PASSED_KINDS, or failed, FAILURE_KINDS), those whose log
// holds no failure at all, whatever their state now.
struct order_figures {
  std::string order;  // empty for a product's
  std::string product;
  std::uint64_t count = 0;  // units ordered
  bool closed = false;
  std::array<std::uint64_t, std::size(DEVICE_STATES)> states{};
  std::uint64_t units = 0;
  std::uint64_t remaining = 0;
  std::uint64_t attempted = 0;
  std::uint64_t first_pass = 0;  // attempted and never failed
};

// Every order's figures by name, then every product's (the sums of its orders), by name: one
// GROUP BY over the index on (work_order, state) and one over the events of the orders' units
// by address (registry_order_status.cpp). Empty on a registry older than products.
struct order_status {
  std::vector<order_figures> orders;
  std::vector<order_figures> products;
};
order_status order_statuses(registry &target);

// Adds a product. Refuses (TOOL_INVALID) an empty name, one longer than MAX_PRODUCT_NAME_BYTES
// or holding a control character, a name taken, more than MAX_PRODUCT_RANGES ranges, a range
// the registry does not have, and one bound to another product (naming it).
product_record add_product(registry &target, const std::string &name,
                           const std::string &template_text,
                           const std::vector<std::string> &ranges);
// Every product by name, with its ranges.
std::vector<product_record> products(registry &target);

// Adds an order of `count` units of `product`. Refuses (TOOL_INVALID) a name as add_product
// does, an unknown product, a count of 0 or past MAX_ORDER_UNITS.
order_record add_order(registry &target, const std::string &name, const std::string &product,
                       std::uint64_t count, const std::optional<firmware_fact> &firmware,
                       const std::string &due_at);
// Every order by name, and one; nullopt when there is none of that name.
std::vector<order_record> orders(registry &target);
std::optional<order_record> order_of(registry &target, const std::string &name);
// The order with its units counted; refuses (TOOL_INVALID) an unknown order.
order_progress progress_of(registry &target, const std::string &name);
// Closes an order, which then refuses further units; refuses (TOOL_INVALID) an unknown order or
// one closed already.
order_record close_order(registry &target, const std::string &name);

// What the units of `order` are recorded with: the product's template hash, the order, its
// product and its firmware's hash; the station as issue_meta_of gives it.
issue_meta order_issue_meta(const order_record &order, const std::string &station);
// The same for a unit whose block goes into `output` (prepare_flash_output's): when the order
// names a firmware, the output must merge that very file (by SHA-256), else the error names
// both hashes (TOOL_INVALID) or asks for --merge (TOOL_USAGE_ERROR), its detail the --json
// reason; an order without one records the merged firmware's hash, when there is one.
// `merge_name`: the firmware as messages name it.
result<issue_meta> order_unit_meta(const order_record &order, const std::string &station,
                                   const flash_output &output, std::string_view merge_name);

#endif
