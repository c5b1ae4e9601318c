// The time zone of the view's pages: every time the registry holds (ISO-8601 UTC) is shown in
// it, with its UTC offset; the JSON API keeps UTC.
#ifndef SERVE_TIME_H
#define SERVE_TIME_H

#include <ctime>
#include <string>
#include <string_view>

#include "result.h"

// The longest zone name taken (the database's longest is about 30 characters).
constexpr std::size_t TIME_ZONE_NAME_LIMIT = 64;

// Makes `name` (an IANA name, "Asia/Kolkata") the zone of this process's local times, or leaves
// the machine's zone when it is empty. The name must be a file of the system's zone database.
// Sets TZ: call it before any thread starts.
result<> use_time_zone(const std::string &name);

// "2027-01-04T20:15:00Z" as "2027-01-05 01:45:00 +05:30" in the zone in use; text that is not such
// a time is given back as it is (the empty time of a synthesised event, say).
std::string shown_time(std::string_view iso_utc);
// The zone's offset from UTC at `moment`: "+05:30", "-03:00", "+00:00".
std::string utc_offset(std::time_t moment);

#endif
