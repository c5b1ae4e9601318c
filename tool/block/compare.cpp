// Field-by-field comparison of two files.
#include "compare.h"

#include <algorithm>
#include <vector>

#include "bytes.h"
#include "decode.h"

namespace {

// A layout field turned into a place in the file: the offset counts the magic too, so one list
// serves both files.
struct field_span {
  std::string name;
  std::size_t offset;  // in the file
  std::size_t size;
};

// The bytes of a file from `offset` on, `size` of them, as hex; "missing" when they are not all
// there.
std::string bytes_at(std::span<const std::uint8_t> file, std::size_t offset, std::size_t size) {
  // A field cut off halfway counts as missing as a whole, and subspan must not be asked for bytes
  // past the end.
  if (file.size() < offset + size) {
    return "missing";
  }
  return hex_text(file.subspan(offset, size), true);
}

}  // namespace

std::optional<field_difference> first_difference(std::span<const std::uint8_t> file,
                                                 std::span<const std::uint8_t> expected,
                                                 std::optional<std::uint64_t> file_size) {
  const std::uint64_t size = file_size.value_or(file.size());
  std::vector<field_span> fields = {{"magic", 0, MAGIC_SIZE}};
  std::vector<field_span> checksums;
  // An expected file too short for the magic gives length 0, which fits no row, so just the common
  // fields are compared.
  const int row = row_for_length(expected.size() >= MAGIC_SIZE ? expected.size() - MAGIC_SIZE : 0);
  for (const auto list :
       {std::span<const field_description>(common_fields), section_fields_of(row)}) {
    // The checksum changes with nearly any other field, so it goes last; in its own place it would
    // hide the field behind the difference.
    for (const field_description &f : list) {
      (f.kind == field_kind::CHECKSUM ? checksums : fields)
          .push_back({f.key, MAGIC_SIZE + f.offset, f.size});
    }
  }
  fields.insert(fields.end(), checksums.begin(), checksums.end());
  for (const field_span &f : fields) {
    const std::string actual = bytes_at(file, f.offset, f.size);
    const std::string wanted = bytes_at(expected, f.offset, f.size);
    if (actual != wanted) {
      return field_difference{f.name, actual, wanted};
    }
  }
  // Sizes must agree before std::equal, which reads as many expected bytes as file holds.
  if (size != expected.size()) {
    return field_difference{"file_size", std::to_string(size) + " bytes",
                            std::to_string(expected.size()) + " bytes"};
  }
  if (!std::equal(file.begin(), file.end(), expected.begin())) {
    return field_difference{"block", hex_text(file, true), hex_text(expected, true)};
  }
  return std::nullopt;
}
