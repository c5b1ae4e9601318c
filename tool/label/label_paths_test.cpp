// label --sheet replaces what a link names and writes through a FIFO, as generate -o does: the
// sheet is published by the same unit.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "label_test_batch.h"
#include "run_program.h"

namespace {

namespace fs = std::filesystem;

TEST(LabelPaths, ASheetThroughALinkOrAFifoLeavesTheLinkAndTheFifo) {
  const temp_dir dir;
  make_batch(dir, 2);
  fs::create_directory(dir / "sub");
  write_file(dir / "sub/real.pdf", "old");
  fs::create_symlink("sub/real.pdf", dir / "link.pdf");
  const run_result linked = tool(
      dir, {"label", "--manifest", "out/manifest.csv", "--sheet", "link.pdf", "--stock", "2x2"});
  EXPECT_EQ(linked.status, 0) << linked.err;
  EXPECT_TRUE(fs::is_symlink(dir / "link.pdf"));
  EXPECT_EQ(read_file(dir / "sub/real.pdf").rfind("%PDF-", 0), 0U);

  ASSERT_EQ(mkfifo((dir / "sheet.fifo").c_str(), 0600), 0);
  std::string got;
  std::thread reader([&] { got = read_file(dir / "sheet.fifo"); });
  const run_result piped = tool(
      dir, {"label", "--manifest", "out/manifest.csv", "--sheet", "sheet.fifo", "--stock", "2x2"});
  reader.join();
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(got.rfind("%PDF-", 0), 0U);
  EXPECT_EQ(fs::status(dir / "sheet.fifo").type(), fs::file_type::fifo);
}

// The files label writes hold install codes: 0600 under a umask of 022 unless --mode, and a file
// replaced keeps permissions no wider than it had.
TEST(LabelPaths, LabelFilesZplAndSheetsAre0600UnlessMode) {
  struct mode_case {
    std::vector<std::string> args;
    std::string file;  // relative to the run's directory
    mode_t mode;
    mode_t before = 0;  // the permissions of a file there before the run, 0 for none
  };
  const temp_dir dir;
  const std::vector<device> devices = make_batch(dir, 2);
  const std::string first_svg = "labels/" + devices.at(0).address + ".svg";
  const std::vector<mode_case> cases = {
      {{"--out-dir", "labels"}, first_svg, 0600},
      {{"--out-dir", "png", "--format", "png"}, "png/" + devices.at(1).address + ".png", 0600},
      {{"--format", "zpl", "--out", "l.zpl"}, "l.zpl", 0600},
      {{"--sheet", "s.pdf", "--stock", "2x2"}, "s.pdf", 0600},
      {{"--out-dir", "shared", "--mode", "0640"}, "shared/" + devices.at(0).address + ".svg", 0640},
      {{"--format", "zpl", "--out", "shared.zpl", "--mode", "0640"}, "shared.zpl", 0640},
      {{"--sheet", "shared.pdf", "--stock", "2x2", "--mode", "0640"}, "shared.pdf", 0640},
      {{"--mode", "0666", "--out-dir", "labels"}, first_svg, 0400, 0400},
      {{"--format", "zpl", "--out", "narrow.zpl", "--mode", "0644"}, "narrow.zpl", 0600, 0600},
      {{"--sheet", "narrow.pdf", "--stock", "2x2", "--mode", "0660"}, "narrow.pdf", 0440, 0444},
  };
  const struct umask_022 {
    mode_t old = umask(022);
    ~umask_022() { umask(old); }
  } mask;
  for (const mode_case &c : cases) {
    std::vector<std::string> args{"label", "--manifest", "out/manifest.csv"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.file);
    if (c.before != 0) {
      write_file(dir / c.file, "old");
      ASSERT_EQ(chmod((dir / c.file).c_str(), c.before), 0);
    }
    const run_result run = tool(dir, args);
    ASSERT_EQ(run.status, 0) << run.err;
    struct stat status {};
    ASSERT_EQ(stat((dir / c.file).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, c.mode);
    EXPECT_NE(read_file(dir / c.file), "old");
  }
}

}  // namespace
