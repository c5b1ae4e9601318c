// Tests of the sparse flash image: placing bytes (clashes, the 4 GiB end, runs joining),
// merging a block into firmware, raw output, and reading blocks back from flash dumps: after
// erased padding, at an odd offset of a large dump, and a scan that finds a damaged copy.
#include "flash_image.h"

#include <gtest/gtest.h>

#include <random>

#include "decode.h"
#include "flash_test_block.h"
#include "production_config.h"

namespace {

using bytes = std::vector<std::uint8_t>;

bytes filled(std::size_t size, std::uint8_t value) {
  return bytes(size, value);
}

// The runs of an image as (start, size) pairs, to compare its shape.
std::vector<std::pair<std::uint64_t, std::size_t>> shape(const flash_image &image) {
  std::vector<std::pair<std::uint64_t, std::size_t>> out;
  for (const auto &[start, data] : image.runs()) {
    out.emplace_back(start, data.size());
  }
  return out;
}

struct placement {
  std::uint64_t address = 0;
  bytes data{};
};

// Through a call: GCC 12 at -O3 reports false "may be used uninitialized" warnings for the
// vector of a braced member initialiser in these tables.
placement at(std::uint64_t address, bytes data) {
  return {address, std::move(data)};
}

struct place_case {
  const char *name;
  std::vector<placement> before{};  // placed first, each must succeed
  placement added{};
  std::optional<std::uint64_t> refused_at{};                      // null: accepted
  std::vector<std::pair<std::uint64_t, std::size_t>> runs_after;  // the image afterwards
};

TEST(FlashImage, PlaceAcceptsEqualBytesAndRefusesContradictionsAndTheEndOfTheAddressSpace) {
  const std::vector<place_case> cases = {
      {.name = "into an empty image",
       .before = {},
       .added = at(0x1000, {1, 2, 3}),
       .runs_after = {{0x1000, 3}}},
      {.name = "next to a run joins it",
       .before = {{0x1000, {1, 2}}},
       .added = at(0x1002, {3}),
       .runs_after = {{0x1000, 3}}},
      {.name = "just before a run joins it",
       .before = {{0x1000, {1, 2}}},
       .added = at(0x0FFE, {8, 9}),
       .runs_after = {{0x0FFE, 4}}},
      {.name = "bridging two runs makes one",
       .before = {{0x10, {1, 2}}, {0x14, {5, 6}}},
       .added = at(0x11, {2, 3, 4, 5}),
       .runs_after = {{0x10, 6}}},
      {.name = "the same bytes again are accepted",
       .before = {{0x20, {1, 2, 3, 4}}},
       .added = at(0x21, {2, 3}),
       .runs_after = {{0x20, 4}}},
      {.name = "a gap stays a gap",
       .before = {{0x20, {1}}},
       .added = at(0x22, {3}),
       .runs_after = {{0x20, 1}, {0x22, 1}}},
      {.name = "a different byte is refused at its address, nothing changes",
       .before = {{0x20, {1, 2, 3, 4}}},
       .added = at(0x1F, {0, 1, 2, 9, 4}),
       .refused_at = 0x22,
       .runs_after = {{0x20, 4}}},
      {.name = "the first of several differing bytes is named",
       .before = {{0x20, {1}}, {0x30, {1}}},
       .added = at(0x20, filled(0x11, 7)),
       .refused_at = 0x20,
       .runs_after = {{0x20, 1}, {0x30, 1}}},
      {.name = "ending at 4 GiB fits",
       .before = {},
       .added = at(0xFFFFFFFC, {1, 2, 3, 4}),
       .runs_after = {{0xFFFFFFFC, 4}}},
      {.name = "one byte past 4 GiB is refused",
       .before = {},
       .added = at(0xFFFFFFFC, {1, 2, 3, 4, 5}),
       .refused_at = 0x100000000,
       .runs_after = {}},
      {.name = "an address beyond 4 GiB is refused",
       .before = {},
       .added = at(0x100000010, {1}),
       .refused_at = 0x100000010,
       .runs_after = {}},
  };
  for (const place_case &c : cases) {
    SCOPED_TRACE(c.name);
    flash_image image;
    for (const placement &p : c.before) {
      ASSERT_EQ(image.place(p.address, p.data), std::nullopt);
    }
    EXPECT_EQ(image.place(c.added.address, c.added.data), c.refused_at);
    EXPECT_EQ(shape(image), c.runs_after);
  }
}

TEST(FlashImage, BytesComeBackFromAnyAddressUpToTheNextGap) {
  flash_image image;
  ASSERT_EQ(image.place(0x100, {{1, 2, 3}}), std::nullopt);
  ASSERT_EQ(image.place(0x104, {{5}}), std::nullopt);
  ASSERT_EQ(image.place(0x103, {{4}}), std::nullopt);  // joins the two
  EXPECT_EQ(bytes(image.contiguous_from(0x100).begin(), image.contiguous_from(0x100).end()),
            (bytes{1, 2, 3, 4, 5}));
  EXPECT_EQ(bytes(image.contiguous_from(0x103).begin(), image.contiguous_from(0x103).end()),
            (bytes{4, 5}));
  EXPECT_TRUE(image.contiguous_from(0x105).empty());
  EXPECT_TRUE(image.contiguous_from(0x0FF).empty());
  EXPECT_EQ(image.at(0x104), 5);
  EXPECT_EQ(image.at(0x200), std::nullopt);
}

TEST(FlashImage, ManyRecordsInAddressOrderBuildOneRun) {
  // A 1 MiB firmware read as 16-byte records: each appends to the same run.
  flash_image image;
  bytes record(16);
  for (std::uint32_t address = 0; address < (1U << 20); address += 16) {
    record[0] = static_cast<std::uint8_t>(address >> 4);
    ASSERT_EQ(image.place(address, record), std::nullopt);
  }
  ASSERT_EQ(shape(image), (std::vector<std::pair<std::uint64_t, std::size_t>>{{0, 1U << 20}}));
  EXPECT_EQ(image.at(0x12340), 0x34);
}

struct merge_case {
  const char *name;
  std::vector<placement> firmware{};
  std::uint32_t address;
  std::size_t block_size;
  const char *error = nullptr;  // a part of the message, or null when the merge is done
};

TEST(FlashImage, MergePlacesTheBlockOnlyOverErasedOrMissingBytes) {
  const std::vector<merge_case> cases = {
      {.name = "over erased bytes",
       .firmware = {{0x08000000, filled(0x100, 0xA5)}, {0x08000100, filled(0x100, 0xFF)}},
       .address = 0x08000100,
       .block_size = 98},
      {.name = "into a gap of the firmware",
       .firmware = {{0x08000000, filled(0x100, 0xA5)}},
       .address = 0x08004000,
       .block_size = 98},
      {.name = "one programmed byte inside the block's bytes",
       .firmware = {{0x08000100, filled(0x40, 0xFF)}, {0x08000140, {0x00}}},
       .address = 0x08000100,
       .block_size = 98,
       .error = "the firmware holds data at 0x08000140, where the block goes"},
      {.name = "the block's last byte on firmware code",
       .firmware = {{0x08000000, filled(0x100, 0xA5)}},
       .address = 0x07FFFF9F,
       .block_size = 98,
       .error = "data at 0x08000000,"},
      {.name = "a block that runs past 4 GiB",
       .address = 0xFFFFFFF0,
       .block_size = 98,
       .error = "the block of 98 bytes at 0xFFFFFFF0 does not fit below 4 GiB"},
  };
  for (const merge_case &c : cases) {
    SCOPED_TRACE(c.name);
    flash_image firmware;
    for (const placement &p : c.firmware) {
      ASSERT_EQ(firmware.place(p.address, p.data), std::nullopt);
    }
    const auto before = firmware.runs();
    bytes block(c.block_size);
    for (std::size_t i = 0; i < block.size(); ++i) {
      block[i] = static_cast<std::uint8_t>(i);
    }
    const auto merged = merge_block(firmware, c.address, block);
    EXPECT_EQ(firmware.runs(), before);  // the firmware's image is never changed
    if (c.error != nullptr) {
      ASSERT_FALSE(merged);
      EXPECT_NE(merged.failure().message.find(c.error), std::string::npos)
          << merged.failure().message;
      continue;
    }
    ASSERT_TRUE(merged) << merged.failure().message;
    const auto back = merged->contiguous_from(c.address);
    ASSERT_GE(back.size(), block.size());
    EXPECT_EQ(bytes(back.begin(), back.begin() + static_cast<long>(block.size())), block);
    for (const placement &p : c.firmware) {  // firmware bytes outside the block are kept
      for (std::size_t i = 0; i < p.data.size(); ++i) {
        const std::uint64_t a = p.address + i;
        if (a < c.address || a >= c.address + block.size()) {
          ASSERT_EQ(merged->at(static_cast<std::uint32_t>(a)), p.data[i]);
        }
      }
    }
  }
}

TEST(FlashImage, RawOutputFillsGapsWithErasedBytesFromTheBase) {
  flash_image image;
  ASSERT_EQ(image.place(0x10, {{1, 2}}), std::nullopt);
  ASSERT_EQ(image.place(0x14, {{5}}), std::nullopt);
  EXPECT_EQ(to_binary(image, 0x0E), (bytes{0xFF, 0xFF, 1, 2, 0xFF, 0xFF, 5}));
  EXPECT_EQ(to_binary(image, 0x10), (bytes{1, 2, 0xFF, 0xFF, 5}));
  EXPECT_EQ(to_binary(image, 0x11), std::nullopt);  // data below the base
  EXPECT_EQ(to_binary(flash_image{}, 0), bytes{});
}

TEST(FlashImage, AddressesInMessagesHaveEightDigitsOrMoreWhenPast4GiB) {
  EXPECT_EQ(address_text(0), "0x00000000");
  EXPECT_EQ(address_text(0x0800ABCD), "0x0800ABCD");
  EXPECT_EQ(address_text(0xFFFFFFFF), "0xFFFFFFFF");
  EXPECT_EQ(address_text(0x100000000), "0x100000000");
}

TEST(FlashReadback, BlockFollowedByErasedFlashTo4KiB) {
  const bytes block = example_block("smart_plug.txt");
  bytes dump = block;
  dump.resize(4096, ERASED_BYTE);
  EXPECT_EQ(find_magics(dump), std::vector<std::size_t>{0});
  const auto found = block_at(dump, 0);
  EXPECT_EQ(bytes(found.begin(), found.end()), block);
  EXPECT_TRUE(decode_block(found).valid);
  const auto trailing = std::span<const std::uint8_t>(dump).subspan(found.size());
  EXPECT_EQ(trailing.size(), 4096 - block.size());
  EXPECT_TRUE(is_erased(trailing));
  dump[4000] = 0x00;  // a programmed byte in the padding
  EXPECT_FALSE(is_erased(std::span<const std::uint8_t>(dump).subspan(found.size())));
}

TEST(FlashReadback, OneMebibyteDumpWithTheBlockAtAnOddOffset) {
  const bytes block = example_block("ias_zone_sensor.txt");
  std::mt19937 random(13);
  bytes dump(1U << 20);
  for (auto &b : dump) {
    b = static_cast<std::uint8_t>(random() % 0xE7);  // never the magic's first byte
  }
  constexpr std::size_t offset = 0x4D2A1;
  std::copy(block.begin(), block.end(), dump.begin() + offset);
  EXPECT_EQ(find_magics(dump), std::vector<std::size_t>{offset});
  const decoded_block decoded = decode_block(block_at(dump, offset));
  EXPECT_TRUE(decoded.valid);
  EXPECT_EQ(decoded.len, block.size() - 4);
  EXPECT_FALSE(decode_block(block_at(dump, offset + 1)).valid);
}

TEST(FlashReadback, ScanFindsEveryCandidateAndTellsTheDamagedOne) {
  const bytes block = example_block("generic_device.txt");
  bytes dump(0x3000, ERASED_BYTE);
  std::copy(block.begin(), block.end(), dump.begin() + 0x100);
  std::copy(block.begin(), block.end(), dump.begin() + 0x2001);
  dump[0x2001 + 4 + OFFSET_EXTENDED_ADDRESS] ^= 0x01;  // one bit flipped in the copy
  ASSERT_EQ(find_magics(dump), (std::vector<std::size_t>{0x100, 0x2001}));
  const decoded_block first = decode_block(block_at(dump, 0x100));
  const decoded_block second = decode_block(block_at(dump, 0x2001));
  EXPECT_TRUE(first.valid);
  ASSERT_FALSE(second.valid);
  EXPECT_EQ(second.first_failure()->name, "block_checksum");
}

TEST(FlashReadback, CandidatesCutOffByTheEndOfTheDump) {
  const bytes block = example_block("smart_plug.txt");
  struct cut_case {
    std::size_t kept;      // bytes of the file left at the end of the dump
    std::size_t expected;  // bytes block_at gives
  };
  for (const cut_case c :
       {cut_case{block.size() - 1, block.size() - 1}, cut_case{7, 7}, cut_case{4, 4}}) {
    SCOPED_TRACE(c.kept);
    bytes dump(0x40, 0x00);
    dump.insert(dump.end(), block.begin(), block.begin() + static_cast<long>(c.kept));
    ASSERT_EQ(find_magics(dump), std::vector<std::size_t>{0x40});
    const auto found = block_at(dump, 0x40);
    EXPECT_EQ(found.size(), c.expected);
    EXPECT_FALSE(decode_block(found).valid);
  }
  EXPECT_TRUE(block_at(block, block.size()).empty());
}

TEST(FlashReadback, OverlappingMagicsAreEachFound) {
  const bytes dump = {0xE7, 0x37, 0xDD, 0xF6, 0xE7, 0x37, 0xDD, 0xF6, 0xE7, 0x37, 0xDD};
  EXPECT_EQ(find_magics(dump), (std::vector<std::size_t>{0, 4}));
  EXPECT_TRUE(find_magics({}).empty());
}

}  // namespace
