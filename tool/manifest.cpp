// Manifest rows, from the bytes of a block.
#include "manifest.h"

#include "bytes.h"
#include "production_config.h"

// Turns a block's raw bytes into one CSV row; manifest_row hands the address and code texts of its
// own columns to label_string, so the label agrees with them.
std::string label_string(std::string_view extended_address, std::string_view code_and_crc) {
  std::string label = "Z:";
  label += extended_address;
  label += "$I:";
  label += code_and_crc;
  return label;
}

std::string manifest_row(std::span<const std::uint8_t> block, std::string_view file_name) {
  const std::string address = eui64_text(eui64_from_block(&block[OFFSET_EXTENDED_ADDRESS]));
  // The + 2 takes in the CRC stored behind the install code.
  const std::string code = hex_text(block.subspan(OFFSET_INSTALLCODE, INSTALLCODE_SIZE + 2));
  std::string row(file_name);
  row += "," + address + "," + code + "," + hex_number(load_le32(&block[OFFSET_CRC]), 8) + "," +
         label_string(address, code) + "\r\n";
  return row;
}
