// The pieces of reading blocks back (flash_readback.h) that the raw-file and the image readers
// share. Not for use outside those files.
#ifndef TOOL_FLASH_READBACK_PARTS_H
#define TOOL_FLASH_READBACK_PARTS_H

#include <unistd.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "flash_readback.h"
#include "result.h"
#include "unique_fd.h"

namespace readback_parts {

// What a verdict reads of a candidate: the magic, the largest block, and one byte more to tell
// of bytes after it.
constexpr std::size_t HEAD_SIZE = MAGIC_SIZE + PRODUCTION_CONFIG_MAX_SIZE + 1;

// Raw files are read in pieces of this size.
constexpr std::size_t PIECE_SIZE = std::size_t{1} << 20;

// Reads up to out.size() bytes at `offset` (or, when `offset` is null, from where the file
// stands), fewer only at its end. Returns the count, or -1 with errno.
long read_full(int fd, std::span<std::uint8_t> out, std::optional<std::uint64_t> offset);

// "cannot read NAME: why", TOOL_USAGE_ERROR, `detail` the system's text.
error unreadable(const std::string &name, int code);

// A failure whose message says it all.
error refusal(int status, const std::string &message);

// Copies `first`, the bytes of a pipe read already, and what is left of it into an unnamed
// temporary file `fd`, so that it can be read at any offset. At most `limit` bytes (no dump of
// 32-bit flash is longer than ADDRESS_SPACE_END). Gives the size copied.
result<std::uint64_t> copy_to_temporary(int source, int fd, const std::string &name,
                                        std::span<const std::uint8_t> first, std::uint64_t limit);

// An unnamed file in TMPDIR (or /tmp), or -1 with errno.
int open_temporary();

// The block's length with its magic, as its len field gives it, when the head begins with the
// magic and len is a device type's.
std::optional<std::uint64_t> whole_block_size(std::span<const std::uint8_t> head);

// Whether the bytes of a raw file from `from` to its end are all erased, read in pieces; at
// most ADDRESS_SPACE_END of them. For a pipe (`size` null) it reads on from where it stands
// and sets `size` to the bytes seen, stopping at the first that is not erased. The error is a
// read's errno.
result<bool> rest_is_erased(int fd, std::uint64_t from, std::optional<std::uint64_t> &size);

// A HEX or S-record image, mapped and read whole: one candidate, at --address or the image's
// lowest address, or one per magic with --scan.
result<> read_image_candidates(int fd, std::uint64_t size, const std::string &name,
                               const readback_options &options, image_format format,
                               const std::function<void(readback_candidate &&)> &each,
                               std::size_t &count);

// Every magic in a raw file, read in pieces that overlap by the magic's length less one.
result<> scan_raw(int fd, std::uint64_t size, const std::string &name,
                  const std::function<void(readback_candidate &&)> &each, std::size_t &count);

// The candidate at `offset` (below `size`) of a raw file: its head read and handed to `each`,
// with bytes after the block allowed.
result<> raw_candidate(int fd, std::uint64_t size, std::uint64_t offset, const std::string &name,
                       const std::function<void(readback_candidate &&)> &each, std::size_t &count);

}  // namespace readback_parts

#endif
