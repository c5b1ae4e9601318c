// Fuzz target: arbitrary bytes as a batch's manifest.csv, read as label and verify --manifest
// read it.
//
// - parse_manifest throws nothing, and it accepts a manifest exactly when it gave no message.
// - Every record of an accepted manifest is whole and agrees with itself: an extended address of
//   16 and an install code of 36 hexadecimal digits, an install code whose CRC is right, the label
//   of its address and code, the link key derived from the code, one value per x_ column, rows in
//   order and no address twice.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.h"
#include "link_key.h"
#include "manifest.h"
#include "manifest_reader.h"
#include "production_config.h"
#include "production_config_secur.h"

namespace {

[[noreturn]] void fail(const char *rule) {
  std::fprintf(stderr, "manifest_fuzz: %s\n", rule);
  __builtin_trap();
}

void check(bool holds, const char *rule) {
  if (!holds) {
    fail(rule);
  }
}

// The hexadecimal digits in upper case: a label may write the address in either case.
std::string upper(std::string_view text) {
  std::string result;
  for (const char c : text) {
    result += static_cast<char>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c);
  }
  return result;
}

void check_record(const manifest &m, const manifest_record &r) {
  std::array<std::uint8_t, 8> address{};
  check(r.extended_address.size() == 16 && parse_hex(r.extended_address, address),
        "an extended address that is not 16 hexadecimal digits");
  std::array<std::uint8_t, INSTALLCODE_AND_CRC_SIZE> code{};
  check(parse_hex(r.installcode_and_crc, code),
        "an install code that is not 36 hexadecimal digits");
  check(load_le16(&code[INSTALLCODE_SIZE]) == installcode_crc(code.data()),
        "an install code with a wrong CRC");
  check(upper(r.label) == upper(label_string(r.extended_address, r.installcode_and_crc)),
        "a label that is not the record's");
  check(r.link_key == link_key_text(code), "a link key not derived from the code");
  check(r.extra_values.size() == m.extra_names.size(), "not one value per x_ column");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  try {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    manifest m;
    std::vector<std::string> messages;
    const bool ok = parse_manifest(text, "manifest.csv", m, messages);
    check(ok == messages.empty(), "accepted with messages, or refused without one");
    for (const std::string &message : messages) {
      check(message.starts_with("manifest.csv"), "a message that does not name the manifest");
    }
    if (!ok) {
      return 0;
    }
    std::set<std::string> addresses;
    std::size_t last_row = 0;
    for (const manifest_record &r : m.records) {
      check_record(m, r);
      check(r.row > last_row, "rows out of order");
      last_row = r.row;
      check(addresses.insert(upper(r.extended_address)).second,
            "an extended address in two records");
    }
  } catch (const std::exception &error) {
    std::fprintf(stderr, "manifest_fuzz: exception: %s\n", error.what());
    __builtin_trap();
  }
  return 0;
}
