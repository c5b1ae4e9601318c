// I/O faults: output that cannot be created, written or closed, and input that cannot be opened
// or read. The generator must never report success for an output file it did not write whole,
// nor build a block from an input it could not read to its end.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "production_config_state.h"
#include "run_program.h"

namespace {

const std::string MAGIC = "E7 37 DD F6";

template <typename Case>
std::string case_name(const testing::TestParamInfo<Case> &param) {
  return param.param.name;
}

// ---- End to end ------------------------------------------------------------------------------

struct fault_case {
  const char *name;
  std::vector<std::string> args;
  std::string out;     // standard output, exactly
  const char *output;  // the file that must hold the magic alone, or null when none is written
};

void PrintTo(const fault_case &c, std::ostream *os) {
  *os << c.name;
}

class IoFaults : public testing::TestWithParam<fault_case> {};

TEST_P(IoFaults, FailsWithItsMessageAndNoBlock) {
  const fault_case &c = GetParam();
  temp_dir dir;
  write_file(dir / "input.txt", "generic_device\nmac_tx_power = 3\n");
  std::filesystem::create_directory(dir / "dir");
  const run_result run = run_program(GENERATOR_PATH, c.args, dir.path);
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 1);
  if (c.output != nullptr) {
    EXPECT_EQ(hex(read_file(dir / c.output)), MAGIC);
  } else {
    EXPECT_FALSE(std::filesystem::exists(dir / "output.bin"));
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

INSTANTIATE_TEST_SUITE_P(
    Generator, IoFaults,
    testing::Values(
        // fopen and fwrite succeed; the bytes fail when fclose flushes them.
        fault_case{"OutputToDevFull",
                   {"-o", "/dev/full"},
                   "Could not write output file /dev/full\n",
                   nullptr},
        fault_case{"OutputInMissingDirectory",
                   {"-o", "missing/out.bin"},
                   "Could not write output file missing/out.bin\n",
                   nullptr},
        fault_case{
            "OutputIsADirectory", {"-o", "dir"}, "Could not write output file dir\n", nullptr},
        // The reference for the cases below: an input that cannot be opened.
        fault_case{"InputMissing",
                   {"-i", "absent.txt"},
                   "Could not open input file absent.txt",
                   "output.bin"},
        // A directory opens for reading, but every read fails: the same as an input that cannot
        // be opened, not a default block from an empty input nor an unknown type word.
        fault_case{
            "InputIsADirectory", {"-i", "dir"}, "Could not open input file dir", "output.bin"},
        fault_case{"InputIsADirectoryVerbose",
                   {"--verbose", "-i", "dir"},
                   "Using input file dir\nCould not open input file dir",
                   "output.bin"},
        fault_case{"InputIsADirectoryAndOutputToDevFull",
                   {"-i", "dir", "-o", "/dev/full"},
                   "Could not open input file dirCould not write output file /dev/full\n",
                   nullptr}),
    case_name<fault_case>);

TEST(IoFaultsPermission, InputWithoutReadPermissionCannotBeOpened) {
  temp_dir dir;
  write_file(dir / "input.txt", "generic_device\n");
  ASSERT_EQ(chmod((dir / "input.txt").c_str(), 0200), 0);
  // Root reads a file whatever its permission bits, so as root the generator runs as nobody
  // (util-linux's setpriv), in a directory it may write to.
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
  }
  const run_result run =
      root ? run_program("/usr/bin/setpriv",
                         {"--reuid=65534", "--regid=65534", "--clear-groups", GENERATOR_PATH},
                         dir.path)
           : run_program(GENERATOR_PATH, {}, dir.path);
  EXPECT_EQ(run.out, "Could not open input file input.txt");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(hex(read_file(dir / "output.bin")), MAGIC);
}

// ---- A read that fails part-way ----------------------------------------------------------------

// A stream that gives `text` and then fails (or ends, when `fail` is false).
struct failing_source {
  std::string text;
  bool fail;
  std::size_t position = 0;
};

ssize_t read_failing_source(void *cookie, char *buffer, std::size_t size) {
  auto *source = static_cast<failing_source *>(cookie);
  const std::size_t left = source->text.size() - source->position;
  if (left == 0) {
    return source->fail ? -1 : 0;
  }
  const std::size_t count = std::min(left, size);
  std::memcpy(buffer, source->text.data() + source->position, count);
  source->position += count;
  return static_cast<ssize_t>(count);
}

struct read_case {
  const char *name;
  std::string text;
  bool fail;
  int row;              // what build_block returns
  std::int32_t length;  // g_config_len afterwards
  std::string messages;
};

void PrintTo(const read_case &c, std::ostream *os) {
  *os << c.name;
}

class ReadFaults : public testing::TestWithParam<read_case> {};

TEST_P(ReadFaults, BuildsNoBlockFromAnInputItCouldNotReadToItsEnd) {
  const read_case &c = GetParam();
  production_config_reset();
  char *captured = nullptr;
  std::size_t captured_size = 0;
  g_message_stream = open_memstream(&captured, &captured_size);
  ASSERT_NE(g_message_stream, nullptr);
  failing_source source{c.text, c.fail};
  FILE *input = fopencookie(&source, "r", {read_failing_source, nullptr, nullptr, nullptr});
  ASSERT_NE(input, nullptr);

  const int row = build_block(input);
  const std::int32_t length = g_config_len;
  std::fclose(input);
  std::fclose(g_message_stream);
  const std::string messages(captured, captured_size);
  std::free(captured);
  production_config_reset();

  EXPECT_EQ(row, c.row);
  EXPECT_EQ(length, c.length);  // 0: the output file gets the magic alone
  EXPECT_EQ(messages, c.messages);
}

INSTANTIATE_TEST_SUITE_P(
    BuildBlock, ReadFaults,
    testing::Values(read_case{"WholeInputBuildsTheBlock", "smart_plug\nmodel_id = P1\n", false, 2,
                              94, ""},
                    read_case{"FailureAtTheTypeWord", "", true, INPUT_UNREADABLE, 0,
                              "Could not open input file input.txt"},
                    read_case{"FailureAfterSomeLines", "smart_plug\nmodel_id = P1\nbad line\n",
                              true, INPUT_UNREADABLE, 0,
                              "Skipping bad line:\tbad line\nCould not open input file input.txt"}),
    case_name<read_case>);

}  // namespace
