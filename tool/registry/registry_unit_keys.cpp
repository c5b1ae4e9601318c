// The unit that holds a chip identifier or a serial; see registry_unit_keys.h.
#include "registry_unit_keys.h"

#include <string>
#include <vector>

#include "registry_lifecycle.h"

namespace {

std::optional<device_record> device_where(registry &target, const std::string &where,
                                          const std::vector<db_value> &params) {
  // Older registries lack the unit columns, so the query would fail there; they answer as if no
  // unit matched.
  if (target.schema_version() < UNITS_SCHEMA_VERSION) {
    return std::nullopt;
  }
  try {
    const std::vector<db_row> rows = target.db().execute(device_select(target) + where, params);
    if (rows.empty()) {
      return std::nullopt;
    }
    return device_of(rows[0]);
  } catch (const db_error &error) {
    // Database errors leave as the registry's own kind of exception.
    throw from_db(error);
  }
}

}  // namespace

std::optional<device_record> device_with_chip_id(registry &target, const std::string &chip_id) {
  // An empty identifier means none is known, so it matches no unit.
  if (chip_id.empty()) {
    return std::nullopt;
  }
  return device_where(target, " WHERE chip_id = $1", {chip_id});
}

std::optional<device_record> device_with_serial(registry &target, const std::string &product,
                                                const std::string &serial) {
  if (serial.empty()) {
    return std::nullopt;
  }
  // A NULL product never equals '' in SQL; COALESCE lets an empty product find units recorded
  // without one.
  return device_where(target, " WHERE serial = $1 AND COALESCE(product, '') = $2",
                      {serial, product});
}
