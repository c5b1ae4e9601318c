// Tests of the flash image files. What this unit writes is read back by srec_cat and srec_info,
// the srecord tools, which are independent of it as readers; merges are compared with
// srec_cat's own merge of the same files. Bad input: each fault in a small file of its own,
// with the file and line the message must name.
#include "flash_formats.h"

#include <gtest/gtest.h>

#include <random>

#include "decode.h"
#include "flash_test_block.h"
#include "flash_test_srecord.h"
#include "run_program.h"
#include "status.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// The data records' byte counts and start addresses (low 16 bits for HEX, all 32 for S3).
struct data_line {
  unsigned count;
  unsigned address;
};
std::vector<data_line> data_lines(const std::string &text, image_format format) {
  std::vector<data_line> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = text.substr(at, end - at);
    if (format == image_format::IHEX && line.substr(7, 2) == "00") {
      lines.push_back({static_cast<unsigned>(std::stoul(line.substr(1, 2), nullptr, 16)),
                       static_cast<unsigned>(std::stoul(line.substr(3, 4), nullptr, 16))});
    } else if (format == image_format::SREC && line.starts_with("S3")) {
      lines.push_back({static_cast<unsigned>(std::stoul(line.substr(2, 2), nullptr, 16)) - 5,
                       static_cast<unsigned>(std::stoul(line.substr(4, 8), nullptr, 16))});
    }
  }
  return lines;
}

struct round_trip_case {
  image_format format;
  unsigned bytes_per_line;
  std::uint32_t address;
};

TEST(FlashFormats, BlockWrittenAtAnAddressReadsBackBySrecCat) {
  const bytes block = example_block("smart_plug.txt");
  const std::vector<round_trip_case> cases = {
      {.format = image_format::IHEX, .bytes_per_line = SHORT_LINE, .address = 0},
      {.format = image_format::IHEX, .bytes_per_line = LONG_LINE, .address = 0x0800FFF0},
      {.format = image_format::IHEX, .bytes_per_line = SHORT_LINE, .address = 0x00012345},
      {.format = image_format::IHEX, .bytes_per_line = LONG_LINE, .address = 0xFFFFFF9E},
      {.format = image_format::SREC, .bytes_per_line = SHORT_LINE, .address = 0},
      {.format = image_format::SREC, .bytes_per_line = LONG_LINE, .address = 0x0800FFF0},
      {.format = image_format::SREC, .bytes_per_line = SHORT_LINE, .address = 0x00012345},
      {.format = image_format::SREC, .bytes_per_line = LONG_LINE, .address = 0xFFFFFF9E},
  };
  for (const round_trip_case &c : cases) {
    SCOPED_TRACE(std::string(format_name(c.format)) + " " + std::to_string(c.bytes_per_line) +
                 " at " + hex_arg(c.address));
    flash_image image;
    ASSERT_EQ(image.place(c.address, block), std::nullopt);
    const std::string text = c.format == image_format::IHEX
                                 ? write_ihex(image, c.bytes_per_line)
                                 : write_srec(image, c.bytes_per_line, "dev42");
    temp_dir dir;
    write_file(dir / "out", text);

    EXPECT_EQ(srec_cat_binary(dir, "out", c.format, c.address), block);
    const run_result info = run_program(SREC_INFO_PATH, {"out", srec_option(c.format)}, dir.path);
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(data_range(info.out),
              (std::vector<std::uint64_t>{c.address, std::uint64_t{c.address} + block.size() - 1}))
        << info.out;

    // Records of at most a line's bytes that never cross a multiple of it, some of them full.
    const std::vector<data_line> lines = data_lines(text, c.format);
    ASSERT_FALSE(lines.empty());
    unsigned longest = 0;
    for (const data_line &line : lines) {
      EXPECT_LE(line.address % c.bytes_per_line + line.count, c.bytes_per_line) << text;
      longest = std::max(longest, line.count);
    }
    EXPECT_EQ(longest, c.bytes_per_line);
    if (c.format == image_format::IHEX) {
      EXPECT_TRUE(text.starts_with(":02000004")) << text;
      EXPECT_TRUE(text.ends_with(":00000001FF\n")) << text;
      EXPECT_EQ(text.find(":04000005"), std::string::npos) << "no start address was given";
    } else {
      EXPECT_TRUE(text.starts_with("S0")) << text;
      EXPECT_NE(info.out.find("Header: \"dev42\""), std::string::npos) << info.out;
      EXPECT_TRUE(text.ends_with("S70500000000FA\n")) << text;
    }

    // Our own reader gives the same image back.
    flash_image back;
    const result<image_format> format = read_image(to_bytes(text), "out", back);
    ASSERT_TRUE(format) << format.failure().message;
    EXPECT_EQ(*format, c.format);
    EXPECT_EQ(back.runs(), image.runs());
  }
}

TEST(FlashFormats, HeaderAndStartAddressOfAFirmwareAreWrittenAgain) {
  flash_image image;
  ASSERT_EQ(image.place(0x08000000, {{1, 2, 3}}), std::nullopt);
  image.start_address = 0x08000101;
  image.header = "fw-1.2";
  temp_dir dir;
  write_file(dir / "out.hex", write_ihex(image, SHORT_LINE));
  write_file(dir / "out.srec", write_srec(image, SHORT_LINE, "unused"));
  for (const auto &[name, option] :
       {std::pair{"out.hex", "-intel"}, std::pair{"out.srec", "-motorola"}}) {
    const run_result info = run_program(SREC_INFO_PATH, {name, option}, dir.path);
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("Execution Start Address: 08000101"), std::string::npos) << info.out;
  }
  EXPECT_NE(read_file(dir / "out.srec").find("S70508000101F0"), std::string::npos);
  flash_image back;
  ASSERT_TRUE(read_image(to_bytes(read_file(dir / "out.srec")), "out.srec", back));
  EXPECT_EQ(back.header, "fw-1.2");
  EXPECT_EQ(back.start_address, 0x08000101U);
}

TEST(FlashFormats, FormatIsRecognisedByContent) {
  struct detect_case {
    std::string content;
    image_format format;
  };
  const std::vector<detect_case> cases = {
      {":00000001FF\n", image_format::IHEX},
      {"S00600004844521B\n", image_format::SREC},
      {"S9030000FC\n", image_format::SREC},
      {"\xE7\x37\xDD\xF6", image_format::BIN},
      {"Sx", image_format::BIN},  // 'S' and no digit
      {"S", image_format::BIN},
      // After a byte order mark, blank lines and spaces the text formats are still theirs.
      {" :00000001FF\n", image_format::IHEX},
      {"\xEF\xBB\xBF:00000001FF\n", image_format::IHEX},
      {"\r\n\n\t S9030000FC\n", image_format::SREC},
      {"\xEF\xBB\xBF\n\nS00600004844521B\n", image_format::SREC},
      {"\xEF\xBB\xBF", image_format::BIN},
      {"\n\n", image_format::BIN},
      {"", image_format::BIN},
  };
  for (const detect_case &c : cases) {
    SCOPED_TRACE(c.content);
    EXPECT_EQ(detect_format(to_bytes(c.content)), c.format);
  }
}

TEST(FlashFormats, TextAfterAByteOrderMarkOrBlankLinesIsReadAsItsFormatNeverAsRaw) {
  flash_image original;
  const bytes data = {0x01, 0x02, 0x03, 0x04, 0x05};
  original.place(0x08003000, data);
  const std::string hex = write_ihex(original, SHORT_LINE);
  const std::string srec = write_srec(original, SHORT_LINE, "t");
  struct prefix_case {
    std::string content;
    image_format format;
  };
  const std::string mark = "\xEF\xBB\xBF";
  const prefix_case cases[] = {
      {.content = mark + hex, .format = image_format::IHEX},
      {.content = "\n\r\n" + hex, .format = image_format::IHEX},
      {.content = "   " + hex, .format = image_format::IHEX},
      {.content = mark + "\n  \t" + srec, .format = image_format::SREC},
  };
  for (const prefix_case &c : cases) {
    SCOPED_TRACE(c.content.substr(0, 8));
    flash_image image;
    const result<image_format> format = read_image(to_bytes(c.content), "fw", image);
    ASSERT_TRUE(format) << format.failure().message;
    EXPECT_EQ(*format, c.format);
    EXPECT_EQ(image.runs(), original.runs());
  }
  // Lines passed over still count: the bad checksum is on the file's third line.
  std::string bad = "\n\n" + hex;
  bad[bad.find('\n', 3) - 1] ^= 1;
  flash_image image;
  const result<image_format> refused = read_image(to_bytes(bad), "fw.hex", image);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.failure().message.rfind("fw.hex: line 3: ", 0), 0U)
      << refused.failure().message;
  EXPECT_EQ(refused.failure().status, TOOL_INVALID);
  // Text that is neither format is refused, not taken as a raw image holding the text.
  const std::string texts[] = {"device_type = smart_plug\n", mark + "\n:not a record\n" + hex,
                               "\n\n  S-record? no\n"};
  for (const std::string &text : texts) {
    SCOPED_TRACE(text);
    const result<image_format> read = read_image(to_bytes(text), "fw.txt", image);
    EXPECT_TRUE(!read || *read != image_format::BIN) << "read as raw binary";
    ASSERT_FALSE(read);
    EXPECT_EQ(read.failure().message.rfind("fw.txt: ", 0), 0U) << read.failure().message;
  }
}

// A firmware image of 16 KiB at `base`: code in the first 12 KiB, erased flash in the last 4,
// made into a HEX or S-record file by srec_cat.
struct firmware_files {
  static constexpr std::size_t SIZE = 0x4000;
  static constexpr std::size_t ERASED_FROM = 0x3000;
  bytes raw;
  explicit firmware_files(const temp_dir &dir) : raw(SIZE, ERASED_BYTE) {
    std::mt19937 random(42);
    for (std::size_t i = 0; i < ERASED_FROM; ++i) {
      raw[i] = static_cast<std::uint8_t>(random());
    }
    raw[0x2FFE] = ERASED_BYTE;  // an erased byte amid the code, then a programmed one
    raw[0x2FFF] = 0x12;
    write_file(dir / "fw.bin", std::string(raw.begin(), raw.end()));
  }
  // fw.bin at `base` in `format`, by srec_cat; returns the file name.
  static std::string make(const temp_dir &dir, image_format format, std::uint64_t base) {
    if (format == image_format::BIN) {
      return "fw.bin";
    }
    std::string name = "fw." + std::string(format_name(format));
    const run_result run = run_program(
        SREC_CAT_PATH,
        {"fw.bin", "-binary", "-offset", hex_arg(base), "-o", name, srec_option(format)}, dir.path);
    EXPECT_EQ(run.status, 0) << run.err;
    return name;
  }
};

flash_image read_ok(const temp_dir &dir, const std::string &name, image_format expected) {
  flash_image image;
  const result<image_format> format = read_image(to_bytes(read_file(dir / name)), name, image);
  EXPECT_TRUE(format) << format.failure().message;
  EXPECT_TRUE(format && *format == expected);
  return image;
}

TEST(FlashFormats, MergedFirmwareEqualsSrecCatsMergeOfTheSameFiles) {
  const bytes block = example_block("smart_plug.txt");
  struct merge_file_case {
    image_format format;
    std::uint64_t base;  // the firmware's address; a raw binary is at 0
  };
  for (const merge_file_case c :
       {merge_file_case{image_format::BIN, 0}, merge_file_case{image_format::IHEX, 0x08000000},
        merge_file_case{image_format::SREC, 0x08000000}}) {
    SCOPED_TRACE(format_name(c.format));
    temp_dir dir;
    const firmware_files firmware(dir);
    const std::string name = firmware_files::make(dir, c.format, c.base);
    const std::string before = read_file(dir / name);
    write_file(dir / "block.bin", std::string(block.begin(), block.end()));
    // Where the erased part begins, and at an odd address inside it.
    for (const std::uint64_t address : {c.base + 0x3000, c.base + 0x3F01}) {
      SCOPED_TRACE(hex_arg(address));
      const auto merged =
          merge_block(read_ok(dir, name, c.format), static_cast<std::uint32_t>(address), block);
      ASSERT_TRUE(merged) << merged.failure().message;
      std::string ours;
      if (c.format == image_format::BIN) {
        const auto raw = to_binary(*merged, 0);
        ASSERT_TRUE(raw.has_value());
        ours.assign(raw->begin(), raw->end());
      } else {
        ours = c.format == image_format::IHEX ? write_ihex(*merged, SHORT_LINE)
                                              : write_srec(*merged, SHORT_LINE, "merged");
      }
      write_file(dir / "ours", ours);
      // srec_cat's merge: the firmware without the block's bytes, and the block at its address.
      const std::string end = hex_arg(address + block.size());
      const run_result reference = run_program(
          SREC_CAT_PATH,
          {name, srec_option(c.format), "-exclude", hex_arg(address), end, "block.bin", "-binary",
           "-offset", hex_arg(address), "-o", "reference", srec_option(c.format)},
          dir.path);
      ASSERT_EQ(reference.status, 0) << reference.err;
      // srec_cat writes no S7 when there is no start address, and warns of that on reading.
      const bytes expected = srec_cat_binary(dir, "reference", c.format, c.base, false);
      EXPECT_EQ(expected.size(), firmware_files::SIZE);
      EXPECT_EQ(srec_cat_binary(dir, "ours", c.format, c.base), expected);

      // Read back: the block from its address in the image of firmware and block.
      const flash_image back = read_ok(dir, "ours", c.format);
      const auto found = block_at(back.contiguous_from(static_cast<std::uint32_t>(address)), 0);
      EXPECT_EQ(bytes(found.begin(), found.end()), block);
      EXPECT_TRUE(decode_block(found).valid);
    }
    EXPECT_EQ(read_file(dir / name), before);
  }
}

TEST(FlashFormats, MergeOverProgrammedFirmwareBytesNamesTheFirstOne) {
  const bytes block = example_block("ias_zone_sensor.txt");
  temp_dir dir;
  const firmware_files firmware(dir);
  const std::string name = firmware_files::make(dir, image_format::IHEX, 0x08000000);
  const auto merged = merge_block(read_ok(dir, name, image_format::IHEX), 0x08002FFE, block);
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.failure().message,
            "the firmware holds data at 0x08002FFF, where the block goes (those bytes must be "
            "erased, 0xFF)");
}

}  // namespace
