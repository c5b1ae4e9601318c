// A device's registry record from the bytes of its block, so that the record holds exactly what
// the block file holds.
#ifndef TOOL_REGISTRY_BLOCK_H
#define TOOL_REGISTRY_BLOCK_H

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "production_config.h"

#include "device_identity.h"
#include "registry.h"

// The block without the magic: address, install code and CRC as stored, checksum, device type.
device_record device_record_of(std::span<const std::uint8_t> block);

// The identity a record holds: its label and link key derived from its address and install code.
device_identity identity_of(const device_record &device);

// SHA-256 (lower-case hex) of the block with the device's own fields zeroed (checksum, extended
// address, install code and its CRC): the same for every block built from one template and row.
std::string template_block_sha256(std::span<const std::uint8_t> block);

// The devices of a batch as held from the time they are built until they are recorded: each
// block's own fields in 40 bytes, its device type and template hash by index (a batch has few
// of each), so that a batch of millions is not held as millions of records.
class batch_devices {
 public:
  void reserve(std::size_t count) { devices_.reserve(count); }
  void add(std::span<const std::uint8_t> block);
  std::size_t size() const { return devices_.size(); }
  // The record of the device added `index`th, as device_record_of makes it from its block.
  device_record record(std::size_t index) const;

 private:
  struct compact_device {
    std::uint64_t address;
    std::array<std::uint8_t, INSTALLCODE_SIZE + 2> code;  // the code, then its CRC
    std::uint32_t checksum;
    std::uint32_t shared;  // index in shared_
  };
  std::vector<compact_device> devices_;
  std::vector<std::pair<std::string, std::string>> shared_;  // device type, template hash
  std::unordered_map<std::string, std::uint32_t> shared_index_;
};

#endif
