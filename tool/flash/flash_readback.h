// Reading blocks back from what a flashing station has: the block alone, the block followed by
// erased flash, a raw dump with the block at an offset, a HEX or S-record image with the block
// at an address, or a dump in which every block magic is a candidate. Files are recognised by
// content. Reads stay bounded: a raw file is read in pieces (a pipe first copied, in pieces, to
// an unnamed temporary file when it must be read more than once), never whole into memory; a
// HEX or S-record file is mapped and handed to libsrecord, refused past 256 MiB (4 times the
// default image limit).
#ifndef TOOL_FLASH_READBACK_H
#define TOOL_FLASH_READBACK_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "decode.h"
#include "flash_formats.h"
#include "result.h"

struct readback_options {
  std::optional<std::uint64_t> offset;   // --offset: the magic's offset in a raw dump
  std::optional<std::uint32_t> address;  // --address: its address in an image (a raw file at 0)
  bool scan = false;                     // --scan: every magic is a candidate
  bool regular_only = false;  // a symbolic link, FIFO, device or other non-regular file is
                              // refused without being followed, opened for reading or waited on
  // The image limit (--max-image-size): a raw file longer than it, or a HEX or S-record file
  // longer than TEXT_SIZE_PER_IMAGE_BYTE times it, is refused before it is read (a pipe when it
  // is copied that far). Null: no limit for a raw file (4 GiB for a pipe), 4 times
  // DEFAULT_MAX_IMAGE_SIZE for text.
  std::optional<std::uint64_t> max_image_size;
  bool any() const { return offset || address || scan; }
};

// One place a block may be, with what decode_block needs of it.
struct readback_candidate {
  image_format format = image_format::BIN;
  std::optional<std::uint64_t> offset;   // in a raw file, when given or found
  std::optional<std::uint32_t> address;  // in a HEX or S-record image
  std::vector<std::uint8_t> head;        // the magic, the largest block and one byte more, as
                                         // far as there are (gaps of an image as 0xFF)
  std::uint64_t size = 0;                // bytes from the magic to the end of file or image
  trailing_rule trailing = trailing_rule::NONE;
};

// How a file is named in verdicts: "dump.bin at offset 1000001 (0x000F4241)", "fw.hex at
// 0x08003000", or the name alone for a file read as the block. Not escaped.
std::string candidate_label(const std::string &name, const readback_candidate &candidate);

// Reads `path` ("-": standard input) and calls `each` for every candidate in file order: one
// without options, one for --offset or --address, every magic found for --scan (`count` tells
// how many; none is no failure). Without options, bytes after the block are checked to be
// erased (0xFF) as far as 4 GiB; a HEX or S-record image is read from its lowest address.
// The error's message names the file (and line), without the program's name; its `detail` says
// what went wrong without the file's name when it is only unreadable; its status is
// TOOL_USAGE_ERROR (unreadable, or an option that does not fit the file) or TOOL_INVALID (a HEX
// or S-record file that does not read).
// Whether `path` may be read as the readback of a station's command: a regular file (not
// followed when it is a symbolic link) within the limit of its format under `max_image_size`,
// as readback_options::max_image_size has it. The error's message names the file and says why
// not.
result<> check_readback_file(const std::string &path, std::uint64_t max_image_size);

result<> read_back(const std::string &path, const readback_options &options,
                   const std::function<void(readback_candidate &&)> &each, std::size_t &count);

#endif
