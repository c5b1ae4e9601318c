// The sparse flash image and the operations on it; see flash_image.h.
#include "flash_image.h"

#include <algorithm>
#include <iterator>

#include "bytes.h"
#include "production_config.h"

namespace {

using run_map = std::map<std::uint32_t, std::vector<std::uint8_t>>;

std::uint64_t run_end(const run_map::value_type &run) {
  return std::uint64_t{run.first} + run.second.size();
}

// The first run that overlaps or touches [begin, ...): the one before `begin` when it reaches
// it, else the first that starts at or after it.
run_map::const_iterator first_touching(const run_map &runs, std::uint64_t begin) {
  auto it = runs.upper_bound(static_cast<std::uint32_t>(std::min(begin, ADDRESS_SPACE_END - 1)));
  if (it != runs.begin() && run_end(*std::prev(it)) >= begin) {
    --it;
  }
  return it;
}

}  // namespace

bool fits(std::uint64_t address, std::uint64_t size) {
  return address <= ADDRESS_SPACE_END && size <= ADDRESS_SPACE_END - address;
}

std::optional<std::uint64_t> flash_image::place(std::uint64_t address,
                                                std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) {
    return std::nullopt;
  }
  if (!fits(address, bytes.size())) {
    return std::max(address, ADDRESS_SPACE_END);
  }
  const std::uint64_t end = address + bytes.size();
  for (auto it = first_touching(runs_, address); it != runs_.end() && it->first < end; ++it) {
    const std::uint64_t from = std::max<std::uint64_t>(address, it->first);
    const std::uint64_t to = std::min(end, run_end(*it));
    for (std::uint64_t a = from; a < to; ++a) {
      if (it->second[a - it->first] != bytes[a - address]) {
        return a;
      }
    }
  }
  overwrite(static_cast<std::uint32_t>(address), bytes);
  return std::nullopt;
}

void flash_image::overwrite(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) {
    return;
  }
  const std::uint64_t end = std::uint64_t{address} + bytes.size();
  auto first = first_touching(runs_, address);
  auto last = first;
  std::uint64_t start = address;
  std::uint64_t new_end = end;
  for (; last != runs_.end() && last->first <= end; ++last) {
    start = std::min<std::uint64_t>(start, last->first);
    new_end = std::max(new_end, run_end(*last));
  }
  // The run that begins where the new one does keeps its storage, so that records read in
  // address order append to one vector instead of copying it each time.
  std::vector<std::uint8_t> merged;
  auto it = first;
  if (it != last && it->first == start) {
    merged = std::move(runs_.find(it->first)->second);
    ++it;
  }
  merged.resize(new_end - start);
  for (; it != last; ++it) {
    std::copy(it->second.begin(), it->second.end(), merged.data() + (it->first - start));
  }
  std::copy(bytes.begin(), bytes.end(), merged.data() + (address - start));
  runs_.erase(first, last);
  runs_.emplace(static_cast<std::uint32_t>(start), std::move(merged));
}

std::span<const std::uint8_t> flash_image::contiguous_from(std::uint32_t address) const {
  auto it = runs_.upper_bound(address);
  if (it == runs_.begin()) {
    return {};
  }
  --it;
  if (address >= run_end(*it)) {
    return {};
  }
  return std::span<const std::uint8_t>(it->second).subspan(address - it->first);
}

std::optional<std::uint8_t> flash_image::at(std::uint32_t address) const {
  const std::span<const std::uint8_t> from = contiguous_from(address);
  if (from.empty()) {
    return std::nullopt;
  }
  return from.front();
}

std::optional<std::uint32_t> first_programmed(const flash_image &image, std::uint32_t address,
                                              std::size_t size) {
  const std::uint64_t end = std::uint64_t{address} + size;
  const run_map &runs = image.runs();
  for (auto it = first_touching(runs, address); it != runs.end() && it->first < end; ++it) {
    const std::uint64_t from = std::max<std::uint64_t>(address, it->first);
    const std::uint64_t to = std::min(end, run_end(*it));
    for (std::uint64_t a = from; a < to; ++a) {
      if (it->second[a - it->first] != ERASED_BYTE) {
        return static_cast<std::uint32_t>(a);
      }
    }
  }
  return std::nullopt;
}

result<> check_block_place(const flash_image &firmware, std::uint32_t address,
                           std::span<const std::uint8_t> block) {
  if (!fits(address, block.size())) {
    return error_of("the block of " + std::to_string(block.size()) + " bytes at " +
                    address_text(address) + " does not fit below 4 GiB");
  }
  if (const auto clash = first_programmed(firmware, address, block.size())) {
    return error_of("the firmware holds data at " + address_text(*clash) +
                    ", where the block goes (those bytes must be erased, 0xFF)");
  }
  return {};
}

result<flash_image> merge_block(const flash_image &firmware, std::uint32_t address,
                                std::span<const std::uint8_t> block) {
  if (result<> placed = check_block_place(firmware, address, block); !placed) {
    return placed.failure();
  }
  flash_image merged = firmware;
  merged.overwrite(address, block);
  return merged;
}

std::optional<std::vector<std::uint8_t>> to_binary(const flash_image &image, std::uint32_t base) {
  const run_map &runs = image.runs();
  if (runs.empty()) {
    return std::vector<std::uint8_t>{};
  }
  if (runs.begin()->first < base) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> out(run_end(*runs.rbegin()) - base, ERASED_BYTE);
  copy_runs(image, base, out.begin());
  return out;
}

std::vector<std::size_t> find_magics(std::span<const std::uint8_t> bytes) {
  std::vector<std::size_t> offsets;
  auto it = bytes.begin();
  while ((it = std::search(it, bytes.end(), production_config_header.begin(),
                           production_config_header.end())) != bytes.end()) {
    offsets.push_back(static_cast<std::size_t>(it - bytes.begin()));
    ++it;
  }
  return offsets;
}

std::span<const std::uint8_t> block_at(std::span<const std::uint8_t> bytes, std::size_t offset) {
  if (offset >= bytes.size()) {
    return {};
  }
  const std::span<const std::uint8_t> rest = bytes.subspan(offset);
  const std::size_t len_at = production_config_header.size() + OFFSET_LEN;
  if (rest.size() < len_at + 2) {
    return rest;
  }
  const std::size_t size = production_config_header.size() + load_le16(&rest[len_at]);
  return rest.first(std::min(rest.size(), size));
}

bool is_erased(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == ERASED_BYTE; });
}

std::string address_text(std::uint64_t address) {
  int width = 8;  // more digits only for the addresses past 4 GiB that a refusal names
  while (width < 16 && (address >> (4 * width)) != 0) {
    ++width;
  }
  return "0x" + hex_number(address, width);
}
