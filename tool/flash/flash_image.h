// A sparse image of flash memory: the bytes a HEX file, an S-record file or a raw dump gives to
// 32-bit addresses, with the operations a flashing station needs on it: placing a block, merging
// a block into a firmware image, taking the bytes back from an address, and finding every
// block magic in a dump.
#ifndef FLASH_IMAGE_H
#define FLASH_IMAGE_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "result.h"

// One past the highest address of the 32-bit address space.
inline constexpr std::uint64_t ADDRESS_SPACE_END = std::uint64_t{1} << 32;

// The value of an erased flash byte.
inline constexpr std::uint8_t ERASED_BYTE = 0xFF;

class flash_image {
 public:
  // Puts `bytes` at `address`. Bytes the image holds already must be equal to the new ones.
  // Returns null when done, else the first address that refused its byte, with nothing
  // changed: either one that holds a different byte, or ADDRESS_SPACE_END or above when the
  // bytes do not fit below 4 GiB.
  std::optional<std::uint64_t> place(std::uint64_t address, std::span<const std::uint8_t> bytes);

  // Puts `bytes` at `address`, replacing what is there. The caller checks that they fit below
  // 4 GiB (fits()).
  void overwrite(std::uint32_t address, std::span<const std::uint8_t> bytes);

  // The bytes held from `address` up to the first address that holds none; empty when the
  // image holds no byte at `address`. Valid until the image changes.
  std::span<const std::uint8_t> contiguous_from(std::uint32_t address) const;

  // The byte at `address`, or null when the image holds none there.
  std::optional<std::uint8_t> at(std::uint32_t address) const;

  // The runs of bytes the image holds, by start address; runs never touch or overlap.
  const std::map<std::uint32_t, std::vector<std::uint8_t>> &runs() const { return runs_; }
  bool empty() const { return runs_.empty(); }

  // From the file the image was read from, written out again with it: the S-record header
  // text and the execution start address of HEX and S-record files.
  std::optional<std::string> header;
  std::optional<std::uint32_t> start_address;

 private:
  std::map<std::uint32_t, std::vector<std::uint8_t>> runs_;
};

// Whether `size` bytes at `address` end at or below 4 GiB.
bool fits(std::uint64_t address, std::uint64_t size);

// The first address in [address, address + size) where `image` holds a byte other than
// ERASED_BYTE, or null when every byte there is missing or erased.
std::optional<std::uint32_t> first_programmed(const flash_image &image, std::uint32_t address,
                                              std::size_t size);

// Refuses a block at `address` in `firmware`, the error naming the first clashing address in
// hexadecimal, when the firmware holds a byte other than ERASED_BYTE where the block goes, or
// when the block does not fit below 4 GiB.
result<> check_block_place(const flash_image &firmware, std::uint32_t address,
                           std::span<const std::uint8_t> block);

// A firmware image with a block placed at `address`, refused as check_block_place refuses.
// `firmware` itself is not changed.
result<flash_image> merge_block(const flash_image &firmware, std::uint32_t address,
                                std::span<const std::uint8_t> block);

// Copies the image's runs to `out`, the byte of address `base` at `out`; `out` has room for
// them all and no run lies below `base`.
template <typename iterator>
void copy_runs(const flash_image &image, std::uint64_t base, iterator out) {
  for (const auto &[start, bytes] : image.runs()) {
    std::copy(bytes.begin(), bytes.end(), out + static_cast<std::ptrdiff_t>(start - base));
  }
}

// The image as raw bytes from `base` to its last byte, with ERASED_BYTE where it holds none.
// Null when the image holds bytes below `base`. An empty image gives no bytes.
std::optional<std::vector<std::uint8_t>> to_binary(const flash_image &image, std::uint32_t base);

// Every offset of `bytes` at which the block magic (production_config_header) begins, in
// order; overlapping candidates are all found.
std::vector<std::size_t> find_magics(std::span<const std::uint8_t> bytes);

// The magic and the block that begin at `offset`: 4 + len bytes as the block's len field says,
// fewer when `bytes` ends first, and what there is when the len field itself is cut off.
std::span<const std::uint8_t> block_at(std::span<const std::uint8_t> bytes, std::size_t offset);

// Whether every byte is ERASED_BYTE (true for none).
bool is_erased(std::span<const std::uint8_t> bytes);

// An address as the messages write it: 0x and 8 upper-case hexadecimal digits, more for one
// past 4 GiB.
std::string address_text(std::uint64_t address);

#endif
