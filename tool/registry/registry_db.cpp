// Chooses the engine from the registry URL, and masks the password in a URL for messages.
#include "registry_db.h"

namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Replaces the value of every "password=" parameter (URI query or key=value form; a quoted
// value to its closing quote) by "***".
std::string mask_password_parameters(std::string text) {
  constexpr std::string_view key = "password=";
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    const char before = at == 0 ? ' ' : text[at - 1];
    if (before != '?' && before != '&' && before != ' ') {
      continue;
    }
    const std::size_t value = at + key.size();
    std::size_t end = value;
    if (end < text.size() && text[end] == '\'') {
      for (++end; end < text.size() && text[end] != '\''; ++end) {
        if (text[end] == '\\') {
          ++end;  // an escaped character
        }
      }
      end = std::min(end + 1, text.size());
    } else {
      end = text.find_first_of("& ", value);
      end = end == std::string::npos ? text.size() : end;
    }
    text.replace(value, end - value, "***");
  }
  return text;
}

}  // namespace

std::string mask_password(std::string_view url) {
  std::string text(url);
  const std::size_t scheme_end = text.find("://");
  if (scheme_end != std::string::npos) {
    const std::size_t authority = scheme_end + 3;
    std::size_t authority_end = text.find_first_of("/?#", authority);
    authority_end = authority_end == std::string::npos ? text.size() : authority_end;
    const std::size_t at = text.rfind('@', authority_end);
    if (at != std::string::npos && at >= authority) {
      const std::size_t colon = text.find(':', authority);
      if (colon != std::string::npos && colon < at) {
        text.replace(colon + 1, at - colon - 1, "***");
      }
    }
  }
  return mask_password_parameters(std::move(text));
}

std::unique_ptr<registry_db> open_registry_db(const std::string &url, db_open_mode mode) {
  if (starts_with(url, "postgresql://") || starts_with(url, "postgres://")) {
    std::unique_ptr<registry_db> db = open_postgres_db(url);
    if (mode == db_open_mode::READ_ONLY) {
      db->execute("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY");
    }
    return db;
  }
  const std::string path = starts_with(url, "sqlite:") ? url.substr(7) : url;
  if (path.empty()) {
    throw db_error(db_failure::UNREACHABLE, "no registry file named in \"" + url + "\"");
  }
  return open_sqlite_db(path, mode);
}
