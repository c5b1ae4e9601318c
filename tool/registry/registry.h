// The device registry: every extended address and install code a product line has issued, on
// SQLite or PostgreSQL through one code path (registry_db.h). The database decides uniqueness
// (UNIQUE constraints) and serialises allocation (a row lock that every allocation takes), so
// that several processes and stations can issue at once.
#ifndef REGISTRY_H
#define REGISTRY_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "db_transaction.h"
#include "registry_db.h"
#include "registry_states.h"
#include "result.h"

constexpr int REGISTRY_SCHEMA_VERSION = 4;
// The first version that keeps an event log (3 added its chain).
constexpr int EVENTS_SCHEMA_VERSION = 2;
// The first whose events are chained.
constexpr int CHAIN_SCHEMA_VERSION = 3;
// The first that keeps products, orders and what each unit was made of.
constexpr int UNITS_SCHEMA_VERSION = 4;

// One message of a refusal or failure; `device` is the index, in the caller's list, of the
// device it is about, when it is about one.
struct registry_message {
  std::optional<std::size_t> device;
  std::string text;
};

// A refused or failed registry operation. `status` is TOOL_INVALID for a refusal (a duplicate,
// an exhausted range, an overlap) and TOOL_USAGE_ERROR for a registry that cannot be opened,
// reached or used. The transaction it happened in has been rolled back.
class registry_error : public std::runtime_error {
 public:
  registry_error(int status, std::vector<registry_message> messages);
  registry_error(int status, const std::string &message);
  // With the reason --json reports (json_refusal.h), when it is more than the status tells.
  registry_error(int status, const std::string &message, std::string_view reason);
  int status() const { return status_; }
  const std::vector<registry_message> &messages() const { return messages_; }
  const std::string &reason() const { return reason_; }
  registry_error &with_reason(std::string_view reason) {
    reason_ = reason;
    return *this;
  }

 private:
  int status_;
  std::vector<registry_message> messages_;
  std::string reason_;
};

// The refusal as a result's error, for the callers that return one: its messages a line each
// (as report_registry_error prints them, without the last line's end), its status, and its
// --json reason as the detail.
inline error registry_failure(const registry_error &failure) {
  std::string text;
  for (const registry_message &message : failure.messages()) {
    text += &message == &failure.messages().front() ? message.text : "\n" + message.text;
  }
  return error{.message = std::move(text),
               .code = 0,
               .status = failure.status(),
               .detail = failure.reason()};
}

// The registry's error for a failure of its database, the one translation of a db_error: a
// refusal by a UNIQUE constraint is TOOL_INVALID (only writes meet one), anything else
// TOOL_USAGE_ERROR. Its message is `context` and the database's.
registry_error from_db(const db_error &error, const std::string &context = {});

struct registry_range {
  std::int64_t id = 0;
  std::string name;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::optional<std::uint64_t> next;  // nullopt once every address of the range is taken
  std::uint64_t issued = 0;           // devices in the range that are not void (ranges() only)
  std::uint64_t voided = 0;           // devices in the range that are void (ranges() only)
};

// One device as the registry holds it. Text as in the manifest: upper-case hexadecimal.
struct device_record {
  std::string extended_address;  // 16 digits, most significant first
  std::string installcode;       // 32 digits, in block order
  std::string installcode_crc;   // 4 digits, low byte first as stored in the block
  std::string block_checksum;    // 8 digits, the checksum as a 32-bit number
  std::string device_type;       // "smart_plug", ...
  std::string template_sha256;   // 64 digits (lower case, as sha256sum prints it)
  std::string station;
  std::optional<std::int64_t> batch_id;
  std::string issued_at;  // ISO-8601 UTC, set by the registry when it records the device
  device_state state = device_state::ISSUED;
  std::string void_reason;
  bool outside_ranges = false;  // issued at an address outside every range, as asked
  std::string voided_at;        // ISO-8601 UTC, when made void
  std::string void_operator;    // who made it void
  // SHA-256 of the block with its address, install code, CRC and checksum zeroed: what the
  // template (and the devices table's row) made of it. Empty for a device of a version 1 registry.
  std::string template_block_sha256;
  std::string readback_sha256;  // the evidence of `registry confirm`, once programmed
  // What the unit was made for and of (version 4; empty: not recorded): its work order and
  // product by name, the firmware's SHA-256 (64 lower-case digits), the serial scanned or given,
  // and the chip's own unique identifier.
  std::string work_order;
  std::string product;
  std::string firmware_sha256;
  std::string serial;
  std::string chip_id;
  std::int64_t id = 0;  // the registry's row id, in the order devices were recorded (reads)
};

// The longest serial a unit records, in bytes.
constexpr std::size_t MAX_SERIAL_BYTES = 128;

// What every device of one batch or one issue shares.
struct issue_meta {
  std::string template_sha256;
  std::string station;
  std::string work_order = {};  // with its product and firmware, for an order's units
  std::string product = {};
  std::string firmware_sha256 = {};
  // issue_one's unit alone: unique within its product (MAX_SERIAL_BYTES at most, on one line)
  std::string serial = {};
  std::string chip_id = {};
};

struct export_filter {
  std::optional<std::int64_t> batch_id = std::nullopt;
  std::optional<std::string> station = std::nullopt;
  std::optional<std::string> since = std::nullopt;  // canonical ISO-8601 UTC (parse_iso8601_utc)
  std::optional<device_state> state = std::nullopt;
};

// The devices of a list one at a time, by index: the record may be changed by the caller (its
// text brought to upper case, stamped) and need only last until the next call.
using device_source = std::function<device_record &(std::size_t index)>;

class registry_transaction;
struct device_event;

class registry {
 public:
  // Opens a registry that `registry init` made, and checks its schema version. Throws
  // registry_error (TOOL_USAGE_ERROR) for a registry that cannot be opened or reached, a
  // database that is not a registry, or one whose schema is newer than this program's.
  static registry open(const std::string &url);
  // The same for a command that only reads (export, find): the database is opened read-only
  // (db_open_mode::READ_ONLY), so a registry on a read-only file system is read, and nothing
  // the command does can write.
  static registry open_read_only(const std::string &url);
  // Creates the schema when the database has none; a registry already there is left as it is.
  // Returns true when it created the schema. Refuses (TOOL_USAGE_ERROR) a database that holds
  // other tables, or a newer schema.
  static bool init(const std::string &url);

  // Adds the addresses first .. first + count - 1. Refuses (TOOL_INVALID) a count of 0, a range
  // past FFFFFFFFFFFFFFFF, one holding an address no device may have (all zeros, all ones, the
  // group bit set), one that overlaps a range already added, or a name already used.
  // An empty name gives the range its first address as name.
  registry_range add_range(std::uint64_t first, std::uint64_t count, const std::string &name);
  // The ranges in address order, each with its devices counted; the first `limit` of them.
  std::vector<registry_range> ranges();
  std::vector<registry_range> ranges(std::int64_t limit);

  // The device with this extended address (16 hex digits) or install code (32 digits, or 36
  // with its CRC as in the manifest), or nullopt.
  std::optional<device_record> find(std::string_view address_or_code);
  // Marks a device void, recording the time and `who`: its record stays and its address is
  // never issued again. Refuses (TOOL_INVALID) an address the registry does not hold or one
  // that is void already.
  device_record void_device(const std::string &extended_address, const std::string &reason,
                            const std::string &who = "");
  // The devices `filter` selects, in the order they were recorded (by id), each handed to `each`
  // as it is read (until `each` returns false): one read snapshot, read a page at a time, so
  // that a registry of any size is never all held.
  void each_device(const export_filter &filter,
                   const std::function<bool(const device_record &device)> &each);
  // The same, all of them in one list, read by one statement (inside a transaction too).
  std::vector<device_record> export_devices(const export_filter &filter);
  // The addresses registry_transaction::allocate_addresses would give now, taking none and
  // taking no lock: a batch builds its devices with them before it takes the lock, then checks
  // that the allocation gave the same. Refuses (TOOL_INVALID) when the ranges hold fewer.
  // `product`: the ranges of that product, or the unbound ones when it has none; empty: the
  // ranges bound to no product (as for every allocation below).
  std::vector<std::uint64_t> free_addresses(std::size_t count, const std::string &product = {});
  // Whether free_addresses would give `expected` now, without a second list.
  bool free_addresses_are(const std::vector<std::uint64_t> &expected,
                          const std::string &product = {});

  registry_db &db() { return *db_; }
  const std::string &shown_url() const { return shown_url_; }

  // The schema version found when it was opened (1 to REGISTRY_SCHEMA_VERSION).
  int schema_version() const { return schema_version_; }
  bool postgres() const;
  // Brings a version 1 registry to the current version in one transaction (registry_schema.cpp);
  // every write calls it first. Returns true when it upgraded. Then requires the events' guards
  // (require_event_guards).
  bool upgrade();
  // Throws registry_error (TOOL_USAGE_ERROR) when a guard that keeps the events append-only is
  // missing or disabled: a registry whose guards were removed is not written to. A registry made
  // before the later guards existed gets them first (add_later_event_guards).
  void require_event_guards();
  // Throws registry_error (TOOL_USAGE_ERROR) naming `command` when the registry is older than
  // `version`, for the reads that need what an older registry lacks (the events: version 2; their
  // chain: 3).
  void require_current(std::string_view command, int version = EVENTS_SCHEMA_VERSION) const;

 private:
  registry(std::unique_ptr<registry_db> db, std::string shown_url, int version);
  static registry open_as(const std::string &url, db_open_mode mode);
  std::unique_ptr<registry_db> db_;
  std::string shown_url_;
  int schema_version_;
  bool guards_checked_ = false;
};

// One transaction on the registry for batch and issue: allocate, record, commit. Nothing is in
// the registry until commit() returns, and then it is on disk; a transaction that is destroyed
// without commit() rolls back. Every member throws registry_error and then ends the transaction,
// leaving the registry as it was before it.
// Ids set aside for a batch of devices: its own, its first device's and its first event's.
struct batch_ids {
  std::int64_t batch = 0;
  std::int64_t first_device = 0;
  std::int64_t first_event = 0;
};

class registry_transaction {
 public:
  explicit registry_transaction(registry &target);
  registry_transaction(const registry_transaction &) = delete;
  registry_transaction &operator=(const registry_transaction &) = delete;

  // The next `count` free addresses from the ranges, in order of their first address, skipping
  // any issued already (e.g. given to `issue --extended-address`). Refuses (TOOL_INVALID) when
  // the ranges hold fewer. Takes the ranges' lock until the transaction ends. The ranges are
  // those bound to `product` (registry_orders.h), or the ones bound to no product when it has
  // none or `product` is empty.
  std::vector<std::string> allocate_addresses(std::size_t count, const std::string &product = {});
  // The same as numbers, 8 bytes an address, for a large batch.
  std::vector<std::uint64_t> allocate_address_values(std::size_t count,
                                                     const std::string &product = {});
  // Allocates as allocate_address_values does and tells whether it gave `expected`, without
  // holding a second list: a batch built with free_addresses checks them so.
  bool allocation_matches(const std::vector<std::uint64_t> &expected,
                          const std::string &product = {});
  // Whether a range holds the address.
  bool in_a_range(std::uint64_t address);
  // A new batch of `count` devices; returns its id for the records' batch_id. `reserved`: an
  // id that reserve_batch set aside; 0 takes a new one.
  std::int64_t new_batch(const issue_meta &meta, std::size_t count, std::int64_t reserved = 0);
  // Sets aside the ids of a batch of `count` devices and of their events, so that a later
  // transaction records it without the counters' locks: on PostgreSQL, stations then issue
  // while the batch's rows are written.
  batch_ids reserve_batch(std::size_t count);
  // Records the devices, stamping each with the time. An address or install code that the
  // registry holds already is refused (TOOL_INVALID) by the database's UNIQUE constraints; the
  // messages name each such address and code and the device's index.
  void record_devices(std::vector<device_record> &devices);
  // The same for `count` devices made one at a time, so that a large batch is never all held as
  // records.
  void record_devices(std::size_t count, const device_source &devices);
  // A new batch of the devices: each stamped with its id, the template's hash and the station,
  // then recorded. Returns the batch id.
  std::int64_t record_batch(const issue_meta &meta, std::vector<device_record> &devices);
  std::int64_t record_batch(const issue_meta &meta, std::size_t count,
                            const device_source &devices);
  // A new batch of the `count` devices staged in `stage` (batch_stage.h), moved into the
  // registry by one statement for the devices and one for their events, each device stamped as
  // record_batch stamps it. Refuses (TOOL_INVALID) as record_devices does, naming each staged
  // device that the registry holds already. Returns the batch id. `ids`: those reserve_batch
  // set aside for it in an earlier transaction, so that this one takes no counter's lock.
  std::int64_t record_staged_batch(const issue_meta &meta, std::size_t count,
                                   const std::string &stage, const batch_ids &ids);
  // Appends the events (registry_events.h) in this transaction.
  void record_events(std::vector<device_event> &events);
  // Locks the work order's row until the transaction ends, then refuses (TOOL_INVALID) an
  // unknown order, a closed one, and one whose units not void and `count` more would pass its
  // count (registry_orders.cpp). Called before the allocation of the units' addresses, so that
  // the count checked is the count recorded.
  void claim_order_units(const std::string &order, std::size_t count);
  void commit();

 private:
  registry &registry_;
  std::optional<db_transaction> transaction_;  // empty once committed or ended by a failure
};

// Refuses (TOOL_INVALID) the devices staged in `stage` (batch_stage.h) as record_staged_batch
// would, naming each that the registry holds already, without writing or taking the write lock:
// a dry run's check.
void check_staged_batch(registry &target, const std::string &stage);

// The calls batch and issue make, each one transaction.
//
// Records a batch of built devices under a new batch id (set in each record) and commits.
// Returns the batch id.
std::int64_t record_batch(registry &target, const issue_meta &meta,
                          std::vector<device_record> &devices);
// Allocates `count` addresses, lets `build` make the devices for them (a device per address, in
// that order), records them as one batch and commits. `build` may throw registry_error to
// refuse; the transaction then rolls back and nothing is allocated.
std::vector<device_record> allocate_batch(
    registry &target, const issue_meta &meta, std::size_t count,
    const std::function<std::vector<device_record>(const std::vector<std::string> &addresses)>
        &build);
// One device (batch_id NULL): the next free address, or `address` when given, handed to
// `build`, which returns the device built for it; recorded and committed before this returns,
// so the caller writes the block file only after. A given address is refused (TOOL_INVALID)
// when it was issued before, when no device may have it (all zeros, all ones, the group bit
// set), and when it lies outside every range unless `outside_ranges`, which the record keeps.
// With `mark`, that event (its address and time set to the device's) is recorded after the
// device's `issued` in the same transaction: the station's mark on the units it issues.
device_record issue_one(registry &target, const issue_meta &meta,
                        const std::optional<std::string> &address,
                        const std::function<device_record(const std::string &address)> &build,
                        bool outside_ranges = false, const device_event *mark = nullptr);

#endif
