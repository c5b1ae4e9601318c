// Tests of the shared bytes and text unit: hex at its edges, extended addresses in both byte
// orders, and reads that stop at their limit.
#include "bytes.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <fstream>

#include "run_program.h"

namespace {

// Checks the bytes unit against fixed expected values and small files in a temporary directory.
// The hex and address tests go from text to bytes and back, the escape tests compare whole
// strings, and the file tests move the limit around a file of ten bytes. The error cases expect
// the system's own message and errno, so they depend on POSIX behaviour.
TEST(Hex, ParsesExactlyTwoDigitsPerByteOfEitherCase) {
  struct hex_case {
    const char *text;
    bool ok;
    std::array<std::uint8_t, 2> bytes;
  };
  // One digit short, one too many, a non-digit, a leading space in an otherwise right length, and
  // nothing at all. The bytes of the failing rows are placeholders that are never compared.
  const hex_case cases[] = {
      {.text = "0aF9", .ok = true, .bytes = {0x0A, 0xF9}},
      {.text = "0AF", .ok = false, .bytes = {}},
      {.text = "0AF90", .ok = false, .bytes = {}},
      {.text = "0G00", .ok = false, .bytes = {}},
      {.text = " 0AF", .ok = false, .bytes = {}},
      {.text = "", .ok = false, .bytes = {}},
  };
  for (const hex_case &c : cases) {
    std::array<std::uint8_t, 2> out{};
    EXPECT_EQ(parse_hex(c.text, out), c.ok) << c.text;
    // After a failure the output is unspecified, so it is compared for accepted text alone.
    if (c.ok) {
      EXPECT_EQ(out, c.bytes) << c.text;
      // The lower-case digit of the input comes back in upper case.
      EXPECT_EQ(hex_text(out), "0AF9");
      EXPECT_EQ(hex_text(out, true), "0A F9");
    }
  }
  // Seven significant digits, so the eighth must be a padding zero.
  EXPECT_EQ(hex_number(0x7FFF800, 8), "07FFF800");
  EXPECT_EQ(hex_number(0xFFFFFFFFFFFFFFFFULL, 16), "FFFFFFFFFFFFFFFF");
}

TEST(Eui64, TextIsMostSignificantFirstAndTheBlockLeastSignificantFirst) {
  const auto address = parse_eui64("00124b00ABCDEF01");
  ASSERT_TRUE(address);
  EXPECT_EQ(*address, 0x00124B00ABCDEF01ULL);
  EXPECT_EQ(eui64_text(*address), "00124B00ABCDEF01");
  std::array<std::uint8_t, 8> field{};
  eui64_to_block(*address, field.data());
  EXPECT_EQ(field, (std::array<std::uint8_t, 8>{0x01, 0xEF, 0xCD, 0xAB, 0x00, 0x4B, 0x12, 0x00}));
  EXPECT_EQ(eui64_from_block(field.data()), *address);
  // Fifteen digits, seventeen, a bad last digit, and empty text.
  for (const char *bad : {"00124B00ABCDEF0", "00124B00ABCDEF012", "00124B00ABCDEF0X", ""}) {
    EXPECT_FALSE(parse_eui64(bad)) << bad;
  }
}

TEST(Escape, ControlBytesAndTheBackslashBecomeEscapes) {
  // The length is given so that exactly nine bytes go in: four of them, ESC, the backslash, DEL
  // and the newline, must change.
  EXPECT_EQ(escape_bytes(std::string("a\x1B[2J\\b\x7F\n", 9)), "a\\x1B[2J\\\\b\\x7F\\x0A");
  EXPECT_EQ(escape_bytes("plain text"), "plain text");
  EXPECT_EQ(trimmed(" \t\v value \r\n"), "value");
}

TEST(Escape, TheGeneratorsTextKeepsItsTabsAndEscapesTheRest) {
  // The carriage return is escaped although the tab, also whitespace, is kept.
  EXPECT_EQ(escape_generator_text("Skipping bad line:\tno\x1B[31m\r"),
            "Skipping bad line:\tno\\x1B[31m\\x0D");
  // Tabs at both ends make the first and last pieces empty.
  EXPECT_EQ(escape_generator_text("\ta\\b\t"), "\ta\\\\b\t");
  EXPECT_EQ(escape_generator_text("plain text"), "plain text");
}

TEST(ReadFile, StopsAtTheLimitAndTellsWhatFollows) {
  temp_dir dir;
  write_file(dir / "ten", "0123456789");
  struct read_case {
    std::size_t limit;
    std::string bytes;
    bool more;
  };
  // One below the file's length, equal to it, one above, and zero. At zero a byte is still asked
  // for, which is how `more` can be true with nothing kept.
  const read_case cases[] = {
      {.limit = 9, .bytes = "012345678", .more = true},
      {.limit = 10, .bytes = "0123456789", .more = false},
      {.limit = 11, .bytes = "0123456789", .more = false},
      {.limit = 0, .bytes = "", .more = true},
  };
  for (const read_case &c : cases) {
    const result<file_bytes> got = read_file((dir / "ten").string(), c.limit);
    ASSERT_TRUE(got) << got.failure().message;
    EXPECT_EQ(std::string(got->bytes.begin(), got->bytes.end()), c.bytes) << c.limit;
    EXPECT_EQ(got->more, c.more) << c.limit;
    EXPECT_EQ(got->size, 10U) << "a regular file's size is its whole size";
  }
  // This device never ends, so the test finishes only if the limit stops the reading.
  const result<file_bytes> zero = read_file("/dev/zero", 100);
  ASSERT_TRUE(zero) << zero.failure().message;
  EXPECT_EQ(zero->bytes.size(), 100U);
  EXPECT_TRUE(zero->more);

  // A file that cannot be opened, and one that opens but cannot be read: the system's reason
  // and errno, from read_file and from the step that failed.
  const std::string absent = (dir / "absent").string();
  const result<input_file> missing = open_input(absent);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.failure().message, "No such file or directory");
  EXPECT_EQ(missing.code(), ENOENT);
  // Opening a directory for reading succeeds on POSIX systems and the read then fails, which
  // separates the two steps.
  const result<input_file> directory = open_input(dir.path.string());
  ASSERT_TRUE(directory) << directory.failure().message;
  const result<file_bytes> unread = read_input(*directory);
  ASSERT_FALSE(unread);
  EXPECT_EQ(unread.failure().message, "Is a directory");
  EXPECT_EQ(unread.code(), EISDIR);
  // read_file() must pass on the code of whichever step failed.
  for (const std::string &path : {absent, dir.path.string()}) {
    const result<file_bytes> read = read_file(path);
    ASSERT_FALSE(read) << path;
    EXPECT_EQ(read.code(), path == absent ? ENOENT : EISDIR) << path;
  }
}

TEST(ReadFile, ALongerFileThanTheCapIsRefusedWithTheCap) {
  temp_dir dir;
  write_file(dir / "ten", "0123456789");
  // A file exactly as long as the cap is still accepted.
  const result<file_bytes> whole = read_file_capped((dir / "ten").string(), 10, "a test file");
  ASSERT_TRUE(whole) << whole.failure().message;
  EXPECT_EQ(whole->bytes.size(), 10U);
  const result<file_bytes> cut = read_file_capped((dir / "ten").string(), 9, "a test file");
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.failure().message, "longer than 9 bytes, the cap of a test file");
}

}  // namespace
