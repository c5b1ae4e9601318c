// The label and station commands live in a module of their own (module.h), the one part of the
// tool that loads cairo, libqrencode and fontconfig; the command line, in the program, hands
// each its options through LABEL_MODULE_ENTRIES.
#ifndef TOOL_LABEL_MODULE_H
#define TOOL_LABEL_MODULE_H

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "label_command.h"
#include "registry_states.h"
#include "station_command.h"

constexpr const char *LABEL_MODULE = "label.so";

// label's command line once parsed.
struct label_request {
  label_options options;
  std::optional<std::string> manifest_path;       // --manifest
  std::optional<std::string> registry_url;        // --registry
  std::optional<std::int64_t> batch_id;           // --batch
  std::optional<std::string> station;             // --station
  std::vector<std::string> addresses;             // the extended addresses given
  device_state state = device_state::PROGRAMMED;  // --state
  std::string environment_registry;  // PC_REGISTRY, used without --manifest or --registry
};

struct label_module_entries {
  int (*label)(const label_request &request, FILE *out, FILE *err);
  int (*station)(const station_options &options, FILE *in, FILE *out, FILE *err);
};

// The module's entries; the error says why the module cannot be loaded (the command shows it
// after "production_config_tool: ").
result<const label_module_entries *> label_module();

#endif
