// The identity's columns: each written as its text, read back with the checks a hand-edited
// manifest needs.
#include "device_identity.h"

#include "bytes.h"
#include "link_key.h"
#include "production_config.h"
#include "production_config_secur.h"

namespace {

std::string in_quotes(std::string_view text) {
  std::string result = "\"";
  result += text;
  result += '"';
  return result;
}

// Kept as written: the label is compared with the address as the row gives it.
result<> read_address(std::string_view text, device_identity &device) {
  // Stored before the check, so a refused address stays in `device`; read_label therefore parses
  // it again before relying on it.
  device.extended_address = text;
  if (!parse_eui64(text)) {
    return error_of(in_quotes(text) + " is not 16 hexadecimal digits");
  }
  return done();
}

result<> read_code(std::string_view text, device_identity &device) {
  device.installcode_and_crc = text;
  // Cleared first, so a code refused below leaves no key behind. read_link_key takes the empty key
  // as a sign that there is nothing to compare with.
  device.link_key.clear();
  std::array<std::uint8_t, INSTALLCODE_AND_CRC_SIZE> bytes{};
  if (!parse_hex(text, bytes)) {
    return error_of(in_quotes(text) + " is not 36 hexadecimal digits");
  }
  const std::uint16_t crc = installcode_crc(bytes.data());
  // The last two bytes hold the CRC low byte first: a code ending in C3B5 is loaded as 0xB5C3 and
  // must equal the CRC computed over the bytes before them.
  if (load_le16(&bytes[INSTALLCODE_SIZE]) != crc) {
    const std::array<std::uint8_t, 2> stored = {static_cast<std::uint8_t>(crc & 0xFFU),
                                                static_cast<std::uint8_t>(crc >> 8)};
    return error_of("the CRC digits " + std::string(text.substr(2 * INSTALLCODE_SIZE)) +
                    " do not match the install code, whose CRC-16/X-25 0x" + hex_number(crc, 4) +
                    " is stored low byte first as " + hex_text(stored));
  }
  device.link_key = link_key_text(bytes);
  return done();
}

// Takes the text as it is and never refuses it, so success here does not show that it is 8
// hexadecimal digits.
result<> read_checksum(std::string_view text, device_identity &device) {
  device.block_checksum = text;
  return done();
}

// A label is compared only with fields that are what they should be.
result<> read_label(std::string_view text, device_identity &device) {
  device.label = text;
  std::array<std::uint8_t, INSTALLCODE_AND_CRC_SIZE> code{};
  // A malformed address or code was already refused by its own column, so the label passes here
  // and one bad value gives one error. Only the digits are checked: a code with a wrong CRC still
  // has its label compared.
  if (!parse_eui64(device.extended_address) || !parse_hex(device.installcode_and_crc, code)) {
    return done();
  }
  const std::string expected = label_string(device.extended_address, device.installcode_and_crc);
  // Compared as text, so a difference in letter case alone is refused.
  if (text == expected) {
    return done();
  }
  return error_of(in_quotes(text) +
                  " does not match the row's extended address and install code; it should be " +
                  in_quotes(expected));
}

// The key stays the one derived from the install code; the text is only checked against it.
result<> read_link_key(std::string_view text, device_identity &device) {
  link_key_bytes given{};
  link_key_bytes derived{};
  if (!parse_hex(text, given)) {
    return error_of(in_quotes(text) + " is not 32 hexadecimal digits");
  }
  // The derived key is empty when the install code was refused; it then fails to parse and the
  // comparison is skipped. Both keys are compared as bytes, not as text.
  if (parse_hex(device.link_key, derived) && given != derived) {
    return error_of("not the link key derived from the row's install code");
  }
  return done();
}

}  // namespace

// The rows must follow the order of identity_field, which indexes them. The address and the code
// must also come before the label and the link key, whose readers use what the earlier ones
// stored. A forgotten row would still compile, leaving a null `read`.
const std::array<identity_column, static_cast<std::size_t>(identity_field::COUNT)>
    IDENTITY_COLUMNS = {{
        {"extended_address", &device_identity::extended_address, read_address, false},
        {"installcode_and_crc", &device_identity::installcode_and_crc, read_code, false},
        {"block_checksum", &device_identity::block_checksum, read_checksum, false},
        {"label", &device_identity::label, read_label, false},
        {"link_key", &device_identity::link_key, read_link_key, true},
    }};

// `field` must name a column: COUNT is one past the end, and the index is not checked.
const identity_column &identity_column_of(identity_field field) {
  return IDENTITY_COLUMNS[static_cast<std::size_t>(field)];
}

std::string label_string(std::string_view extended_address, std::string_view code_and_crc) {
  std::string label = "Z:";
  label += extended_address;
  label += "$I:";
  label += code_and_crc;
  return label;
}

device_identity make_identity(std::string extended_address, std::string installcode_and_crc,
                              std::string block_checksum) {
  device_identity device;
  // The label and the key are derived before the moves below, which leave the parameters unusable
  // as sources.
  device.label = label_string(extended_address, installcode_and_crc);
  device.link_key = link_key_text(std::string_view(installcode_and_crc));
  device.extended_address = std::move(extended_address);
  device.installcode_and_crc = std::move(installcode_and_crc);
  device.block_checksum = std::move(block_checksum);
  return device;
}

// `block` must reach past all three fields, as the offsets are not checked against its size. The
// checksum is the one stored, not one computed from the block.
device_identity stored_identity_of_block(std::span<const std::uint8_t> block) {
  device_identity device;
  device.extended_address = eui64_text(eui64_from_block(&block[OFFSET_EXTENDED_ADDRESS]));
  device.installcode_and_crc =
      hex_text(block.subspan(OFFSET_INSTALLCODE, INSTALLCODE_AND_CRC_SIZE));
  device.block_checksum = hex_number(load_le32(&block[OFFSET_CRC]), 8);
  return device;
}

device_identity identity_of_block(std::span<const std::uint8_t> block) {
  device_identity device = stored_identity_of_block(block);
  device.label = label_string(device.extended_address, device.installcode_and_crc);
  // The fixed-size subspan selects the link_key_text overload that takes bytes, so the code is not
  // parsed back from its text.
  device.link_key = link_key_text(block.subspan<OFFSET_INSTALLCODE, INSTALLCODE_AND_CRC_SIZE>());
  return device;
}

void add_identity_json(nlohmann::ordered_json &object, const device_identity &device,
                       identity_field left_out) {
  for (std::size_t i = 0; i < IDENTITY_COLUMNS.size(); ++i) {
    // COUNT equals the table's size, so no index matches it and every column is written.
    if (i != static_cast<std::size_t>(left_out)) {
      object[std::string(IDENTITY_COLUMNS[i].name)] = device.*IDENTITY_COLUMNS[i].field;
    }
  }
}
