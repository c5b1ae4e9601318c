// The command line's own checks of counts, ids and modes, and every command's bound on an input
// that never ends: through the built tool, each a usage error with a message that names the
// option or the file and its cap, nothing written, bounded in time and under a memory limit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child_run.h"
#include "run_program.h"

namespace {

namespace fs = std::filesystem;

const std::string PLUG_TEMPLATE = PLUG_TEMPLATE_START + "model_id = PLUG-EU-16A\n";

std::string joined(const std::vector<std::string> &args) {
  std::string text;
  for (const std::string &arg : args) {
    text += arg + " ";
  }
  return text;
}

TEST(InputChecks, CountsIdsAndModesOutsideTheirRangeAreUsageErrors) {
  struct option_case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<std::string> batch = {"batch", "--template", "t.txt", "--out-dir", "out"};
  auto with = [](std::vector<std::string> args, const std::vector<std::string> &more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  const std::string count = "--count: takes a whole number from 1 up";
  const std::string mode = "--mode: takes read and write bits only (at most 0666";
  const std::vector<option_case> cases = {
      {with(batch, {"--count", "-5"}), count},
      {with(batch, {"--count", "0x10"}), count},
      {with(batch, {"--count", "0"}), count},
      {with(batch, {"--count", "+5"}), count},
      {with(batch, {"--count", "99999999999999999999"}), count},
      {with(batch, {"--mode", "7777"}), mode},
      {with(batch, {"--mode", "0755"}), mode},
      {with(batch, {"--mode", "4600"}), mode},
      {with(batch, {"--mode", "2600"}), mode},
      {with(batch, {"--mode", "1600"}), mode},
      {with(batch, {"--mode", "0700"}), mode},
      {{"label", "--manifest", "m.csv", "--out-dir", "l", "--mode", "0755"}, mode},
      {{"label", "--manifest", "m.csv", "--sheet", "s.pdf", "--stock", "2x2", "--mode", "4600"},
       mode},
      {{"label", "--registry", "sqlite:r.db", "--batch", "-1", "--out-dir", "l"},
       "--batch: takes a whole number from 1 up"},
      {{"label", "--registry", "sqlite:r.db", "--batch", "0x10", "--out-dir", "l"},
       "--batch: takes a whole number from 1 up"},
      {{"label", "--registry", "sqlite:r.db", "--batch", "0", "--out-dir", "l"},
       "--batch: takes a whole number from 1 up"},
  };
  for (const option_case &c : cases) {
    SCOPED_TRACE(joined(c.args));
    temp_dir dir;
    write_file(dir / "t.txt", PLUG_TEMPLATE);
    const run_result run = run_program(TOOL_PATH, c.args, dir.path);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir / "out"));
    EXPECT_FALSE(fs::exists(dir / "r.db"));
  }
  // The modes that stay allowed.
  for (const char *allowed : {"0600", "640", "0666", "0"}) {
    SCOPED_TRACE(allowed);
    temp_dir dir;
    write_file(dir / "t.txt", PLUG_TEMPLATE);
    write_file(dir / "d.csv", "extended_address\n00124B0000000001\n");
    const run_result run = run_program(
        TOOL_PATH, with(batch, {"--devices", "d.csv", "--random-installcodes", "--mode", allowed}),
        dir.path);
    EXPECT_EQ(run.status, 0) << run.err;
  }
}

TEST(InputChecks, EndlessInputsStopAtTheirCapWithTheFileNamed) {
  // zero: a throwaway character device that gives zeros (as /dev/zero does), made here.
  struct endless_case {
    const char *what;
    std::string command;
    std::string err;
    int status = 2;  // a table that is no table is refused (1), an unreadable file is 2
  };
  const endless_case cases[] = {
      {.what = "a devices table",
       .command = "$tool batch --template t.txt --devices zero --out-dir out",
       .err = "zero: header: a field longer than 64 KiB, the cap of a field; no devices table",
       .status = 1},
      {.what = "a devices table of empty fields",
       .command = "head -c 3000000 zero | tr '\\0' , > commas.csv; "
                  "$tool batch --template t.txt --devices commas.csv --out-dir out",
       .err = "commas.csv: header: longer than 1 MiB, the cap of a row; no devices table",
       .status = 1},
      {.what = "a batch template",
       .command = "$tool batch --template zero --devices d.csv --out-dir out",
       .err = "template zero: longer than 1 MiB"},
      {.what = "an issue template",
       .command = "$tool issue --registry sqlite:r.db --template zero --out out",
       .err = "template zero: longer than 1 MiB, the cap of a template"},
      {.what = "check",
       .command = "$tool check zero",
       .err = "cannot read zero: longer than 1 MiB, the cap of a settings file"},
      {.what = "a label manifest",
       .command = "$tool label --manifest zero --out-dir out",
       .err = "longer than 1 GiB, the cap of a manifest"},
  };
  for (const endless_case &c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    write_file(dir / "t.txt", PLUG_TEMPLATE);
    write_file(dir / "d.csv", "extended_address\n00124B0000000001\n");
    ASSERT_EQ(mknod((dir / "zero").c_str(), S_IFCHR | 0600, makedev(1, 5)), 0);
    const finished_child done = run_measured(
        "tool=" + shell_word(TOOL_PATH) + "; " + memory_limit_prefix(3 << 20) +
            "exec timeout -s KILL 60 sh -c " + shell_word("tool=$0; " + c.command) + " \"$tool\"",
        dir.path);
    EXPECT_EQ(done.result.status, c.status) << done.result.err;
    EXPECT_NE(done.result.err.find(c.err), std::string::npos) << done.result.err;
    EXPECT_EQ(done.result.err.find("bad_alloc"), std::string::npos) << done.result.err;
    EXPECT_FALSE(fs::exists(dir / "out"));
  }
}

TEST(InputChecks, AStopSignalEndsABlockedRead) {
  // A template FIFO whose writer sends nothing: the read blocks until SIGTERM comes.
  temp_dir dir;
  write_file(dir / "d.csv", "extended_address\n00124B0000000001\n");
  ASSERT_EQ(mkfifo((dir / "t.fifo").c_str(), 0600), 0);
  const run_result run = run_program(
      "/bin/sh",
      {"-c", "sleep 30 > t.fifo & writer=$!; timeout -k 5 -s TERM 1 " + shell_word(TOOL_PATH) +
                 " batch --template t.fifo --devices d.csv --out-dir out; s=$?; kill $writer; "
                 "exit $s"},
      dir.path);
  // timeout's status 124 tells that the tool ended by the signal it sent, in about a second
  // rather than when the writer's 30 seconds are up.
  EXPECT_EQ(run.status, 124) << run.err;
  EXPECT_NE(run.err.find("stopped by a signal"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(dir / "out"));
}

}  // namespace
