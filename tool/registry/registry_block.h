// A device's registry record from the bytes of its block, so that the record holds exactly what
// the block file holds.
#ifndef TOOL_REGISTRY_BLOCK_H
#define TOOL_REGISTRY_BLOCK_H

#include <cstdint>
#include <span>
#include <string>

#include "device_identity.h"
#include "registry.h"

// The block without the magic: address, install code and CRC as stored, checksum, device type.
device_record device_record_of(std::span<const std::uint8_t> block);

// The identity a record holds: its label and link key derived from its address and install code.
device_identity identity_of(const device_record &device);

// SHA-256 (lower-case hex) of the block with the device's own fields zeroed (checksum, extended
// address, install code and its CRC): the same for every block built from one template and row.
std::string template_block_sha256(std::span<const std::uint8_t> block);

#endif
