/*
 * Turns the bytes of a built block into the record the registry keeps, and a record back into a
 * device identity. device_record_of reads one block into a full record; batch_devices keeps the
 * same facts in compact form and writes the same record out again on request. Both take the device
 * type and the template hash from the same code, so the two ways agree.
 */
#include "registry_block.h"

#include <algorithm>
#include <vector>

#include "bytes.h"
#include "digest.h"
#include "production_config.h"

std::string template_block_sha256(std::span<const std::uint8_t> block) {
  std::vector<std::uint8_t> bytes(block.begin(), block.end());
  // The checksum is zeroed as well because it differs from device to device along with the address
  // and code. The block must reach past all three fields, which are cleared at fixed offsets.
  const std::pair<std::size_t, std::size_t> own_fields[] = {
      {OFFSET_CRC, 4},
      {OFFSET_EXTENDED_ADDRESS, EXTENDED_ADDRESS_SIZE},
      {OFFSET_INSTALLCODE, INSTALLCODE_SIZE + 2},
  };
  for (const auto &[offset, size] : own_fields) {
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), size, std::uint8_t{0});
  }
  return sha256_hex({reinterpret_cast<const char *>(bytes.data()), bytes.size()});
}

device_identity identity_of(const device_record &device) {
  return make_identity(device.extended_address, device.installcode + device.installcode_crc,
                       device.block_checksum);
}

device_record device_record_of(std::span<const std::uint8_t> block) {
  device_identity identity = stored_identity_of_block(block);
  device_record record;
  record.extended_address = std::move(identity.extended_address);
  // Two hex digits stand for each byte, so the code ends at twice its size and the rest is the
  // CRC; identity_of joins the two again.
  record.installcode = identity.installcode_and_crc.substr(0, 2 * INSTALLCODE_SIZE);
  record.installcode_crc = identity.installcode_and_crc.substr(2 * INSTALLCODE_SIZE);
  record.block_checksum = std::move(identity.block_checksum);
  record.template_block_sha256 = template_block_sha256(block);
  for (const application_entry &entry : application_list) {
    // The type is told by the block's size alone. It keeps its default when no entry fits, and the
    // last entry wins if several do.
    if (static_cast<std::size_t>(COMMON_PART_SIZE) + static_cast<std::size_t>(entry.section_size) ==
        block.size()) {
      record.device_type = entry.type_name;
    }
  }
  return record;
}

void batch_devices::add(std::span<const std::uint8_t> block) {
  const device_record record = device_record_of(block);
  const std::string key = record.device_type + '\n' + record.template_block_sha256;
  // Inserts the next free index only for a new pair; otherwise `found` is the entry already there,
  // with its older index. The index must equal the place in `shared_`, so the pair is appended
  // right after.
  const auto [found, added] =
      shared_index_.emplace(key, static_cast<std::uint32_t>(shared_.size()));
  if (added) {
    shared_.emplace_back(record.device_type, record.template_block_sha256);
  }
  compact_device &device = devices_.emplace_back();
  device.address = eui64_from_block(&block[OFFSET_EXTENDED_ADDRESS]);
  std::copy_n(block.begin() + OFFSET_INSTALLCODE, device.code.size(), device.code.begin());
  device.checksum = load_le32(&block[OFFSET_CRC]);
  device.shared = found->second;
}

device_record batch_devices::record(std::size_t index) const {
  // Throws std::out_of_range for an index that was never added.
  const compact_device &device = devices_.at(index);
  const std::span<const std::uint8_t> code(device.code);
  device_record record;
  record.extended_address = eui64_text(device.address);
  record.installcode = hex_text(code.first(INSTALLCODE_SIZE));
  record.installcode_crc = hex_text(code.subspan(INSTALLCODE_SIZE));
  record.block_checksum = hex_number(device.checksum, 8);
  record.device_type = shared_[device.shared].first;
  record.template_block_sha256 = shared_[device.shared].second;
  return record;
}
