// Chooses the engine from the registry URL and opens it (the masking of its passwords is in
// registry_url_mask.cpp).
#include "registry_db.h"

#include <algorithm>
#include <utility>

#include "bytes.h"
#include "module.h"
#include "production_config.h"

namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::string lower_case(std::string_view text) {
  std::string lower(text);
  for (char &c : lower) {
    c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return lower;
}

}  // namespace

result<> check_sqlite_path(std::string_view path) {
  if (path.empty()) {
    return error_of("names no file");
  }
  if (path == ":memory:") {
    return error_of("is an in-memory database, which keeps nothing");
  }
  const std::string shown = escape_bytes(mask_password(path));
  if (starts_with(path, "file:")) {
    return error_of("is a SQLite URI (file:...), not a path (for a file of that name: ./" + shown +
                    ")");
  }
  // "host=db password=...", "postgresql:/line:pw@db": a connection string, whose password would
  // otherwise end up in a file's name.
  if (shown != escape_bytes(path)) {
    return error_of("holds a password, so it names no file this program opens");
  }
  // "mysql://host/db", "postgresql:registry", " PostgreSQL://...": a URL of another kind, or a
  // PostgreSQL one mistyped, would otherwise be taken as the name of a file.
  const std::string_view trimmed =
      path.substr(std::min(path.find_first_not_of(" \t"), path.size()));
  const std::size_t scheme_end = trimmed.find(':');
  const std::string scheme = lower_case(trimmed.substr(0, scheme_end));
  const bool url_like =
      scheme_end != std::string_view::npos && !scheme.empty() &&
      std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '.' || c == '-';
      });
  if (url_like && (trimmed.substr(scheme_end, 3) == "://" || scheme.starts_with("postgres"))) {
    return error_of("is a URL this program does not read (for a file of that name: ./" + shown +
                    ")");
  }
  return done();
}

namespace {

// The engine's opener from its module; a module that cannot be loaded leaves the registry
// unreachable, with the module's path in the message.
db_engine_open engine_open(const char *module) {
  const result<const void *> open = module_symbol(module, "DB_ENGINE_OPEN");
  if (!open) {
    throw db_error(db_failure::UNREACHABLE, open.failure().message);
  }
  return *static_cast<const db_engine_open *>(*open);
}

}  // namespace

std::unique_ptr<registry_db> open_registry_db(const std::string &url, db_open_mode mode) {
  if (starts_with(url, "postgresql://") || starts_with(url, "postgres://")) {
    return engine_open(POSTGRES_ENGINE_MODULE)(url, mode);
  }
  const std::string path = starts_with(url, "sqlite:") ? url.substr(7) : url;
  if (const result<> checked = check_sqlite_path(path); !checked) {
    throw db_error(db_failure::UNREACHABLE, "registry \"" + escape_bytes(mask_password(url)) +
                                                "\" " + checked.failure().message +
                                                "; a registry is PATH, sqlite:PATH or "
                                                "postgresql://...");
  }
  return engine_open(SQLITE_ENGINE_MODULE)(path, mode);
}
