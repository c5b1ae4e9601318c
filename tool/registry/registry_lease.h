// Leases on a station's identities (station name + fixture name), kept in the registry's table
// station_leases (made when missing, no schema version of its own): a fixture holds the lease on
// its identity for as long as it runs, so that no two live fixtures share one identity and
// their unfinished units. The holder is a host and a process (its id and start time); it renews
// the lease before each step, and each renewal sets the lease's expiry to LEASE_GRACE past the
// longest step to come. A lease is held while its holder lives: on the same host, while the
// process of that id and start time runs; from another host, until the expiry.
#ifndef TOOL_REGISTRY_LEASE_H
#define TOOL_REGISTRY_LEASE_H

#include <chrono>
#include <optional>
#include <string>

#include "registry.h"

inline constexpr std::chrono::seconds LEASE_GRACE{60};

struct lease_holder {
  std::string host;
  std::int64_t pid = 0;
  std::string process_start;  // the process's start time (/proc/PID/stat), against reused ids
  std::string renewed_at;     // ISO 8601 UTC
  std::string expires_at;
};

// This process as a holder, its lease expiring `hold` + LEASE_GRACE from now.
lease_holder this_holder(std::chrono::seconds hold);

// Whether `holder` still holds its lease, seen from this host now.
bool holder_lives(const lease_holder &holder);

// Taking the lease on `identity` for `self`: `previous` is the stale holder it took over from,
// if any. Refused (registry_error, TOOL_INVALID, reason lease_held) while another live holder
// has it, naming the holder.
struct lease_taken {
  std::optional<lease_holder> previous;
};
lease_taken take_lease(registry &target, const std::string &identity, const lease_holder &self);

// The live holder of `identity`'s lease, if any.
std::optional<lease_holder> live_holder(registry &target, const std::string &identity);

// Renews `self`'s lease (a new expiry); false when it is no longer this holder's (taken over).
bool renew_lease(registry &target, const std::string &identity, lease_holder &self,
                 std::chrono::seconds hold);

// Gives the lease up (at the end of a run). Never throws.
void release_lease(registry &target, const std::string &identity, const lease_holder &self);

// "host H, process P (since S), renewed at R".
std::string holder_text(const lease_holder &holder);

#endif
