// Products and work orders; see registry_orders.h.
#include "registry_orders.h"

#include <ctime>
#include <map>

#include "digest.h"
#include "json_refusal.h"
#include "registry_counters.h"
#include "registry_events.h"
#include "registry_issue_parts.h"
#include "registry_text.h"
#include "status.h"

using namespace registry_issue_parts;  // NOLINT(google-build-using-namespace)

namespace {

// Stores products and orders, reads them back as joined records, and holds issuing to an order's
// count. Adding checks the arguments first, then upgrades the schema, then checks stored rows
// inside a transaction, so a refusal there throws before commit(). Reads build each record from a
// join plus a second query for the ranges, and a registry older than UNITS_SCHEMA_VERSION yields
// nothing rather than a failed query. Database errors are translated on the way out, so callers
// can handle registry_error alone. The claim must run in the transaction that records the units,
// because its answer holds only while the order's row stays locked.
registry_error refused(const std::string &message,
                       std::string_view reason = refusal_reason::REGISTRY_REFUSED) {
  return {TOOL_INVALID, message, reason};
}

// The limit counts bytes, not characters: 64 bytes pass and 65 are refused, so a name in a
// multi-byte script may hold fewer characters.
void check_name(std::string_view what, const std::string &name) {
  if (name.empty()) {
    throw refused("the " + std::string(what) + " may not be empty");
  }
  if (name.size() > MAX_PRODUCT_NAME_BYTES) {
    // The name's content has not been checked yet at this point, so only its first 16 bytes are
    // quoted, and those escaped.
    throw refused(std::string(what) + " \"" + escape_bytes(name.substr(0, 16)) + "...\" is " +
                  std::to_string(name.size()) + " bytes long; the limit is " +
                  std::to_string(MAX_PRODUCT_NAME_BYTES));
  }
  // Once this passes, the callers put the name unescaped into their own messages.
  if (const result<> checked = check_recorded_text(what, name); !checked) {
    throw refused(checked.failure().message);
  }
}

// An older registry has no products and no orders: its reads find none.
bool has_orders(const registry &target) {
  return target.schema_version() >= UNITS_SCHEMA_VERSION;
}

// The range names of each product, in address order.
std::map<std::int64_t, std::vector<std::string>> product_ranges(registry_db &db) {
  // One query serves every product, and callers look up by product id. A product without ranges
  // has no key here, which is why they use find and leave its list empty.
  std::map<std::int64_t, std::vector<std::string>> ranges;
  for (const db_row &row :
       db.execute("SELECT pr.product_id, r.name FROM product_ranges pr"
                  " JOIN ranges r ON r.id = pr.range_id ORDER BY r.first_key")) {
    // Rows come sorted by first_key across all products, so appending keeps each product's own
    // list in address order.
    ranges[number(row.at(0))].push_back(row.at(1).value_or(""));
  }
  return ranges;
}

// order_of_row reads these columns by position: 0 to 7 are the order's, 8 to 12 its product's. A
// column added or moved here needs the same change there. The text stops after the join so that
// read_orders can append a condition and the sort.
constexpr std::string_view ORDER_COLUMNS =
    "SELECT o.id, o.name, o.quantity, o.firmware_sha256, o.firmware_size, o.due_at, o.created_at,"
    " o.closed_at, p.id, p.name, p.template_text, p.template_sha256, p.created_at"
    " FROM orders o JOIN products p ON p.id = o.product_id";

// Fills everything except product.ranges, which read_orders adds afterwards.
order_record order_of_row(const db_row &row) {
  order_record order;
  order.id = number(row.at(0));
  order.name = row.at(1).value_or("");
  order.count = static_cast<std::uint64_t>(number(row.at(2)));
  // A null hash means the order names no firmware, and the size is then not read; add_order writes
  // both columns or neither.
  if (row.at(3)) {
    order.firmware = firmware_fact{*row.at(3), static_cast<std::uint64_t>(number(row.at(4)))};
  }
  order.due_at = row.at(5).value_or("");
  order.created_at = row.at(6).value_or("");
  order.closed_at = row.at(7).value_or("");
  order.product.id = number(row.at(8));
  order.product.name = row.at(9).value_or("");
  order.product.template_text = row.at(10).value_or("");
  order.product.template_sha256 = row.at(11).value_or("");
  order.product.created_at = row.at(12).value_or("");
  return order;
}

// `where` becomes part of the SQL text, so it must be a fixed clause with its own leading space,
// such as " WHERE o.name = $1", and the values go in `params`.
std::vector<order_record> read_orders(registry_db &db, const std::string &where,
                                      const std::vector<db_value> &params) {
  std::vector<order_record> found;
  for (const db_row &row :
       db.execute(std::string(ORDER_COLUMNS) + where + " ORDER BY o.name", params)) {
    found.push_back(order_of_row(row));
  }
  // The ranges are queried only when an order was found, but then for every product, even if a
  // single order was asked for.
  if (!found.empty()) {
    const auto ranges = product_ranges(db);
    for (order_record &order : found) {
      if (const auto it = ranges.find(order.product.id); it != ranges.end()) {
        order.product.ranges = it->second;
      }
    }
  }
  return found;
}

std::string now_text() {
  return iso8601_utc(std::time(nullptr));
}

}  // namespace

// The product row and its range bindings are written in one transaction: if the second range is
// refused, neither the product nor the first binding stays.
product_record add_product(registry &target, const std::string &name,
                           const std::string &template_text,
                           const std::vector<std::string> &ranges) {
  check_name("product name", name);
  if (ranges.size() > MAX_PRODUCT_RANGES) {
    throw refused("product " + name + ": " + std::to_string(ranges.size()) +
                  " ranges given; the limit is " + std::to_string(MAX_PRODUCT_RANGES));
  }
  product_record product{.id = 0,
                         .name = name,
                         .template_text = template_text,
                         .template_sha256 = sha256_hex(template_text),
                         .ranges = {},
                         .created_at = now_text()};
  // The upgrade follows the argument checks, so a bad name or too many ranges is refused without
  // changing the registry's schema.
  target.upgrade();
  registry_db &db = target.db();
  try {
    db_transaction transaction(db);
    if (!db.execute("SELECT id FROM products WHERE name = $1", {name}).empty()) {
      throw refused("a product named \"" + name + "\" exists already");
    }
    // The id is taken before the insert because the range bindings below need it too.
    product.id = take_ids(db, "products", 1);
    db.execute(
        "INSERT INTO products (id, name, template_text, template_sha256, created_at)"
        " VALUES ($1, $2, $3, $4, $5)",
        {product.id, name, template_text, product.template_sha256, product.created_at});
    // Ranges are looked up and bound one at a time, so that each lookup sees the bindings made by
    // earlier turns.
    for (const std::string &range : ranges) {
      // The left joins separate three cases: no row means no such range, a row with a null product
      // name means a free range, and a name means the range is bound.
      const std::vector<db_row> rows = db.execute(
          "SELECT r.id, p.name FROM ranges r LEFT JOIN product_ranges pr ON pr.range_id = r.id"
          " LEFT JOIN products p ON p.id = pr.product_id WHERE r.name = $1",
          {range});
      if (rows.empty()) {
        throw refused(
            "product " + name + ": the registry has no range named \"" + escape_bytes(range) + "\"",
            refusal_reason::NOT_FOUND);
      }
      // The product's own name can appear here only through an earlier turn, since the name was
      // found free above: with {"spare", "spare"} the first turn binds the range and the second is
      // refused as given twice.
      if (rows[0].at(1)) {
        std::string message = "product " + name;
        message += ": range " + range;
        message += " belongs to product ";
        message += *rows[0].at(1) == name ? name + " already (given twice)" : *rows[0].at(1);
        throw refused(message);
      }
      db.execute("INSERT INTO product_ranges (product_id, range_id) VALUES ($1, $2)",
                 {product.id, number(rows[0].at(0))});
    }
    transaction.commit();
  } catch (const db_error &error) {
    throw from_db(error, "product " + name + ": ");
  }
  // This runs outside the try because products() translates its own database errors.
  for (const product_record &added : products(target)) {
    if (added.id == product.id) {
      product.ranges = added.ranges;  // in address order, as products() gives them
    }
  }
  return product;
}

// An older registry gives an empty list and is not upgraded, so reading leaves its schema alone.
std::vector<product_record> products(registry &target) {
  std::vector<product_record> found;
  if (!has_orders(target)) {
    return found;
  }
  try {
    registry_db &db = target.db();
    for (const db_row &row :
         db.execute("SELECT id, name, template_text, template_sha256, created_at FROM products"
                    " ORDER BY name")) {
      found.push_back({.id = number(row.at(0)),
                       .name = row.at(1).value_or(""),
                       .template_text = row.at(2).value_or(""),
                       .template_sha256 = row.at(3).value_or(""),
                       .ranges = {},
                       .created_at = row.at(4).value_or("")});
    }
    const auto ranges = product_ranges(db);
    for (product_record &product : found) {
      if (const auto it = ranges.find(product.id); it != ranges.end()) {
        product.ranges = it->second;
      }
    }
  } catch (const db_error &error) {
    throw from_db(error);
  }
  return found;
}

// The result is read back through order_of rather than built from the arguments, so it carries the
// product's template and ranges as stored.
order_record add_order(registry &target, const std::string &name, const std::string &product,
                       std::uint64_t count, const std::optional<firmware_fact> &firmware,
                       const std::string &due_at) {
  check_name("order name", name);
  // The message is pieced together for both cases: 0 gives "a count of 0 orders no unit", 10000001
  // gives "is past the limit of 10000000". The bound also keeps the later cast to int64_t in
  // range.
  if (count == 0 || count > MAX_ORDER_UNITS) {
    throw refused("order " + name + ": a count of " + std::to_string(count) +
                  (count == 0 ? " orders no unit" : " is past the limit of ") +
                  (count == 0 ? "" : std::to_string(MAX_ORDER_UNITS)));
  }
  target.upgrade();
  registry_db &db = target.db();
  std::int64_t id = 0;
  try {
    db_transaction transaction(db);
    // The product is looked up before the order's name, so an unknown product is reported even
    // when the name is taken as well.
    const std::vector<db_row> found =
        db.execute("SELECT id FROM products WHERE name = $1", {product});
    if (found.empty()) {
      throw refused(
          "order " + name + ": the registry has no product named \"" + escape_bytes(product) + "\"",
          refusal_reason::NOT_FOUND);
    }
    if (!db.execute("SELECT id FROM orders WHERE name = $1", {name}).empty()) {
      throw refused("an order named \"" + name + "\" exists already");
    }
    id = take_ids(db, "orders", 1);
    // Without firmware both firmware columns are null, which order_of_row reads back as none.
    // closed_at is left out, so a new order is open.
    db.execute(
        "INSERT INTO orders (id, name, product_id, quantity, firmware_sha256, firmware_size,"
        " due_at, created_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
        {id, name, number(found[0].at(0)), static_cast<std::int64_t>(count),
         firmware ? db_value{firmware->sha256} : db_value{},
         firmware ? db_value{static_cast<std::int64_t>(firmware->size)} : db_value{},
         text_or_null(due_at), now_text()});
    transaction.commit();
  } catch (const db_error &error) {
    throw from_db(error, "order " + name + ": ");
  }
  return order_of(target, name).value();
}

std::vector<order_record> orders(registry &target) {
  if (!has_orders(target)) {
    return {};
  }
  try {
    return read_orders(target.db(), "", {});
  } catch (const db_error &error) {
    throw from_db(error);
  }
}

std::optional<order_record> order_of(registry &target, const std::string &name) {
  if (!has_orders(target)) {
    return std::nullopt;
  }
  try {
    // The name is bound as a parameter and needs no check_name: a malformed one simply matches
    // nothing. add_order refuses a taken name, so the first row is the one wanted.
    std::vector<order_record> found = read_orders(target.db(), " WHERE o.name = $1", {name});
    if (found.empty()) {
      return std::nullopt;
    }
    // An element of a vector is not moved on return by itself; without std::move the whole record,
    // template text included, would be copied.
    return std::move(found[0]);
  } catch (const db_error &error) {
    throw from_db(error);
  }
}

namespace {

// For callers to whom a missing order is an error: turns order_of's nullopt into a NOT_FOUND
// refusal.
order_record known_order(registry &target, const std::string &name) {
  std::optional<order_record> order = order_of(target, name);
  if (!order) {
    throw refused("the registry has no order named \"" + escape_bytes(name) + "\"",
                  refusal_reason::NOT_FOUND);
  }
  return std::move(*order);
}

}  // namespace

// Units belong to an order by its name in devices.work_order. With a count of 2, two units issued
// and one void give units 2 and remaining 0.
order_progress progress_of(registry &target, const std::string &name) {
  order_progress progress{.order = known_order(target, name)};
  try {
    // By the index on (work_order, state): one entry per unit of the order, no row read.
    for (const db_row &row :
         target.db().execute("SELECT state, count(*) FROM devices WHERE work_order = $1"
                             " GROUP BY state",
                             {name})) {
      // A state without units gives no row and keeps the 0 the array starts with; a state text
      // that does not parse is left out of the figures.
      const std::optional<device_state> state = parse_device_state(row.at(0).value_or(""));
      if (state) {
        progress.states.at(static_cast<std::size_t>(*state)) =
            static_cast<std::uint64_t>(number(row.at(1)));
      }
    }
  } catch (const db_error &error) {
    throw from_db(error);
  }
  for (std::size_t state = 0; state < progress.states.size(); ++state) {
    if (static_cast<device_state>(state) != device_state::VOID) {
      progress.units += progress.states.at(state);
    }
  }
  // The counts are unsigned, so 5 units against a count of 3 would wrap to a huge number without
  // this test.
  progress.remaining =
      progress.units >= progress.order.count ? 0 : progress.order.count - progress.units;
  return progress;
}

order_record close_order(registry &target, const std::string &name) {
  // This first read lets the refusal say when the order was closed. It also refuses on a registry
  // too old to have orders, before the upgrade below.
  const order_record order = known_order(target, name);
  if (!order.closed_at.empty()) {
    throw refused("order " + name + " was closed already, at " + order.closed_at);
  }
  target.upgrade();
  try {
    // Only an open order is closed: a second close at the same moment changes nothing.
    const std::vector<db_row> closed = target.db().execute(
        "UPDATE orders SET closed_at = $1 WHERE name = $2"
        " AND closed_at IS NULL RETURNING id",
        {now_text(), name});
    // No row returned means the order was closed between the read above and this update.
    if (closed.empty()) {
      throw refused("order " + name + " was closed already");
    }
  } catch (const db_error &error) {
    throw from_db(error, "order " + name + ": ");
  }
  return known_order(target, name);
}

// Works from the record alone, without the database, so an order closed since it was read still
// gets its metadata; claim_order_units is what refuses the unit.
issue_meta order_issue_meta(const order_record &order, const std::string &station) {
  issue_meta meta;
  meta.template_sha256 = order.product.template_sha256;
  meta.station = station_name(station);
  meta.work_order = order.name;
  meta.product = order.product.name;
  meta.firmware_sha256 = order.firmware ? order.firmware->sha256 : "";
  return meta;
}

result<issue_meta> order_unit_meta(const order_record &order, const std::string &station,
                                   const flash_output &output, std::string_view merge_name) {
  issue_meta meta = order_issue_meta(order, station);
  // The detail follows from the status: TOOL_INVALID gives FIRMWARE_REFUSED and any other status
  // gives USAGE.
  const auto failure = [](int status, std::string message) {
    return error{.message = std::move(message),
                 .code = 0,
                 .status = status,
                 .detail = std::string(status == TOOL_INVALID ? refusal_reason::FIRMWARE_REFUSED
                                                              : refusal_reason::USAGE)};
  };
  if (!order.firmware) {
    meta.firmware_sha256 = output.firmware != nullptr ? output.firmware_sha256 : "";
    return meta;
  }
  // Tested before the hashes are compared, so that a missing file is asked for rather than
  // reported as a mismatch.
  if (output.firmware == nullptr) {
    return failure(TOOL_USAGE_ERROR, "order " + order.name + " is made with firmware " +
                                         order.firmware->sha256 + " (" +
                                         std::to_string(order.firmware->size) +
                                         " bytes): give that file with --merge FILE");
  }
  // The hashes are compared as text, so both must use the same letter case. The size takes no part
  // in the decision.
  if (output.firmware_sha256 != order.firmware->sha256) {
    return failure(TOOL_INVALID, "firmware " + std::string(merge_name) + " has SHA-256 " +
                                     output.firmware_sha256 + "; order " + order.name +
                                     " is made with " + order.firmware->sha256);
  }
  return meta;
}

// Reserves nothing by itself: it only checks that `count` more units fit.
void registry_transaction::claim_order_units(const std::string &order, std::size_t count) {
  guarded(transaction_, [&] {
    registry_db &db = registry_.db();
    // The order's row locked first, as every claim locks it: a second station's claim waits
    // here until this transaction ends, then counts this one's units.
    const std::vector<db_row> rows =
        db.execute("SELECT quantity, closed_at FROM orders WHERE name = $1" +
                       std::string(db.row_lock_clause()),
                   {order});
    if (rows.empty()) {
      throw refused("the registry has no order named \"" + escape_bytes(order) + "\"",
                    refusal_reason::NOT_FOUND);
    }
    if (rows[0].at(1)) {
      throw refused("order " + order + " was closed at " + *rows[0].at(1) +
                    ": it takes no more units");
    }
    const auto quantity = static_cast<std::uint64_t>(number(rows[0].at(0)));
    // The order's units from the counters the triggers keep (a few rows whatever the order's
    // size), else counted through the index on (work_order, state).
    const std::string made =
        counters_kept(db, registry_.postgres())
            ? "SELECT COALESCE(SUM(count), 0) FROM order_counts WHERE work_order = $1"
              " AND state <> 'void'"
            : "SELECT count(*) FROM devices WHERE work_order = $1 AND state <> 'void'";
    // Both queries are aggregates without GROUP BY, so there is exactly one row; COALESCE turns
    // the null sum of an order with no counter rows into 0.
    const auto units = static_cast<std::uint64_t>(number(db.execute(made, {order}).at(0).at(0)));
    // Refusing here first keeps quantity - units below from wrapping.
    if (units >= quantity) {
      throw refused("order " + order + " is complete: " + std::to_string(units) + " of its " +
                    std::to_string(quantity) + " units made");
    }
    // With 8 of 10 units made, a claim of 3 is refused because 3 > 2. Comparing with what is left
    // avoids a sum that could overflow.
    if (count > quantity - units) {
      const std::uint64_t left = quantity - units;
      throw refused("order " + order + " has " + std::to_string(left) +
                    (left == 1 ? " unit" : " units") + " left of " + std::to_string(quantity) +
                    "; " + std::to_string(count) + " would pass its count");
    }
  });
}
