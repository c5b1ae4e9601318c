// label --sheet replaces what a link names and writes through a FIFO, as generate -o does: the
// sheet is published by the same unit.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>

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

}  // namespace
