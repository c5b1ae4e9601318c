// Text forms the registry reads and writes beyond bytes.h: hex of a given length, the ordered
// key of an address, and times as ISO-8601 UTC.
#ifndef REGISTRY_TEXT_H
#define REGISTRY_TEXT_H

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "bytes.h"
#include "result.h"

// True when `text` is exactly `digits` hexadecimal digits.
bool is_hex(std::string_view text, std::size_t digits);
std::string upper_case(std::string_view text);

// The address as a signed 64-bit key whose order is the addresses' order (the top bit flipped),
// for the integer columns both engines compare exactly.
std::int64_t address_key(std::uint64_t value);

// "2026-12-31T08:30:00Z".
std::string iso8601_utc(std::time_t time);
// Reads YYYY-MM-DD, optionally followed by THH:MM or THH:MM:SS and by Z or +hh:mm / -hh:mm (no
// zone: UTC), and returns the same moment in the form iso8601_utc gives, or nullopt when the
// text is not such a time, names no real date, or one before 1970 or after 9999.
std::optional<std::string> parse_iso8601_utc(std::string_view text);

// Whether `text` may be recorded as a name or a reason (a station, an operator, a range name,
// a void reason): text on one line without control characters (C0 controls, the line ends and
// tab among them, DEL, C1 controls as UTF-8), which would otherwise reach a terminal or a
// spreadsheet from the registry's exports. Else the error's message names `what` ("station
// name") and the text, its control characters shown as \xNN.
result<> check_recorded_text(std::string_view what, std::string_view text);

// The station recorded with a device: the name given, or this machine's host name.
std::string station_name(const std::string &given);

// The operator recorded with a void: the name given, or the login name of this process's user
// (from the user database, else LOGNAME, else "uid N").
std::string operator_name(const std::string &given);

#endif
