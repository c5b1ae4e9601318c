// Modules found relative to the program: MODULE_DIR_FROM_PROGRAM is set by the build.
#include "module.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "bytes.h"

#ifndef MODULE_DIR_FROM_PROGRAM
#error "MODULE_DIR_FROM_PROGRAM names the modules' folder relative to the program's"
#endif

namespace {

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

}  // namespace

std::string module_path(const std::string &name) {
  return program_dir() + "/" MODULE_DIR_FROM_PROGRAM "/" + name;
}

result<const void *> module_symbol(const std::string &name, const char *symbol) {
  const std::string path = module_path(name);
  void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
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
