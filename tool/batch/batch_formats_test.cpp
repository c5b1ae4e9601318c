// Tests of batch --format ihex|srec through the built tool: every file srec_cat converts back to
// the block the bin batch writes for the same row, at the address; the manifest names the files
// and verify --manifest passes them; the bad option combinations write nothing.
#include <gtest/gtest.h>

#include <filesystem>

#include "batch_test_tool.h"
#include "flash_test_srecord.h"
#include "run_program.h"

namespace {

// Writes the same two devices as bin, ihex and srec and takes the bin batch as the reference for
// the others. Each text file is turned back into bytes by srec_cat, a separate program, so an
// error shared by the tool's own writer and reader would still show. The bin run must come first,
// since later steps read its manifest and blocks. The option combinations that must be refused
// come last and share one output directory.
const std::string TEMPLATE = "smart_plug\naps_channel_mask = 07FFF800\nmac_tx_power = -3\n";
const std::string DEVICES =
    "extended_address,installcode\n"
    "00124B00ABCDEF01,C5A8E0F2D11B5E4396F1A7D20C3B8E61\n"
    "00124B00ABCDEF02,D5A8E0F2D11B5E4396F1A7D20C3B8E62\n";

TEST(BatchFormats, HexAndSrecordFilesHoldTheBinBatchsBlocks) {
  temp_dir dir;
  write_file(dir / "t.txt", TEMPLATE);
  write_file(dir / "d.csv", DEVICES);
  ASSERT_EQ(batch_in(dir, {"--out-dir", "bin"}).status, 0);
  struct format_case {
    const char *format;
    image_format parsed;
    const char *suffix;
  };
  for (const format_case &c : {format_case{"ihex", image_format::IHEX, ".hex"},
                               format_case{"srec", image_format::SREC, ".srec"}}) {
    SCOPED_TRACE(c.format);
    const run_result run =
        batch_in(dir, {"--out-dir", c.format, "--format", c.format, "--address", "0x08003000"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The manifests may differ only in the file suffix. The search includes the comma so that it
    // matches the end of a name field, but only the four characters of the suffix are replaced:
    // `.bin,` becomes `.hex,`. The loop ends because neither new suffix contains the text searched
    // for.
    std::string expected_manifest = read_file(dir / "bin/manifest.csv");
    for (std::size_t at; (at = expected_manifest.find(".bin,")) != std::string::npos;) {
      expected_manifest.replace(at, 4, c.suffix);
    }
    EXPECT_EQ(read_file(dir / c.format / "manifest.csv"), expected_manifest);
    // Before srec_cat leaves its .bin files beside them, which would be extra.
    const run_result verified = run_program(
        TOOL_PATH, {"verify", "--manifest", std::string(c.format) + "/manifest.csv"}, dir.path);
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    for (const char *device : {"00124B00ABCDEF01", "00124B00ABCDEF02"}) {
      const std::string name = std::string(c.format) + "/" + device + c.suffix;
      EXPECT_EQ(srec_cat_binary(dir, name, c.parsed, 0x08003000),
                to_bytes(read_file(dir / "bin" / (std::string(device) + ".bin"))));
      const run_result info = run_program(SREC_INFO_PATH, {name, srec_option(c.parsed)}, dir.path);
      // Both ends are included: 0x08003000 to 0x08003061 is 0x62, or 98, bytes.
      EXPECT_EQ(data_range(info.out), (std::vector<std::uint64_t>{0x08003000, 0x08003061}));
    }
  }

  // Lines of 32 data bytes: the same blocks.
  const run_result long_lines = batch_in(dir, {"--out-dir", "long", "--format", "srec", "--address",
                                               "0x08003000", "--line-bytes", "32"});
  ASSERT_EQ(long_lines.status, 0) << long_lines.err;
  const std::string long_file = read_file(dir / "long" / "00124B00ABCDEF01.srec");
  // A block of 98 bytes is long enough to fill lines of 32, so the longest record must reach
  // exactly that.
  EXPECT_EQ(longest_data_record(long_file, image_format::SREC), 32U);
  EXPECT_EQ(srec_cat_binary(dir, "long/00124B00ABCDEF01.srec", image_format::SREC, 0x08003000),
            to_bytes(read_file(dir / "bin" / "00124B00ABCDEF01.bin")));

  // In order: a text format without an address, an address without a text format, an address too
  // high, an unknown format name, a line length without a text format, and a line length of 8.
  // From 0xFFFFFFA0 only 96 bytes are left below 4 GiB, too few for the 98-byte block.
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"--out-dir", "x", "--format", "ihex"},
        std::vector<std::string>{"--out-dir", "x", "--address", "0x08003000"},
        std::vector<std::string>{"--out-dir", "x", "--format", "srec", "--address", "0xFFFFFFA0"},
        std::vector<std::string>{"--out-dir", "x", "--format", "hex", "--address", "0"},
        std::vector<std::string>{"--out-dir", "x", "--line-bytes", "32"},
        std::vector<std::string>{"--out-dir", "x", "--format", "ihex", "--address", "0",
                                 "--line-bytes", "8"}}) {
    const run_result run = batch_in(dir, args);
    EXPECT_EQ(run.status, 2) << run.err;
  }
  // All six runs name `x`, so one look after the loop covers them.
  EXPECT_FALSE(std::filesystem::exists(dir / "x"));
}

}  // namespace
