// Reading a batch's manifest.csv back: the rows that the labels and the link keys come from,
// each checked against itself before anything is made from it.
#ifndef TOOL_MANIFEST_READER_H
#define TOOL_MANIFEST_READER_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "device_identity.h"

// A manifest of a million devices is some 150 MB; anything longer is no manifest.
inline constexpr std::size_t MAX_MANIFEST_SIZE = std::size_t{1} << 30;

// One device of the manifest, its fields as written but the extended address in upper case;
// the link key is the one derived from the install code, whether the manifest has a link_key
// column or not; one extra value per manifest::extra_names.
struct manifest_record : device_identity {
  std::size_t row = 0;  // 1 = the first row under the header
  std::string file_name;
};

struct manifest {
  std::vector<std::string> extra_names;  // the x_ columns' headers, in column order
  bool has_link_key = false;
  std::vector<manifest_record> records;
};

// Parses manifest text (RFC 4180, libcsv; CRLF or LF; a UTF-8 byte order mark is dropped) named
// `name` in messages. The header must name file_name, extended_address, installcode_and_crc,
// block_checksum and label once each, may name link_key, and any other column's name must start
// with x_. Refuses, with messages naming `name`, the row and the column: CSV that does not
// parse, a row with another field count than the header, an address or install code that is
// not hexadecimal of its length, an install code whose CRC is wrong, a label that is not
// Z:<address>$I:<install code and CRC> of its row, a link key that is not the one derived from
// the install code, and an extended address also given in an earlier row. Returns false when any
// message was given.
bool parse_manifest(std::string_view text, const std::string &name, manifest &result,
                    std::vector<std::string> &messages);

#endif
