// A station fixture's identity, station name + fixture name, and the lease that the run holds on
// it in the registry (registry_lease.h): taken at the start (refused while another live holder
// has it; taken over, and said so, from a holder that is gone), renewed before each step and
// given up at the end. A unit belongs to the identity that issued it, or that took it over
// (--take-over, its own event); --retry of another identity's unit is refused without it.
#ifndef TOOL_STATION_IDENTITY_H
#define TOOL_STATION_IDENTITY_H

#include <cstddef>
#include <cstdio>
#include <string>

#include "registry.h"
#include "registry_lease.h"
#include "registry_lifecycle.h"
#include "result.h"
#include "station_command.h"

constexpr std::size_t MAX_FIXTURE_NAME = 64;  // bytes: letters, digits, '-', '_', '.'

// Refuses (TOOL_USAGE_ERROR) a fixture name that is too long or holds other bytes.
result<> check_fixture_name(const std::string &name);

// "STATION" for the one unnamed fixture, else "STATION/FIXTURE" (the station defaulting to the
// host name); recorded as the station of every event the fixture records.
std::string station_identity(const station_options &options);

// The run's lease on its identity; given up when it ends.
class identity_lease {
 public:
  identity_lease(registry &target, std::string identity, std::chrono::seconds hold)
      : target_(target), identity_(std::move(identity)), hold_(hold) {}
  ~identity_lease();
  identity_lease(const identity_lease &) = delete;
  identity_lease &operator=(const identity_lease &) = delete;

  // Takes it; a holder it took over from is said on `err`. Throws registry_error (lease_held).
  void take(FILE *err);
  // Renews it; refused (TOOL_INVALID, lease_held) when another start took it over meanwhile.
  result<> renew();

 private:
  registry &target_;
  std::string identity_;
  std::chrono::seconds hold_;
  lease_holder self_;
  bool held_ = false;
};

// Whether a --retry of `record` by `identity` may go on: yes for its own unit; for another
// identity's, only with `take_over` while that identity has no live holder, recording the
// take-over (event station-take-over). The error's message names the owner.
result<> claim_for_retry(registry &target, const lifecycle_actor &actor,
                         const device_record &record, bool take_over);

// The identity a unit belongs to: the last station-take-over's, else the station it was issued
// by.
std::string owner_of(registry &target, const device_record &record);

#endif
