// Reading a block back: the device type and the fields, from the layout tables.
#include "decode.h"

#include <algorithm>

#include "bytes.h"
#include "checks.h"
#include "production_config_secur.h"

// The pointer leads into checks, so it lasts no longer than this block and its unchanged list.
const decode_check *decoded_block::first_failure() const {
  for (const decode_check &check : checks) {
    if (!check.ok) {
      return &check;
    }
  }
  return nullptr;
}

// A check that was not made for this device type gives false, just like one that failed.
bool decoded_block::check_ok(std::string_view name) const {
  return std::any_of(checks.begin(), checks.end(),
                     [name](const decode_check &c) { return c.name == name && c.ok; });
}

// Row -1, the answer of row_for_length for no match, gives an empty list, so callers can loop
// without asking first.
std::span<const field_description> section_fields_of(int type_row) {
  if (type_row < 0 || type_row >= static_cast<int>(APPLICATION_COUNT)) {
    return {};
  }
  return application_fields[static_cast<std::size_t>(type_row)];
}

// There is no range check here: type_row must be an index into application_list, not -1.
std::size_t block_length_of(int type_row) {
  return static_cast<std::size_t>(COMMON_PART_SIZE) +
         static_cast<std::size_t>(
             application_list[static_cast<std::size_t>(type_row)].section_size);
}

int row_for_length(std::size_t length) {
  for (std::size_t row = 0; row < application_list.size(); ++row) {
    if (length == block_length_of(static_cast<int>(row))) {
      return static_cast<int>(row);
    }
  }
  return -1;
}

bool has_field(const decoded_block &d, const field_description &f) {
  return d.block_size >= f.offset + f.size;
}

std::span<const std::uint8_t> field_bytes(const decoded_block &d, const field_description &f) {
  return std::span(d.block).subspan(f.offset, f.size);
}

// Goes from the last byte to the first: 80 3E gives 3E, then 3E80, which is 16000. Bytes the file
// lacked count as 0, as block starts zeroed.
std::uint32_t field_number(const decoded_block &d, const field_description &f) {
  std::uint32_t value = 0;
  for (std::size_t i = f.size; i-- > 0;) {
    value = (value << 8) | d.block[f.offset + i];
  }
  return value;
}

std::uint64_t extended_address_of(const decoded_block &d) {
  return eui64_from_block(&d.block[OFFSET_EXTENDED_ADDRESS]);
}

std::span<const std::uint8_t, INSTALLCODE_SIZE> installcode_of(const decoded_block &d) {
  return std::span(d.block).subspan<OFFSET_INSTALLCODE, INSTALLCODE_SIZE>();
}

std::uint16_t stored_installcode_crc(const decoded_block &d) {
  return load_le16(&d.block[OFFSET_INSTALLCODE_CRC]);
}

std::uint16_t computed_installcode_crc(const decoded_block &d) {
  return installcode_crc(&d.block[OFFSET_INSTALLCODE]);
}

// The two CRC bytes count as well, so an install code of sixteen zeros is still seen when its CRC
// is not zero.
bool has_installcode(const decoded_block &d) {
  const auto code = std::span(d.block).subspan(OFFSET_INSTALLCODE, INSTALLCODE_SIZE + 2);
  return std::any_of(code.begin(), code.end(), [](std::uint8_t b) { return b != 0; });
}

// Leaving out the lead word lets a caller find a section that is set while its lead word says 0.
bool section_fields_set(const decoded_block &d) {
  for (const field_description &f : section_fields_of(d.type_row)) {
    const auto bytes = field_bytes(d, f);
    if (f.kind != field_kind::LEAD_WORD &&
        std::any_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0; })) {
      return true;
    }
  }
  return false;
}

decoded_block decode_block(std::span<const std::uint8_t> file,
                           std::optional<std::uint64_t> file_size, trailing_rule trailing) {
  decoded_block d;
  d.file_size = file_size.value_or(file.size());
  d.trailing = trailing;
  std::copy_n(file.begin(), std::min(file.size(), MAGIC_SIZE), d.magic.begin());
  // The size test comes first, as std::equal would read four bytes of a shorter file.
  d.has_magic =
      file.size() >= MAGIC_SIZE &&
      std::equal(production_config_header.begin(), production_config_header.end(), file.begin());
  const auto behind =
      file.size() > MAGIC_SIZE ? file.subspan(MAGIC_SIZE) : std::span<const std::uint8_t>{};
  // A longer file is cut here, but file_size keeps the whole size for the checks.
  d.block_size = std::min(behind.size(), d.block.size());
  std::copy_n(behind.begin(), d.block_size, d.block.begin());

  if (d.block_size >= OFFSET_LEN + 2) {
    d.len = load_le16(&d.block[OFFSET_LEN]);
  }
  // A 97-byte file with len 94 has just 93 block bytes, so it gets no computed checksum.
  if (d.len && *d.len > OFFSET_LEN && *d.len <= PRODUCTION_CONFIG_MAX_SIZE &&
      d.block_size >= *d.len) {
    d.computed_crc =
        zb_calculate_production_config_crc(d.block.data(), static_cast<std::uint8_t>(*d.len));
  }
  // With len 60 in a 98-byte file, 98 - 4 = 94 still finds the type. The uncut size is used, or a
  // longer file would pass for the largest block.
  d.type_row = d.len ? row_for_length(*d.len) : -1;
  if (d.type_row < 0) {
    d.type_row = row_for_length(behind.size());
  }
  d.has_common = d.block_size >= static_cast<std::size_t>(COMMON_PART_SIZE);
  // Row 0 has no section, and testing the row first keeps -1 away from block_length_of.
  d.has_section = d.type_row > 0 && d.block_size >= block_length_of(d.type_row);
  // Comes after all decoding, as check_block is handed the block as read so far; valid then
  // follows from its list.
  d.checks = check_block(d);
  d.valid = d.first_failure() == nullptr;
  return d;
}

std::optional<std::string> model_id_of(const decoded_block &d) {
  for (const field_description &field : section_fields_of(d.type_row)) {
    if (std::string_view(field.key) == "model_id") {
      // A text that fills its field has no NUL behind it, so the length must be passed along.
      const auto bytes = field_bytes(d, field);
      return std::string(reinterpret_cast<const char *>(bytes.data()), text_length(bytes));
    }
  }
  return std::nullopt;
}
