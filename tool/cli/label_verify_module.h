// label --verify lives in a module of its own (module.h), the one part of the tool that loads
// poppler and librsvg; the command line hands it the files through LABEL_VERIFY_MODULE_ENTRIES.
#ifndef TOOL_LABEL_VERIFY_MODULE_H
#define TOOL_LABEL_VERIFY_MODULE_H

#include <cstdio>

#include "label_verify.h"

constexpr const char *LABEL_VERIFY_MODULE = "label_verify.so";

struct label_verify_entries {
  int (*verify)(const label_verify_options &options, FILE *out, FILE *err);
};

// The module's entries, or nullptr after saying on `err` why the module cannot be loaded.
const label_verify_entries *label_verify_module(FILE *err);

#endif
