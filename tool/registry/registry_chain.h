// The event log's chain: every event carries a SHA-256 value over the previous event's value and
// its own fields in one canonical form (docs/registry.md, The chain), computed in the transaction
// that appends it. A one-row head (chain_head) holds the last position and value; each append
// locks it first, so that appends take positions one after the other.
#ifndef TOOL_REGISTRY_CHAIN_H
#define TOOL_REGISTRY_CHAIN_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "registry_db.h"

struct device_event;

// The value before the first event: 64 zeros.
inline constexpr std::string_view CHAIN_START =
    "0000000000000000000000000000000000000000000000000000000000000000";

// A position in the chain and the value there (position 0: CHAIN_START, no event).
struct chain_link {
  std::int64_t position = 0;
  std::string value = std::string(CHAIN_START);
};

// The fields, in order, each as its length in decimal bytes, ':', its bytes and ','; a NULL as
// "-,". Integers are decimal text, as both engines give them back.
std::string canonical_fields(const std::vector<std::optional<std::string>> &fields);

// The chain value after `previous` of an event whose fields (CHAIN_FIELDS' order) are `fields`:
// SHA-256 of `previous` (64 lower-case hex digits) and canonical_fields, as 64 lower-case hex
// digits.
std::string chain_value(std::string_view previous,
                        const std::vector<std::optional<std::string>> &fields);

// The columns of the events table the chain covers, in its order.
inline constexpr std::string_view CHAIN_FIELDS =
    "chain_seq, id, at, extended_address, event, station, operator_name, detail,"
    " evidence_sha256, record_sha256, synthesised";

// An event's fields as the database holds them once appended at `position` with `record_sha256`
// (empty: NULL), for chain_value.
std::vector<std::optional<std::string>> chain_fields_of(const device_event &event,
                                                        std::int64_t position,
                                                        const std::string &record_sha256);

// The SHA-256 of what a device was issued as, kept in its `issued` event (record_sha256) so that
// a record changed after is found: device_record_fields() in canonical_fields' form, the
// trailing NULLs of the unit's fields left out, so that a unit recorded without any of them
// (every unit of a registry before version 4) has the hash it had.
inline constexpr std::string_view DEVICE_ISSUE_FIELDS =
    "extended_address, installcode, installcode_crc, block_checksum, device_type,"
    " template_sha256, template_block_sha256, station, batch_id, issued_at, outside_ranges";
inline constexpr std::size_t DEVICE_ISSUE_FIELD_COUNT = 11;
inline constexpr std::string_view DEVICE_UNIT_FIELDS =
    "work_order, product, firmware_sha256, serial, chip_id";
inline constexpr std::size_t DEVICE_UNIT_FIELD_COUNT = 5;
// Both, for a registry of version 4 on; the issue's alone before.
std::string device_record_fields(int schema_version = 4);
std::size_t device_record_field_count(int schema_version = 4);
std::string record_sha256(std::vector<std::optional<std::string>> fields);

// "a, b" as "d.a, d.b" for `prefix` "d.".
std::string qualified_columns(std::string_view columns, std::string_view prefix);

// In the transaction open on `db`: locks the head and returns it.
chain_link lock_chain_head(registry_db &db);
// In the same transaction: the head moved to `link`.
void store_chain_head(registry_db &db, const chain_link &link);

// The text of a kept head, "POSITION:VALUE" (what `registry audit --head` prints), and back.
std::string head_text(const chain_link &link);
std::optional<chain_link> parse_head(std::string_view text);

#endif
