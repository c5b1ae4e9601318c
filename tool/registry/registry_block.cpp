#include "registry_block.h"

#include "bytes.h"
#include "production_config.h"

device_record device_record_of(std::span<const std::uint8_t> block) {
  device_record record;
  record.extended_address = eui64_text(eui64_from_block(&block[OFFSET_EXTENDED_ADDRESS]));
  record.installcode = hex_text(block.subspan(OFFSET_INSTALLCODE, INSTALLCODE_SIZE));
  record.installcode_crc = hex_text(block.subspan(OFFSET_INSTALLCODE_CRC, 2));
  record.block_checksum = hex_number(load_le32(&block[OFFSET_CRC]), 8);
  for (const application_entry &entry : application_list) {
    if (static_cast<std::size_t>(COMMON_PART_SIZE) + static_cast<std::size_t>(entry.section_size) ==
        block.size()) {
      record.device_type = entry.type_name;
    }
  }
  return record;
}
