// A fixture's identity and its lease; see station_identity.h.
#include "station_identity.h"

#include <algorithm>
#include <cctype>

#include "bytes.h"
#include "json_refusal.h"
#include "registry_events.h"
#include "registry_fixtures.h"
#include "registry_lifecycle.h"
#include "registry_text.h"
#include "status.h"

// Ties a station run to an identity, the station's name with an optional fixture, and decides
// whether that identity may work on a device. The lease object holds the identity in the registry:
// take() claims it, renew() keeps it, and the destructor gives it up, all three sharing held_ and
// self_. A retry instead compares the actor's station with the device's owner, which is worked out
// from the device's events. Taking a device over adds an event, and that event is what later
// changes the owner found.
result<> check_fixture_name(const std::string &name) {
  const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' || c == '.';
  });
  // The empty test is needed because all_of is true for an empty name.
  if (name.empty() || name.size() > MAX_FIXTURE_NAME || !plain) {
    return error{.message = "production_config_tool: --fixture: \"" + escape_bytes(name) +
                            "\": give 1 to 64 letters, digits, '-', '_' or '.'",
                 .code = 0,
                 .status = TOOL_USAGE_ERROR,
                 .detail = {}};
  }
  return done();
}

std::string station_identity(const station_options &options) {
  const std::string station = station_name(options.station);
  // Station "line1" with fixture "f2" gives "line1/f2". check_fixture_name refuses a slash, so in
  // a checked name the last slash is the separator.
  return options.fixture.empty() ? station : station + "/" + options.fixture;
}

identity_lease::~identity_lease() {
  // After a lost lease held_ is false, and nothing is written: the identity then belongs to
  // another holder, whose activity and lease must stay as they are. IDLE is recorded before the
  // release, while the lease is still this run's.
  if (held_) {
    record_fixture_activity(target_, identity_, fixture_activity::IDLE);
    release_lease(target_, identity_, self_);
  }
}

void identity_lease::take(FILE *err) {
  self_ = this_holder(hold_);
  target_.upgrade();  // the first write of a run: the floor's record needs version 4
  const lease_taken taken = take_lease(target_, identity_, self_);
  // Set straight after the lease is taken and before the next write, so that the destructor
  // releases the lease even if recording the activity throws.
  held_ = true;
  record_fixture_activity(target_, identity_, fixture_activity::RUNNING);
  if (taken.previous) {
    std::fprintf(err, "station %s: took over the lease of %s: its holder is gone\n",
                 escape_bytes(identity_).c_str(),
                 escape_bytes(holder_text(*taken.previous)).c_str());
  }
}

result<> identity_lease::renew() {
  // Without a lease there is nothing to renew and the registry is not touched.
  if (!held_ || renew_lease(target_, identity_, self_, hold_)) {
    return done();
  }
  // Cleared so that the destructor leaves the new holder's lease alone. The caller must stop at
  // this error, because a further renew() finds held_ false and returns done().
  held_ = false;
  return error{.message = "station " + escape_bytes(identity_) +
                          ": its lease was taken over by another start; this run stops",
               .code = 0,
               .status = TOOL_INVALID,
               .detail = std::string(refusal_reason::LEASE_HELD)};
}

// Starts from the station in the record and lets each take-over event replace it, so the last one
// in the history's order wins: a device of A with take-overs by B and then C belongs to C.
std::string owner_of(registry &target, const device_record &record) {
  std::string owner = record.station;
  for (const device_event &event : device_history(target, record.extended_address)) {
    if (event.event == event_kind::STATION_TAKE_OVER) {
      owner = event.station;
    }
  }
  return owner;
}

result<> claim_for_retry(registry &target, const lifecycle_actor &actor,
                         const device_record &record, bool take_over) {
  const std::string owner = owner_of(target, record);
  // The owner may retry without a new event, with or without take_over.
  if (owner == actor.station) {
    return done();
  }
  const auto refusal = [](std::string message) {
    return error{.message = std::move(message),
                 .code = 0,
                 .status = TOOL_INVALID,
                 .detail = std::string(refusal_reason::ANOTHER_IDENTITY)};
  };
  if (!take_over) {
    return refusal("--retry: " + record.extended_address + " belongs to station " +
                   escape_bytes(owner) + ", not " + escape_bytes(actor.station) +
                   ": finish it there, or give --take-over to finish it here (recorded)");
  }
  // Even with take_over, a device is not taken from an owner whose lease has a live holder, as two
  // stations could then work on it at once.
  if (const std::optional<lease_holder> holder = live_holder(target, owner)) {
    return refusal("--retry --take-over: " + record.extended_address + " belongs to station " +
                   escape_bytes(owner) + ", which runs now (" + escape_bytes(holder_text(*holder)) +
                   "): finish it there");
  }
  // The event's station is the new owner, which is the field owner_of reads; the former owner is
  // kept in the detail text. The device record itself is not changed here. Once this is committed,
  // a second retry from the same station passes the first comparison and records nothing more.
  std::vector<device_event> events{{.id = 0,
                                    .at = now_utc(),
                                    .extended_address = record.extended_address,
                                    .event = event_kind::STATION_TAKE_OVER,
                                    .station = actor.station,
                                    .operator_name = actor.operator_name,
                                    .detail = "taken over from station " + owner,
                                    .evidence_sha256 = "",
                                    .synthesised = false}};
  registry_transaction transaction(target);
  transaction.record_events(events);
  transaction.commit();
  return done();
}
