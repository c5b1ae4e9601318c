// Fuzz target: arbitrary bytes as a registry URL printed in a message, with its password masked.
// libpq, which reads the URL when the registry connects, is the judge: when it reads a password
// from the URL (a postgresql:// URI or key=value words), it reads the masked text too, and the
// password it finds there, if any, is "***" (or begins with it).
// libpq comes with pc_registry; its header folder is not on this target's path.
#include <postgresql/libpq-fe.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "registry_db.h"

namespace {

[[noreturn]] void fail(const char *rule) {
  std::fprintf(stderr, "registry_url_fuzz: %s\n", rule);
  __builtin_trap();
}

// The password libpq reads from `text`: null when it does not read the text as a connection
// string, empty when the text sets none.
std::optional<std::string> password_of(const std::string &text) {
  char *error = nullptr;
  PQconninfoOption *options = PQconninfoParse(text.c_str(), &error);
  PQfreemem(error);
  if (options == nullptr) {
    return std::nullopt;
  }
  std::string password;
  for (const PQconninfoOption *o = options; o->keyword != nullptr; ++o) {
    if (std::strcmp(o->keyword, "password") == 0 && o->val != nullptr) {
      password = o->val;
    }
  }
  PQconninfoFree(options);
  return password;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  try {
    const std::string url(reinterpret_cast<const char *>(data), size);
    if (url.find('\0') != std::string::npos) {
      return 0;  // a command line argument holds no NUL byte
    }
    const std::string masked = mask_password(url);
    const std::optional<std::string> password = password_of(url);
    if (!password || password->empty()) {
      return 0;
    }
    // Masking may hide more than the password (up to the userinfo's last '@'), so that libpq reads
    // the masked text otherwise or not at all; but the text marks where the password was, and
    // any password libpq finds in it starts with *** and holds nothing of the real one
    // ("password='a b'host=" masks to "password=***host=").
    if (masked.find("***") == std::string::npos) {
      fail("the masked URL of a connection string with a password shows no ***");
    }
    const std::optional<std::string> shown = password_of(masked);
    if (shown && !shown->empty() &&
        (shown->rfind("***", 0) != 0 || (password->find_first_not_of('*') != std::string::npos &&
                                         shown->find(*password) != std::string::npos))) {
      std::fprintf(stderr, "registry_url_fuzz: masked: %s\n", masked.c_str());
      fail("the masked URL gives a password other than ***");
    }
  } catch (const std::exception &error) {
    std::fprintf(stderr, "registry_url_fuzz: exception: %s\n", error.what());
    __builtin_trap();
  }
  return 0;
}
