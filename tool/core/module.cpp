// Modules found relative to the program: MODULE_DIR_FROM_PROGRAM is set by the build.
#include "module.h"

#include <dlfcn.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bytes.h"

#ifndef MODULE_DIR_FROM_PROGRAM
#error "MODULE_DIR_FROM_PROGRAM names the modules' folder relative to the program's"
#endif

namespace {

// How a module is loaded. Lazily: its libraries' functions (libpq's are thousands, with
// libcrypto's and Kerberos') are bound when first called, not all at the load, as the loader does
// for a program's own libraries. Its own libraries first (RTLD_DEEPBIND): each of their symbols
// is looked up in the module's tree before the program's, which is where it is, instead of
// through every library of the program first. Together more than a quarter of a PostgreSQL issue's
// instructions. AddressSanitizer refuses RTLD_DEEPBIND (its interceptors must come first).
#if defined(__SANITIZE_ADDRESS__)
#define PC_MODULE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PC_MODULE_SANITIZED 1
#endif
#endif
#ifdef PC_MODULE_SANITIZED
constexpr int MODULE_LOAD_MODE = RTLD_LAZY | RTLD_LOCAL;
#else
constexpr int MODULE_LOAD_MODE = RTLD_LAZY | RTLD_LOCAL | RTLD_DEEPBIND;
#endif

// The folder of the running program, symbolic links resolved; empty when the kernel does not say.
std::string program_dir() {
  std::array<char, PATH_MAX> path{};
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (length <= 0) {
    return {};
  }
  const std::string program(path.data(), static_cast<std::size_t>(length));
  return program.substr(0, program.rfind('/'));
}

// Whether a group-writable file of `owner` is still the owner's alone: its group is the owner's
// own (a user private group, as Debian makes one per user, where umask 002 is the custom).
bool private_group(uid_t owner, gid_t group) {
  const passwd *user = getpwuid(owner);
  const struct group *found = getgrgid(group);
  return user != nullptr && found != nullptr && user->pw_gid == group &&
         std::strcmp(found->gr_name, user->pw_name) == 0 &&
         (found->gr_mem == nullptr || found->gr_mem[0] == nullptr);
}

// Refuses a module or its folder that someone other than root or the program's owner could
// have written: a copy or hard link of the program beside a planted module would otherwise run
// the planted code with the rights of whoever runs the program.
result<> check_trusted(const std::string &module, const std::string &path, const char *what,
                       bool folder) {
  struct stat program {};
  struct stat found {};
  if (stat("/proc/self/exe", &program) != 0 || stat(path.c_str(), &found) != 0) {
    return error_of("cannot load the module " + module + ": " + path + ": " + std::strerror(errno));
  }
  if (folder ? !S_ISDIR(found.st_mode) : !S_ISREG(found.st_mode)) {
    return error_of("cannot load the module " + module + ": its " + what + " is not a " +
                    (folder ? "folder" : "regular file"));
  }
  std::string why;
  if (found.st_uid != 0 && found.st_uid != program.st_uid) {
    why = "is owned by uid " + std::to_string(found.st_uid) +
          ", neither root nor the program's owner";
  } else if ((found.st_mode & S_IWOTH) != 0 ||
             ((found.st_mode & S_IWGRP) != 0 && !private_group(found.st_uid, found.st_gid))) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(found.st_mode & 07777));
    why = std::string("is writable by others (mode ") + mode + ")";
  }
  if (!why.empty()) {
    return error_of("cannot load the module " + module + ": its " + what + " " + why +
                    "; modules load only from a folder and files of root or the "
                    "program's owner that no one else may write");
  }
  return done();
}

}  // namespace

std::string module_path(const std::string &name) {
  return program_dir() + "/" MODULE_DIR_FROM_PROGRAM "/" + name;
}

result<const void *> module_symbol(const std::string &name, const char *symbol) {
  const std::string path = module_path(name);
  const std::string folder = path.substr(0, path.rfind('/'));
  if (access(path.c_str(), F_OK) == 0) {
    // A missing file gets the loader's own message below, which the packaging tests expect.
    if (result<> trusted = check_trusted(path, folder, "folder", true); !trusted) {
      return trusted.failure();
    }
    if (result<> trusted = check_trusted(path, path, "file", false); !trusted) {
      return trusted.failure();
    }
  }
  void *handle = dlopen(path.c_str(), MODULE_LOAD_MODE);
  if (handle == nullptr) {
    const char *why = dlerror();
    return error_of("cannot load the module " + escape_bytes(path) + " (" +
                    (why != nullptr ? escape_bytes(why) : "no reason given") +
                    "); is the program installed whole?");
  }
  const void *address = dlsym(handle, symbol);
  if (address == nullptr) {
    return error_of("the module " + escape_bytes(path) + " lacks " + symbol +
                    "; it is not of this program's build");
  }
  return address;
}
