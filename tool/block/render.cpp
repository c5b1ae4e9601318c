// A decoded block as generator input text and as JSON, field by field from the layout tables.
#include "render.h"

#include "bytes.h"
#include "checks.h"
#include "link_key.h"

namespace {

// Appended to a 16-byte text that ends in whitespace: the generator trims the value line's end,
// so the line carries one byte more, which the 16-byte field then drops.
constexpr char TEXT_FILLER = '.';

// Longest stretch of a file name shown in a comment line; the generator reads lines in pieces of
// 1023 bytes, and a comment must stay one piece.
constexpr std::size_t LABEL_LIMIT = 200;

std::string escape_label(std::string_view label) {
  std::string text = escape_bytes(label.substr(0, LABEL_LIMIT));
  if (label.size() > LABEL_LIMIT) {
    text += "...";
  }
  return text;
}

void add_text_line(std::string &out, std::string_view key, std::span<const std::uint8_t> field,
                   bool carried) {
  const std::size_t n = text_length(field);
  if (!carried) {
    // Escaped, and as a comment: the raw bytes could break the line or add lines of their own.
    std::size_t used = field.size();
    while (used > 0 && field[used - 1] == 0) {
      --used;
    }
    out += "# not written back: " + std::string(key) + " = " +
           escape_bytes(as_text(field.first(used))) + "\n";
    return;
  }
  out += std::string(key) + " = ";
  out += as_text(field.first(n));
  if (n == TEXT_FIELD_SIZE && is_input_space(static_cast<char>(field[n - 1]))) {
    out += TEXT_FILLER;
  }
  out += '\n';
}

// One settable field as the value line the generator reads.
void add_value_line(std::string &out, const decoded_block &d, const field_description &f) {
  const auto bytes = field_bytes(d, f);
  switch (f.kind) {
    case field_kind::HEX_NUMBER:
      out += std::string(f.key) + " = " +
             hex_number(field_number(d, f), static_cast<int>(2 * f.size)) + "\n";
      break;
    case field_kind::DECIMAL_NUMBER:
      out += std::string(f.key) + " = " + std::to_string(field_number(d, f)) + "\n";
      break;
    case field_kind::TX_POWER:
      out += std::string(f.key) + " = " + std::to_string(static_cast<std::int8_t>(bytes[0])) + "\n";
      break;
    case field_kind::EUI64:
      out += std::string(f.key) + " = " + eui64_text(extended_address_of(d)) + "\n";
      break;
    case field_kind::HEX_BYTES:
      if (has_installcode(d)) {
        out += std::string(f.key) + " = " + hex_text(bytes) + "\n";
      }
      break;
    case field_kind::TEXT:
      add_text_line(out, f.key, bytes, d.check_ok(f.key));
      break;
    default:  // written by the generator itself
      break;
  }
}

const field_description *lead_word_field(int type_row) {
  for (const field_description &f : section_fields_of(type_row)) {
    if (f.kind == field_kind::LEAD_WORD) {
      return &f;
    }
  }
  return nullptr;
}

nlohmann::ordered_json text_field_json(std::span<const std::uint8_t> field) {
  const std::string text(as_text(field.first(text_length(field))));
  nlohmann::ordered_json value = {{"text", nullptr}, {"hex", hex_text(field)}};
  try {
    // Dumping a string checks that it is valid UTF-8; only such a text is given as text.
    (void)nlohmann::json(text).dump();
    value["text"] = text;
  } catch (const nlohmann::json::type_error &) {
  }
  return value;
}

nlohmann::ordered_json field_json(const decoded_block &d, const field_description &f) {
  const auto bytes = field_bytes(d, f);
  switch (f.kind) {
    case field_kind::TX_POWER: {
      nlohmann::ordered_json entries = nlohmann::ordered_json::array();
      for (const std::uint8_t b : bytes) {
        entries.push_back(static_cast<std::int8_t>(b));
      }
      return entries;
    }
    case field_kind::EUI64:
      return eui64_text(extended_address_of(d));
    case field_kind::HEX_BYTES:
      return hex_text(bytes);
    case field_kind::TEXT:
      return text_field_json(bytes);
    case field_kind::HEX_NUMBER:
      // As the input text gives it.
      return hex_number(field_number(d, f), static_cast<int>(2 * f.size));
    case field_kind::CHECKSUM:
    case field_kind::INSTALLCODE_CRC:
      // As the checks report it.
      return "0x" + hex_number(field_number(d, f), static_cast<int>(2 * f.size));
    default:
      return field_number(d, f);
  }
}

}  // namespace

std::string render_input_text(const decoded_block &d, std::string_view label) {
  std::string out;
  if (d.type_row >= 0) {
    out += application_list[static_cast<std::size_t>(d.type_row)].type_name;
    out += '\n';
  } else {
    out += "# device type unknown: no type word\n";
  }
  out += "# ";
  if (!label.empty()) {
    out += escape_label(label) + ", ";
  }
  out += std::to_string(d.file_size) + " bytes: " + (d.valid ? "valid" : "INVALID") + "\n";
  for (const decode_check &check : d.checks) {
    out += "# " + check.name + (check.ok ? ": ok: " : ": FAILED: ") + check.message + "\n";
  }
  if (d.has_common) {
    for (const field_description &f : common_fields) {
      add_value_line(out, d, f);
    }
  }
  // A section with a lead word gets it from its first line, so an untouched one gets none.
  const field_description *lead = lead_word_field(d.type_row);
  const bool touched = lead == nullptr || field_number(d, *lead) != 0 || section_fields_set(d);
  if (d.has_section && touched) {
    for (const field_description &f : section_fields_of(d.type_row)) {
      add_value_line(out, d, f);
    }
  }
  return out;
}

nlohmann::ordered_json render_json(const decoded_block &d, std::string_view label) {
  nlohmann::ordered_json fields = nlohmann::ordered_json::object();
  for (const field_description &f : common_fields) {
    // The fields of the first eight bytes each as far as the file goes, the rest with the part.
    if (f.offset < OFFSET_APS_CHANNEL_MASK ? has_field(d, f) : d.has_common) {
      fields[f.key] = field_json(d, f);
    }
  }
  if (d.has_section) {
    for (const field_description &f : section_fields_of(d.type_row)) {
      fields[f.key] = field_json(d, f);
    }
  }
  nlohmann::ordered_json checks = nlohmann::ordered_json::array();
  for (const decode_check &check : d.checks) {
    checks.push_back({{"name", check.name}, {"ok", check.ok}, {"message", check.message}});
  }
  nlohmann::ordered_json type = nullptr;
  if (d.type_row >= 0) {
    type = application_list[static_cast<std::size_t>(d.type_row)].type_name;
  }
  // The key a trust centre derives from the install code and its stored CRC.
  nlohmann::ordered_json key = nullptr;
  if (d.has_common && has_installcode(d)) {
    key = link_key_text(std::span(d.block).subspan<OFFSET_INSTALLCODE, INSTALLCODE_AND_CRC_SIZE>());
  }
  return {{"file", std::string(label)},
          {"file_size", d.file_size},
          {"device_type", type},
          {"valid", d.valid},
          {"fields", fields},
          {"link_key", key},
          {"checks", checks}};
}
