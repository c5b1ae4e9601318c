// The unit that holds a chip's own unique identifier, or a serial within a product: the
// station's look-ups before it gives a board an identity, and after the registry's UNIQUE
// indexes refused a second unit of one chip or one serial (the indexes decide; these name).
#ifndef TOOL_REGISTRY_UNIT_KEYS_H
#define TOOL_REGISTRY_UNIT_KEYS_H

#include <cstddef>
#include <optional>
#include <string>

#include "registry.h"

// The longest chip identifier a unit records (a hexadecimal 128-bit identifier is 32).
constexpr std::size_t MAX_CHIP_ID_BYTES = 128;

// The unit recorded with `chip_id`, or nullopt (also on a registry before version 4, which
// records none).
std::optional<device_record> device_with_chip_id(registry &target, const std::string &chip_id);

// The unit recorded with `serial` within `product` (empty: no product), or nullopt.
std::optional<device_record> device_with_serial(registry &target, const std::string &product,
                                                const std::string &serial);

#endif
