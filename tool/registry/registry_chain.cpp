// The event log's chain values and its head.
#include "registry_chain.h"

#include "digest.h"
#include "registry.h"
#include "registry_events.h"
#include "registry_text.h"

// Each field carries its length, so text cannot move between neighbours unseen: "a", "bc" gives
// 1:a,2:bc, while "ab", "c" gives 2:ab,1:c, instead. An absent field is "-," and an empty one
// "0:,", which keeps null and empty apart.
std::string canonical_fields(const std::vector<std::optional<std::string>> &fields) {
  std::string text;
  for (const std::optional<std::string> &field : fields) {
    if (!field) {
      text += "-,";
      continue;
    }
    text += std::to_string(field->size());
    text += ':';
    text += *field;
    text += ',';
  }
  return text;
}

std::string chain_value(std::string_view previous,
                        const std::vector<std::optional<std::string>> &fields) {
  std::string input(previous);
  input += canonical_fields(fields);
  return sha256_hex(input);
}

namespace {

std::optional<std::string> optional_text(const std::string &text) {
  return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

}  // namespace

// The order and the null fields must be those that CHAIN_FIELDS reads back from the table, or a
// stored event would no longer give its own chain value. An empty detail stays an empty text, but
// an empty hash becomes null.
std::vector<std::optional<std::string>> chain_fields_of(const device_event &event,
                                                        std::int64_t position,
                                                        const std::string &record_sha256) {
  return {std::to_string(position),
          std::to_string(event.id),
          event.at,
          event.extended_address,
          std::string(to_text(event.event)),
          event.station,
          event.operator_name,
          event.detail,
          optional_text(event.evidence_sha256),
          optional_text(record_sha256),
          std::string(event.synthesised ? "1" : "0")};
}

std::string device_record_fields(int schema_version) {
  return schema_version >= 4
             ? std::string(DEVICE_ISSUE_FIELDS) + ", " + std::string(DEVICE_UNIT_FIELDS)
             : std::string(DEVICE_ISSUE_FIELDS);
}

std::size_t device_record_field_count(int schema_version) {
  return DEVICE_ISSUE_FIELD_COUNT + (schema_version >= 4 ? DEVICE_UNIT_FIELD_COUNT : 0);
}

std::string record_sha256(std::vector<std::optional<std::string>> fields) {
  // Trailing nulls past the issue fields are dropped, so a device with no unit fields set has the
  // same hash whether its row was read with them or without. A null before a set field stays, as
  // do nulls among the issue fields.
  while (fields.size() > DEVICE_ISSUE_FIELD_COUNT && !fields.back()) {
    fields.pop_back();
  }
  return sha256_hex(canonical_fields(fields));
}

std::string qualified_columns(std::string_view columns, std::string_view prefix) {
  std::string text(prefix);
  for (const char c : columns) {
    text += c;
    // A name is taken to begin after each space: "id, at" with the prefix "e." becomes "e.id,
    // e.at". The list must have exactly one space after each comma and none elsewhere.
    if (c == ' ') {
      text += prefix;
    }
  }
  return text;
}

// A row lock lasts as long as its transaction, so the caller should hold one open from here until
// store_chain_head.
chain_link lock_chain_head(registry_db &db) {
  const std::vector<db_row> rows =
      db.execute("SELECT chain_seq, chain_value FROM chain_head WHERE id = 1" +
                 std::string(db.row_lock_clause()));
  if (rows.empty()) {
    throw db_error(db_failure::OTHER, "the chain_head table has no row: the registry is damaged");
  }
  return {std::stoll(rows[0].at(0).value_or("0")), rows[0].at(1).value_or("")};
}

void store_chain_head(registry_db &db, const chain_link &link) {
  db.execute("UPDATE chain_head SET chain_seq = $1, chain_value = $2 WHERE id = 1",
             {link.position, link.value});
}

std::string head_text(const chain_link &link) {
  return std::to_string(link.position) + ":" + link.value;
}

std::optional<chain_link> parse_head(std::string_view text) {
  const std::size_t colon = text.find(':');
  // At most 18 digits are taken, which always fit in 64 bits, so the sum below cannot overflow.
  if (colon == std::string_view::npos || colon == 0 || colon > 18) {
    return std::nullopt;
  }
  chain_link link;
  for (const char c : text.substr(0, colon)) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    link.position = link.position * 10 + (c - '0');
  }
  link.value = std::string(text.substr(colon + 1));
  if (!is_hex(link.value, 64)) {
    return std::nullopt;
  }
  // Upper-case digits are accepted but kept in lower case, the form the chain's own values have,
  // so that comparing the texts works.
  for (char &c : link.value) {
    c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
  }
  return link;
}
