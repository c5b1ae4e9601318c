// A decoded block as generator input text and as JSON, field by field from the layout tables.
#include "render.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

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

// A JSON document as nlohmann's dump(2, ' ', false, replace) writes it, written directly: decode
// --json prints many blocks, and building each as a document to dump it cost eight times the
// text form.
class json_text {
 public:
  explicit json_text(std::string &out) : out_(out) {}

  void begin(char open) {
    out_ += open;
    counts_.push_back(0);
  }
  void end(char close) {
    const bool empty = counts_.back() == 0;
    counts_.pop_back();
    if (!empty) {
      out_ += '\n';
      indent();
    }
    out_ += close;
  }
  // The next member of the innermost object, or element of the innermost array.
  void member(std::string_view key) {
    next();
    string(key);
    out_ += ": ";
  }
  void element() { next(); }

  void string(std::string_view text) {
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
      return c >= ' ' && c <= '~' && c != '"' && c != '\\';
    });
    if (plain) {
      out_ += '"';
      out_ += text;
      out_ += '"';
    } else {  // escapes and UTF-8 as nlohmann writes them
      out_ += nlohmann::ordered_json(std::string(text))
                  .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    }
  }
  template <typename number>
  void integer(number value) {
    std::array<char, 24> digits{};
    const auto result = std::to_chars(digits.begin(), digits.end(), value);
    out_.append(digits.data(), result.ptr);
  }
  void boolean(bool value) { out_ += value ? "true" : "false"; }
  void null() { out_ += "null"; }
  // A value dumped by nlohmann, indented for its place.
  void value(const nlohmann::ordered_json &value) {
    const std::string text =
        value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::string line_end(1, '\n');  // appended: GCC 12 -O3 warns (-Wrestrict) on "\n" + string&&
    line_end.append(2 * counts_.size(), ' ');
    for (const char c : text) {
      if (c == '\n') {
        out_ += line_end;
      } else {
        out_ += c;
      }
    }
  }

 private:
  void next() {
    out_ += counts_.back()++ == 0 ? "\n" : ",\n";
    indent();
  }
  void indent() { out_.append(2 * counts_.size(), ' '); }

  std::string &out_;
  std::vector<std::size_t> counts_;  // members or elements so far, innermost last
};

// A 16-byte text as its text, when it is UTF-8, beside its bytes in hex.
void write_text_field(json_text &json, std::span<const std::uint8_t> field) {
  const std::string_view text = as_text(field.first(text_length(field)));
  bool utf8 = std::all_of(text.begin(), text.end(),
                          [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!utf8) {
    try {
      // Dumping a string checks that it is valid UTF-8; only such a text is given as text.
      (void)nlohmann::json(std::string(text)).dump();
      utf8 = true;
    } catch (const nlohmann::json::type_error &) {
    }
  }
  json.begin('{');
  json.member("text");
  if (utf8) {
    json.string(text);
  } else {
    json.null();
  }
  json.member("hex");
  json.string(hex_text(field));
  json.end('}');
}

void write_field(json_text &json, const decoded_block &d, const field_description &f) {
  const auto bytes = field_bytes(d, f);
  json.member(f.key);
  switch (f.kind) {
    case field_kind::TX_POWER:
      json.begin('[');
      for (const std::uint8_t b : bytes) {
        json.element();
        json.integer(static_cast<int>(static_cast<std::int8_t>(b)));
      }
      json.end(']');
      break;
    case field_kind::EUI64:
      json.string(eui64_text(extended_address_of(d)));
      break;
    case field_kind::HEX_BYTES:
      json.string(hex_text(bytes));
      break;
    case field_kind::TEXT:
      write_text_field(json, bytes);
      break;
    case field_kind::HEX_NUMBER:
      // As the input text gives it.
      json.string(hex_number(field_number(d, f), static_cast<int>(2 * f.size)));
      break;
    case field_kind::CHECKSUM:
    case field_kind::INSTALLCODE_CRC:
      // As the checks report it.
      json.string("0x" + hex_number(field_number(d, f), static_cast<int>(2 * f.size)));
      break;
    default:
      json.integer(field_number(d, f));
      break;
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

std::string render_json_text(const decoded_block &d, std::string_view file,
                             const json_members &more) {
  std::string out;
  json_text json(out);
  json.begin('{');
  json.member("file");
  json.string(file);
  json.member("file_size");
  json.integer(d.file_size);
  json.member("device_type");
  if (d.type_row >= 0) {
    json.string(application_list[static_cast<std::size_t>(d.type_row)].type_name);
  } else {
    json.null();
  }
  json.member("valid");
  json.boolean(d.valid);
  json.member("fields");
  json.begin('{');
  for (const field_description &f : common_fields) {
    // The fields of the first eight bytes each as far as the file goes, the rest with the part.
    if (f.offset < OFFSET_APS_CHANNEL_MASK ? has_field(d, f) : d.has_common) {
      write_field(json, d, f);
    }
  }
  if (d.has_section) {
    for (const field_description &f : section_fields_of(d.type_row)) {
      write_field(json, d, f);
    }
  }
  json.end('}');
  // The key a trust centre derives from the install code and its stored CRC.
  json.member("link_key");
  if (d.has_common && has_installcode(d)) {
    json.string(
        link_key_text(std::span(d.block).subspan<OFFSET_INSTALLCODE, INSTALLCODE_AND_CRC_SIZE>()));
  } else {
    json.null();
  }
  json.member("checks");
  json.begin('[');
  for (const decode_check &check : d.checks) {
    json.element();
    json.begin('{');
    json.member("name");
    json.string(check.name);
    json.member("ok");
    json.boolean(check.ok);
    json.member("message");
    json.string(check.message);
    json.end('}');
  }
  json.end(']');
  for (const auto &[key, value] : more) {
    json.member(key);
    json.value(value);
  }
  json.end('}');
  return out;
}

nlohmann::ordered_json render_json(const decoded_block &d, std::string_view label) {
  return nlohmann::ordered_json::parse(render_json_text(d, label));
}
