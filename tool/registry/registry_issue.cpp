// Recording devices: the registry's side of batch and issue (the addresses they take are in
// registry_issue_addresses.cpp, a staged batch's move in registry_issue_staged.cpp).
#include <algorithm>
#include <ctime>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "json_refusal.h"
#include "registry.h"
#include "registry_events.h"
#include "registry_issue_parts.h"
#include "registry_text.h"
#include "status.h"
#include "strict.h"

using namespace registry_issue_parts;  // NOLINT(google-build-using-namespace)

namespace {

// Rows per INSERT: a batch of 100,000 devices is then 500 statements, not 100,000 round trips
// to a server.
constexpr std::size_t INSERT_ROWS = 200;
// Parameters per row, which must equal the columns listed in insert_statement less state, and the
// values record_devices appends for each device, in the same order. With 200 rows a statement
// carries 200 * 18 = 3,600 parameters, well below PostgreSQL's limit of 65,535, so raising either
// constant has to keep the product under that.
constexpr std::size_t INSERT_COLUMNS = 18;

// "INSERT INTO devices (...) VALUES ($1, ..., $13, 'issued'), ($14, ...)" for `rows` rows: the
// text holds only parameter numbers, never a value.
std::string insert_statement(std::size_t rows) {
  std::string sql =
      "INSERT INTO devices (id, extended_address, address_key, installcode, installcode_crc,"
      " block_checksum, device_type, template_sha256, station, batch_id, issued_at,"
      " template_block_sha256, outside_ranges, work_order, product, firmware_sha256, serial,"
      " chip_id, state) VALUES ";
  // Numbering runs on across rows instead of restarting: row 0 uses $1 to $18, row 1 $19 to $36.
  // The parameters can therefore be one flat list, row after row.
  std::size_t number = 1;
  for (std::size_t row = 0; row < rows; ++row) {
    sql += row == 0 ? "(" : ", (";
    for (std::size_t column = 0; column < INSERT_COLUMNS; ++column) {
      sql += '$';
      sql += std::to_string(number++);
      sql += ", ";
    }
    // The state is a literal and takes no parameter. It also follows the comma left by the last
    // column, so no separator has to be trimmed.
    sql += "'issued')";
  }
  return sql;
}

// Brings the record's hexadecimal digits to upper case.
void upper_case_digits(device_record &device) {
  device.extended_address = upper_case(device.extended_address);
  device.installcode = upper_case(device.installcode);
  device.installcode_crc = upper_case(device.installcode_crc);
  device.block_checksum = upper_case(device.block_checksum);
}

// Checks the record's text forms, its digits brought to upper case first.
result<> check_record(device_record &device) {
  // The change is made in the caller's record and stays there even when a check below refuses it.
  // Checking stops at the first fault, so a record yields at most one message.
  upper_case_digits(device);
  if (!is_hex(device.extended_address, 16)) {
    // The refused text can hold any bytes, so it is escaped before it goes into a message.
    return error_of("extended address \"" + escape_bytes(device.extended_address) +
                    "\" is not 16 hex digits");
  }
  if (!is_hex(device.installcode, 32) || !is_hex(device.installcode_crc, 4)) {
    return error_of("install code \"" + escape_bytes(device.installcode + device.installcode_crc) +
                    "\" is not 32 hex digits and a CRC of 4");
  }
  if (!is_hex(device.block_checksum, 8)) {
    return error_of("block checksum \"" + escape_bytes(device.block_checksum) +
                    "\" is not 8 hex digits");
  }
  if (device.device_type.empty()) {
    return error_of("no device type");
  }
  // The limit counts bytes, not characters: a serial in UTF-8 with multi-byte characters reaches
  // it sooner.
  if (device.serial.size() > MAX_SERIAL_BYTES) {
    return error_of("serial is " + std::to_string(device.serial.size()) + " bytes, more than " +
                    std::to_string(MAX_SERIAL_BYTES));
  }
  if (result<> checked = check_recorded_text("serial", device.serial); !checked) {
    return checked;
  }
  if (result<> checked = check_recorded_text("chip identifier", device.chip_id); !checked) {
    return checked;
  }
  return check_recorded_text("station name", device.station);
}

// The order's fields that every unit of a batch or an issue shares.
void stamp(device_record &device, const issue_meta &meta) {
  // The serial and the chip identifier are left out because they belong to one unit; issue_one
  // copies them from the order itself.
  device.template_sha256 = meta.template_sha256;
  device.station = meta.station;
  device.work_order = meta.work_order;
  device.product = meta.product;
  device.firmware_sha256 = meta.firmware_sha256;
}

// After a UNIQUE constraint refused the records: which of them the registry (or the list
// itself) holds already, for the messages. The constraint decided; this only names the cause.
std::vector<registry_message> name_conflicts(registry_db &db, std::size_t count,
                                             const device_source &devices,
                                             const std::string &fallback) {
  // Call this only once the failed transaction has ended, since the queries run on the same
  // connection. It makes one query per device, a cost paid only after a refusal.
  std::vector<registry_message> messages;
  // These two maps keep the index of the first device with each address and install code, to find
  // repeats within the list. Rows of the failed transaction are gone by now, so the table cannot
  // show such repeats.
  std::unordered_map<std::string, std::size_t> addresses;
  std::unordered_map<std::string, std::size_t> codes;
  for (std::size_t i = 0; i < count; ++i) {
    const device_record &device = devices(i);
    // A serial is unique within its product (no product is a product of its own), a chip
    // identifier in the whole registry, as the indexes devices_serial_key and
    // devices_chip_id_key keep them.
    for (const db_row &row :
         db.execute("SELECT extended_address, installcode, issued_at, batch_id, state, serial,"
                    " COALESCE(product, ''), chip_id FROM devices WHERE extended_address = $1"
                    " OR installcode = $2 OR (serial = $3 AND COALESCE(product, '') = $4)"
                    " OR chip_id = $5",
                    {device.extended_address, device.installcode, text_or_null(device.serial),
                     device.product, text_or_null(device.chip_id)})) {
      // The numbers passed here and to row.at() are positions in the SELECT above, counted from 0:
      // 2 is issued_at. Reordering its columns means changing them all.
      const std::string when = issued_note(row, 2);
      const std::string holder = row.at(0).value_or("");
      // The query joins its conditions with OR, so a row may match for one reason or for several.
      // Each condition is tested again here, and one row can add up to four messages for the same
      // device.
      if (holder == device.extended_address) {
        messages.push_back(
            {i, "extended address " + device.extended_address + " was issued before" + when});
      }
      if (row.at(1).value_or("") == device.installcode) {
        messages.push_back({i, "install code " + device.installcode + " was issued before, to " +
                                   row.at(0).value_or("") + when});
      }
      std::string text;
      // An empty serial means none was given, so it never counts as a conflict. The product is
      // compared in its COALESCE form, where a stored NULL and an empty product are equal.
      if (!device.serial.empty() && row.at(5) == device.serial &&
          row.at(6).value_or("") == device.product) {
        text = "serial " + escape_bytes(device.serial) + " is recorded already";
        if (!device.product.empty()) {
          text += " in product " + escape_bytes(device.product);
        }
        text += ", for device ";
        messages.push_back({i, text.append(holder).append(when)});
      }
      if (!device.chip_id.empty() && row.at(7) == device.chip_id) {
        text =
            "chip identifier " + escape_bytes(device.chip_id) + " is recorded already, for device ";
        messages.push_back({i, text.append(holder).append(when)});
      }
    }
    // emplace leaves an existing entry alone, so each repeat points to the first holder. If
    // indexes 0 and 2 share an address, the message is attached to index 2 and says "device 1 of
    // this list", counting from 1 for the reader.
    if (const auto [it, added] = addresses.emplace(device.extended_address, i); !added) {
      messages.push_back({i, "extended address " + device.extended_address + " is also device " +
                                 std::to_string(it->second + 1) + " of this list"});
    }
    if (const auto [it, added] = codes.emplace(device.installcode, i); !added) {
      messages.push_back({i, "install code " + device.installcode + " is also device " +
                                 std::to_string(it->second + 1) + " of this list"});
    }
  }
  // Reached when neither the table nor the maps show the cause, for example a serial given twice
  // within the list. The database's own error text is then reported without a device index, so the
  // result is never empty.
  if (messages.empty()) {
    messages.push_back({std::nullopt, fallback});
  }
  return messages;
}

// A version 1 registry is upgraded (in a transaction of its own) before the first write.
registry_db &upgraded(registry &target) {
  target.upgrade();
  return target.db();
}

}  // namespace

registry_transaction::registry_transaction(registry &target) : registry_(target) {
  // The upgrade comes first because it uses a transaction of its own, and it stands outside the
  // try: only a failure to begin the transaction is translated below.
  registry_db &db = upgraded(target);
  try {
    transaction_.emplace(db);
  } catch (const db_error &error) {
    throw from_db(error);
  }
}

void registry_transaction::commit() {
  // The transaction is empty after a successful commit and also after record_devices met a UNIQUE
  // conflict. A caller that catches that conflict cannot go on to commit; it needs a new
  // registry_transaction.
  if (!transaction_) {
    throw registry_error(TOOL_USAGE_ERROR, "registry transaction already ended");
  }
  guarded(transaction_, [this] { transaction_->commit(); });
  transaction_.reset();
}

std::int64_t registry_transaction::new_batch(const issue_meta &meta, std::size_t count,
                                             std::int64_t reserved) {
  return guarded(transaction_, [&] {
    // Checked here as well as in check_record because the batches row stores the station too and
    // is written before any device is looked at.
    if (const result<> checked = check_recorded_text("station name", meta.station); !checked) {
      throw registry_error(TOOL_INVALID, checked.failure().message);
    }
    registry_db &db = registry_.db();
    // A reserved id of 0 means none, and the next batch id is taken. Any other value is used as
    // given and takes nothing from the counter.
    const std::int64_t id = reserved != 0 ? reserved : take_ids(db, "batches", 1);
    db.execute(
        "INSERT INTO batches (id, template_sha256, station, created_at, count)"
        " VALUES ($1, $2, $3, $4, $5)",
        {id, meta.template_sha256, meta.station, iso8601_utc(std::time(nullptr)),
         static_cast<std::int64_t>(count)});
    return id;
  });
}

batch_ids registry_transaction::reserve_batch(std::size_t count) {
  return guarded(transaction_, [&] {
    registry_db &db = registry_.db();
    // Only the first id of each run is returned; the caller counts up from it. With count 3 and
    // first_device 41, the devices own 41, 42 and 43. No batch, device or event row is inserted
    // here.
    batch_ids ids;
    ids.batch = take_ids(db, "batches", 1);
    ids.first_device = take_ids(db, "devices", count);
    ids.first_event = take_ids(db, "events", count);
    return ids;
  });
}

void registry_transaction::record_events(std::vector<device_event> &events) {
  guarded(transaction_, [&] { append_events(registry_.db(), events); });
}

void registry_transaction::record_devices(std::vector<device_record> &devices) {
  // The explicit reference return type matters: without it the lambda would return a copy, and the
  // issue time, state and upper-case digits set during recording would not reach the caller's
  // vector.
  record_devices(devices.size(),
                 [&devices](std::size_t i) -> device_record & { return devices[i]; });
}

void registry_transaction::record_devices(std::size_t count, const device_source &devices) {
  guarded(transaction_, [&] {
    // The whole list is checked before any id is taken, so a refusal names every invalid device at
    // once. The source is asked for each index here, again when inserting and again in
    // name_conflicts, so it must give the same device for the same index each time.
    std::vector<registry_message> invalid;
    for (std::size_t i = 0; i < count; ++i) {
      if (const result<> checked = check_record(devices(i)); !checked) {
        invalid.push_back({i, checked.failure().message});
      }
    }
    if (!invalid.empty()) {
      throw registry_error(TOOL_INVALID, std::move(invalid));
    }
    registry_db &db = registry_.db();
    const std::string now = iso8601_utc(std::time(nullptr));
    try {
      // One run of ids covers the whole list, and id++ below carries on across chunks. For 450
      // devices the chunks hold 200, 200 and 50 rows.
      std::int64_t id = take_ids(db, "devices", count);
      std::vector<db_value> params;
      std::vector<device_event> events;
      // A chunk of rows at a time, each with its events: memory stays flat with the batch.
      for (std::size_t first = 0; first < count; first += INSERT_ROWS) {
        const std::size_t rows = std::min(INSERT_ROWS, count - first);
        params.clear();
        events.clear();
        for (std::size_t i = first; i < first + rows; ++i) {
          device_record &device = devices(i);
          upper_case_digits(device);  // as check_record found them above
          device.issued_at = now;
          device.state = device_state::ISSUED;
          device.void_reason.clear();
          // The order must follow the column list in insert_statement; a swapped pair of text
          // values would be stored without an error. Fields not given go in as NULL rather than as
          // empty text: a UNIQUE index treats NULLs as distinct, so many devices may lack a serial
          // or chip identifier.
          params.insert(
              params.end(),
              {id++, device.extended_address,
               address_key(parse_eui64(device.extended_address).value_or(0)), device.installcode,
               device.installcode_crc, device.block_checksum, device.device_type,
               device.template_sha256, device.station,
               device.batch_id ? db_value{*device.batch_id} : db_value{}, device.issued_at,
               device.template_block_sha256.empty() ? db_value{}
                                                    : db_value{device.template_block_sha256},
               std::int64_t{device.outside_ranges ? 1 : 0}, text_or_null(device.work_order),
               text_or_null(device.product), text_or_null(device.firmware_sha256),
               text_or_null(device.serial), text_or_null(device.chip_id)});
          events.push_back({.id = 0,
                            .at = now,
                            .extended_address = device.extended_address,
                            .event = event_kind::ISSUED,
                            .station = device.station,
                            .operator_name = "",
                            .detail = device.batch_id ? "batch " + std::to_string(*device.batch_id)
                                                      : std::string("issue"),
                            .evidence_sha256 = device.template_sha256,
                            .synthesised = false});
        }
        // The statement is built for the actual number of rows, as the last chunk may be shorter
        // and the placeholders must match the parameters exactly.
        db.execute(insert_statement(rows), params);
        append_events(db, events);
      }
    } catch (const db_error &error) {
      // Only a UNIQUE refusal is explained device by device; any other database error goes on to
      // guarded unchanged. A conflict in a late chunk also undoes the chunks inserted before it.
      if (error.failure() != db_failure::UNIQUE) {
        throw;
      }
      // The failed statement ends the transaction before the registry is asked what it holds.
      transaction_.reset();
      std::vector<registry_message> messages;
      try {
        messages = name_conflicts(db, count, devices, error.what());
      } catch (const db_error &) {
        // If the lookup itself fails, the original refusal is still what gets reported: error is
        // the outer exception, and the inner one is left unnamed.
        messages = {{std::nullopt, error.what()}};
      }
      throw issued_before(std::move(messages));
    }
  });
}

std::int64_t registry_transaction::record_batch(const issue_meta &meta,
                                                std::vector<device_record> &devices) {
  return record_batch(meta, devices.size(),
                      [&devices](std::size_t i) -> device_record & { return devices[i]; });
}

std::int64_t registry_transaction::record_batch(const issue_meta &meta, std::size_t count,
                                                const device_source &devices) {
  const std::int64_t id = new_batch(meta, count);
  // The caller's source is wrapped so that each access sets the batch id and the order's fields.
  // Checking, inserting and conflict naming thus all see the completed record, even if the source
  // builds it afresh on each call.
  record_devices(count, [&](std::size_t i) -> device_record & {
    device_record &device = devices(i);
    device.batch_id = id;
    stamp(device, meta);
    return device;
  });
  return id;
}

std::int64_t record_batch(registry &target, const issue_meta &meta,
                          std::vector<device_record> &devices) {
  // The batch row and its devices share one transaction. If recording throws, commit is not
  // reached and neither is kept.
  registry_transaction transaction(target);
  const std::int64_t id = transaction.record_batch(meta, devices);
  transaction.commit();
  return id;
}

std::vector<device_record> allocate_batch(
    registry &target, const issue_meta &meta, std::size_t count,
    const std::function<std::vector<device_record>(const std::vector<std::string> &addresses)>
        &build) {
  registry_transaction transaction(target);
  const std::vector<std::string> addresses = transaction.allocate_addresses(count);
  // The builder runs while the transaction is open, between taking the addresses and recording
  // them. An exception from it leaves before the commit, but a slow builder keeps the transaction
  // open for as long as it runs.
  std::vector<device_record> devices = build(addresses);
  if (devices.size() != addresses.size()) {
    throw registry_error(TOOL_INVALID, "the batch built " + std::to_string(devices.size()) +
                                           " devices for " + std::to_string(addresses.size()) +
                                           " addresses");
  }
  transaction.record_batch(meta, devices);
  transaction.commit();
  return devices;
}

device_record issue_one(registry &target, const issue_meta &meta,
                        const std::optional<std::string> &address,
                        const std::function<device_record(const std::string &address)> &build,
                        bool outside_ranges, const device_event *mark) {
  registry_transaction transaction(target);
  if (!meta.work_order.empty()) {
    // One unit is claimed whether the address is given or allocated. The claim belongs to this
    // transaction, so a refusal further down leaves it uncommitted.
    transaction.claim_order_units(meta.work_order, 1);  // the order's lock before the ranges'
  }
  std::string chosen;
  bool outside = false;
  if (address) {
    const std::optional<std::uint64_t> value = parse_eui64(*address);
    if (!value) {
      throw registry_error(
          TOOL_INVALID, "extended address \"" + escape_bytes(*address) + "\" is not 16 hex digits");
    }
    chosen = upper_case(*address);
    if (const result<> checked = check_device_address(*value); !checked) {
      throw registry_error(
          TOOL_INVALID,
          "extended address " + chosen + " is not a device's address: " + checked.failure().message,
          refusal_reason::ADDRESS_NOT_A_DEVICE);
    }
    // The flag records where the address lies, not what the caller permitted: with outside_ranges
    // true and an address inside a range, the device is still recorded as inside. An allocated
    // address leaves it false.
    outside = !transaction.in_a_range(*value);
    if (outside && !outside_ranges) {
      throw registry_error(TOOL_INVALID,
                           "extended address " + chosen +
                               " is outside every range of the registry; give --outside-ranges "
                               "to record it as such",
                           refusal_reason::ADDRESS_OUTSIDE_RANGES);
    }
  } else {
    chosen = transaction.allocate_addresses(1, meta.product).at(0);
  }
  std::vector<device_record> devices{build(chosen)};
  // The comparison ignores the case of the builder's digits. It stops a block made for another
  // address from being recorded in place of the one checked or allocated above.
  if (upper_case(devices[0].extended_address) != chosen) {
    throw registry_error(TOOL_INVALID, "the block built for " + chosen + " has extended address " +
                                           escape_bytes(devices[0].extended_address));
  }
  // Whatever batch the builder set is dropped: batch_id is stored as NULL, and the device's event
  // gets the detail "issue" instead of a batch number.
  devices[0].batch_id.reset();
  devices[0].outside_ranges = outside;
  stamp(devices[0], meta);
  devices[0].serial = meta.serial;
  devices[0].chip_id = meta.chip_id;
  transaction.record_devices(devices);
  if (mark != nullptr) {
    // The mark is copied, so the caller's event stays unchanged. It has to follow record_devices,
    // which sets issued_at and the upper-case address taken over here; both events then carry the
    // same time and commit with the device.
    std::vector<device_event> marks{*mark};
    marks[0].extended_address = devices[0].extended_address;
    marks[0].at = devices[0].issued_at;
    transaction.record_events(marks);
  }
  transaction.commit();
  // This is the record as stored, with the issue time, state and upper-case digits that
  // record_devices wrote into the vector.
  return devices[0];
}
