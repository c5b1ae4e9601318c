// Loads the label module for the label and station commands, and label --verify's.
#include <string>

#include "label_module.h"
#include "label_verify_module.h"
#include "module.h"

// Both functions look up a module's exported table by name and cast it; they differ in whether the
// caller or the function itself reports a failure.
result<const label_module_entries *> label_module() {
  const result<const void *> entries = module_symbol(LABEL_MODULE, "LABEL_MODULE_ENTRIES");
  if (!entries) {
    return entries.failure();
  }
  // The cast is unchecked: the exported symbol must have exactly this type.
  return static_cast<const label_module_entries *>(*entries);
}

const label_verify_entries *label_verify_module(FILE *err) {
  const result<const void *> entries =
      module_symbol(LABEL_VERIFY_MODULE, "LABEL_VERIFY_MODULE_ENTRIES");
  if (!entries) {
    std::fprintf(err, "production_config_tool: %s\n", entries.failure().message.c_str());
    // The reason is already printed, so callers need only test for null.
    return nullptr;
  }
  return static_cast<const label_verify_entries *>(*entries);
}
