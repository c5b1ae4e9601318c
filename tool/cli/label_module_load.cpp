// Loads the label module for the label and station commands.
#include <string>

#include "label_module.h"
#include "module.h"

result<const label_module_entries *> label_module() {
  const result<const void *> entries = module_symbol(LABEL_MODULE, "LABEL_MODULE_ENTRIES");
  if (!entries) {
    return entries.failure();
  }
  return static_cast<const label_module_entries *>(*entries);
}
