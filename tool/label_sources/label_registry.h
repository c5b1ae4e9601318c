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

// Which of a registry's devices get labels: those in `state`, of one batch, recorded by one
// station, and of the given extended addresses (16 hex digits, any case), each when given.
struct registry_selection {
  device_state state = device_state::PROGRAMMED;
  std::optional<std::int64_t> batch_id;
  std::optional<std::string> station;
  std::vector<std::string> addresses;
};

// The selected devices of the registry at `url`, in the order the registry issued them. The
// registry holds no x_ columns, so these labels have the address and the install code only.
// Refuses, a message each, a record whose install code and CRC do not agree, an address given
// that is not 16 hex digits or names no selected device, and a selection without devices. The
// addresses drawn go to `drawn`.
label_source registry_source(const std::string &url, const registry_selection &selection,
                             std::shared_ptr<std::vector<std::string>> drawn);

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
