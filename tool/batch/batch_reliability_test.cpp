// Tests of batch under the faults of shared machines and production lines: two batches on one
// directory, file permissions, signals and kills while files are replaced, the fsync calls that
// make a manifest outlive a power cut, directories that cannot be written, and tables saved
// with semicolons.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>

#include "bytes.h"
#include "child_run.h"
#include "decode.h"
#include "production_config.h"
#include "production_config_secur.h"
#include "run_program.h"

namespace {

namespace fs = std::filesystem;

const std::string PLUG_TEMPLATE = PLUG_TEMPLATE_START + "overcurrent_ma = 16000\n";

// A table of `rows` devices, each address and code from `seed` and the row, model id `model`.
std::string devices_table(std::size_t rows, std::size_t seed, const std::string &model = "M") {
  std::string csv = "extended_address,installcode,model_id\n";
  for (std::size_t i = 0; i < rows; ++i) {
    std::array<char, 96> line{};
    std::snprintf(line.data(), line.size(), "00124B%010zX,C5A8E0F2D11B5E43%08zX%08zX,%s\n", i, seed,
                  i, model.c_str());
    csv += line.data();
  }
  return csv;
}

std::vector<std::string> batch_args(const std::string &devices,
                                    const std::vector<std::string> &extra = {}) {
  std::vector<std::string> args = {"batch", "--template", "template.txt", "--devices",
                                   devices, "--out-dir",  "out"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

std::set<std::string> names_in(const fs::path &dir) {
  std::set<std::string> names;
  for (const auto &entry : fs::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

std::size_t hidden_files(const fs::path &dir) {
  std::size_t count = 0;
  for (const std::string &name : names_in(dir)) {
    count += name.front() == '.' ? 1U : 0U;
  }
  return count;
}

// Every manifest row names a block in `dir` whose bytes give that row: the install code and its
// CRC as stored (the CRC recomputed from the code), the block checksum recomputed over the block.
// Every block in `dir` has a row. Returns the number of rows.
std::size_t expect_manifest_matches_blocks(const fs::path &dir) {
  std::istringstream manifest(read_file(dir / "manifest.csv"));
  std::string line;
  std::getline(manifest, line);
  EXPECT_EQ(line, "file_name,extended_address,installcode_and_crc,block_checksum,label,link_key\r");
  std::set<std::string> listed;
  while (std::getline(manifest, line)) {
    std::array<std::string, 5> fields;
    std::istringstream row(line.substr(0, line.size() - 1));  // less the CR
    for (std::string &field : fields) {
      std::getline(row, field, ',');
    }
    SCOPED_TRACE(fields[0]);
    const std::string file = read_file(dir / fields[0]);
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(file.data());
    const decoded_block block = decode_block({bytes, file.size()});
    EXPECT_TRUE(block.valid);
    const std::uint8_t *code = bytes + 4 + OFFSET_INSTALLCODE;
    EXPECT_EQ(load_le16(code + INSTALLCODE_SIZE), installcode_crc(code));
    EXPECT_EQ(fields[2], hex_text({code, INSTALLCODE_SIZE + 2}));
    const auto len = static_cast<std::uint8_t>(load_le16(bytes + 4 + OFFSET_LEN));
    EXPECT_EQ(fields[3], hex_number(zb_calculate_production_config_crc(bytes + 4, len), 8));
    EXPECT_EQ(fields[4], "Z:" + fields[1] + "$I:" + fields[2]);
    listed.insert(fields[0]);
  }
  std::set<std::string> blocks;
  for (const std::string &name : names_in(dir)) {
    if (name.ends_with(".bin")) {
      blocks.insert(name);
    }
  }
  EXPECT_EQ(listed, blocks);
  return listed.size();
}

// ---- One batch per directory -----------------------------------------------------------------

// A lock held by another process: the batch is refused at once and writes nothing.
TEST(BatchLock, ADirectoryLockedByAnotherBatchIsRefusedAtOnce) {
  temp_dir dir;
  write_file(dir / "template.txt", PLUG_TEMPLATE);
  write_file(dir / "devices.csv", devices_table(3, 1));
  fs::create_directory(dir / "out");
  const int lock = open((dir / "out/.batch.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  for (const bool overwrite : {false, true}) {
    const run_result run =
        run_program(TOOL_PATH,
                    batch_args("devices.csv", overwrite ? std::vector<std::string>{"--overwrite"}
                                                        : std::vector<std::string>{}),
                    dir.path);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Batch refused: another batch is writing into out\n");
    EXPECT_EQ(names_in(dir / "out"), std::set<std::string>{".batch.lock"});
  }
  close(lock);
  // Released: the next batch runs, and takes its lock away with it.
  const run_result run = run_program(TOOL_PATH, batch_args("devices.csv"), dir.path);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(hidden_files(dir / "out"), 0U);
}

// Two batches started together on one directory, with different tables: one writes, the other
// is refused, and the manifest matches every block on disk.
TEST(BatchLock, TwoBatchesStartedTogetherOneWinsAndTheManifestMatchesTheBlocks) {
  constexpr std::size_t rows = 5000;
  for (const bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite ? "--overwrite over earlier blocks" : "fresh directory");
    temp_dir dir;
    temp_dir capture;
    write_file(dir / "template.txt", PLUG_TEMPLATE);
    write_file(dir / "a.csv", devices_table(rows, 0xA, "A"));
    write_file(dir / "b.csv", devices_table(rows, 0xB, "B"));
    fs::create_directory(dir / "out");
    std::vector<std::string> extra = {"--no-sync"};
    if (overwrite) {
      write_file(dir / "old.csv", devices_table(rows, 0xC, "OLD"));
      ASSERT_EQ(run_program(TOOL_PATH, batch_args("old.csv", extra), dir.path).status, 0);
      extra.push_back("--overwrite");
    }
    const started_child a =
        start_child(TOOL_PATH, batch_args("a.csv", extra), dir.path, capture, "a");
    const started_child b =
        start_child(TOOL_PATH, batch_args("b.csv", extra), dir.path, capture, "b");
    const finished_child done_a = wait_child(a);
    const finished_child done_b = wait_child(b);
    const std::multiset<int> statuses = {done_a.result.status, done_b.result.status};
    EXPECT_EQ(statuses, (std::multiset<int>{0, 1})) << done_a.result.err << done_b.result.err;
    const finished_child &loser = done_a.result.status == 1 ? done_a : done_b;
    EXPECT_EQ(loser.result.err, "Batch refused: another batch is writing into out\n");
    EXPECT_EQ(expect_manifest_matches_blocks(dir / "out"), rows);
    // Every block holds the winner's model id.
    const std::string winner = done_a.result.status == 0 ? "A" : "B";
    const std::string manifest = read_file(dir / "out/manifest.csv");
    const std::string seed = winner == "A" ? "0000000A" : "0000000B";
    EXPECT_EQ(
        manifest.find("C5A8E0F2D11B5E43" + std::string(winner == "A" ? "0000000B" : "0000000A")),
        std::string::npos);
    EXPECT_NE(manifest.find("C5A8E0F2D11B5E43" + seed), std::string::npos);
    EXPECT_EQ(hidden_files(dir / "out"), 0U);
  }
}

// ---- Permissions -----------------------------------------------------------------------------

struct mode_case {
  const char *name;
  const char *umask;
  std::vector<std::string> extra_args;
  int existing_mode;  // of earlier files replaced with --overwrite; -1: a fresh directory
  unsigned file_mode;
  unsigned dir_mode;  // of the output directory, when the batch makes it
};

const std::vector<mode_case> MODE_CASES = {
    {"umask 022, default", "022", {}, -1, 0600, 0700},
    {"umask 000, default", "000", {}, -1, 0600, 0700},
    {"umask 022, --mode 0644", "022", {"--mode", "0644"}, -1, 0644, 0755},
    {"umask 000, --mode 666", "000", {"--mode", "666"}, -1, 0666, 0777},
    {"umask 077, --mode 0644", "077", {"--mode", "0644"}, -1, 0600, 0700},
    {"--overwrite over 0600 files, --mode 0644",
     "022",
     {"--overwrite", "--mode", "0644"},
     0600,
     0600,
     0},
    {"--overwrite over 0400 files, default", "000", {"--overwrite"}, 0400, 0400, 0},
    {"--overwrite over 0644 files, default", "000", {"--overwrite"}, 0644, 0600, 0},
};

TEST(BatchModes, FilesHoldingInstallCodesArePrivateAndNeverWidenedOnReplace) {
  for (const mode_case &c : MODE_CASES) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    write_file(dir / "template.txt", PLUG_TEMPLATE);
    write_file(dir / "devices.csv", devices_table(3, 7));
    if (c.existing_mode >= 0) {
      ASSERT_EQ(run_program(TOOL_PATH, batch_args("devices.csv", {"--no-sync"}), dir.path).status,
                0);
      for (const std::string &name : names_in(dir / "out")) {
        ASSERT_EQ(chmod((dir / "out" / name).c_str(), static_cast<mode_t>(c.existing_mode)), 0);
      }
    }
    std::string script = "umask " + std::string(c.umask) + "; exec " + shell_word(TOOL_PATH);
    for (const std::string &arg : batch_args("devices.csv", c.extra_args)) {
      script += ' ';
      script += shell_word(arg);
    }
    const run_result run = run_program("/bin/sh", {"-c", script}, dir.path);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::set<std::string> names = names_in(dir / "out");
    EXPECT_EQ(names.size(), 4U);  // three blocks and the manifest, no lock or temporary file
    for (const std::string &name : names) {
      SCOPED_TRACE(name);
      struct stat status {};
      ASSERT_EQ(stat((dir / "out" / name).c_str(), &status), 0);
      EXPECT_EQ(status.st_mode & 07777, c.file_mode);
    }
    if (c.existing_mode < 0) {
      struct stat status {};
      ASSERT_EQ(stat((dir / "out").c_str(), &status), 0);
      EXPECT_EQ(status.st_mode & 07777, c.dir_mode);
    }
  }
}

// ---- Signals and kills -----------------------------------------------------------------------

// Waits (at most 20 s) until `dir` holds a temporary manifest: the writing pass has begun.
void wait_for_writing(const fs::path &dir) {
  for (int waited = 0; waited < 20000; ++waited) {
    std::error_code error;
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
      if (it->path().filename().string().starts_with(".manifest.csv.")) {
        usleep(20000);  // some blocks replaced
        return;
      }
    }
    usleep(1000);
  }
  FAIL() << "the batch never began writing";
}

// A batch of `rows` old devices written in dir/out, then a batch of as many new ones started
// with --overwrite to replace them.
void start_replacing_batch(const temp_dir &dir, const temp_dir &capture, std::size_t rows,
                           started_child &child) {
  write_file(dir / "template.txt", PLUG_TEMPLATE);
  write_file(dir / "old.csv", devices_table(rows, 1, "OLD"));
  write_file(dir / "new.csv", devices_table(rows, 2, "NEW"));
  ASSERT_EQ(run_program(TOOL_PATH, batch_args("old.csv", {"--no-sync"}), dir.path).status, 0);
  child = start_child(TOOL_PATH, batch_args("new.csv", {"--overwrite"}), dir.path, capture);
}

// Every block left verifies: a final name only ever holds a whole block.
void expect_whole_blocks(const fs::path &dir) {
  for (const std::string &name : names_in(dir)) {
    if (name.ends_with(".bin") && name.front() != '.') {
      SCOPED_TRACE(name);
      const std::string file = read_file(dir / name);
      const auto *bytes = reinterpret_cast<const std::uint8_t *>(file.data());
      EXPECT_TRUE(decode_block({bytes, file.size()}).valid);
    }
  }
}

TEST(BatchSignals, StoppedWhileReplacingFilesLeavesNoTemporaryFileAndNoManifest) {
  constexpr std::size_t rows = 30000;
  for (const int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_number);
    temp_dir dir;
    temp_dir capture;
    started_child child;
    ASSERT_NO_FATAL_FAILURE(start_replacing_batch(dir, capture, rows, child));
    wait_for_writing(dir / "out");
    kill(child.pid, signal_number);
    const finished_child done = wait_child(child);
    EXPECT_EQ(done.result.status, 128 + signal_number) << done.result.err;
    EXPECT_EQ(done.result.err, "Batch stopped by signal " + std::to_string(signal_number) +
                                   ": temporary files removed, no manifest written\n");
    EXPECT_EQ(hidden_files(dir / "out"), 0U);
    // The old manifest went before the first block was replaced: none describes wrong blocks.
    EXPECT_FALSE(fs::exists(dir / "out/manifest.csv"));
    expect_whole_blocks(dir / "out");
  }
}

TEST(BatchSignals, AfterAKillTheNextRunRemovesTheStaleTemporaryFilesAndSaysHowMany) {
  constexpr std::size_t rows = 30000;
  temp_dir dir;
  temp_dir capture;
  started_child child;
  ASSERT_NO_FATAL_FAILURE(start_replacing_batch(dir, capture, rows, child));
  wait_for_writing(dir / "out");
  kill(child.pid, SIGKILL);
  EXPECT_EQ(wait_child(child).result.status, 128 + SIGKILL);
  expect_whole_blocks(dir / "out");
  // What a kill can leave: temporary blocks and manifest of a dead process, and a lock file.
  write_file(dir / "out/.00124B0000000001.bin.99999.tmp", "part");
  write_file(dir / "out/.manifest.csv.99999.tmp", "file_name");
  write_file(dir / "out/.notes.txt.99999.tmp", "not the batch's");
  std::size_t stale = 0;
  for (const std::string &name : names_in(dir / "out")) {
    stale += name.front() == '.' && name.ends_with(".tmp") && !name.starts_with(".notes") ? 1U : 0U;
  }
  const run_result again =
      run_program(TOOL_PATH, batch_args("new.csv", {"--overwrite", "--no-sync"}), dir.path);
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.err,
            "batch: removed " + std::to_string(stale) + " stale temporary files from out\n");
  EXPECT_EQ(names_in(dir / "out").count(".notes.txt.99999.tmp"), 1U);
  EXPECT_EQ(hidden_files(dir / "out"), 1U);
  EXPECT_EQ(expect_manifest_matches_blocks(dir / "out"), rows);
}

// ---- Flushing to disk ------------------------------------------------------------------------

// The fsync calls of a batch, counted by strace: one per block, the directory, the manifest,
// the directory again; with --overwrite one more for the removal of the old manifest.
std::size_t fsync_calls(const temp_dir &dir, const std::vector<std::string> &extra) {
  std::vector<std::string> args = {"-f", "-c", "-e", "trace=fsync,fdatasync", "-o", "trace.txt"};
  if (UNDER_SANITIZER) {  // the leak checker refuses to run under a tracer
    args.insert(args.end(), {"-E", "ASAN_OPTIONS=detect_leaks=0"});
  }
  args.emplace_back(TOOL_PATH);
  for (const std::string &arg : batch_args("devices.csv", extra)) {
    args.push_back(arg);
  }
  const run_result run = run_program("/usr/bin/strace", args, dir.path);
  EXPECT_EQ(run.status, 0) << run.err;
  std::istringstream trace(read_file(dir / "trace.txt"));
  std::size_t calls = 0;
  for (std::string line; std::getline(trace, line);) {
    std::istringstream words(line);
    std::vector<std::string> word{std::istream_iterator<std::string>(words), {}};
    if (!word.empty() && (word.back() == "fsync" || word.back() == "fdatasync")) {
      calls += std::stoul(word.at(3));
    }
  }
  return calls;
}

TEST(BatchSync, EveryBlockTheDirectoryAndTheManifestAreFlushedUnlessNoSync) {
  constexpr std::size_t rows = 40;
  temp_dir dir;
  write_file(dir / "template.txt", PLUG_TEMPLATE);
  write_file(dir / "devices.csv", devices_table(rows, 3));
  EXPECT_EQ(fsync_calls(dir, {}), rows + 3);
  EXPECT_EQ(fsync_calls(dir, {"--overwrite"}), rows + 4);
  EXPECT_EQ(fsync_calls(dir, {"--overwrite", "--no-sync"}), 0U);
  EXPECT_EQ(expect_manifest_matches_blocks(dir / "out"), rows);
}

// ---- Messages and options --------------------------------------------------------------------

// A directory that cannot be written: the real error, not "No such file or directory". Root
// writes anywhere, so the batch runs as nobody then.
TEST(BatchDirectory, AnUnwritableParentIsReportedAsPermissionDenied) {
  temp_dir dir;
  ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
  write_file(dir / "template.txt", PLUG_TEMPLATE);
  write_file(dir / "devices.csv", devices_table(2, 4));
  fs::create_directory(dir / "locked");
  ASSERT_EQ(chmod((dir / "locked").c_str(), 0555), 0);
  std::vector<std::string> args = {"batch",       "--template", "template.txt", "--devices",
                                   "devices.csv", "--out-dir",  "locked/out"};
  std::string program = TOOL_PATH;
  if (geteuid() == 0) {
    args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", TOOL_PATH});
    program = "/usr/bin/setpriv";
  }
  const run_result run = run_program(program, args, dir.path);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "Could not make output directory locked/out: Permission denied\n");
  EXPECT_TRUE(fs::is_empty(dir / "locked"));
}

TEST(BatchDelimiter, ASemicolonTableGivesTheBlocksOfTheCommaTable) {
  temp_dir dir;
  write_file(dir / "template.txt", PLUG_TEMPLATE);
  write_file(dir / "comma.csv",
             "extended_address,installcode,model_id\n"
             "0000000000000001,C5A8E0F2D11B5E4396F1A7D20C3B8E61,\"a;b, c\"\n");
  write_file(dir / "semicolon.csv",
             "extended_address;installcode;model_id\r\n"
             "0000000000000001;C5A8E0F2D11B5E4396F1A7D20C3B8E61;\"a;b, c\"\r\n");
  ASSERT_EQ(run_program(TOOL_PATH, batch_args("comma.csv"), dir.path).status, 0);
  const std::string comma = read_file(dir / "out/0000000000000001.bin");
  const run_result run = run_program(
      TOOL_PATH, batch_args("semicolon.csv", {"--delimiter", ";", "--overwrite"}), dir.path);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(hex(read_file(dir / "out/0000000000000001.bin")), hex(comma));
  // Without the option the semicolon table is one column with no extended_address.
  const run_result plain = run_program(TOOL_PATH, batch_args("semicolon.csv"), dir.path);
  EXPECT_EQ(plain.status, 1);
  EXPECT_NE(plain.err.find("no extended_address column"), std::string::npos) << plain.err;
}

TEST(BatchOptions, BadDelimitersModesAndTablesThatCannotBeReadTwiceAreUsageErrors) {
  struct usage_case {
    std::vector<std::string> extra;
    std::string devices;
    std::string err_part;
  };
  const std::vector<usage_case> cases = {
      {{"--delimiter", "\""}, "devices.csv", "--delimiter cannot be a quote"},
      {{"--delimiter", ";;"}, "devices.csv", "--delimiter takes one character"},
      {{"--mode", "0899"}, "devices.csv", "--mode: takes 1 to 4 octal digits"},
      {{"--mode", ""}, "devices.csv", "--mode: takes 1 to 4 octal digits"},
      {{}, "-", "Could not read devices table -: Illegal seek (it is read twice: give a file)"},
  };
  temp_dir dir;
  write_file(dir / "template.txt", PLUG_TEMPLATE);
  write_file(dir / "devices.csv", devices_table(2, 5));
  for (const usage_case &c : cases) {
    SCOPED_TRACE(c.err_part);
    std::string script = "cat devices.csv | exec " + shell_word(TOOL_PATH);
    for (const std::string &arg : batch_args(c.devices, c.extra)) {
      script += ' ';
      script += shell_word(arg);
    }
    const run_result run = run_program("/bin/sh", {"-c", script}, dir.path);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(c.err_part), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir / "out"));
  }
}

}  // namespace
