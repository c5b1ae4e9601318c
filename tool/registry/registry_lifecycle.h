// A device's life in the registry: issued -> programmed -> labelled -> shipped, and void from any
// state before shipped; shipped -> returned, and a returned unit programmed again (confirm) or
// voided. Each change is checked against the table of transitions, made by one
// UPDATE that only matches a device in a state the transition moves from (so that two stations
// changing one device at once get one success), and recorded as an event in the same
// transaction.
#ifndef TOOL_REGISTRY_LIFECYCLE_H
#define TOOL_REGISTRY_LIFECYCLE_H

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "registry.h"
#include "registry_db.h"

enum class transition { CONFIRM, LABEL, SHIP, VOID, RETURN };

struct transition_rule {
  transition kind;
  std::string_view name;  // the command's word: "confirm", "label", "ship", "void", "return"
  device_state state;     // the state it reaches; its event is event_of(state)
  std::vector<device_state> from;
};

const transition_rule &rule_of(transition kind);

// Who and where: recorded with each event.
struct lifecycle_actor {
  std::string station;
  std::string operator_name;
};

// What one change records beside its state.
struct transition_detail {
  std::string detail;           // the void's reason; what confirm found
  std::string evidence_sha256;  // the readback's hash for confirm
};

// The columns of a device row, and the record of one (registry_query.cpp). The version's own
// columns are read only from a registry that has them. device_of throws db_error for a state
// this program does not know.
std::string device_select(const registry &target);
device_record device_of(const db_row &row);

// Moves each device by the transition in one transaction with an event each, and returns their
// records. Refuses all of them (TOOL_INVALID, a message per device naming it, its state and the
// transition) when any is unknown or in a state the transition does not move from; then nothing
// changes. A malformed address is TOOL_USAGE_ERROR. `before_commit`, when given, is called with
// the records in the transaction, before it commits: what it throws undoes every change.
using before_commit_hook = std::function<void(const std::vector<device_record> &records)>;
std::vector<device_record> change_states(registry &target,
                                         const std::vector<std::string> &addresses, transition kind,
                                         const lifecycle_actor &actor,
                                         const transition_detail &detail,
                                         const before_commit_hook &before_commit = {});

// In the transaction open on `db`: moves one device, returning false (and changing nothing)
// when it is not in a state the transition moves from.
bool change_state_in(registry_db &db, const std::string &address, const transition_rule &rule,
                     const lifecycle_actor &actor, const transition_detail &detail);

// The state an event of `kind` moves a device in `current` to through the transitions, or nullopt
// when none moves it so. Only the events of a change of state (event_of) move one; `issued` is a
// device's first and is no transition.
std::optional<device_state> replay_event(device_state current, event_kind kind);

// The refusal of a transition for a device in `state` (nullopt for one the registry does not
// hold).
std::string refusal_text(const std::string &address, std::optional<device_state> state,
                         const std::string &void_reason, const transition_rule &rule);

#endif
