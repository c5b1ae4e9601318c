// Finding units by what was recorded with them besides their identity: the serial (unique within
// a product) and the chip's own identifier (unique in the registry). Both need a registry of
// version 4 (registry upgrade); an older one is refused (TOOL_USAGE_ERROR) naming `command`.
#ifndef TOOL_REGISTRY_LOOKUP_H
#define TOOL_REGISTRY_LOOKUP_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "registry.h"

// The longest text looked up as a serial or chip identifier, in bytes.
constexpr std::size_t MAX_LOOKUP_BYTES = 256;

// The units that hold the serial, one per product at most, in the order they were recorded, the
// first `limit` of them: in `product` only when given ("" for units of no product).
std::vector<device_record> find_by_serial(registry &target, std::string_view serial,
                                          const std::optional<std::string> &product,
                                          std::size_t limit, std::string_view command);
std::optional<device_record> find_by_chip_id(registry &target, std::string_view chip_id,
                                             std::string_view command);

#endif
