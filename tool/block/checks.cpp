// The checks of a decoded block.
#include "checks.h"

#include <algorithm>

#include "bytes.h"

namespace {

// Judges a decoded block, one function to a rule, each giving a decode_check with a name, a pass
// or fail and a message. A failed check does not stop the others: check_block runs the seven
// common ones and then those of the device type's section, and returns them in that order. Where
// the file is too short for a field, the function says so and does not read it. A text field must
// be padded with NUL bytes, hold no line end, and neither begin nor end with whitespace, except at
// the end of a completely full field.
decode_check check_text_field(std::string name, std::span<const std::uint8_t> field) {
  decode_check check{std::move(name), false, ""};
  const std::size_t n = text_length(field);
  // Starts at the first NUL, or does not run when the text fills the field. For the bytes A, B,
  // NUL, C the length is 2 and the C at index 3 fails the check, reported with offset 2.
  for (std::size_t i = n; i < field.size(); ++i) {
    if (field[i] != 0) {
      check.message = "a NUL byte at offset " + std::to_string(n) +
                      " is followed by other bytes; the generator fills a text with NUL bytes";
      return check;
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (field[i] == '\n') {
      check.message =
          "a line end (0A) at offset " + std::to_string(i) + "; a value line cannot carry it";
      return check;
    }
  }
  const auto space = [](std::uint8_t b) { return is_input_space(static_cast<char>(b)); };
  if (n > 0 && space(field[0])) {
    check.message = "begins with whitespace; the generator trims it from a value";
    return check;
  }
  // A full field is let through here, because the whitespace may have stood inside a longer value;
  // the message further down explains it.
  if (n > 0 && n < TEXT_FIELD_SIZE && space(field[n - 1])) {
    check.message = "ends with whitespace before its NUL bytes; the generator trims it";
    return check;
  }
  check.ok = true;
  if (n == 0) {
    check.message = "empty";
  } else if (n == TEXT_FIELD_SIZE && space(field[n - 1])) {
    check.message =
        "16 bytes ending in whitespace; the value line ends in one more byte, '.', "
        "which the field drops";
  } else {
    check.message = std::to_string(n) + " bytes";
  }
  return check;
}

decode_check check_magic(const decoded_block &d) {
  const std::string expected = hex_text(production_config_header, true);
  if (d.has_magic) {
    return {"magic", true, expected};
  }
  // A file shorter than the magic gets its size reported, as there are not enough bytes to
  // compare.
  if (d.file_size < MAGIC_SIZE) {
    return {"magic", false, "the file has only " + std::to_string(d.file_size) + " bytes"};
  }
  return {"magic", false, "found " + hex_text(d.magic, true) + ", expected " + expected};
}

// "54, 86 or 94": the block lengths of the device types.
std::string length_list() {
  std::string list;
  for (std::size_t row = 0; row < APPLICATION_COUNT; ++row) {
    if (row > 0) {
      // The last entry is joined with " or ", the ones before it with a comma.
      list += row + 1 == APPLICATION_COUNT ? " or " : ", ";
    }
    list += std::to_string(block_length_of(static_cast<int>(row)));
  }
  return list;
}

decode_check check_len(const decoded_block &d) {
  if (!d.len) {
    return {"len", false, "the file ends before len"};
  }
  const std::string value = std::to_string(*d.len);
  // A negative row means that no device type has this length; the test must come before the row is
  // used as an index.
  const int row = row_for_length(*d.len);
  if (row < 0) {
    return {"len", false, value + " is not " + length_list()};
  }
  return {"len", true, value + ", " + application_list[static_cast<std::size_t>(row)].type_name};
}

decode_check check_file_size(const decoded_block &d) {
  const std::string size = std::to_string(d.file_size) + " bytes";
  if (!d.len) {
    return {"file_size", false, size + ", too short to hold len"};
  }
  // len does not count the magic, so a len of 54 needs MAGIC_SIZE + 54 bytes.
  const std::uint64_t wanted = MAGIC_SIZE + *d.len;
  const std::string rule =
      "len " + std::to_string(*d.len) + " needs " + std::to_string(wanted) + " bytes";
  if (d.file_size < wanted) {
    return {"file_size", false, "truncated: " + size + ", " + rule};
  }
  const std::string whole = size + ", the magic and len " + std::to_string(*d.len);
  if (d.file_size > wanted) {
    const std::string after = ", then " + std::to_string(d.file_size - wanted) + " trailing bytes";
    // Bytes after the block pass only under a rule that allows them; NONE leaves the switch and
    // fails below.
    switch (d.trailing) {
      case trailing_rule::ERASED:
        return {"file_size", true, whole + after + ", all 0xFF (erased flash)"};
      case trailing_rule::IMAGE:
        return {"file_size", true, whole + after + " of the image"};
      case trailing_rule::NONE:
        break;
    }
    return {"file_size", false, "trailing bytes: " + size + ", " + rule};
  }
  return {"file_size", true, whole};
}

decode_check check_version(const decoded_block &d) {
  // The position in common_fields is fixed here: entry 2 is the version, and entry 0 is the
  // checksum in check_block_checksum.
  const field_description &f = common_fields[2];
  if (!has_field(d, f)) {
    return {"version", false, "the file ends before version"};
  }
  const std::uint32_t version = field_number(d, f);
  const std::string value = std::to_string(version);
  if (version != PRODUCTION_CONFIG_VERSION) {
    return {"version", false, value + ", expected " + std::to_string(PRODUCTION_CONFIG_VERSION)};
  }
  return {"version", true, value};
}

decode_check check_block_checksum(const decoded_block &d) {
  // Without a computed checksum there is nothing to compare, and the check fails rather than
  // passing unchecked.
  if (!d.computed_crc || !has_field(d, common_fields[0])) {
    return {"block_checksum", false, "not checked: the file does not hold the bytes len names"};
  }
  const std::uint32_t stored = field_number(d, common_fields[0]);
  if (stored != *d.computed_crc) {
    return {"block_checksum", false,
            "stored 0x" + hex_number(stored, 8) + ", computed 0x" + hex_number(*d.computed_crc, 8)};
  }
  return {"block_checksum", true, "0x" + hex_number(stored, 8)};
}

decode_check check_installcode(const decoded_block &d) {
  if (!d.has_common) {
    return {"installcode_crc", false, "not checked: the file ends before the install code"};
  }
  // A block without an install code is valid, so this passes before any CRC is compared.
  if (!has_installcode(d)) {
    return {"installcode_crc", true, "no install code"};
  }
  const std::uint16_t stored = stored_installcode_crc(d);
  const std::uint16_t computed = computed_installcode_crc(d);
  if (stored != computed) {
    return {"installcode_crc", false,
            "CRC-16/X-25 stored 0x" + hex_number(stored, 4) + ", computed 0x" +
                hex_number(computed, 4)};
  }
  return {"installcode_crc", true, "CRC-16/X-25 0x" + hex_number(stored, 4)};
}

decode_check check_tx_power(const decoded_block &d) {
  if (!d.has_common) {
    return {"mac_tx_power", false, "not checked: the file ends before mac_tx_power"};
  }
  // has_common was tested above, so the block is long enough for this slice.
  const auto entries = std::span(d.block).subspan(OFFSET_MAC_TX_POWER, MAC_TX_POWER_ENTRIES);
  // The bytes are signed: 0xFD reads as -3.
  const auto first = static_cast<std::int8_t>(entries[0]);
  if (std::any_of(entries.begin(), entries.end(),
                  [&entries](std::uint8_t p) { return p != entries[0]; })) {
    std::string list;
    for (const std::uint8_t p : entries) {
      if (!list.empty()) {
        list += ' ';
      }
      list += std::to_string(static_cast<std::int8_t>(p));
    }
    return {"mac_tx_power", false,
            "entries differ: " + list + "; the generator writes one value to all 16"};
  }
  // All entries are equal by now, so testing the first covers the rest.
  if (first < MAC_TX_POWER_MIN || first > MAC_TX_POWER_MAX) {
    return {"mac_tx_power", false, std::to_string(first) + " is outside -37..37"};
  }
  return {"mac_tx_power", true, "16 entries of " + std::to_string(first)};
}

// A value of 2 passes whatever the section holds, while 0 passes only if no section field is set.
// Any other number fails, and is ruled out before the section is looked at.
decode_check check_lead_word(const decoded_block &d, const field_description &f) {
  const std::uint32_t lead = field_number(d, f);
  if (lead == SMART_PLUG_LEAD_WORD_VALUE) {
    return {f.key, true, "2: a section key was given"};
  }
  if (lead != 0) {
    return {f.key, false, std::to_string(lead) + ", expected 0 or 2"};
  }
  if (section_fields_set(d)) {
    return {f.key, false,
            "0, but section bytes are set; the generator writes 2 with the first section key"};
  }
  return {f.key, true, "0: no section key was given"};
}

}  // namespace

// Counts the bytes before the first NUL; a field without one gives its full size, so callers must
// not read field[n] unchecked.
std::size_t text_length(std::span<const std::uint8_t> field) {
  return static_cast<std::size_t>(std::find(field.begin(), field.end(), 0) - field.begin());
}

std::vector<decode_check> check_block(const decoded_block &d) {
  std::vector<decode_check> checks = {
      check_magic(d),          check_len(d),         check_file_size(d), check_version(d),
      check_block_checksum(d), check_installcode(d), check_tx_power(d)};
  const std::string not_checked = "not checked: the file ends before the section";
  // Only lead words and texts have a rule of their own here; section fields of other kinds add no
  // entry.
  for (const field_description &f : section_fields_of(d.type_row)) {
    if (f.kind != field_kind::LEAD_WORD && f.kind != field_kind::TEXT) {
      continue;
    }
    // A missing section still gives one failed entry per field, so the list has the same names
    // whether or not the file reaches that far.
    if (!d.has_section) {
      checks.push_back({f.key, false, not_checked});
    } else if (f.kind == field_kind::LEAD_WORD) {
      checks.push_back(check_lead_word(d, f));
    } else {
      checks.push_back(check_text_field(f.key, field_bytes(d, f)));
    }
  }
  return checks;
}
