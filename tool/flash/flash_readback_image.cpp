// Reading blocks back from Intel HEX and S-record images.
#include <sys/mman.h>

#include <cerrno>

#include "bytes.h"
#include "flash_readback_parts.h"
#include "status.h"

namespace readback_parts {
namespace {

// The image's bytes from `from`, 0xFF in its gaps, up to HEAD_SIZE and not past `end`.
std::vector<std::uint8_t> image_head(const flash_image &image, std::uint64_t from,
                                     std::uint64_t end) {
  // `from` must lie below `end`, or the difference wraps round. A block 50 bytes before the end
  // gets a head of 50 bytes, not a padded one, so a cut block shows as cut.
  std::vector<std::uint8_t> head(
      static_cast<std::size_t>(std::min<std::uint64_t>(HEAD_SIZE, end - from)), ERASED_BYTE);
  for (std::size_t i = 0; i < head.size(); ++i) {
    head[i] = image.at(static_cast<std::uint32_t>(from + i)).value_or(ERASED_BYTE);
  }
  return head;
}

}  // namespace

// Every refusal comes before the first call of `each`, so a failure leaves `count` as it was and
// hands out nothing.
result<> read_image_candidates(int fd, std::uint64_t size, const std::string &name,
                               const readback_options &options, image_format format,
                               const std::function<void(readback_candidate &&)> &each,
                               std::size_t &count) {
  if (options.offset) {
    return refusal(TOOL_USAGE_ERROR, name + " is " + std::string(format_info(format).title) +
                                         ": --offset is for raw dumps, give --address");
  }
  const std::uint64_t max_text_size =
      TEXT_SIZE_PER_IMAGE_BYTE * options.max_image_size.value_or(DEFAULT_MAX_IMAGE_SIZE);
  if (size > max_text_size) {
    return refusal(TOOL_USAGE_ERROR,
                   name + ": " + std::to_string(size) + " bytes of " +
                       (format == image_format::IHEX ? "Intel HEX" : "S-records") +
                       ", longer than " + size_text(max_text_size) +
                       ", the cap of a HEX or S-record file");
  }
  // The mapping starts at the file's beginning, wherever earlier reads left the descriptor. An
  // empty file cannot be mapped and comes back as unreadable.
  void *map = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) {
    return unreadable(name, errno);
  }
  flash_image image;
  const result<image_format> read =
      read_image({static_cast<const std::uint8_t *>(map), static_cast<std::size_t>(size)}, name,
                 image, "/proc/self/fd/" + std::to_string(fd));
  // Unmapped before the result is looked at, so no return below leaks it. From here on `image`
  // must hold its own bytes.
  munmap(map, static_cast<std::size_t>(size));
  if (!read) {
    return refusal(TOOL_INVALID, read.failure().message);
  }
  if (image.empty()) {
    return refusal(TOOL_INVALID, name + " holds no data");
  }
  // Needs 64 bits: data up to 0xFFFFFFFF ends at 0x100000000, which would be 0 in 32 bits.
  const std::uint64_t end =
      std::uint64_t{image.runs().rbegin()->first} + image.runs().rbegin()->second.size();
  auto candidate_at = [&](std::uint32_t address, trailing_rule trailing) {
    readback_candidate c{.format = format,
                         .offset = std::nullopt,
                         .address = address,
                         .head = image_head(image, address, end),
                         .size = end - address,
                         .trailing = trailing};
    ++count;
    each(std::move(c));
  };
  if (options.scan) {
    for (const auto &[start, bytes] : image.runs()) {
      // Each run is searched by itself, so a magic broken by a gap is no candidate.
      for (const std::size_t at : find_magics(bytes)) {
        candidate_at(static_cast<std::uint32_t>(start + at), trailing_rule::IMAGE);
      }
    }
    return done();
  }
  if (options.address) {
    // An address in a gap is refused too. One that holds a byte lies below `end`, so the size in
    // candidate_at cannot wrap.
    if (!image.at(*options.address)) {
      return refusal(TOOL_INVALID, name + " holds no data at " + address_text(*options.address));
    }
    candidate_at(*options.address, trailing_rule::IMAGE);
    return done();
  }
  const std::uint32_t start = image.runs().begin()->first;
  const std::vector<std::uint8_t> head = image_head(image, start, end);
  const std::optional<std::uint64_t> wanted = whole_block_size(head);
  // The order matters: a head without a known length stops at `wanted`, and a block cut short or
  // alone at the comparison, before the subtraction could wrap. With a block of 98 bytes in 528,
  // the 430 from start + 98 on are searched.
  const bool erased = wanted && end - start > *wanted &&
                      !first_programmed(image, static_cast<std::uint32_t>(start + *wanted),
                                        static_cast<std::size_t>(end - start - *wanted));
  candidate_at(start, erased ? trailing_rule::ERASED : trailing_rule::NONE);
  return done();
}

}  // namespace readback_parts
