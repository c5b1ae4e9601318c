// Tests of reading flash image files that are damaged or contradict themselves: each fault in a
// file of a few lines, with the message that must name the file, the line and the fault, and
// the files that must be accepted although they look odd.
#include <gtest/gtest.h>

#include "flash_formats.h"

namespace {

using bytes = std::vector<std::uint8_t>;

struct bad_input_case {
  const char *name;
  const char *label;
  std::string content;
  std::string error;  // the whole message
};

TEST(FlashReadErrors, EachFaultIsRefusedNamingFileAndLine) {
  const std::vector<bad_input_case> cases = {
      {.name = "HEX line cut short",
       .label = "fw.hex",
       .content = ":10000000000102030405060708090A0B0C0D0E0F78\n"
                  ":1000100010111213141516\n"
                  ":00000001FF\n",
       .error = "fw.hex: line 2: hexadecimal digit expected"},
      {.name = "HEX file cut in its last line",
       .label = "fw.hex",
       .content = ":10000000000102030405060708090A0B0C0D0E0F78\n:10001000101112",
       .error = "fw.hex: line 2: hexadecimal digit expected"},
      {.name = "HEX file cut at a line end",
       .label = "fw.hex",
       .content = ":10000000000102030405060708090A0B0C0D0E0F78\n",
       .error = "fw.hex: line 2: no end-of-file record (type 01): the file is cut short"},
      {.name = "HEX record checksum",
       .label = "fw.hex",
       .content = ":10000000000102030405060708090A0B0C0D0E0F79\n:00000001FF\n",
       .error = "fw.hex: line 1: checksum mismatch (01 != 00)"},
      {.name = "S-record checksum",
       .label = "fw.srec",
       .content = "S30800000000010203F0\nS70500000000FA\n",
       .error = "fw.srec: line 1: checksum mismatch (FE != FF)"},
      {.name = "S-record count that does not match",
       .label = "fw.srec",
       .content = "S3060000000001F8\nS5030002FA\n",
       .error = "fw.srec: line 2: data record count mismatch (file 2, read 1)"},
      {.name = "S-record file cut at a line end",
       .label = "fw.srec",
       .content = "S00600004844521B\nS3060000000001F8\n",
       .error =
           "fw.srec: no record count (S5, S6) or termination (S7, S8, S9): the file is cut short"},
      {.name = "two HEX records give one address different bytes",
       .label = "fw.hex",
       .content = ":0100000001FE\n:0100000002FD\n:00000001FF\n",
       .error = "fw.hex: line 2: address 0x00000000 already holds a different byte from an "
                "earlier record"},
      {.name = "an overlap that differs in its third byte",
       .label = "fw.hex",
       .content = ":10000000000102030405060708090A0B0C0D0E0F78\n"
                  ":04000C000C0D0F0FB9\n"
                  ":00000001FF\n",
       .error = "fw.hex: line 2: address 0x0000000E already holds a different byte from an "
                "earlier record"},
      {.name = "two S-records give one address different bytes",
       .label = "fw.srec",
       .content = "S3060000000001F8\nS3060000000002F7\nS70500000000FA\n",
       .error = "fw.srec: line 2: address 0x00000000 already holds a different byte from an "
                "earlier record"},
      {.name = "HEX record running past 4 GiB",
       .label = "fw.hex",
       .content = ":02000004FFFFFC\n"
                  ":20FFF000000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F01\n"
                  ":00000001FF\n",
       .error = "fw.hex: line 2: data beyond 4 GiB (past address 0xFFFFFFFF)"},
      {.name = "S-record running past 4 GiB",
       .label = "fw.srec",
       .content = "S325FFFFFFF0000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F"
                  "FD\nS70500000000FA\n",
       .error = "fw.srec: line 1: data beyond 4 GiB (past address 0xFFFFFFFF)"},
      {.name = "a record below an earlier one that differs where they meet",
       .label = "fw.hex",
       .content = ":020004000506EF\n:0200030009559D\n:00000001FF\n",
       .error = "fw.hex: line 2: address 0x00000004 already holds a different byte from an "
                "earlier record"},
      {.name = "unknown HEX record type",
       .label = "fw.hex",
       .content = ":0100000001FE\n:020000060000F8\n:00000001FF\n",
       .error = "fw.hex: line 2: record type not recognised"},
      {.name = "unknown S-record type",
       .label = "fw.srec",
       .content = "S40800000000010203F1\nS70500000000FA\n",
       .error = "fw.srec: line 1: record type not recognised"},
      {.name = "a HEX line that is not a record",
       .label = "fw.hex",
       .content = ":0100000001FE\n0100010002FC\n:00000001FF\n",
       .error = "fw.hex: line 2: not a record"},
  };
  for (const bad_input_case &c : cases) {
    SCOPED_TRACE(c.name);
    flash_image image;
    ASSERT_EQ(image.place(0x1000, {{1}}), std::nullopt);  // a read replaces what was there
    const result<image_format> read =
        read_image(bytes(c.content.begin(), c.content.end()), c.label, image);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.failure().message, c.error);
    EXPECT_TRUE(image.empty());
  }
}

struct good_input_case {
  const char *name;
  std::string content;
  std::map<std::uint32_t, bytes> runs;
};

TEST(FlashReadErrors, OddButSoundFilesAreRead) {
  const std::vector<good_input_case> cases = {
      {.name = "the same bytes twice at one address",
       .content = ":0100000001FE\n:0100000001FE\n:00000001FF\n",
       .runs = {{0, {1}}}},
      {.name = "records in falling address order",
       .content = ":020004000506EF\n:020002000304F5\n:020000000102FB\n:00000001FF\n",
       .runs = {{0, {1, 2, 3, 4, 5, 6}}}},
      {.name = "a record over two earlier ones and the gap between, the same bytes",
       .content = ":020000000102FB\n:020004000506EF\n:06000000010203040506E5\n:00000001FF\n",
       .runs = {{0, {1, 2, 3, 4, 5, 6}}}},
      {.name = "CRLF line ends", .content = ":0100000001FE\r\n:00000001FF\r\n", .runs = {{0, {1}}}},
      {.name = "a segment address record (type 02)",
       .content = ":020000021000EC\n:0100000001FE\n:00000001FF\n",
       .runs = {{0x10000, {1}}}},
      {.name = "a HEX record ending exactly at 4 GiB",
       .content = ":02000004FFFFFC\n:02FFFE000102FE\n:00000001FF\n",
       .runs = {{0xFFFFFFFE, {1, 2}}}},
      {.name = "S1 and S2 records, no header, S9",
       .content = "S10512340102B1\nS206123456030456\nS9030000FC\n",
       .runs = {{0x1234, {1, 2}}, {0x123456, {3, 4}}}},
      {.name = "S-records with a count and no termination, as srec_cat writes them",
       .content = "S3060000000001F8\nS5030001FB\n",
       .runs = {{0, {1}}}},
      {.name = "a raw binary that begins like no text format",
       .content = std::string("\xE7\x37\xDD\xF6\x00", 5),
       .runs = {{0, {0xE7, 0x37, 0xDD, 0xF6, 0x00}}}},
  };
  for (const good_input_case &c : cases) {
    SCOPED_TRACE(c.name);
    flash_image image;
    const result<image_format> read =
        read_image(bytes(c.content.begin(), c.content.end()), "in", image);
    EXPECT_TRUE(read) << read.failure().message;
    EXPECT_EQ(image.runs(), c.runs);
  }
}

}  // namespace
