// Reading the registry back: find, export, and marking a device void (registry_lifecycle.cpp).
#include <cstddef>
#include <functional>

#include "db_transaction.h"
#include "registry.h"
#include "registry_lifecycle.h"
#include "registry_lookup.h"
#include "registry_text.h"
#include "status.h"

namespace {

constexpr std::size_t DEVICE_PAGE_ROWS = 1000;  // about 300 KB of rows at a time

// device_of reads these by position, extended_address at 0 through id at 11, so a column moved or
// inserted here has to be moved there too.
constexpr std::string_view DEVICE_COLUMNS =
    "SELECT extended_address, installcode, installcode_crc, block_checksum, device_type,"
    " template_sha256, station, batch_id, issued_at, state, void_reason, id";

}  // namespace

// Rows come in widths of 12, 17 or 22 columns, according to the schema version: the older registry
// lacks the later columns, and naming them would fail the query. The unit columns land at 17 to 21
// only behind the event columns, so the two groups keep this order. The text ends at the table
// name, for callers to append WHERE and ORDER BY.
std::string device_select(const registry &target) {
  return std::string(DEVICE_COLUMNS) +
         (target.schema_version() >= EVENTS_SCHEMA_VERSION
              ? ", template_block_sha256, readback_sha256, outside_ranges,"
                " voided_at, void_operator"
              : "") +
         (target.schema_version() >= UNITS_SCHEMA_VERSION
              ? ", work_order, product, firmware_sha256, serial, chip_id"
              : "") +
         " FROM devices";
}

// Takes a row of device_select's columns and no other order. A NULL text becomes an empty string,
// while a NULL batch_id leaves the field as the record's default.
device_record device_of(const db_row &row) {
  device_record device;
  device.extended_address = row.at(0).value_or("");
  device.installcode = row.at(1).value_or("");
  device.installcode_crc = row.at(2).value_or("");
  device.block_checksum = row.at(3).value_or("");
  device.device_type = row.at(4).value_or("");
  device.template_sha256 = row.at(5).value_or("");
  device.station = row.at(6).value_or("");
  if (row.at(7)) {
    device.batch_id = std::stoll(*row.at(7));
  }
  device.issued_at = row.at(8).value_or("");
  const std::string state = row.at(9).value_or("");
  const std::optional<device_state> known = parse_device_state(state);
  // An unknown state stops the reading instead of passing as some known one. It is thrown as a
  // db_error because the callers here turn that into a registry_error with from_db.
  if (!known) {
    throw db_error(db_failure::OTHER, "device " + escape_bytes(device.extended_address) +
                                          " is in a state this program does not know (\"" +
                                          escape_bytes(state) + "\")");
  }
  device.state = *known;
  device.void_reason = row.at(10).value_or("");
  device.id = std::stoll(row.at(11).value_or("0"));
  // The row's width tells which column groups were selected: 12 columns skip both blocks, 17 fill
  // this one, 22 fill both. Skipped fields keep their defaults.
  if (row.size() > 16) {
    device.template_block_sha256 = row.at(12).value_or("");
    device.readback_sha256 = row.at(13).value_or("");
    // NULL and "0" read as false, any other text as true.
    device.outside_ranges = row.at(14).value_or("0") != "0";
    device.voided_at = row.at(15).value_or("");
    device.void_operator = row.at(16).value_or("");
  }
  if (row.size() > 21) {
    device.work_order = row.at(17).value_or("");
    device.product = row.at(18).value_or("");
    device.firmware_sha256 = row.at(19).value_or("");
    device.serial = row.at(20).value_or("");
    device.chip_id = row.at(21).value_or("");
  }
  return device;
}

// The number of hex digits alone decides what is searched for. The key is put in upper case first
// because the SQL compares text exactly. No match gives nullopt; a key of another form is refused
// before any query runs.
std::optional<device_record> registry::find(std::string_view address_or_code) {
  const std::string key = upper_case(address_or_code);
  std::string sql = device_select(*this);
  std::vector<db_value> params{key};
  if (is_hex(key, 16)) {
    sql += " WHERE extended_address = $1";
  } else if (is_hex(key, 32)) {
    sql += " WHERE installcode = $1";
  } else if (is_hex(key, 36)) {
    sql += " WHERE installcode = $1 AND installcode_crc = $2";
    // Replaces the whole key set above: of 36 digits, the first 32 are $1 and the last 4 are $2.
    params = {key.substr(0, 32), key.substr(32)};
  } else {
    throw registry_error(TOOL_USAGE_ERROR,
                         "\"" + escape_bytes(address_or_code) +
                             "\" is neither an extended address (16 hex digits) nor an install "
                             "code (32 hex digits, or 36 with its CRC)");
  }
  try {
    const std::vector<db_row> rows = db_->execute(sql, params);
    if (rows.empty()) {
      return std::nullopt;
    }
    return device_of(rows[0]);
  } catch (const db_error &error) {
    throw from_db(error);
  }
}

namespace {

// `condition` is pasted into the statement, so it must be fixed text whose values come through
// `params`, numbered from $1. With more matches than `limit`, those with the lowest ids are
// returned.
std::vector<device_record> devices_where(registry &target, const std::string &condition,
                                         const std::vector<db_value> &params, std::size_t limit) {
  std::vector<device_record> devices;
  try {
    for (const db_row &row : target.db().execute(device_select(target) + " WHERE " + condition +
                                                     " ORDER BY id LIMIT " + std::to_string(limit),
                                                 params)) {
      devices.push_back(device_of(row));
    }
  } catch (const db_error &error) {
    throw from_db(error);
  }
  return devices;
}

}  // namespace

std::vector<device_record> find_by_serial(registry &target, std::string_view serial,
                                          const std::optional<std::string> &product,
                                          std::size_t limit, std::string_view command) {
  // Checked before the query, since serial and product are columns only from this schema version
  // on.
  target.require_current(command, UNITS_SCHEMA_VERSION);
  // The conditions are devices_serial_key's own expression, so that its index serves them.
  if (product) {
    // An empty `product` string finds the devices recorded with no product, NULL included. No
    // `product` at all, below, searches across products, so one serial may return several devices.
    return devices_where(target, "COALESCE(product, '') = $1 AND serial = $2",
                         {*product, std::string(serial)}, limit);
  }
  return devices_where(target, "serial = $1", {std::string(serial)}, limit);
}

std::optional<device_record> find_by_chip_id(registry &target, std::string_view chip_id,
                                             std::string_view command) {
  target.require_current(command, UNITS_SCHEMA_VERSION);
  // A limit of 1 makes the lowest id win should several devices carry the chip id.
  std::vector<device_record> found =
      devices_where(target, "chip_id = $1", {std::string(chip_id)}, 1);
  return found.empty() ? std::nullopt : std::optional<device_record>(std::move(found[0]));
}

// All the arguments are checked before change_states is called, so a refused one changes nothing.
// The change itself is the general one for a list of addresses, given a list of one here, hence
// the single record taken from its result.
device_record registry::void_device(const std::string &extended_address, const std::string &reason,
                                    const std::string &who) {
  const std::string address = upper_case(extended_address);
  if (!is_hex(address, 16)) {
    throw registry_error(TOOL_USAGE_ERROR, "\"" + escape_bytes(extended_address) +
                                               "\" is not an extended address (16 hex digits)");
  }
  if (reason.empty()) {
    throw registry_error(TOOL_USAGE_ERROR, "a void needs a reason");
  }
  // Both texts are checked before the loop starts; if both fail, the reason's failure is the one
  // reported.
  for (const result<> &checked :
       {check_recorded_text("void reason", reason), check_recorded_text("operator name", who)}) {
    if (!checked) {
      throw registry_error(TOOL_INVALID, checked.failure().message);
    }
  }
  return change_states(*this, {address}, transition::VOID, {station_name(""), who}, {reason, ""})
      .at(0);
}

namespace {

// The query of export_filter's devices, in id order: the conditions are fixed text, only their
// values are parameters. The time (`since`) is compared by the caller.
std::string export_query(const registry &target, const export_filter &filter,
                         std::vector<db_value> &params) {
  std::string sql = device_select(target);
  std::vector<std::string_view> conditions;
  if (filter.batch_id) {
    conditions.emplace_back("batch_id = $");
    params.emplace_back(*filter.batch_id);
  }
  if (filter.station) {
    conditions.emplace_back("station = $");
    params.emplace_back(*filter.station);
  }
  if (filter.state) {
    conditions.emplace_back("state = $");
    params.emplace_back(std::string(to_text(*filter.state)));
  }
  // Each condition ends in a bare $ and pushed exactly one parameter, in the same order, so its
  // number follows from its place. Station and state alone give 2 - 2 + 0 + 1 = $1 and $2.
  // Subtracting the conditions also skips parameters that `params` held beforehand: with one there
  // already, the first would be $2.
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    sql += i == 0 ? " WHERE " : " AND ";
    sql += conditions[i];
    sql += std::to_string(params.size() - conditions.size() + i + 1);
  }
  return sql + " ORDER BY id";
}

// Both engines hold the time as fixed-width text, whose byte order is the time order; compared
// here, so that no database collation takes part.
bool issued_since(const export_filter &filter, const device_record &device) {
  // The bound is inclusive: a device issued exactly at `since` passes.
  return !filter.since || device.issued_at >= *filter.since;
}

}  // namespace

// `each` is called inside the open transaction, page by page in id order, and returns false to
// stop. An exception from it leaves through the transaction's scope.
void registry::each_device(const export_filter &filter,
                           const std::function<bool(const device_record &device)> &each) {
  std::vector<db_value> params;
  const std::string sql = export_query(*this, filter, params);
  try {
    // One snapshot, read a page at a time: the rows are those of one moment however long the
    // reading takes, and never all held at once.
    db_transaction snapshot(*db_, db_transaction::lock::READ_SNAPSHOT);
    bool going = true;
    db_->each_page(sql, params, DEVICE_PAGE_ROWS, [&](const std::vector<db_row> &rows) {
      for (const db_row &row : rows) {
        const device_record device = device_of(row);
        if (issued_since(filter, device) && !each(device)) {
          going = false;
          break;
        }
      }
      // The break above ends only this page's loop; returning false here is what stops further
      // pages being fetched. A page whose devices are all older than `since` still returns true,
      // so the reading goes on past it.
      return going;
    });
    // Reached after an early stop too, since stopping is a normal end.
    snapshot.commit();
  } catch (const db_error &error) {
    throw from_db(error);
  }
}

// One statement, so that it also runs inside a caller's transaction.
std::vector<device_record> registry::export_devices(const export_filter &filter) {
  // Unlike each_device, this holds the full result in memory, and rows older than `since` are
  // fetched before they are dropped.
  std::vector<db_value> params;
  const std::string sql = export_query(*this, filter, params);
  std::vector<device_record> devices;
  try {
    for (const db_row &row : db_->execute(sql, params)) {
      device_record device = device_of(row);
      if (issued_since(filter, device)) {
        devices.push_back(std::move(device));
      }
    }
  } catch (const db_error &error) {
    throw from_db(error);
  }
  return devices;
}
