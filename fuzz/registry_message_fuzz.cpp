// Fuzz target: a registry URL inside the messages that print one, masked as every message and
// log line is (mask_url_secrets). libpq is the judge of what the password is: when it reads one
// of 4 bytes or more from the URL, the masked message holds it no more often than the message's
// own words do.
// libpq comes with pc_registry; its header folder is not on this target's path.
#include <postgresql/libpq-fe.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include "registry_db.h"

namespace {

// Messages of the registry, the engines and libpq, with '%' where the URL stands.
constexpr std::array<std::string_view, 6> MESSAGES = {
    "%",
    "cannot open registry %: No such file or directory (registry init creates one)",
    "registry \"%\" is a URL this program does not read (for a file of that name: ./%)",
    "cannot reach registry %: connection to server at \"db\" failed: FATAL:  password "
    "authentication failed for user \"line\"",
    "missing \"=\" after \"%\" in connection info string",
    "registry (%) stayed locked by another process: database is locked",
};

// The password libpq reads from `url`; empty when it reads none or cannot read the URL.
std::string password_of(const std::string &url) {
  char *error = nullptr;
  PQconninfoOption *options = PQconninfoParse(url.c_str(), &error);
  PQfreemem(error);
  std::string password;
  for (const PQconninfoOption *o = options; o != nullptr && o->keyword != nullptr; ++o) {
    if (std::strcmp(o->keyword, "password") == 0 && o->val != nullptr) {
      password = o->val;
    }
  }
  PQconninfoFree(options);
  return password;
}

std::size_t occurrences(std::string_view text, std::string_view piece) {
  std::size_t count = 0;
  for (std::size_t at = text.find(piece); at != std::string_view::npos;
       at = text.find(piece, at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 1) {
    return 0;
  }
  try {
    const std::string_view form = MESSAGES[data[0] % MESSAGES.size()];
    const std::string url(reinterpret_cast<const char *>(data + 1), size - 1);
    if (url.find('\0') != std::string::npos) {
      return 0;  // a command line argument or environment variable holds no NUL byte
    }
    std::string message;
    std::string words;  // the message without the URL
    for (const char c : form) {
      message += c == '%' ? url : std::string(1, c);
      words += c == '%' ? "" : std::string(1, c);
    }
    const std::string masked = mask_url_secrets(message, url);
    const std::string password = password_of(url);
    if (password.size() >= 4 && occurrences(masked, password) > occurrences(words, password)) {
      std::fprintf(stderr, "registry_message_fuzz: masked: %s\n", masked.c_str());
      std::fprintf(stderr, "registry_message_fuzz: the password libpq reads is in the message\n");
      __builtin_trap();
    }
  } catch (const std::exception &error) {
    std::fprintf(stderr, "registry_message_fuzz: exception: %s\n", error.what());
    __builtin_trap();
  }
  return 0;
}
