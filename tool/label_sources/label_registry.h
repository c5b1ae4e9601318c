// label --registry: the labels of the devices a registry holds, all or one batch's.
#ifndef TOOL_LABEL_REGISTRY_H
#define TOOL_LABEL_REGISTRY_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "label_manifest.h"
#include "registry_states.h"

// The devices in `state` of the registry at `url` (of batch `batch_id` only, when given), in the
// order the registry issued them. The registry holds no x_ columns, so these labels have the
// address and the install code only. Refuses, a message each, a record whose install code and
// CRC do not agree, and a selection without devices. The addresses drawn go to `drawn`.
label_source registry_source(const std::string &url, std::optional<std::int64_t> batch_id,
                             device_state state, std::shared_ptr<std::vector<std::string>> drawn);

// After their labels were written: marks the drawn devices labelled, with an event each (a
// reprint of labelled devices changes nothing). The error holds the registry's messages, a line
// each, then that the labels are written but not marked, and the refusal's status.
result<> mark_labelled(const std::string &url, const std::vector<std::string> &drawn,
                       device_state state);

// The devices of the manifest at `path` less those the registry at `url` has voided; how many
// were left out goes to `err` once they are read; `caption` as for manifest_source. Refuses a
// manifest whose devices are all void.
label_source manifest_source_less_void(const std::string &path, const std::string &url, FILE *err,
                                       const std::string &caption = {});

#endif
