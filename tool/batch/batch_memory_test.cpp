// batch at a size where holding the table would show: the peak memory of a 200,000-row batch,
// read from the kernel for that one child, stays under a fixed bound; the duplicate checks of
// the first pass still see the last row against the first.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "child_run.h"
#include "run_program.h"

namespace {

constexpr std::size_t ROWS = 200000;

// Generous: the tool's own base is a few MiB, the compact duplicate set about 7 MiB here.
// Holding every row, block and manifest line (as batch once did) took 150 MiB at this size.
constexpr long BOUND_KIB = (UNDER_SANITIZER ? 192L : 64L) * 1024;

std::string big_table(const std::string &last_row) {
  std::string csv = "extended_address,installcode,model_id\n";
  csv.reserve(ROWS * 64);
  for (std::size_t i = 0; i + 1 < ROWS; ++i) {
    std::array<char, 96> line{};
    std::snprintf(line.data(), line.size(), "00124B%010zX,C5A8E0F2D11B5E43%016zX,PLUG-EU-16A\n", i,
                  i * 2654435761U);
    csv += line.data();
  }
  return csv + last_row + "\n";
}

finished_child measured_batch(const temp_dir &dir, const std::string &extra) {
  return run_measured(memory_limit_prefix(1 << 20) + "exec " + shell_word(TOOL_PATH) +
                          " batch --template template.txt --devices devices.csv --out-dir out " +
                          extra,
                      dir.path);
}

TEST(BatchMemory, TwoHundredThousandRowsStayUnderAFixedBound) {
  temp_dir dir;
  write_file(dir / "template.txt", "smart_plug\nmanufacturer_name = Example Labs\n");
  write_file(dir / "devices.csv", big_table("00124B00FFFFFFFF,C5A8E0F2D11B5E43FFFFFFFFFFFFFFFF,L"));
  const finished_child done = measured_batch(dir, "--no-sync");
  EXPECT_EQ(done.result.status, 0) << done.result.err;
  EXPECT_EQ(done.result.out, "Wrote 200000 blocks and out/manifest.csv\n");
  EXPECT_LT(done.max_rss_kib, BOUND_KIB);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator(dir / "out")) {
    ++files;
  }
  EXPECT_EQ(files, ROWS + 1);
}

TEST(BatchMemory, TheLastRowRepeatingTheFirstIsRefusedAndNothingWritten) {
  struct repeat_case {
    const char *name;
    std::string last_row;
    std::string message;
  };
  const std::vector<repeat_case> cases = {
      {"the first row's extended address", "00124B0000000000,C5A8E0F2D11B5E43FFFFFFFFFFFFFFFF,L",
       "devices.csv: row 200000, column extended_address: extended address 00124B0000000000 is "
       "also given in row 1\n"},
      {"the first row's install code", "00124B00FFFFFFFF,C5A8E0F2D11B5E430000000000000000,L",
       "devices.csv: row 200000, column installcode: install code "
       "C5A8E0F2D11B5E430000000000000000 is also given in row 1\n"},
  };
  for (const repeat_case &c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    write_file(dir / "template.txt", "smart_plug\n");
    write_file(dir / "devices.csv", big_table(c.last_row));
    const finished_child done = measured_batch(dir, "");
    EXPECT_EQ(done.result.status, 1);
    EXPECT_EQ(done.result.err, c.message + "Batch refused: no file written\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
    EXPECT_LT(done.max_rss_kib, BOUND_KIB);
  }
}

// Under a memory limit that leaves room for one writing thread's stack but not for more (the
// stack size raised to 1 GiB), the batch writes with the threads it could start; with room
// for none, it says so. Nothing aborts.
TEST(BatchMemory, ThreadsThatCannotStartLeaveTheWorkToTheOthersOrSaySo) {
  if (UNDER_SANITIZER) {
    GTEST_SKIP() << "a sanitizer build takes no address space limit";
  }
  struct limit_case {
    long kib;
    int status;
    std::string err;
  };
  const limit_case cases[] = {
      {.kib = 1700L * 1024, .status = 0, .err = ""},
      {.kib = 900L * 1024,
       .status = 2,
       .err = "production_config_tool: could not start a thread to write the blocks: "},
  };
  temp_dir dir;
  write_file(dir / "template.txt", "smart_plug\n");
  std::string csv = "extended_address\n";
  for (int i = 0; i < 2000; ++i) {
    std::array<char, 32> line{};
    std::snprintf(line.data(), line.size(), "00124B%010X\n", i + 1);
    csv += line.data();
  }
  write_file(dir / "devices.csv", csv);
  for (const limit_case &c : cases) {
    SCOPED_TRACE(c.kib);
    std::filesystem::remove_all(dir / "out");
    const finished_child done = run_measured(
        "ulimit -s 1048576; ulimit -v " + std::to_string(c.kib) + "; exec " +
            shell_word(TOOL_PATH) +
            " batch --template template.txt --devices devices.csv --random-installcodes "
            "--out-dir out --no-sync",
        dir.path);
    EXPECT_EQ(done.result.status, c.status) << done.result.err;
    EXPECT_TRUE(done.result.err.starts_with(c.err)) << done.result.err;
    EXPECT_EQ(std::filesystem::exists(dir / "out" / "manifest.csv"), c.status == 0);
  }
}

}  // namespace
