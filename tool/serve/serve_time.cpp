/*
 * Checks a zone name, makes it the zone of the whole process and writes UTC times in that zone.
 * use_time_zone() changes TZ only after the name's spelling and its compiled file have both
 * passed. shown_time() and utc_offset() take the zone from that shared state through
 * localtime_r(), so use_time_zone() has to run before them.
 */
#include "serve_time.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace {

// Letters, digits and "/_+-" only, and no part that starts with '.': a name, never a path that
// leaves the zone database.
bool plausible_name(const std::string &name) {
  if (name.empty() || name.size() > TIME_ZONE_NAME_LIMIT || name.front() == '/') {
    return false;
  }
  // Starting as if after a slash holds the first character to the same rule as the start of each
  // later part, so "Asia//X" fails at its second slash.
  char before = '/';
  for (const char c : name) {
    const bool word = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '+' || c == '-';
    if (!(word || c == '/') || (before == '/' && !word)) {
      return false;
    }
    before = c;
  }
  return before != '/';
}

// Whether the zone database holds `name` as a compiled zone file (it starts with "TZif").
bool zone_file_exists(const std::string &name) {
  const char *dir = std::getenv("TZDIR");
  const std::string path =
      std::string(dir != nullptr && *dir != '\0' ? dir : "/usr/share/zoneinfo") + "/" + name;
  struct stat status {};
  // A folder of the database, such as "Asia", passes the spelling check and is turned down here.
  if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return false;
  }
  std::ifstream file(path, std::ios::binary);
  std::array<char, 4> magic{};
  return file.read(magic.data(), magic.size()) && std::string_view(magic.data(), 4) == "TZif";
}

}  // namespace

result<> use_time_zone(const std::string &name) {
  if (!name.empty()) {
    if (!plausible_name(name) || !zone_file_exists(name)) {
      return error_of("--time-zone " +
                      std::string(name.size() <= TIME_ZONE_NAME_LIMIT ? name : "") +
                      ": not a time zone of the system's database (an IANA name such as "
                      "Europe/Berlin or Asia/Kolkata, at most " +
                      std::to_string(TIME_ZONE_NAME_LIMIT) + " characters)");
    }
    setenv("TZ", name.c_str(), 1);
  }
  // localtime_r() need not look at TZ again by itself, so the new value is sure to count only
  // after tzset().
  tzset();
  return done();
}

std::string utc_offset(std::time_t moment) {
  std::tm local{};
  localtime_r(&moment, &local);
  // For -12600 seconds the magnitude gives 210 minutes, split into 3 and 30, and the sign is
  // written apart: "-03:30".
  const long offset = local.tm_gmtoff;
  // Zones are within a day of UTC; the bound keeps the text's width.
  const int minutes = static_cast<int>(std::min(offset < 0 ? -offset : offset, 86399L) / 60);
  std::array<char, 16> text{};
  std::snprintf(text.data(), text.size(), "%c%02d:%02d", offset < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  return text.data();
}

std::string shown_time(std::string_view iso_utc) {
  std::tm parts{};
  std::string text(iso_utc);
  const char *end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts);
  // A time followed by "junk" parses as far as its Z, but `end` then points at the rest, so the
  // text goes back unchanged.
  if (end == nullptr || *end != '\0') {
    return text;
  }
  // timegm() reads the fields as UTC; mktime() would take them as local time and shift the moment.
  const std::time_t moment = timegm(&parts);
  std::tm local{};
  localtime_r(&moment, &local);
  std::array<char, 32> shown{};
  std::strftime(shown.data(), shown.size(), "%Y-%m-%d %H:%M:%S", &local);
  return std::string(shown.data()) + " " + utc_offset(moment);
}
