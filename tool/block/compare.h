// Where a file differs from the file the generator builds from an input.
#ifndef TOOL_COMPARE_H
#define TOOL_COMPARE_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>

struct field_difference {
  std::string field;     // "magic", a field of the block, "file_size" or "block"
  std::string actual;    // the file's bytes as hex, "missing" when the file ends before them
  std::string expected;  // the built file's bytes as hex, "missing" likewise
};

// The first field that differs, in block order with the checksum last and the file size after
// it; the fields are those of the expected file's device type. Null when the files are equal.
// `file_size` is the file's whole size when `file` holds only its first bytes.
std::optional<field_difference> first_difference(
    std::span<const std::uint8_t> file, std::span<const std::uint8_t> expected,
    std::optional<std::uint64_t> file_size = std::nullopt);

#endif
