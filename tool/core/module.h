// The parts of the tool that need large libraries (the label drawing with cairo, each registry
// engine with its client library) are shared modules, loaded only by the commands that use them,
// so that the others start without those libraries. A module sits in a folder given relative to
// the folder of the running program (/proc/self/exe), the same in a build tree and installed.
#ifndef TOOL_MODULE_H
#define TOOL_MODULE_H

#include <string>

#include "result.h"

// The full path of the module file `name` beside this program.
std::string module_path(const std::string &name);

// The address of `symbol` in the module file `name`, loaded (once; modules stay loaded until the
// process ends) with every symbol bound at once. The error says which file and why when the
// module cannot be loaded or lacks the symbol.
result<const void *> module_symbol(const std::string &name, const char *symbol);

#endif
