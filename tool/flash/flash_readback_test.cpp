// Tests of reading blocks back from flash readbacks and dumps: the block with erased flash
// after it, a dump with the block at an odd offset, a HEX image of firmware and block, a dump
// with a damaged second candidate; regular files and pipes (a FIFO fed by a thread).
#include "flash_readback.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <random>
#include <thread>

#include "flash_test_block.h"
#include "run_program.h"
#include "status.h"

namespace {

using bytes = std::vector<std::uint8_t>;

constexpr std::size_t MIB = std::size_t{1} << 20;
constexpr std::size_t DUMP_OFFSET = 0x5A5A3;         // an odd offset in a 1 MiB dump
constexpr std::uint32_t IMAGE_BASE = 0x08000000;     // the firmware's first address
constexpr std::uint32_t BLOCK_ADDRESS = 0x08003000;  // the block's, in the erased part

// Random bytes that hold no magic (the seed is fixed; the tests count the candidates found).
bytes random_bytes(std::size_t size, unsigned seed) {
  bytes out(size);
  std::mt19937 random(seed);
  for (std::uint8_t &b : out) {
    // The low byte of each number is kept. The C++ standard fixes the sequence of mt19937, so a
    // seed gives the same bytes with every library.
    b = static_cast<std::uint8_t>(random());
  }
  return out;
}

// The block's bytes at `at`, as many as fit.
void put(bytes &into, std::size_t at, const bytes &block) {
  // `at` must not lie past the end of `into`, or the difference wraps. A block of 98 bytes put 50
  // bytes before the end is cut to its first 50.
  std::copy_n(block.begin(), std::min(block.size(), into.size() - at),
              into.begin() + static_cast<std::ptrdiff_t>(at));
}

void write_bytes(const std::filesystem::path &path, const bytes &content) {
  write_file(path, std::string(content.begin(), content.end()));
}

readback_options at_offset(std::uint64_t offset) {
  readback_options options;
  options.offset = offset;
  return options;
}
readback_options at_address(std::uint32_t address) {
  readback_options options;
  options.address = address;
  return options;
}
readback_options scanning() {
  readback_options options;
  options.scan = true;
  return options;
}

// A candidate found, decoded as verify decodes it.
struct found {
  readback_candidate candidate;
  decoded_block block;
};

// Collects the candidates in the order they are handed over. `failure` is set or cleared by each
// call, and the count is compared on failures too, where both sides should be 0.
std::vector<found> read_all(const std::string &path, const readback_options &options,
                            std::optional<error> &failure) {
  std::vector<found> all;
  std::size_t count = 0;
  const result<> read = read_back(
      path, options,
      [&](readback_candidate &&c) {
        // Decoded before the candidate is moved into the list, since the move empties its head.
        decoded_block block = decode_block(c.head, c.size, c.trailing);
        all.push_back({std::move(c), std::move(block)});
      },
      count);
  failure = read ? std::nullopt : std::optional<error>(read.failure());
  EXPECT_EQ(count, all.size());
  return all;
}

// For reads that should succeed. The message is streamed when the expectation fails, so the empty
// optional is not dereferenced on success.
std::vector<found> read_ok(const std::string &path, const readback_options &options) {
  std::optional<error> failure;
  std::vector<found> all = read_all(path, options, failure);
  EXPECT_FALSE(failure) << failure->message;
  return all;
}

// The outcome goes in front of the text, so that one string comparison covers both. A block
// without the check gives a text that matches no expected one.
std::string file_size_message(const decoded_block &block) {
  for (const decode_check &check : block.checks) {
    if (check.name == "file_size") {
      return (check.ok ? "ok: " : "failed: ") + check.message;
    }
  }
  return "no file_size check";
}

// `content` through a FIFO at `path`, written by a thread while the test reads it.
class fifo_writer {
 public:
  // The FIFO is made before the thread starts, so the path exists once the constructor returns.
  // The thread's open waits for a reader, which is why it cannot be done here: the test would wait
  // for itself. The content is moved into the thread, which needs nothing of the caller's
  // afterwards.
  fifo_writer(const std::filesystem::path &path, bytes content) {
    // A reader that has its verdict stops reading; the writer then gets EPIPE, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    thread_ = std::thread([path, content = std::move(content)] {
      std::ofstream out(path, std::ios::binary);
      out.write(reinterpret_cast<const char *>(content.data()),
                static_cast<std::streamsize>(content.size()));
    });
  }
  // Waits for the thread, so the test must have opened the FIFO for reading by now, or this never
  // returns.
  ~fifo_writer() { thread_.join(); }
  fifo_writer(const fifo_writer &) = delete;
  fifo_writer &operator=(const fifo_writer &) = delete;

 private:
  std::thread thread_;
};

TEST(BlockReadback, BlockFollowedByErasedFlashIsValidAndCountsTheTrailingBytes) {
  const bytes block = example_block("smart_plug.txt");
  bytes padded(4096, ERASED_BYTE);
  put(padded, 0, block);
  bytes programmed_at_end = padded;
  programmed_at_end.back() = 0x00;
  bytes programmed_in_head = padded;
  // Index 99 is the second byte after the 98 of the block. The first one stays erased, so looking
  // at a single byte past the block would not be enough to refuse this.
  programmed_in_head[block.size() + 1] = 0x7F;
  // 3145733 bytes, well over the 1 MiB of a piece, so the search for programmed bytes has to go on
  // from one piece to the next.
  bytes long_erased(3 * MIB + 5, ERASED_BYTE);
  put(long_erased, 0, block);

  struct padding_case {
    const char *name;
    const bytes *content;
    bool valid;
    std::string file_size;
  };
  const padding_case cases[] = {
      {.name = "block and 0xFF to 4 KiB",
       .content = &padded,
       .valid = true,
       .file_size = "ok: 4096 bytes, the magic and len 94, then 3998 trailing bytes, all 0xFF "
                    "(erased flash)"},
      {.name = "the last byte programmed",
       .content = &programmed_at_end,
       .valid = false,
       .file_size = "failed: trailing bytes: 4096 bytes, len 94 needs 98 bytes"},
      {.name = "a byte just after the block programmed",
       .content = &programmed_in_head,
       .valid = false,
       .file_size = "failed: trailing bytes: 4096 bytes, len 94 needs 98 bytes"},
      {.name = "erased flash over several pieces",
       .content = &long_erased,
       .valid = true,
       .file_size = "ok: 3145733 bytes, the magic and len 94, then 3145635 trailing bytes, all "
                    "0xFF (erased flash)"},
      {.name = "the block alone",
       .content = &block,
       .valid = true,
       .file_size = "ok: 98 bytes, the magic and len 94"},
  };
  for (const padding_case &c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    write_bytes(dir / "readback.bin", *c.content);
    // No options: the whole file is taken as the block, which gives one candidate whether or not
    // it is valid.
    std::vector<found> all = read_ok(dir / "readback.bin", {});
    ASSERT_EQ(all.size(), 1U);
    EXPECT_EQ(all[0].block.valid, c.valid);
    EXPECT_EQ(file_size_message(all[0].block), c.file_size);
    // With neither an offset nor an address in the candidate, the label is the bare name.
    EXPECT_EQ(candidate_label("readback.bin", all[0].candidate), "readback.bin");

    // The same through a pipe, which is read once, in pieces; a refused one as far as its
    // first programmed byte.
    const fifo_writer writer(dir / "pipe", *c.content);
    all = read_ok(dir / "pipe", {});
    ASSERT_EQ(all.size(), 1U);
    EXPECT_EQ(all[0].block.valid, c.valid);
    // The expected text has the full length, 4096 bytes, and a refused pipe may not be read that
    // far. For those the verdict alone is compared.
    if (c.valid) {
      EXPECT_EQ(file_size_message(all[0].block), c.file_size);
    }
  }
}

TEST(BlockReadback, DumpWithTheBlockAtAnOddOffset) {
  const bytes block = example_block("ias_zone_sensor.txt");
  bytes dump = random_bytes(MIB, 1);
  put(dump, DUMP_OFFSET, block);
  temp_dir dir;
  write_bytes(dir / "dump.bin", dump);

  // Without an option the dump is no block.
  std::vector<found> all = read_ok(dir / "dump.bin", {});
  ASSERT_EQ(all.size(), 1U);
  EXPECT_FALSE(all[0].block.valid);

  // Three ways to the same candidate. A raw file starts at address 0, so --address with the same
  // number must also come back as an offset, and the label below is the same for all three.
  for (const readback_options &options :
       {at_offset(DUMP_OFFSET), at_address(DUMP_OFFSET), scanning()}) {
    for (const char *name : {"dump.bin", "pipe"}) {
      SCOPED_TRACE(std::string(name) + (options.scan ? " --scan" : " at the offset"));
      // An optional, so that a plain file needs no thread and the pipe's can be joined at a chosen
      // point in the loop.
      std::optional<fifo_writer> writer;
      if (std::string(name) == "pipe") {
        writer.emplace(dir / "pipe", dump);
      }
      all = read_ok(dir / name, options);
      ASSERT_EQ(all.size(), 1U);
      EXPECT_TRUE(all[0].block.valid) << all[0].block.first_failure()->message;
      EXPECT_EQ(all[0].candidate.offset, DUMP_OFFSET);
      EXPECT_EQ(all[0].candidate.size, MIB - DUMP_OFFSET);
      // The block is 4 bytes of magic and 86 of len, 90 in all. Of the 678493 bytes from the
      // offset to the end, 678403 trail it. They are random, not erased, and allowed because the
      // block's place was given or found.
      EXPECT_EQ(file_size_message(all[0].block),
                "ok: " + std::to_string(MIB - DUMP_OFFSET) + " bytes, the magic and len 86, then " +
                    std::to_string(MIB - DUMP_OFFSET - block.size()) +
                    " trailing bytes of the image");
      EXPECT_EQ(candidate_label("dump.bin", all[0].candidate),
                "dump.bin at offset 370083 (0x0005A5A3)");
      // The thread is joined before its FIFO is removed. The removal is needed because mkfifo
      // fails on a path that exists; for "dump.bin" there is nothing to remove, which is no error.
      writer.reset();
      std::filesystem::remove(dir / "pipe");
    }
  }
}

TEST(BlockReadback, ScanFindsEveryCandidateAcrossPiecesAndTellsADamagedOne) {
  const bytes block = example_block("smart_plug.txt");
  bytes damaged = block;
  // One flipped bit past the magic and the len field: the scan still finds the block and its
  // length still fits, so the checksum is the first check to fail.
  damaged[20] ^= 0x01;  // a byte the block checksum covers
  bytes dump = random_bytes(3 * MIB, 2);
  put(dump, 1001, damaged);
  // Two bytes of the magic lie in the first piece and two in the second. The first read takes 3
  // bytes more than a piece and finds it whole at 1048574; the second read starts at 1048576 and
  // sees half of it, so it is counted once.
  put(dump, MIB - 2, block);       // the magic across the end of the first piece
  put(dump, 3 * MIB - 50, block);  // cut short by the end of the dump
  temp_dir dir;
  write_bytes(dir / "dump.bin", dump);
  const std::vector<found> all = read_ok(dir / "dump.bin", scanning());
  ASSERT_EQ(all.size(), 3U);
  EXPECT_EQ(all[0].candidate.offset, 1001U);
  EXPECT_FALSE(all[0].block.valid);
  EXPECT_EQ(all[0].block.first_failure()->name, "block_checksum");
  EXPECT_EQ(all[1].candidate.offset, MIB - 2);
  EXPECT_TRUE(all[1].block.valid);
  // Found although 50 of its 98 bytes are there: the scan looks for the magic and leaves the
  // length to decoding.
  EXPECT_EQ(all[2].candidate.offset, 3 * MIB - 50);
  EXPECT_EQ(file_size_message(all[2].block), "failed: truncated: 50 bytes, len 94 needs 98 bytes");

  write_bytes(dir / "none.bin", random_bytes(MIB, 1));
  // read_ok also expects no failure here: a scan that finds nothing has succeeded.
  EXPECT_TRUE(read_ok(dir / "none.bin", scanning()).empty());
}

TEST(BlockReadback, HexImageOfFirmwareAndBlock) {
  const bytes block = example_block("smart_plug.txt");
  flash_image firmware;
  // 0x3000 bytes from 0x08000000 end right at BLOCK_ADDRESS, and the erased part runs on to
  // 0x08004000. That is why the candidate's size below is 0x1000, more than the block itself.
  ASSERT_EQ(firmware.place(IMAGE_BASE, random_bytes(0x3000, 3)), std::nullopt);
  ASSERT_EQ(firmware.place(BLOCK_ADDRESS, bytes(0x1000, ERASED_BYTE)), std::nullopt);
  const result<flash_image> merged = merge_block(firmware, BLOCK_ADDRESS, block);
  ASSERT_TRUE(merged) << merged.failure().message;
  flash_image block_only;
  ASSERT_EQ(block_only.place(BLOCK_ADDRESS, block), std::nullopt);
  // The block ends at 98 and these 16 bytes start at 512, so 414 bytes are missing between. Read
  // as 0xFF, they make 430 trailing bytes with the 16, and 528 in all.
  ASSERT_EQ(block_only.place(BLOCK_ADDRESS + 0x200, bytes(16, ERASED_BYTE)),
            std::nullopt);  // and a gap
  temp_dir dir;
  write_file(dir / "fw.hex", write_ihex(*merged, SHORT_LINE));
  write_file(dir / "fw.srec", write_srec(*merged, LONG_LINE, "fw"));
  write_file(dir / "block.hex", write_ihex(block_only, SHORT_LINE));

  for (const char *name : {"fw.hex", "fw.srec"}) {
    SCOPED_TRACE(name);
    std::vector<found> all = read_ok(dir / name, at_address(BLOCK_ADDRESS));
    ASSERT_EQ(all.size(), 1U);
    EXPECT_TRUE(all[0].block.valid) << all[0].block.first_failure()->message;
    EXPECT_EQ(all[0].candidate.address, BLOCK_ADDRESS);
    EXPECT_EQ(all[0].candidate.size, 0x1000U);
    EXPECT_EQ(candidate_label(name, all[0].candidate), std::string(name) + " at 0x08003000");
    all = read_ok(dir / name, scanning());
    ASSERT_EQ(all.size(), 1U);
    EXPECT_EQ(all[0].candidate.address, BLOCK_ADDRESS);
    EXPECT_TRUE(all[0].block.valid);
    // Read as the block, the image begins with the firmware.
    all = read_ok(dir / name, {});
    ASSERT_EQ(all.size(), 1U);
    EXPECT_FALSE(all[0].block.valid);
    // Without an option the image's lowest address is taken, which is the firmware's, not the
    // block's.
    EXPECT_EQ(all[0].candidate.address, IMAGE_BASE);
  }

  // A HEX file of the block and erased bytes after a gap is the block with erased flash.
  const std::vector<found> all = read_ok(dir / "block.hex", {});
  ASSERT_EQ(all.size(), 1U);
  EXPECT_TRUE(all[0].block.valid);
  EXPECT_EQ(file_size_message(all[0].block),
            "ok: 528 bytes, the magic and len 94, then 430 trailing bytes, all 0xFF (erased "
            "flash)");
}

readback_options with_limit(std::uint64_t max_image_size) {
  readback_options options;
  options.max_image_size = max_image_size;
  return options;
}

TEST(BlockReadback, OptionsThatDoNotFitTheFileAndBadFilesAreFailures) {
  temp_dir dir;
  write_bytes(dir / "small.bin", bytes(100, ERASED_BYTE));
  // Four data bytes at addresses 0 to 3, then the end record. The record's bytes add up to 0x0E,
  // so its checksum is 0xF2; bad.hex has 0xF3. Both lines with their newlines are 32 characters,
  // the size the limit case below counts.
  write_file(dir / "fw.hex", ":0400000001020304F2\n:00000001FF\n");
  write_file(dir / "bad.hex", ":0400000001020304F3\n:00000001FF\n");
  struct failure_case {
    std::string file;
    readback_options options;
    int status;
    std::string message;
  };
  // The numbers sit on the borders: offset 100 is the first past a file of 100 bytes, address 4
  // the first after the data, and 99 one below the size. A limit of 7 allows 4 times 7, 28 bytes
  // of text, and 32 are there.
  const failure_case cases[] = {
      {.file = "small.bin",
       .options = at_offset(100),
       .status = TOOL_USAGE_ERROR,
       .message = "small.bin has 100 bytes: nothing at offset 100"},
      {.file = "fw.hex",
       .options = at_offset(0),
       .status = TOOL_USAGE_ERROR,
       .message = "fw.hex is Intel HEX: --offset is for raw dumps, give --address"},
      {.file = "fw.hex",
       .options = at_address(4),
       .status = TOOL_INVALID,
       .message = "fw.hex holds no data at 0x00000004"},
      {.file = "bad.hex",
       .options = {},
       .status = TOOL_INVALID,
       .message = "bad.hex: line 1: checksum mismatch"},
      {.file = "absent.bin",
       .options = {},
       .status = TOOL_USAGE_ERROR,
       .message = "cannot read absent.bin: No such file or directory"},
      // The image limit: a raw file past it, a HEX file past 4 times it.
      {.file = "small.bin",
       .options = with_limit(99),
       .status = TOOL_USAGE_ERROR,
       .message = "small.bin: 100 bytes, longer than 99 bytes, the readback limit"},
      {.file = "fw.hex",
       .options = with_limit(7),
       .status = TOOL_USAGE_ERROR,
       .message = "fw.hex: 32 bytes of Intel HEX, longer than 28 bytes, the cap of a HEX or "
                  "S-record file"},
  };
  for (const failure_case &c : cases) {
    SCOPED_TRACE(c.file);
    const std::filesystem::path old = std::filesystem::current_path();
    // The files are named relative to the directory so that the messages begin with the bare name.
    std::filesystem::current_path(dir.path);
    std::optional<error> failure;
    const std::vector<found> all = read_all(c.file, c.options, failure);
    // The working directory belongs to the whole process, so it is put back before the assertions:
    // a failed ASSERT_TRUE returns from the test at once.
    std::filesystem::current_path(old);
    EXPECT_TRUE(all.empty());
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->status, c.status);
    // The start is compared, so a message may go on after the expected text.
    EXPECT_TRUE(failure->message.starts_with(c.message)) << failure->message;
  }
}

}  // namespace
