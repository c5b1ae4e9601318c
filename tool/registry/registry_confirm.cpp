// registry confirm; see registry_confirm.h.
#include "registry_confirm.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "bytes.h"
#include "db_transaction.h"
#include "decode.h"
#include "digest.h"
#include "json_refusal.h"
#include "production_config.h"
#include "registry.h"
#include "registry_block.h"
#include "registry_command.h"
#include "registry_events.h"
#include "registry_lifecycle.h"
#include "registry_text.h"
#include "status.h"

namespace {

// What one block read back says, before the registry is asked.
struct readback_block {
  std::string address;   // empty when the file holds no magic or too little to name a device
  std::string problem;   // why the block itself is refused, or empty
  std::string evidence;  // SHA-256 of the magic and the block as read
  device_record found;   // its fields as the block holds them
};

readback_block examine(const readback_candidate &candidate) {
  readback_block result;
  const decoded_block decoded = decode_block(candidate.head, candidate.size, candidate.trailing);
  const std::size_t length =
      decoded.len ? std::min<std::size_t>(*decoded.len, decoded.block_size) : decoded.block_size;
  const std::size_t taken = std::min(candidate.head.size(), MAGIC_SIZE + length);
  result.evidence = sha256_hex({reinterpret_cast<const char *>(candidate.head.data()), taken});
  if (!decoded.has_magic || decoded.block_size < static_cast<std::size_t>(COMMON_PART_SIZE)) {
    const decode_check *failed = decoded.first_failure();
    result.problem = failed != nullptr ? failed->name + ": " + failed->message : "no block";
    return result;
  }
  const std::span<const std::uint8_t> block(decoded.block.data(), length);
  result.found = device_record_of(block);
  result.address = result.found.extended_address;
  if (const decode_check *failed = decoded.first_failure()) {
    result.problem = "the block is invalid: " + failed->name + ": " + failed->message;
  }
  return result;
}

// The first of the record's fields the block does not hold, or empty.
std::string difference(const device_record &block, const device_record &record) {
  // The install code is a secret: its difference is said, its digits never shown or kept.
  if (block.installcode + block.installcode_crc != record.installcode + record.installcode_crc) {
    return "install code and CRC are not the record's";
  }
  const std::pair<const char *, std::pair<std::string, std::string>> fields[] = {
      {"block checksum", {block.block_checksum, record.block_checksum}},
      {"template part (template_block_sha256)",
       {block.template_block_sha256, record.template_block_sha256}},
  };
  for (const auto &[name, values] : fields) {
    if (values.second.empty()) {
      continue;  // a record of a version 1 registry holds no template part
    }
    if (values.first != values.second) {
      return std::string(name) + " " + values.first + " is not the record's " + values.second;
    }
  }
  return {};
}

// Decides and records one block in one transaction: the state and its event, or the refusal's
// event.
confirm_verdict confirm_block(registry &target, const readback_block &block,
                              const lifecycle_actor &actor) {
  confirm_verdict verdict{{}, block.address, false, block.problem, block.evidence};
  if (block.address.empty()) {
    return verdict;  // nothing names a device to keep the attempt under
  }
  const transition_rule &rule = rule_of(transition::CONFIRM);
  registry_db &db = target.db();
  try {
    db_transaction transaction(db);
    if (verdict.detail.empty()) {
      const std::vector<db_row> rows =
          db.execute(device_select(target) + " WHERE extended_address = $1", {block.address});
      if (rows.empty()) {
        verdict.detail = refusal_text(block.address, std::nullopt, "", rule);
      } else if (const device_record record = device_of(rows[0]);
                 std::find(rule.from.begin(), rule.from.end(), record.state) == rule.from.end()) {
        // Issued, or returned and programmed again with its own identity (rework).
        verdict.detail = refusal_text(block.address, record.state, record.void_reason, rule);
      } else {
        verdict.detail = difference(block.found, record);
      }
    }
    if (verdict.detail.empty()) {
      verdict.confirmed = change_state_in(db, block.address, rule, actor,
                                          {"the readback matches the record", block.evidence});
      if (!verdict.confirmed) {
        verdict.detail = "another station changed " + block.address + " first";
      }
    }
    if (!verdict.confirmed) {
      std::vector<device_event> events{{.id = 0,
                                        .at = now_utc(),
                                        .extended_address = block.address,
                                        .event = event_kind::CONFIRM_REFUSED,
                                        .station = actor.station,
                                        .operator_name = actor.operator_name,
                                        .detail = verdict.detail,
                                        .evidence_sha256 = block.evidence,
                                        .synthesised = false}};
      append_events(db, events);
    }
    transaction.commit();
  } catch (const db_error &error) {
    throw from_db(error);
  }
  return verdict;
}

// The block refused when it is not of the device the caller expects.
readback_block expected(readback_block block, const std::string &expected_address) {
  if (expected_address.empty() || block.address == expected_address) {
    return block;
  }
  block.problem =
      "the readback holds " +
      (block.address.empty() ? "no device's block (" + block.problem + ")" : block.address) +
      ", not " + expected_address;
  block.address = expected_address;
  return block;
}

}  // namespace

result<readback_verdicts> confirm_readback(registry &target, const confirm_request &request) {
  const std::string name = request.path == "-" ? "(standard input)" : request.path;
  readback_verdicts found;
  std::size_t count = 0;
  try {
    found.read = read_back(
        request.path, request.readback,
        [&](readback_candidate &&candidate) {
          confirm_verdict verdict = confirm_block(
              target, expected(examine(candidate), request.expected_address), request.actor);
          verdict.name = candidate_label(name, candidate);
          found.verdicts.push_back(std::move(verdict));
        },
        count);
  } catch (const registry_error &error) {
    return registry_failure(error);
  }
  if (found.read && count == 0) {
    found.verdicts.push_back({name, "", false, "no block magic found", ""});
  }
  return found;
}
