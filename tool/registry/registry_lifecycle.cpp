// The transitions of a device's life and the one code path that makes them.
#include "registry_lifecycle.h"

#include <algorithm>

#include "db_transaction.h"
#include "json_refusal.h"
#include "registry_events.h"
#include "registry_text.h"
#include "status.h"

namespace {

// Decides which state changes a device may make and carries them out, building the SQL condition
// and the refusal text from the same rule. change_states checks the addresses, upgrades the
// registry, then calls change_state_in for each device inside one transaction. A refused device
// does not stop the loop: its message is collected, and the whole call fails at the end.
// replay_event reads the same table without a database.
const transition_rule TRANSITIONS[] = {
    // A returned unit is programmed again with its own identity (rework).
    {transition::CONFIRM,
     "confirm",
     device_state::PROGRAMMED,
     {device_state::ISSUED, device_state::RETURNED}},
    // Labels may be printed before the unit is flashed (label --state issued).
    {transition::LABEL,
     "label",
     device_state::LABELLED,
     {device_state::PROGRAMMED, device_state::ISSUED}},
    {transition::SHIP, "ship", device_state::SHIPPED, {device_state::LABELLED}},
    {transition::VOID,
     "void",
     device_state::VOID,
     {device_state::ISSUED, device_state::PROGRAMMED, device_state::LABELLED,
      device_state::RETURNED}},
    {transition::RETURN, "return", device_state::RETURNED, {device_state::SHIPPED}},
};

// The separator depends on the position: one state gives "labelled", two give "issued or
// returned", and void's four give "issued, programmed, labelled or returned".
std::string joined(const std::vector<device_state> &states, std::string_view last) {
  std::string text;
  for (std::size_t i = 0; i < states.size(); ++i) {
    text += i == 0 ? "" : (i + 1 == states.size() ? std::string(last) : std::string(", "));
    text += to_text(states[i]);
  }
  return text;
}

}  // namespace

// Returns a reference into the static table, so it stays valid for the whole run. A new enum value
// must get its row in the table before it is passed here.
const transition_rule &rule_of(transition kind) {
  return *std::find_if(std::begin(TRANSITIONS), std::end(TRANSITIONS),
                       [kind](const transition_rule &rule) { return rule.kind == kind; });
}

std::string refusal_text(const std::string &address, std::optional<device_state> state,
                         const std::string &void_reason, const transition_rule &rule) {
  if (!state) {
    return "extended address " + address + " is not in the registry";
  }
  // Void is not among the states a void moves from, so a second void lands here and shows the
  // stored reason instead of the general text.
  if (rule.kind == transition::VOID && state == device_state::VOID) {
    return "extended address " + address + " is void already (" + escape_bytes(void_reason) + ")";
  }
  return "device " + address + " is " + std::string(to_text(*state)) + ": " +
         std::string(rule.name) + " refused (" + std::string(rule.name) + " moves a device from " +
         joined(rule.from, " or ") + " to " + std::string(to_text(rule.state)) + ")";
}

std::optional<device_state> replay_event(device_state current, event_kind kind) {
  for (const transition_rule &rule : TRANSITIONS) {
    // The event is matched through the state a rule reaches, and the five rules reach five
    // different states. A shipped event moves a labelled device to shipped; for an issued one it
    // gives nullopt.
    if (event_of(rule.state) == kind &&
        std::find(rule.from.begin(), rule.from.end(), current) != rule.from.end()) {
      return rule.state;
    }
  }
  return std::nullopt;
}

bool change_state_in(registry_db &db, const std::string &address, const transition_rule &rule,
                     const lifecycle_actor &actor, const transition_detail &detail) {
  // The states are parameters too: the text holds only their numbers. A void also keeps its
  // time and operator in the row, beside its event.
  const std::string now = now_utc();
  const bool voiding = rule.kind == transition::VOID;
  std::vector<db_value> params{address, std::string(to_text(rule.state))};
  // The order of these calls fixes $3 to $6. A value that does not belong to this transition is
  // passed as null, and COALESCE then keeps the column: shipping leaves the readback hash alone,
  // while confirming a returned unit replaces it.
  params.emplace_back(voiding ? db_value{detail.detail} : db_value{});
  params.emplace_back(rule.kind == transition::CONFIRM ? db_value{detail.evidence_sha256}
                                                       : db_value{});
  params.emplace_back(voiding ? db_value{now} : db_value{});
  params.emplace_back(voiding ? db_value{actor.operator_name} : db_value{});
  // Six parameters come before the states, so the first state is $7; confirm, with two states,
  // ends in "IN ($7, $8)".
  const std::size_t first_state = params.size() + 1;
  std::string sql =
      "UPDATE devices SET state = $2, void_reason = COALESCE($3, void_reason),"
      " readback_sha256 = COALESCE($4, readback_sha256), voided_at = COALESCE($5, voided_at),"
      " void_operator = COALESCE($6, void_operator)"
      " WHERE extended_address = $1 AND state IN (";
  for (const device_state from : rule.from) {
    params.emplace_back(std::string(to_text(from)));
    sql += (params.size() == first_state ? "$" : ", $") + std::to_string(params.size());
  }
  sql += ") RETURNING id";
  // RETURNING yields a row only when the update matched. False does not tell an unknown address
  // from a wrong state; change_states reads the row to find out.
  if (db.execute(sql, params).empty()) {
    return false;
  }
  std::vector<device_event> events{{.id = 0,
                                    .at = now,
                                    .extended_address = address,
                                    .event = event_of(rule.state),
                                    .station = actor.station,
                                    .operator_name = actor.operator_name,
                                    .detail = detail.detail,
                                    .evidence_sha256 = detail.evidence_sha256,
                                    .synthesised = false}};
  append_events(db, events);
  return true;
}

std::vector<device_record> change_states(registry &target,
                                         const std::vector<std::string> &addresses, transition kind,
                                         const lifecycle_actor &actor,
                                         const transition_detail &detail,
                                         const before_commit_hook &before_commit) {
  const transition_rule &rule = rule_of(kind);
  std::vector<std::string> keys;
  keys.reserve(addresses.size());
  // All addresses are checked before the registry is touched, so a malformed one does not even
  // cause an upgrade.
  for (const std::string &address : addresses) {
    keys.push_back(upper_case(address));
    if (!is_hex(keys.back(), 16)) {
      // Appended, not concatenated: GCC 12 at -O3 warns (-Wrestrict) on "..." + std::string&&.
      std::string message(1, '"');
      message += escape_bytes(address);
      message += "\" is not an extended address (16 hex digits)";
      throw registry_error(TOOL_USAGE_ERROR, message);
    }
  }
  target.upgrade();
  registry_db &db = target.db();
  try {
    db_transaction transaction(db);
    std::vector<registry_message> refused;
    bool unknown = false;
    std::vector<device_record> records;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      // An address given twice is refused the second time, because no rule starts from the state
      // it reaches, and that refuses the whole call.
      const bool moved = change_state_in(db, keys[i], rule, actor, detail);
      // Read after the update in the same transaction: a moved device shows its new state, a
      // refused one the state its message names.
      const std::vector<db_row> rows =
          db.execute(device_select(target) + " WHERE extended_address = $1", {keys[i]});
      const device_record found = rows.empty() ? device_record{} : device_of(rows[0]);
      if (!moved) {
        // One unknown address is enough to give the whole refusal the reason NOT_FOUND, even when
        // other devices are only in the wrong state.
        unknown = unknown || rows.empty();
        refused.push_back(
            {i, refusal_text(keys[i],
                             rows.empty() ? std::nullopt : std::optional<device_state>(found.state),
                             found.void_reason, rule)});
      } else {
        records.push_back(found);
      }
    }
    if (!refused.empty()) {
      registry_error error(TOOL_INVALID, std::move(refused));
      if (unknown) {
        error.with_reason(refusal_reason::NOT_FOUND);
      }
      throw error;
    }
    // Runs only when no device was refused; the records already carry the new state.
    if (before_commit) {
      before_commit(records);
    }
    transaction.commit();
    return records;
  } catch (const db_error &error) {
    // The commands catch registry_error, so a database failure, the commit's included, is turned
    // into one here.
    throw from_db(error);
  }
}
