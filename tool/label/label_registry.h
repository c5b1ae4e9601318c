// label --registry: the labels of the devices a registry holds, all or one batch's.
#ifndef TOOL_LABEL_REGISTRY_H
#define TOOL_LABEL_REGISTRY_H

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "label_command.h"

// The issued devices of the registry at `url` (of batch `batch_id` only, when given), in the
// order the registry issued them; void devices get no label. The registry holds no x_ columns,
// so these labels have the address and the install code only. Refuses, a message each, a record
// whose install code and CRC do not agree, and a selection without devices.
label_source registry_source(const std::string &url, std::optional<std::int64_t> batch_id);

// The devices of the manifest at `path` less those the registry at `url` has voided; how many
// were left out goes to `err` once they are read; `caption` as for manifest_source. Refuses a
// manifest whose devices are all void.
label_source manifest_source_less_void(const std::string &path, const std::string &url, FILE *err,
                                       const std::string &caption = {});

#endif
