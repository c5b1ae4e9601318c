// What each station fixture (its identity, STATION/FIXTURE) is doing now, for the floor view:
// running, idle since its run ended, or holding a set-aside unit, with the unit and its failure,
// since when. The station records each change in the fixture_states table (one row per
// identity); the view reads the rows with the identities' leases (registry_lease.h), so that a
// fixture whose station died without saying so is seen as gone.
#ifndef TOOL_REGISTRY_FIXTURES_H
#define TOOL_REGISTRY_FIXTURES_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "registry.h"
#include "registry_lease.h"
#include "registry_states.h"

enum class fixture_activity { RUNNING, IDLE, SET_ASIDE };

inline constexpr named_value<fixture_activity> FIXTURE_ACTIVITIES[] = {
    {fixture_activity::RUNNING, "running"},
    {fixture_activity::IDLE, "idle"},
    {fixture_activity::SET_ASIDE, "set-aside"},
};
static_assert(state_table::complete(FIXTURE_ACTIVITIES, fixture_activity::SET_ASIDE));

constexpr std::string_view to_text(fixture_activity activity) {
  return state_table::text_in(FIXTURE_ACTIVITIES, activity);
}

struct fixture_status {
  std::string identity;
  fixture_activity activity = fixture_activity::IDLE;
  std::string since;                   // ISO-8601 UTC
  std::string unit;                    // the set-aside unit's extended address
  std::string reason;                  // its failure ("program-failed", ...)
  std::optional<lease_holder> holder;  // the identity's lease, while one is kept
  // Running or set aside, but its lease is gone or its holder no longer lives (seen from this
  // host now): the station ended without saying so.
  bool gone() const;
};

// Records the fixture's activity now (a set-aside unit with its failure). Never throws: the
// floor's record must not stop a fixture; false when it could not be written (a registry before
// version 4, a database error).
bool record_fixture_activity(registry &target, const std::string &identity,
                             fixture_activity activity, const std::string &unit = "",
                             const std::string &reason = "");

// The fixtures recorded, the first `limit` by identity, each with its lease. Throws
// registry_error; a registry before version 4 has none.
std::vector<fixture_status> fixture_statuses(registry &target, std::int64_t limit);

#endif
