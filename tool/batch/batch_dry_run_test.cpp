// Tests of batch --dry-run through the built tool: the manifest on standard output is the one a
// real run writes, for each file format; nothing is made, written, locked or removed, in a new
// directory or an existing one; what refuses a real run refuses the dry run too.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "batch_test_tool.h"
#include "run_program.h"

namespace {

namespace fs = std::filesystem;

// Runs the built tool in a fresh temporary directory for each test and compares a dry run with a
// real one by exit status, output streams and what is on disk. The template and the two-row table
// below are written out as t.txt and d.csv, which the runs then read. In these tests status 1 goes
// with refused content or existing files, and status 2 with bad options or output that fails.
constexpr std::string_view TEMPLATE = "smart_plug\nmac_tx_power = -3\nmodel_id = PLUG-EU-16A\n";
constexpr std::string_view DEVICES =
    "extended_address,installcode,x_serial_number\n"
    "00124B00ABCDEF01,C5A8E0F2D11B5E4396F1A7D20C3B8E61,SN-1\n"
    "00124B00ABCDEF02,D5A8E0F2D11B5E4396F1A7D20C3B8E62,SN-2\n";

// Every name in the directory with its size and modification time.
std::set<std::string> snapshot(const fs::path &dir) {
  // A set, because directory_iterator gives names in no fixed order.
  std::set<std::string> entries;
  for (const auto &entry : fs::directory_iterator(dir)) {
    // lstat measures a symbolic link itself and not its target. The nanoseconds let a rewrite that
    // keeps the size show up as well.
    struct stat st {};
    EXPECT_EQ(lstat(entry.path().c_str(), &st), 0);
    entries.insert(entry.path().filename().string() + " " + std::to_string(st.st_size) + " " +
                   std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec));
  }
  return entries;
}

TEST(BatchDryRun, PrintsTheManifestARealRunWritesAndMakesNothing) {
  temp_dir dir;
  write_file(dir / "t.txt", TEMPLATE);
  write_file(dir / "d.csv", DEVICES);
  // The empty list passes no --format, which covers the default, bin.
  const std::vector<std::vector<std::string>> formats = {
      {}, {"--format", "ihex", "--address", "0x08003000"}, {"--format", "srec", "--address", "0"}};
  for (const std::vector<std::string> &format : formats) {
    SCOPED_TRACE(format.empty() ? "bin" : format[1]);
    std::vector<std::string> args = {"--out-dir", "new/out", "--dry-run"};
    args.insert(args.end(), format.begin(), format.end());
    const run_result dry = batch_in(dir, args);
    ASSERT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(dry.err, "Dry run: 2 blocks checked, nothing written\n");
    // Looks for the parent `new`, not `new/out`, so a run that made only the first level would
    // fail too.
    EXPECT_FALSE(fs::exists(dir / "new"));
    // The real run gets another directory name, so the equality below also shows that the manifest
    // does not depend on --out-dir.
    args = {"--out-dir", "real"};
    args.insert(args.end(), format.begin(), format.end());
    const run_result real = batch_in(dir, args);
    ASSERT_EQ(real.status, 0) << real.err;
    EXPECT_EQ(dry.out, read_file(dir / "real" / "manifest.csv"));
    // The next format's real run must start with no directory, not among this one's files.
    fs::remove_all(dir / "real");
  }
}

TEST(BatchDryRun, AnExistingDirectoryIsCheckedAsARealRunChecksItAndLeftAsItWas) {
  temp_dir dir;
  write_file(dir / "t.txt", TEMPLATE);
  write_file(dir / "d.csv", DEVICES);
  fs::create_directory(dir / "out");
  // Only the second row's file is there, so the check has to go on past the first row to find it.
  write_file(dir / "out" / "00124B00ABCDEF02.bin", "old");
  write_file(dir / "out" / ".manifest.csv.999999.tmp", "stale");  // a real run would remove it
  const std::set<std::string> before = snapshot(dir / "out");

  const run_result refused = batch_in(dir, {"--out-dir", "out", "--dry-run"});
  EXPECT_EQ(refused.status, 1);
  // A refused dry run prints no part of the manifest, not even its header.
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find("out/00124B00ABCDEF02.bin exists"), std::string::npos) << refused.err;
  EXPECT_EQ(snapshot(dir / "out"), before);

  // With --overwrite the same directory passes, yet the old block and the stale temporary file
  // must both survive, which the snapshot taken before either run confirms.
  const run_result replacing = batch_in(dir, {"--out-dir", "out", "--dry-run", "--overwrite"});
  EXPECT_EQ(replacing.status, 0) << replacing.err;
  // rfind with position 0 matches only at the start, so this asks whether the output begins with
  // the manifest's header.
  EXPECT_EQ(replacing.out.rfind("file_name,", 0), 0U) << replacing.out;
  EXPECT_EQ(snapshot(dir / "out"), before);
}

TEST(BatchDryRun, RefusalsAndOutputFailures) {
  temp_dir dir;
  write_file(dir / "t.txt", TEMPLATE);
  struct failure_case {
    const char *name;
    std::string table;
    std::vector<std::string> more;
    int status;
    const char *message;
  };
  // The first two cases are faults in the table's content. The third has a good table and fails on
  // its options, hence the other status.
  const failure_case cases[] = {
      {.name = "duplicate address",
       .table = "extended_address,installcode\n"
                "00124B00ABCDEF01,C5A8E0F2D11B5E4396F1A7D20C3B8E61\n"
                "00124B00ABCDEF01,D5A8E0F2D11B5E4396F1A7D20C3B8E62\n",
       .more = {},
       .status = 1,
       .message = "Batch refused: no file written"},
      {.name = "strict",
       .table = "extended_address,installcode\n"
                "00124B00ABCDEF01,83FED3407A939723A5C639B26916D505\n",
       .more = {"--strict"},
       .status = 1,
       .message = "published as an example"},
      {.name = "text format without an address",
       .table = std::string(DEVICES),
       .more = {"--format", "ihex"},
       .status = 2,
       .message = "needs --address"},
  };
  for (const failure_case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case replaces the table of the one before; the template stays.
    write_file(dir / "d.csv", c.table);
    std::vector<std::string> args = {"--out-dir", "out", "--dry-run"};
    args.insert(args.end(), c.more.begin(), c.more.end());
    const run_result run = batch_in(dir, args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir / "out"));
  }

  // Standard output that cannot be written: an error, not "checked".
  write_file(dir / "d.csv", DEVICES);
  // A shell is needed for the redirection. The argument after the script becomes $0, so the tool's
  // path needs no quoting inside it. Each write to /dev/full fails with ENOSPC, which gives the
  // system's reason in the message below.
  const run_result full =
      run_program("/bin/sh",
                  {"-c",
                   std::string("exec \"$0\" batch --template t.txt --devices d.csv --out-dir out "
                               "--dry-run >/dev/full"),
                   TOOL_PATH},
                  dir.path);
  EXPECT_EQ(full.status, 2);
  EXPECT_EQ(full.err, "Could not write the manifest to standard output: No space left on device\n");
  EXPECT_FALSE(fs::exists(dir / "out"));
}

}  // namespace
