// Fuzz target: arbitrary bytes as a file read back by decode and verify (a block alone, a raw
// dump, an Intel HEX or S-record image), read without options, with --scan, and with --offset
// or --address at each place the scan found. The file is a memory file read by its name, as the
// commands read any file.
//
// For every reading:
// - read_back throws nothing, and a failure has a status of 2 or 1 and a message;
// - no candidate holds more than the magic, the largest block and one byte, nor more bytes
//   than the file or image has from its place, and each decodes;
// - without options there is at most one candidate;
// - a raw file's --scan finds exactly the offsets where the magic begins in its bytes, and an
//   image's scan finds only places that begin with the magic;
// - reading at a place the scan found gives that candidate's bytes again.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "decode.h"
#include "flash_image.h"
#include "flash_readback.h"
#include "status.h"

namespace {

// Candidates read at the scan's places, at most: a dump of magics would otherwise take long.
constexpr std::size_t PLACES_READ_AGAIN = 4;

[[noreturn]] void fail(const char *rule) {
  std::fprintf(stderr, "readback_fuzz: %s\n", rule);
  __builtin_trap();
}

void check(bool holds, const char *rule) {
  if (!holds) {
    fail(rule);
  }
}

// The memory file that holds each input in turn.
struct memory_input {
  int fd = -1;
  std::string name;  // /proc/self/fd/N
};

const memory_input &input_file() {
  static const memory_input file = [] {
    const int fd = memfd_create("readback_fuzz", 0);
    if (fd < 0) {
      fail("no memory file");
    }
    return memory_input{fd, "/proc/self/fd/" + std::to_string(fd)};
  }();
  return file;
}

std::vector<readback_candidate> read(const readback_options &options,
                                     std::optional<error> &failure) {
  std::vector<readback_candidate> found;
  std::size_t count = 0;
  const result<> read = read_back(
      input_file().name, options, [&](readback_candidate &&c) { found.push_back(std::move(c)); },
      count);
  failure = read ? std::nullopt : std::optional<error>(read.failure());
  check(count == found.size(), "count disagrees with the candidates handed over");
  if (failure) {
    check(failure->status == TOOL_USAGE_ERROR || failure->status == TOOL_INVALID,
          "a failure with another status");
    check(!failure->message.empty(), "a failure without a message");
  }
  for (const readback_candidate &c : found) {
    check(c.head.size() <= MAGIC_SIZE + PRODUCTION_CONFIG_MAX_SIZE + 1, "a head too long");
    check(c.size >= c.head.size(), "a head longer than what follows its place");
    const decoded_block block = decode_block(c.head, c.size, c.trailing);
    check(block.valid == (block.first_failure() == nullptr), "valid disagrees with the checks");
  }
  return found;
}

void check_input(std::span<const std::uint8_t> bytes) {
  std::optional<error> failure;
  const std::vector<readback_candidate> plain = read({}, failure);
  check(plain.size() <= 1, "more than one candidate without options");

  const std::vector<readback_candidate> scanned = read({.scan = true}, failure);
  if (failure) {
    return;  // an image that does not read: the reading without options said so as well
  }
  // The file's format as the reading without options found it: a HEX or S-record image whose
  // data holds no block scans to nothing, and its text (or bytes after its end record) may still
  // hold the magic.
  const readback_candidate *first = !plain.empty()     ? &plain.front()
                                    : !scanned.empty() ? &scanned.front()
                                                       : nullptr;
  const bool raw = first == nullptr || first->format == image_format::BIN;
  if (raw) {
    const std::vector<std::size_t> magics = find_magics(bytes);
    check(magics.size() == scanned.size(), "the scan of a raw file missed or added a magic");
    for (std::size_t i = 0; i < magics.size(); ++i) {
      check(scanned[i].offset == magics[i], "the scan of a raw file gives another offset");
    }
  }
  for (std::size_t i = 0; i < std::min(scanned.size(), PLACES_READ_AGAIN); ++i) {
    const readback_candidate &c = scanned[i];
    check(c.head.size() >= MAGIC_SIZE && std::equal(production_config_header.begin(),
                                                    production_config_header.end(), c.head.begin()),
          "a scanned candidate that does not begin with the magic");
    readback_options at;
    if (raw) {
      at.offset = c.offset;
    } else {
      at.address = c.address;
    }
    const std::vector<readback_candidate> again = read(at, failure);
    check(!failure && again.size() == 1, "a place the scan found does not read again");
    check(again[0].head == c.head && again[0].size == c.size,
          "a place the scan found reads again as other bytes");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const int fd = input_file().fd;
  if (ftruncate(fd, 0) != 0 ||
      (size != 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))) {
    fail("cannot write the memory file");
  }
  try {
    check_input(std::span(data, size));
  } catch (const std::exception &error) {
    std::fprintf(stderr, "readback_fuzz: exception: %s\n", error.what());
    __builtin_trap();
  }
  return 0;
}
