/*
 * Converts between the registry's stored text and values: times, hex, address keys, and the names
 * recorded with devices and voids. Time text runs one way: the parser reads fixed positions
 * through the digit reader, turns the fields into UTC seconds, and hands them to the formatter, so
 * accepted spellings of one moment yield identical text. Bad time text gives an empty optional,
 * while bad names give an error message that is itself printable. The station and operator
 * look-ups prefer the caller's value and ask the system only when it is empty.
 */
#include "registry_text.h"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "terminal_text.h"

namespace {

// Reads `count` decimal digits at `at`, or -1.
int decimal(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) {
    return -1;
  }
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') {
      return -1;
    }
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

bool is_hex(std::string_view text, std::size_t digits) {
  if (text.size() != digits) {
    return false;
  }
  for (const char c : text) {
    if (hex_digit_value(c) < 0) {
      return false;
    }
  }
  return true;
}

std::string upper_case(std::string_view text) {
  std::string result(text);
  for (char &c : result) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return result;
}

// Flipping the top bit maps 0 to the smallest signed value, 0x7FFFFFFFFFFFFFFF to -1 and
// 0x8000000000000000 to 0, so signed comparison follows unsigned order.
std::int64_t address_key(std::uint64_t value) {
  return static_cast<std::int64_t>(value ^ 0x8000000000000000ULL);
}

std::string iso8601_utc(std::time_t time) {
  std::tm parts{};
  gmtime_r(&time, &parts);
  std::array<char, 32> text{};
  std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text.data();
}

std::optional<std::string> parse_iso8601_utc(std::string_view text) {
  std::tm parts{};
  const int year = decimal(text, 0, 4);
  const int month = decimal(text, 5, 2);
  const int day = decimal(text, 8, 2);
  // The digit checks come first: a day that was read proves ten characters exist, so indexing 4
  // and 7 stays in bounds.
  if (year < 0 || month < 1 || day < 1 || text.size() < 10 || text[4] != '-' || text[7] != '-') {
    return std::nullopt;
  }
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  std::size_t at = 10;
  if (at < text.size() && (text[at] == 'T' || text[at] == 't' || text[at] == ' ')) {
    parts.tm_hour = decimal(text, at + 1, 2);
    parts.tm_min = decimal(text, at + 4, 2);
    // Minutes that were read prove the text reaches past the colon's place, so the index is in
    // range. Upper limits are checked once, further down.
    if (parts.tm_hour < 0 || parts.tm_min < 0 || text.size() < at + 6 || text[at + 3] != ':') {
      return std::nullopt;
    }
    at += 6;
    if (at < text.size() && text[at] == ':') {
      parts.tm_sec = decimal(text, at + 1, 2);
      if (parts.tm_sec < 0) {
        return std::nullopt;
      }
      at += 3;
    }
  }
  long offset = 0;  // seconds east of UTC
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    const int hours = decimal(text, at + 1, 2);
    const int minutes = decimal(text, at + 4, 2);
    if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59 || text[at + 3] != ':') {
      return std::nullopt;
    }
    // The sign covers hours and minutes together: -01:30 gives -5400. The offset is later
    // subtracted, so 23:30 at -01:00 becomes 00:30 UTC the next day.
    offset = (text[at] == '-' ? -1L : 1L) * (hours * 3600L + minutes * 60L);
    at += 6;
  }
  // Anything left unread refuses the text. The limits must hold before timegm, which would
  // otherwise carry hour 24 into the next day; second 60 is refused too.
  if (at != text.size() || parts.tm_hour > 23 || parts.tm_min > 59 || parts.tm_sec > 59) {
    return std::nullopt;
  }
  // timegm normalises its argument in place, so the fields as read are kept for comparison.
  const std::tm given = parts;
  const std::time_t time = timegm(&parts);
  // timegm carries a day 31 of a 30-day month into the next; such a date names no day.
  if (parts.tm_mday != given.tm_mday || parts.tm_mon != given.tm_mon) {
    return std::nullopt;
  }
  // The registry's times are from 1970 to 9999, the years its one form writes in four digits
  // (year 0 came back as "0-01-01T00:00:00Z").
  constexpr std::time_t last = 253402300799;  // 9999-12-31T23:59:59Z
  if (time - offset < 0 || time - offset > last) {
    return std::nullopt;
  }
  return iso8601_utc(time - offset);
}

result<> check_recorded_text(std::string_view what, std::string_view text) {
  // terminal_safe leaves line feeds as they are; a message is one line.
  const auto shown = [](std::string_view part) {
    std::string result;
    for (const char c : terminal_safe(part)) {
      result += c == '\n' ? std::string("\\x0A") : std::string(1, c);
    }
    return result;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The first control character ends the scan; its size can exceed one byte, so the whole
    // sequence is shown. Positions in the message count from 1.
    if (const std::size_t size = control_character_size(text, i); size != 0) {
      return error_of(std::string(what) + " \"" + shown(text) + "\" holds a control character (" +
                      shown(text.substr(i, size)) + " at byte " + std::to_string(i + 1) +
                      "); names and reasons are text on one line without control characters");
    }
  }
  return done();
}

std::string station_name(const std::string &given) {
  if (!given.empty()) {
    return given;
  }
  std::array<char, 256> name{};
  // The last byte is withheld from gethostname and stays zero, so the name is terminated even if
  // cut short. A failure gives an empty name.
  return gethostname(name.data(), name.size() - 1) == 0 ? std::string(name.data()) : "";
}

std::string operator_name(const std::string &given) {
  if (!given.empty()) {
    return given;
  }
  std::array<char, 4096> buffer{};
  passwd entry{};
  passwd *found = nullptr;
  // A missing entry returns 0 with a null result, so both are tested. The name points into the
  // local buffer and is copied into the returned string.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  const char *logname = std::getenv("LOGNAME");
  return logname != nullptr && *logname != '\0' ? logname : "uid " + std::to_string(getuid());
}
