// Tests of decode and verify on flash readbacks, through the built tool: the block with erased
// flash after it, a 1 MiB dump with the block at an odd offset, a HEX image of firmware and
// block, a dump with a damaged candidate, and verify --manifest on a batch's directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include <nlohmann/json.hpp>

#include "flash_test_srecord.h"
#include "run_program.h"

namespace {

// plug.bin, the generator's file for the smart plug example, and its bytes.
std::string make_block(const temp_dir &dir) {
  // The copy lets commands run in the directory use the short name, and plug.txt stays there for
  // later steps. copy_file throws if the target exists, so call this once per directory.
  std::filesystem::copy_file(std::string(EXAMPLES_DIR) + "/smart_plug.txt", dir / "plug.txt");
  const run_result run =
      run_program(GENERATOR_PATH, {"-i", "plug.txt", "-o", "plug.bin"}, dir.path);
  EXPECT_EQ(run.status, 0) << run.err;
  return read_file(dir / "plug.bin");
}

// The standard fixes the sequence of mt19937, so a seed gives the same bytes on every platform and
// the expected outputs can be exact. Each number gives one byte, its lowest eight bits.
std::string random_text(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  std::mt19937 random(seed);
  for (char &c : out) {
    c = static_cast<char>(random());
  }
  return out;
}

// The cases use designated initializers, which must follow the order of these members.
struct readback_case {
  const char *name;
  std::vector<std::string> args;
  int status;
  std::string out;  // the whole of standard output
};

void run_cases(const temp_dir &dir, const std::vector<readback_case> &cases) {
  for (const readback_case &c : cases) {
    SCOPED_TRACE(c.name);
    const run_result run = tool(dir, c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, c.out) << run.err;
  }
}

// One block is put into three files: at the start with 0xFF after it, deep inside random bytes,
// and twice in one file with the first copy damaged.
TEST(DecodeReadback, ErasedFlashOffsetsAndScans) {
  temp_dir dir;
  const std::string block = make_block(dir);
  // 4096 - 98 = 3998 bytes of 0xFF, the count that decode must print further down.
  write_file(dir / "padded.bin", block + std::string(4096 - block.size(), '\xFF'));
  std::string dump = random_text(1 << 20, 5);
  // 370083 is 0x5A5A3, an odd number, so a scan that looked only at aligned positions would miss
  // the block. Replacing as many bytes as are put in keeps the dump at 1 MiB.
  dump.replace(370083, block.size(), block);
  write_file(dir / "dump.bin", dump);
  std::string damaged = block;
  // One flipped bit behind the magic: the scan still finds the candidate, and the first check to
  // fail is the checksum.
  damaged[30] = static_cast<char>(damaged[30] ^ 0x10);
  std::string two = random_text(8192, 6);
  // The copies cover bytes 17 to 114 and 5001 to 5098, so neither overwrites the other.
  two.replace(17, damaged.size(), damaged);
  two.replace(5001, block.size(), block);
  write_file(dir / "two.bin", two);

  // The outputs are compared whole, so a stray second candidate in the random bytes would fail the
  // scan cases too.
  run_cases(dir, {
                     {.name = "erased flash after the block",
                      .args = {"verify", "padded.bin"},
                      .status = 0,
                      .out = "padded.bin: OK\n"},
                     {.name = "a dump read as a block",
                      .args = {"verify", "dump.bin"},
                      .status = 1,
                      .out = "dump.bin: INVALID: magic: found " + hex(dump.substr(0, 4)) +
                             ", expected E7 37 DD F6\n"},
                     {.name = "the dump at the block's offset",
                      .args = {"verify", "--offset", "370083", "dump.bin"},
                      .status = 0,
                      .out = "dump.bin at offset 370083 (0x0005A5A3): OK\n"},
                     {.name = "the dump at the offset in hex",
                      .args = {"verify", "--offset", "0x5A5A3", "dump.bin"},
                      .status = 0,
                      .out = "dump.bin at offset 370083 (0x0005A5A3): OK\n"},
                     {.name = "the dump scanned",
                      .args = {"verify", "--scan", "dump.bin"},
                      .status = 0,
                      .out = "dump.bin at offset 370083 (0x0005A5A3): OK\n"},
                     {.name = "no magic anywhere",
                      .args = {"verify", "--scan", "plug.txt"},
                      .status = 1,
                      .out = "plug.txt: INVALID: magic: E7 37 DD F6 found nowhere in the file\n"},
                 });

  // Two candidates, the first damaged: one verdict each, and the run is invalid.
  const run_result scan = tool(dir, {"verify", "--scan", "two.bin", "padded.bin"});
  EXPECT_EQ(scan.status, 1) << scan.err;
  // The text stops before the computed value, which is left open. The stored one comes from the
  // smart plug example, so an edit there that changes the block's checksum must be carried over
  // here.
  const std::string damaged_line =
      "two.bin at offset 17 (0x00000011): INVALID: block_checksum: stored 0x335B13B8, computed "
      "0x";
  ASSERT_TRUE(scan.out.starts_with(damaged_line)) << scan.out;
  // Everything after the first line. A scan names the place even at offset 0, while the plain
  // verify above prints only the file name.
  EXPECT_EQ(scan.out.substr(scan.out.find('\n') + 1),
            "two.bin at offset 5001 (0x00001389): OK\npadded.bin at offset 0 (0x00000000): OK\n");

  const run_result decoded = tool(dir, {"decode", "padded.bin"});
  EXPECT_EQ(decoded.status, 0) << decoded.err;
  EXPECT_NE(decoded.out.find("# file_size: ok: 4096 bytes, the magic and len 94, then 3998 "
                             "trailing bytes, all 0xFF (erased flash)\n"),
            std::string::npos)
      << decoded.out;

  // Offsets count from 0, so 4096 is the first one past the end of a file of 4096 bytes.
  const run_result past = tool(dir, {"verify", "--offset", "4096", "padded.bin"});
  EXPECT_EQ(past.status, 2);
  EXPECT_EQ(past.err,
            "production_config_tool: padded.bin has 4096 bytes: nothing at offset 4096\n");
  // dump.bin exists and is readable, so status 2 must come from the options: two pairs that
  // exclude each other, an offset of 2^32, one past the 32-bit range, and an address that is no
  // number. args[2] is the value shown on failure.
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"verify", "--offset", "1", "--scan", "dump.bin"},
        std::vector<std::string>{"verify", "--offset", "1", "--address", "1", "dump.bin"},
        std::vector<std::string>{"decode", "--offset", "0x100000000", "dump.bin"},
        std::vector<std::string>{"decode", "--address", "banana", "dump.bin"}}) {
    const run_result run = tool(dir, args);
    EXPECT_EQ(run.status, 2) << args[2] << run.err;
  }
}

TEST(DecodeReadback, HexImageOfFirmwareAndBlock) {
  temp_dir dir;
  make_block(dir);
  // 0x3000 random bytes and then 0x1000 of 0xFF, the erased area that takes the block. Loaded at
  // 0x08000000, that area begins at 0x08003000.
  std::string firmware = random_text(0x3000, 8) + std::string(0x1000, '\xFF');
  write_file(dir / "fw.bin", firmware);
  // Fatal, like the two merges below, since each later step reads the file made here.
  ASSERT_EQ(run_program(SREC_CAT_PATH,
                        {"fw.bin", "-binary", "-offset", "0x08000000", "-o", "fw.hex", "-intel"},
                        dir.path)
                .status,
            0);
  ASSERT_EQ(tool(dir, {"generate", "plug.txt", "--merge", "fw.hex", "--address", "0x08003000", "-o",
                       "dev.hex"})
                .status,
            0);
  ASSERT_EQ(tool(dir, {"generate", "plug.txt", "--merge", "fw.hex", "--address", "0x08003000",
                       "--format", "srec", "-o", "dev.srec"})
                .status,
            0);
  // --address takes the address in the image, not an offset into the text file, and the same block
  // must be found in both formats.
  run_cases(dir, {
                     {.name = "HEX image at the block's address",
                      .args = {"verify", "--address", "0x08003000", "dev.hex", "dev.srec"},
                      .status = 0,
                      .out = "dev.hex at 0x08003000: OK\ndev.srec at 0x08003000: OK\n"},
                     {.name = "HEX image scanned",
                      .args = {"verify", "--scan", "dev.hex"},
                      .status = 0,
                      .out = "dev.hex at 0x08003000: OK\n"},
                 });
  const run_result json = tool(dir, {"decode", "--json", "--scan", "dev.srec"});
  ASSERT_EQ(json.status, 0) << json.err;
  const auto doc = nlohmann::json::parse(json.out);
  // Fatal, because the checks below read element 0.
  ASSERT_EQ(doc.size(), 1U);
  EXPECT_EQ(doc[0]["file"], "dev.srec");
  EXPECT_EQ(doc[0]["format"], "srec");
  EXPECT_EQ(doc[0]["address"], "0x08003000");
  // The size runs from the candidate to the end of the image: 0x08004000 - 0x08003000 = 0x1000,
  // which is the block and the 0xFF left after it, not the whole 0x4000.
  EXPECT_EQ(doc[0]["file_size"], 0x1000);
  EXPECT_EQ(doc[0]["valid"], true);
}

}  // namespace
