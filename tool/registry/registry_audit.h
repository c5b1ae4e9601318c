// registry audit's work: the whole event log replayed from one snapshot, a page at a time, so
// that memory stays flat with the log: every link of the chain, every device's state against the
// replay of its events through the transitions, and the counters, batches and ranges against the
// devices. The first thing that does not hold is the finding.
#ifndef TOOL_REGISTRY_AUDIT_H
#define TOOL_REGISTRY_AUDIT_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "registry.h"
#include "registry_chain.h"
#include "registry_states.h"

// What an audit found wrong.
enum class audit_finding {
  OUTSIDE_CHAIN,     // an event with no place in the chain
  MISSING_POSITION,  // a position of the chain with no event: one was deleted
  BROKEN_LINK,       // an event whose chain value its fields and the one before do not give
  HEAD,              // the chain's head is not its last event
  UNKNOWN_EVENT,     // an event of a kind this program does not know
  NO_DEVICE,         // an event of a device the registry does not hold
  NO_ISSUED_EVENT,   // a device whose issued event is missing
  TRANSITION,        // an event no transition allows from the state its device was in
  STATE,             // a device's state is not the one its events give
  RECORD,            // a device's record is not the one its events keep
  COUNTER,           // a counter behind an id in use
  BATCH,             // a batch without its devices, or a device of no batch
  RANGE,             // a range whose own fields disagree, or that overlaps another
  SINCE,             // the kept head given is not in the chain
};

inline constexpr named_value<audit_finding> AUDIT_FINDINGS[] = {
    {audit_finding::OUTSIDE_CHAIN, "outside_chain"},
    {audit_finding::MISSING_POSITION, "missing_position"},
    {audit_finding::BROKEN_LINK, "broken_link"},
    {audit_finding::HEAD, "head"},
    {audit_finding::UNKNOWN_EVENT, "unknown_event"},
    {audit_finding::NO_DEVICE, "no_device"},
    {audit_finding::NO_ISSUED_EVENT, "no_issued_event"},
    {audit_finding::TRANSITION, "transition"},
    {audit_finding::STATE, "state"},
    {audit_finding::RECORD, "record"},
    {audit_finding::COUNTER, "counter"},
    {audit_finding::BATCH, "batch"},
    {audit_finding::RANGE, "range"},
    {audit_finding::SINCE, "since"},
};
static_assert(state_table::complete(AUDIT_FINDINGS, audit_finding::SINCE));

constexpr std::string_view to_text(audit_finding finding) {
  return state_table::text_in(AUDIT_FINDINGS, finding);
}

struct audit_problem {
  audit_finding finding = audit_finding::BROKEN_LINK;
  std::string message;                   // names the event and the device
  std::optional<std::int64_t> event_id;  // the event, when it is about one
  std::optional<std::int64_t> chain_seq;
  std::string extended_address;  // the device, when it is about one
};

struct audit_report {
  std::int64_t events = 0;
  std::int64_t devices = 0;
  chain_link head;                       // the chain's head as the snapshot holds it
  std::optional<audit_problem> problem;  // nullopt: everything holds
};

// Audits the registry in one read snapshot; with `since`, also checks that the chain still
// holds that head at its position. Throws registry_error for a registry that cannot be read or
// is older than version 3.
audit_report audit_registry(registry &target, const std::optional<chain_link> &since);

// The chain's head now. Throws registry_error as audit_registry does.
chain_link current_head(registry &target);

#endif
