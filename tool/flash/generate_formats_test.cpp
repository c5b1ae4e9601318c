// Tests of generate's flash outputs, through the built tool: each HEX and S-record file is read
// back by srec_cat and srec_info, each merge compared with srec_cat's own merge of the same
// firmware and block, and each bad option or firmware must leave no output file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>

#include <nlohmann/json.hpp>

#include "flash_output.h"
#include "flash_test_srecord.h"
#include "run_program.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// A directory with plug.txt (the smart plug example) and ref.bin, the generator's own file for
// it, which every output must hold.
struct plug_dir {
  temp_dir dir;
  bytes block;
  // EXPECT and not ASSERT, because gtest's fatal assertions cannot be used in a constructor. If
  // the generator fails, the test reports it and carries on with whatever block was read.
  plug_dir() {
    std::filesystem::copy_file(std::string(EXAMPLES_DIR) + "/smart_plug.txt", dir / "plug.txt");
    const run_result run =
        run_program(GENERATOR_PATH, {"-i", "plug.txt", "-o", "ref.bin"}, dir.path);
    EXPECT_EQ(run.status, 0) << run.err;
    // The expected bytes come from running the generator program itself, so the tests compare two
    // programs' outputs and hold no copy of the block.
    block = to_bytes(read_file(dir / "ref.bin"));
  }
};

// The names in a directory, so that a refused run can be shown to leave nothing behind.
std::vector<std::string> names_in(const temp_dir &dir) {
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(dir.path)) {
    names.push_back(entry.path().filename().string());
  }
  // A directory is listed in no fixed order; sorting lets two listings be compared with ==.
  std::sort(names.begin(), names.end());
  return names;
}

// Pairs each text with the number it must give, or with nullopt where it must be refused. The edge
// is between 4294967295, the last 32-bit value, and 4294967296. The 23-digit case would not fit 64
// bits either, so it shows that an overflow is refused and does not wrap to a small address.
TEST(GenerateFormats, AddressIsHexAfter0xOrDecimalBelow4GiB) {
  struct address_case {
    const char *text;
    std::optional<std::uint32_t> address;
  };
  const address_case cases[] = {
      {.text = "0x08003000", .address = 0x08003000},
      {.text = "0X8003000", .address = 0x08003000},
      {.text = "0xffffffff", .address = 0xFFFFFFFF},
      {.text = "134230016", .address = 0x08003000},
      {.text = "0", .address = 0},
      {.text = "4294967295", .address = 0xFFFFFFFF},
      {.text = "010", .address = 10},  // decimal: a leading zero is no octal
      {.text = "4294967296", .address = std::nullopt},
      {.text = "0x100000000", .address = std::nullopt},
      {.text = "99999999999999999999999", .address = std::nullopt},
      {.text = "", .address = std::nullopt},
      {.text = "0x", .address = std::nullopt},
      {.text = "-1", .address = std::nullopt},
      {.text = "+1", .address = std::nullopt},
      {.text = " 1", .address = std::nullopt},
      {.text = "1 ", .address = std::nullopt},
      {.text = "0x-1", .address = std::nullopt},
      {.text = "12abc", .address = std::nullopt},
      {.text = "0x8003000h", .address = std::nullopt},
  };
  for (const address_case &c : cases) {
    // An empty optional equals just another empty one, so this checks refusals as well as values;
    // the quotes make the blank and space cases readable on failure.
    EXPECT_EQ(parse_address(c.text), c.address) << '"' << c.text << '"';
  }
}

// Checks one output three ways: srec_cat must read the generator's block back out of it, srec_info
// must report the expected address range, and the tool's JSON must describe it.
TEST(GenerateFormats, HexAndSrecordFilesHoldTheGeneratorsBlockAtTheAddress) {
  struct output_case {
    // Used three times: as the value of --format, as the output's extension and as the format the
    // JSON must name.
    const char *format;
    image_format parsed;
    const char *address;       // as given
    std::uint64_t first;       // the address srec_info must report first
    const char *json;          // the address in the JSON
    unsigned line_bytes = 16;  // data bytes of the longest record, --line-bytes when not 16
  };
  // The block is 98 bytes. At 0x0800FFF0, 16 of them lie below the 64 KiB boundary at 0x08010000
  // and 82 above it. At 0xFFFFFF9E, which is 2^32 - 98, the last byte lands on 0xFFFFFFFF, the end
  // of the address range. Decimal 134230016 is 0x08003000, so that case differs from its
  // neighbours just in how the address is written.
  const output_case cases[] = {
      {.format = "ihex",
       .parsed = image_format::IHEX,
       .address = "0x08003000",
       .first = 0x08003000,
       .json = "0x08003000"},
      {.format = "ihex",
       .parsed = image_format::IHEX,
       .address = "0",
       .first = 0,
       .json = "0x00000000"},
      // Across a 64 KiB segment: an extended address record in the middle.
      {.format = "ihex",
       .parsed = image_format::IHEX,
       .address = "0x800fff0",
       .first = 0x0800FFF0,
       .json = "0x0800FFF0"},
      {.format = "srec",
       .parsed = image_format::SREC,
       .address = "134230016",
       .first = 0x08003000,
       .json = "0x08003000"},
      // The highest address a smart plug block can begin at.
      {.format = "srec",
       .parsed = image_format::SREC,
       .address = "0xFFFFFF9E",
       .first = 0xFFFFFF9E,
       .json = "0xFFFFFF9E"},
      {.format = "ihex",
       .parsed = image_format::IHEX,
       .address = "0x08003000",
       .first = 0x08003000,
       .json = "0x08003000",
       .line_bytes = 32},
      {.format = "srec",
       .parsed = image_format::SREC,
       .address = "0x08003000",
       .first = 0x08003000,
       .json = "0x08003000",
       .line_bytes = 32},
  };
  // The cases share one directory, so later ones with the same format write over the earlier
  // out.ihex or out.srec.
  const plug_dir plug;
  for (const output_case &c : cases) {
    SCOPED_TRACE(std::string(c.format) + " at " + c.address);
    const std::string name = std::string("out.") + c.format;
    std::vector<std::string> args = {"generate", "plug.txt", "--format", c.format, "--address",
                                     c.address,  "-o",       name,       "--json"};
    // Left out for 16, so those cases test the default width and not an explicit option.
    if (c.line_bytes != 16) {
      args.insert(args.end(), {"--line-bytes", std::to_string(c.line_bytes)});
    }
    const run_result run = tool(plug.dir, args);
    ASSERT_EQ(run.status, 0) << run.err;
    // Settings problems would be printed as warnings even on success, so an empty standard error
    // also shows that the example has none.
    EXPECT_EQ(run.err, "");
    // A block of 98 bytes fills at least one line at either width, so the longest record reveals
    // the width in use.
    EXPECT_EQ(longest_data_record(read_file(plug.dir / name), c.parsed), c.line_bytes);
    EXPECT_EQ(srec_cat_binary(plug.dir, name, c.parsed, c.first), plug.block);
    const run_result info =
        run_program(SREC_INFO_PATH, {name, srec_option(c.parsed)}, plug.dir.path);
    EXPECT_EQ(info.status, 0) << info.err;
    // The range includes its last address: a block of 98 bytes at 0x08003000 ends at 0x08003061,
    // hence the -1.
    EXPECT_EQ(data_range(info.out),
              (std::vector<std::uint64_t>{c.first, c.first + plug.block.size() - 1}))
        << info.out;
    const auto doc = nlohmann::json::parse(run.out);
    EXPECT_EQ(doc["file"], name);
    EXPECT_EQ(doc["format"], c.format);
    // The JSON has one spelling, 0x and eight upper-case digits, however the option was written.
    EXPECT_EQ(doc["address"], c.json);
    EXPECT_TRUE(doc["merged"].is_null());
    EXPECT_EQ(doc["valid"], true);
  }

  // Standard output takes the text as well; a bin file is the generator's, with no address.
  const run_result text =
      tool(plug.dir, {"generate", "plug.txt", "--format", "srec", "--address", "0x08003000"});
  ASSERT_EQ(text.status, 0) << text.err;
  write_file(plug.dir / "piped.srec", text.out);
  EXPECT_EQ(srec_cat_binary(plug.dir, "piped.srec", image_format::SREC, 0x08003000), plug.block);
  const run_result bin =
      tool(plug.dir, {"generate", "plug.txt", "--format", "bin", "-o", "out.bin", "--json"});
  ASSERT_EQ(bin.status, 0) << bin.err;
  // Compared with the generator's file itself: the bin format adds nothing around the block.
  EXPECT_EQ(read_file(plug.dir / "out.bin"), read_file(plug.dir / "ref.bin"));
  const auto doc = nlohmann::json::parse(bin.out);
  EXPECT_EQ(doc["format"], "bin");
  EXPECT_TRUE(doc["address"].is_null());
}

// A firmware image of 16 KiB: code in the first 12 KiB, ending with a programmed byte after an
// erased one, then 4 KiB of erased flash; fw.bin, and at 0x08000000 fw.hex and fw.srec made by
// srec_cat.
constexpr std::uint32_t FIRMWARE_BASE = 0x08000000;
// ASSERT returns from this helper alone, so after a failure here the calling test still runs on,
// with the failure recorded.
void write_firmware(const temp_dir &dir) {
  // Begins as 0x4000 erased bytes; whatever the loop below leaves alone stays available for a
  // block.
  std::string raw(0x4000, static_cast<char>(ERASED_BYTE));
  // A fixed seed gives the same image on each run, so a failure can be repeated.
  std::mt19937 random(7);
  for (std::size_t i = 0; i < 0x3000; ++i) {
    raw[i] = static_cast<char>(random() % 255);  // never 0xFF: the code has no erased byte
  }
  // 0x2FFE is now erased and 0x2FFF still programmed. A block placed at 0x2FFE fits its first byte
  // and collides with its second, which shows whether the whole range is checked and not just its
  // start.
  raw[0x2FFE] = static_cast<char>(ERASED_BYTE);
  write_file(dir / "fw.bin", raw);
  // The two text files hold the same bytes as fw.bin moved up to FIRMWARE_BASE, while fw.bin
  // itself has no addresses and counts from 0.
  for (const auto &[name, option] :
       {std::pair{"fw.hex", "-intel"}, std::pair{"fw.srec", "-motorola"}}) {
    const run_result run = run_program(
        SREC_CAT_PATH, {"fw.bin", "-binary", "-offset", hex_arg(FIRMWARE_BASE), "-o", name, option},
        dir.path);
    ASSERT_EQ(run.status, 0) << run.err;
  }
}

// Builds the expected image with srec_cat in two steps, a merge and then a fill to raw bytes, and
// compares the tool's output with it as raw bytes.
TEST(GenerateFormats, MergedImageEqualsSrecCatsMergeOfTheSameFiles) {
  struct merge_case {
    const char *firmware;
    image_format firmware_format;
    const char *format;  // --format, or null for the firmware's own
    image_format output_format;
    std::uint32_t address;
  };
  // The block is 0x62 bytes long. At 0x3F9E it ends exactly at 0x4000, the image's end. At 0x5001
  // it starts 0x1001 bytes past that end, so the output grows to 0x5063 bytes. 0x3F01 and 0x5001
  // are odd, so the block need not start on a record or word boundary.
  const merge_case cases[] = {
      {.firmware = "fw.hex",
       .firmware_format = image_format::IHEX,
       .format = nullptr,
       .output_format = image_format::IHEX,
       .address = FIRMWARE_BASE + 0x3000},
      {.firmware = "fw.srec",
       .firmware_format = image_format::SREC,
       .format = nullptr,
       .output_format = image_format::SREC,
       .address = FIRMWARE_BASE + 0x3F01},
      {.firmware = "fw.hex",
       .firmware_format = image_format::IHEX,
       .format = "srec",
       .output_format = image_format::SREC,
       .address = FIRMWARE_BASE + 0x3100},
      {.firmware = "fw.bin",
       .firmware_format = image_format::BIN,
       .format = nullptr,
       .output_format = image_format::BIN,
       .address = 0x3000},
      {.firmware = "fw.bin",
       .firmware_format = image_format::BIN,
       .format = "ihex",
       .output_format = image_format::IHEX,
       .address = 0x3F9E},  // the block ends at 16 KiB
      // Beyond the firmware's end: the gap is erased.
      {.firmware = "fw.bin",
       .firmware_format = image_format::BIN,
       .format = nullptr,
       .output_format = image_format::BIN,
       .address = 0x5001},
  };
  const plug_dir plug;
  write_firmware(plug.dir);
  for (const merge_case &c : cases) {
    SCOPED_TRACE(std::string(c.firmware) + " " + (c.format ? c.format : "-") + " at " +
                 hex_arg(c.address));
    // Kept to show that the merge reads the firmware and leaves it as it was.
    const std::string before = read_file(plug.dir / c.firmware);
    // The output name has no extension, so nothing in it suggests a format; without --format the
    // firmware's format must carry over.
    std::vector<std::string> args = {"generate", "plug.txt",  "--merge",
                                     c.firmware, "--address", hex_arg(c.address),
                                     "-o",       "ours",      "--json"};
    if (c.format != nullptr) {
      args.insert(args.end(), {"--format", c.format});
    }
    const run_result run = tool(plug.dir, args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file(plug.dir / c.firmware), before);
    const auto doc = nlohmann::json::parse(run.out);
    EXPECT_EQ(doc["merged"], c.firmware);
    EXPECT_EQ(doc["format"], format_name(c.output_format));
    // Eleven characters are needed: 0x, eight digits and the terminating null.
    char address[16];
    std::snprintf(address, sizeof address, "0x%08X", c.address);
    EXPECT_EQ(doc["address"], address);

    // srec_cat's merge: the firmware without the block's bytes, and the block at its address.
    const std::uint64_t base = c.firmware_format == image_format::BIN ? 0 : FIRMWARE_BASE;
    // The excluded range, end not included, holds erased 0xFF bytes in the firmware. Taking them
    // out leaves one value for each address once ref.bin is moved there. The result is kept as
    // S-records because those carry addresses and can have gaps.
    const run_result reference =
        run_program(SREC_CAT_PATH,
                    {c.firmware, srec_option(c.firmware_format), "-exclude", hex_arg(c.address),
                     hex_arg(c.address + plug.block.size()), "ref.bin", "-binary", "-offset",
                     hex_arg(c.address), "-o", "reference", "-motorola"},
                    plug.dir.path);
    ASSERT_EQ(reference.status, 0) << reference.err;
    // As raw bytes from the firmware's first address to the end of firmware or block, the gaps
    // 0xFF.
    const std::uint64_t end = std::max<std::uint64_t>(base + 0x4000, c.address + plug.block.size());
    // The negative offset, made by putting a minus sign before the base, moves the image down to
    // address 0. Without it the raw file would start with everything below 0x08000000 as padding.
    const run_result fill =
        run_program(SREC_CAT_PATH,
                    {"reference", "-motorola", "-fill", "0xFF", hex_arg(base), hex_arg(end),
                     "-offset", hex_arg(base).insert(0, 1, '-'), "-o", "expected", "-binary"},
                    plug.dir.path);
    ASSERT_EQ(fill.status, 0) << fill.err;
    const bytes expected = to_bytes(read_file(plug.dir / "expected"));
    // Makes sure the reference covers the intended range before it is used to judge the tool's
    // output.
    ASSERT_EQ(expected.size(), end - base);
    // HEX and S-record outputs are turned into raw bytes first, since two correct files may divide
    // the same data into records differently.
    if (c.output_format == image_format::BIN) {
      EXPECT_EQ(to_bytes(read_file(plug.dir / "ours")), expected);
    } else {
      EXPECT_EQ(srec_cat_binary(plug.dir, "ours", c.output_format, base), expected);
    }
  }
}

// Runs each bad command line in one directory and requires four things: the status, the message,
// an empty standard output and an unchanged list of files.
TEST(GenerateFormats, BadOptionsAndFirmwareAreClearErrorsWithNoOutput) {
  struct refusal_case {
    std::vector<std::string> args;  // after "generate plug.txt -o out"
    int status;
    std::string err;  // a part of standard error
  };
  // Status 2 is for options and unreadable files, 1 for firmware that was read and refused.
  // 0xFFFFFF9F is one past the highest start, as 98 bytes from there need one address more than 32
  // bits give. At 0x2F9D the block covers 0x2F9D to 0x2FFE: its last byte would fall on the erased
  // one, the others on code, and the message names the lowest address in conflict.
  const refusal_case cases[] = {
      {.args = {"--format", "ihex"},
       .status = 2,
       .err = "--format ihex needs --address ADDR, the flash address of the block's magic"},
      {.args = {"--format", "srec"}, .status = 2, .err = "--format srec needs --address"},
      {.args = {"--format", "hex", "--address", "0"}, .status = 2, .err = "--format: hex not in"},
      {.args = {"--merge", "fw.hex"}, .status = 2, .err = "--merge needs --address ADDR"},
      {.args = {"--format", "ihex", "--address", "0", "--line-bytes", "24"},
       .status = 2,
       .err = "--line-bytes: 24 not in {16,32}"},
      {.args = {"--line-bytes", "32"},
       .status = 2,
       .err = "--line-bytes sets the lines of a HEX or S-record file; this output is a bin file"},
      {.args = {"--address", "0x08003000"},
       .status = 2,
       .err = "--address places the block in a HEX or S-record file"},
      {.args = {"--format", "ihex", "--address", "0x100000000"},
       .status = 2,
       .err = "--address 0x100000000: expected 0x and hex digits or decimal digits, below 4 GiB"},
      {.args = {"--format", "srec", "--address", "8003000h"},
       .status = 2,
       .err = "--address 8003000h: expected"},
      {.args = {"--format", "srec", "--address", "0xFFFFFF9F"},
       .status = 2,
       .err = "--address 0xFFFFFF9F: the block of 98 bytes would end past 4 GiB; it can begin at "
              "0xFFFFFF9E at most"},
      // The erased byte at 0x08002FFE takes the block's first byte; the next is code.
      {.args = {"--merge", "fw.hex", "--address", "0x08002FFE"},
       .status = 1,
       .err = "cannot place the block in fw.hex: the firmware holds data at 0x08002FFF, where the "
              "block goes (those bytes must be erased, 0xFF); nothing written"},
      {.args = {"--merge", "fw.bin", "--address", "0x2F9D"},
       .status = 1,
       .err = "the firmware holds data at 0x00002F9D"},
      {.args = {"--merge", "cut.hex", "--address", "0x08003000"},
       .status = 1,
       .err = "production_config_tool: cut.hex: line 3: no end-of-file record (type 01): the file "
              "is cut short; nothing written"},
      {.args = {"--merge", "cut_line.hex", "--address", "0x08003000"},
       .status = 1,
       .err = "cut_line.hex: line 2: hexadecimal digit expected; nothing written"},
      {.args = {"--merge", "checksum.hex", "--address", "0x08003000"},
       .status = 1,
       .err = "checksum.hex: line 2: checksum mismatch"},
      {.args = {"--merge", "absent.hex", "--address", "0x08003000"},
       .status = 2,
       .err = "cannot read absent.hex"},
  };
  const plug_dir plug;
  write_firmware(plug.dir);
  const std::string hex = read_file(plug.dir / "fw.hex");
  std::size_t third_line = hex.find('\n', hex.find('\n') + 1) + 1;
  write_file(plug.dir / "cut.hex", hex.substr(0, third_line));
  write_file(plug.dir / "cut_line.hex", hex.substr(0, hex.find('\n') + 10));
  std::string bad_checksum = hex;
  const std::size_t second_end = third_line - 1;
  // The character before the newline is the last checksum digit. It becomes another valid digit,
  // so the line still parses and just the sum is wrong.
  bad_checksum[second_end - 1] = bad_checksum[second_end - 1] == '0' ? '1' : '0';
  write_file(plug.dir / "checksum.hex", bad_checksum);
  // Listed after the damaged files are made, so they count as expected and anything new is the
  // tool's.
  const std::vector<std::string> before = names_in(plug.dir);
  for (const refusal_case &c : cases) {
    std::vector<std::string> args = {"generate", "plug.txt", "-o", "out"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const run_result run = tool(plug.dir, args);
    // The second argument labels the case in a failure; each case has at least two.
    EXPECT_EQ(run.status, c.status) << c.args[1] << ": " << run.err;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    // Catches a leftover temporary file as well as an output.
    EXPECT_EQ(names_in(plug.dir), before) << run.err;
  }

  // The firmware itself is never the output.
  const run_result same = tool(plug.dir, {"generate", "plug.txt", "--merge", "fw.hex", "--address",
                                          "0x08003000", "-o", "./fw.hex"});
  EXPECT_EQ(same.status, 2);
  EXPECT_NE(same.err.find("-o names the firmware file"), std::string::npos) << same.err;
  EXPECT_EQ(read_file(plug.dir / "fw.hex"), hex);
}

}  // namespace
