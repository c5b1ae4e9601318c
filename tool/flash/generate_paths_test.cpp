// generate against hostile paths and inputs, through the built tool: outputs that are devices,
// FIFOs, sockets or links; standard input that is the output; stale temporary files; inputs
// without end; a sparse firmware whose raw image would be huge; a full standard output.
// Device nodes are made in a temporary directory (mknod), never the system's.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "child_run.h"
#include "run_program.h"

namespace {

namespace fs = std::filesystem;

// A directory with plug.txt and ref.bin, the generator's block for it.
struct plug_dir {
  temp_dir dir;
  std::string block;
  plug_dir() {
    fs::copy_file(std::string(EXAMPLES_DIR) + "/smart_plug.txt", dir / "plug.txt");
    const run_result run =
        run_program(GENERATOR_PATH, {"-i", "plug.txt", "-o", "ref.bin"}, dir.path);
    EXPECT_EQ(run.status, 0) << run.err;
    block = read_file(dir / "ref.bin");
  }
  // Runs a script in the directory with the tool's path in $tool, for cases that need links,
  // redirection or pipes. The variable is not exported, so a shell started by the script does not
  // see it.
  run_result shell(const std::string &script) const {
    return run_program("/bin/sh", {"-c", "tool=" + shell_word(TOOL_PATH) + "; " + script},
                       dir.path);
  }
};

// lstat does not follow a link, so a link is reported as S_IFLNK whatever it points to. If the
// call fails, the zeroed struct gives 0, which matches none of the kinds tested for.
mode_t kind_of(const fs::path &path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & S_IFMT;
}

// A character device of major 1 in the directory: minor 3 takes all, 7 is always full.
void make_device(const fs::path &path, unsigned minor) {
  // Making a character device needs privilege; without it the assertion records the failure with
  // the system's reason and returns to the caller.
  ASSERT_EQ(mknod(path.c_str(), S_IFCHR | 0666, makedev(1, minor)), 0) << std::strerror(errno);
}

// Creates special files, runs generate on one of them and then checks that the name still is what
// it was, that the block arrived where it can be read back, and that no temporary file stayed
// behind.
TEST(GeneratePaths, DevicesFifosAndLinksAreWrittenThroughNotReplaced) {
  struct path_case {
    const char *what;
    std::string script;  // makes the output and runs generate on it
    std::string output;  // what -o names, left as it was
    mode_t kind;
    std::string written;  // the file that must hold the block afterwards, if any
    int status;
    std::string err;
  };
  // In the FIFO case the reader starts in the background, since opening a FIFO for writing waits
  // for one. The tool's status is saved before `wait`, which would overwrite $?, and the wait lets
  // `cat` finish the file that is then compared. The link case starts with old content in
  // sub/real, so that a write beside the link would show as old bytes there.
  const path_case cases[] = {
      {.what = "a device that takes all",
       .script = "$tool generate plug.txt -o null",
       .output = "null",
       .kind = S_IFCHR,
       .written = "",
       .status = 0,
       .err = ""},
      {.what = "a device that is full",
       .script = "$tool generate plug.txt -o full",
       .output = "full",
       .kind = S_IFCHR,
       .written = "",
       .status = 2,
       .err = "could not write full: No space left on device"},
      {.what = "a FIFO with a reader",
       .script = "cat ff > got & $tool generate plug.txt -o ff; s=$?; wait; exit $s",
       .output = "ff",
       .kind = S_IFIFO,
       .written = "got",
       .status = 0,
       .err = ""},
      {.what = "a link to a file in another directory",
       .script = "mkdir sub && echo old > sub/real && ln -s sub/real link && "
                 "$tool generate plug.txt -o link",
       .output = "link",
       .kind = S_IFLNK,
       .written = "sub/real",
       .status = 0,
       .err = ""},
      {.what = "a link to a device",
       .script = "ln -s null tonull && $tool generate plug.txt -o tonull",
       .output = "tonull",
       .kind = S_IFLNK,
       .written = "",
       .status = 0,
       .err = ""},
  };
  for (const path_case &c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh directory for each case, because the scripts create names of their own.
    const plug_dir plug;
    make_device(plug.dir / "null", 3);
    make_device(plug.dir / "full", 7);
    ASSERT_EQ(mkfifo((plug.dir / "ff").c_str(), 0600), 0);
    const run_result run = plug.shell(c.script);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    // Had the output been renamed into place, this would find a regular file instead of the
    // device, FIFO or link.
    EXPECT_EQ(kind_of(plug.dir / c.output), c.kind);
    // Checked on its own because in the last case the output is the link, and the device behind it
    // could be replaced while the link stays.
    EXPECT_EQ(kind_of(plug.dir / "null"), S_IFCHR);
    if (!c.written.empty()) {
      // Compared as hex so that a mismatch prints as text and not as raw bytes.
      EXPECT_EQ(hex(read_file(plug.dir / c.written)), hex(plug.block));
    }
    for (const auto &entry : fs::directory_iterator(plug.dir.path)) {
      EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
    }
  }
}

// Two kinds of file that cannot take the block: the run must end with status 2 and a reason that
// names what was found.
TEST(GeneratePaths, ASocketOrADirectoryIsRefusedAndKept) {
  const plug_dir plug;
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = (plug.dir / "sock").string();
  // sun_path is a small fixed array. The strict comparison leaves room for the terminating null,
  // which the copy below includes.
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // Binding creates the socket's name in the directory; closing the descriptor at the end does not
  // remove it.
  ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
  fs::create_directory(plug.dir / "sub");
  const run_result socket_run = plug.shell("$tool generate plug.txt -o sock");
  EXPECT_EQ(socket_run.status, 2);
  EXPECT_NE(socket_run.err.find("could not write sock: a socket"), std::string::npos)
      << socket_run.err;
  // A tool that put a new file in place by renaming would have turned this into a regular file.
  EXPECT_EQ(kind_of(plug.dir / "sock"), S_IFSOCK);
  const run_result dir_run = plug.shell("$tool generate plug.txt -o sub");
  EXPECT_EQ(dir_run.status, 2);
  EXPECT_NE(dir_run.err.find("could not write sub: Is a directory"), std::string::npos)
      << dir_run.err;
  close(sock);
}

// The shell opens fw.bin and the tool sees its firmware as "-", so no option holds a name to
// compare with -o. The output must be recognised as the same file, under its own name, a second
// hard link or a symbolic link.
TEST(GeneratePaths, StandardInputAsTheFirmwareIsNeverTheOutput) {
  // fw.bin: erased flash; the block goes at 0x100.
  struct same_case {
    const char *what;
    std::string script;
  };
  const same_case cases[] = {
      {.what = "the same name",
       .script = "$tool generate plug.txt --merge - --address 0x100 "
                 "-o fw.bin < fw.bin"},
      {.what = "a hard link",
       .script = "ln fw.bin hard.bin && $tool generate plug.txt --merge - --address 0x100 "
                 "-o hard.bin < fw.bin"},
      {.what = "a link",
       .script = "ln -s fw.bin soft.bin && $tool generate plug.txt --merge - "
                 "--address 0x100 -o soft.bin < fw.bin"},
  };
  for (const same_case &c : cases) {
    SCOPED_TRACE(c.what);
    const plug_dir plug;
    // Wholly erased, so the block would fit at 0x100 and the refusal can come just from the choice
    // of output.
    const std::string firmware(4096, '\xFF');
    write_file(plug.dir / "fw.bin", firmware);
    const run_result run = plug.shell(c.script);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("-o names the firmware file"), std::string::npos) << run.err;
    // The content is compared too, since a truncated or overwritten firmware would still exist
    // under its name.
    EXPECT_EQ(read_file(plug.dir / "fw.bin"), firmware);
  }
  // Another file is written.
  const plug_dir plug;
  write_file(plug.dir / "fw.bin", std::string(4096, '\xFF'));
  const run_result run =
      plug.shell("$tool generate plug.txt --merge - --address 0x100 -o out.bin < fw.bin");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_file(plug.dir / "out.bin").substr(0x100, plug.block.size()), plug.block);
}

// Plants a temporary file that carries the number of an ended process, then checks that a normal
// run both replaces the output and removes that file.
TEST(GeneratePaths, AKilledRunsTemporaryFileIsSweptByTheNext) {
  const plug_dir plug;
  write_file(plug.dir / "out.bin", "old");
  const pid_t child = fork();
  if (child == 0) {
    // _exit ends the child without running the exit handlers or flushing the buffers it copied
    // from the test program.
    _exit(0);
  }
  waitpid(child, nullptr, 0);  // its number now names no process
  // The name is built from the output's name and a process number: for process 1234 it is
  // .out.bin.1234.tmp.
  const std::string stale = ".out.bin." + std::to_string(child) + ".tmp";
  write_file(plug.dir / stale, std::string(1 << 20, 'x'));
  const run_result run = plug.shell("$tool generate plug.txt -o out.bin");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(hex(read_file(plug.dir / "out.bin")), hex(plug.block));
  EXPECT_FALSE(fs::exists(plug.dir / stale));
}

TEST(GeneratePaths, AFullStandardOutputIsSaidOnce) {
  const plug_dir plug;
  make_device(plug.dir / "full", 7);
  // Writes to the full device fail with "No space left on device", which the tool meets through
  // its standard output and not through a path.
  const run_result run = plug.shell("$tool generate plug.txt -o - > full");
  EXPECT_EQ(run.status, 2);
  const std::string message = "could not write standard output: No space left on device";
  const std::size_t first = run.err.find(message);
  EXPECT_NE(first, std::string::npos) << run.err;
  // Searching from one character past the first match finds a second report, such as one from the
  // flush at exit.
  EXPECT_EQ(run.err.find(message, first + 1), std::string::npos) << run.err;
  // One newline means one line of errors, so a repeat in other words would fail as well.
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

// Each input could go on for good, so the run can end with status 2 just by stopping at a cap. The
// colon in the last case makes the input start like a HEX file, which has a cap of 256 MiB in
// place of the raw limit of 64 MiB.
TEST(GeneratePaths, InputsWithoutEndStopAtTheirCap) {
  // Each reads from a pipe fed by /dev/zero, under a memory limit, bounded in time.
  struct endless_case {
    const char *what;
    std::string command;
    std::string err;
  };
  const endless_case cases[] = {
      {.what = "the settings file",
       .command = "$tool generate - -o out.bin",
       .err = "cannot read standard input: longer than 1 MiB, the cap of a settings file"},
      {.what = "check",
       .command = "$tool check /dev/stdin",
       .err = "cannot read /dev/stdin: longer than 1 MiB, the cap of a settings file"},
      {.what = "a raw firmware",
       .command = "$tool generate plug.txt --merge /dev/stdin --address 0 -o out.bin",
       .err = "longer than the limit of 64 MiB (--max-image-size raises it)"},
      {.what = "a HEX firmware",
       .command = "(printf ':'; cat) | $tool generate plug.txt --merge - --address 0 -o out.bin",
       .err = "longer than 256 MiB, the cap of a firmware file"},
  };
  for (const endless_case &c : cases) {
    SCOPED_TRACE(c.what);
    const plug_dir plug;
    // The path is exported because the command runs in a second shell, which timeout needs as a
    // program to start. The memory limit is 2 GiB, well above the largest cap, so a working cap is
    // reached first; a run that hangs is killed after 60 seconds and so does not return 2.
    const finished_child done = run_measured(
        "tool=" + shell_word(TOOL_PATH) + "; export tool; " + memory_limit_prefix(2 << 20) +
            "cat /dev/zero | timeout -s KILL 60 sh -c " + shell_word(c.command),
        plug.dir.path);
    EXPECT_EQ(done.result.status, 2) << done.result.err;
    EXPECT_NE(done.result.err.find(c.err), std::string::npos) << done.result.err;
    // Tells a stop at the cap from one caused by running out of memory.
    EXPECT_EQ(done.result.err.find("bad_alloc"), std::string::npos) << done.result.err;
    EXPECT_FALSE(fs::exists(plug.dir / "out.bin"));
  }
}

// A few bytes of HEX can describe a huge raw file. Filled in from 0x00000000 to 0xFFFFFFF0, this
// one takes 0xFFFFFFF0 + 1 = 4294967281 bytes, so the size must be worked out and refused before
// anything is written.
TEST(GeneratePaths, ARawImageLongerThanTheLimitIsRefusedBeforeWriting) {
  // Four lines of HEX: a byte at 0 and one at 0xFFFFFFF0, 4 GiB apart as a raw image.
  const std::string sparse =
      ":0100000000FF\n"
      ":02000004FFFFFC\n"
      ":01FFF000AA66\n"
      ":00000001FF\n";
  struct limit_case {
    std::vector<std::string> extra;
    int status;
    std::string err;
  };
  // A limit of 1 GiB is a valid option that the image still exceeds, hence status 1. The values
  // 5G, 0 and 12X are refused as options, hence status 2. Written as HEX, the gap costs nothing
  // and the run succeeds.
  const limit_case cases[] = {
      {.extra = {},
       .status = 1,
       .err = "the raw file would be 4294967281 bytes, from 0x00000000 to 0xFFFFFFF0, past the "
              "limit of 64 MiB (--max-image-size raises it)"},
      {.extra = {"--max-image-size", "1G"}, .status = 1, .err = "past the limit of 1 GiB"},
      {.extra = {"--max-image-size", "5G"}, .status = 2, .err = "--max-image-size"},
      {.extra = {"--max-image-size", "0"}, .status = 2, .err = "--max-image-size"},
      {.extra = {"--max-image-size", "12X"}, .status = 2, .err = "--max-image-size"},
      {.extra = {"--format", "ihex"}, .status = 0, .err = ""},  // sparse: no limit
  };
  for (const limit_case &c : cases) {
    SCOPED_TRACE(c.err);
    const plug_dir plug;
    write_file(plug.dir / "fw.hex", sparse);
    std::vector<std::string> args = {"generate",  "plug.txt", "--merge", "fw.hex",
                                     "--address", "0x1000",   "-o",      "out"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    // Without --format a HEX firmware gives a HEX output, so the raw cases have to ask for bin.
    if (c.extra.empty() || c.extra[0] != "--format") {
      args.insert(args.end(), {"--format", "bin"});
    }
    const run_result run = run_program(TOOL_PATH, args, plug.dir.path);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    // The output exists exactly when the run succeeded.
    EXPECT_EQ(fs::exists(plug.dir / "out"), c.status == 0);
  }
}

// A raw firmware merged into a raw file is held as its image and as the file's bytes, not also
// as a merged copy and a second copy of the file: 32 MiB of firmware, the block placed in an
// erased gap in its middle and at its end, the file byte for byte the firmware with the block.
TEST(GeneratePaths, ARawFirmwareMergedIntoARawFileIsHeldTwiceNotFourTimes) {
  constexpr std::size_t size = 32 << 20;
  // In KiB, like the measured peak. Two copies of the firmware take 64 MiB, which leaves 32 MiB of
  // the 96 for the rest of the program; four copies would exceed the bound. Sanitizer builds get
  // more room for their own overhead.
  constexpr long bound_kib = (UNDER_SANITIZER ? 256L : 96L) * 1024;  // 4 copies: 128 MiB
  const plug_dir plug;
  std::string firmware(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    // i * 7 repeats every 256 bytes, so the second term adds 1 for each 4 KiB: byte 0 is 0 and
    // byte 4096 is 1. Data moved by a page would therefore show up in the comparison.
    firmware[i] = static_cast<char>(i * 7 + (i >> 12));
  }
  const std::size_t gap = size / 2;
  std::fill_n(firmware.begin() + static_cast<std::ptrdiff_t>(gap), 4096, '\xFF');
  write_file(plug.dir / "fw.bin", firmware);
  // The first place lies inside the image and keeps its size; the second is just past its last
  // byte and makes the file longer.
  for (const std::size_t at : {gap, size}) {
    SCOPED_TRACE(at);
    // exec replaces the shell with the tool, so the peak measured is the tool's own.
    const finished_child merged = run_measured("exec " + shell_word(TOOL_PATH) +
                                                   " generate plug.txt --merge fw.bin --address " +
                                                   std::to_string(at) + " -o out.bin",
                                               plug.dir.path);
    ASSERT_EQ(merged.result.status, 0) << merged.result.err;
    EXPECT_LT(merged.max_rss_kib, bound_kib);
    std::string expected = firmware;
    // True just for the block at the end, where the expected file grows by the block's length
    // before the block is laid over it.
    if (at + plug.block.size() > expected.size()) {
      expected.resize(at + plug.block.size(), '\xFF');
    }
    expected.replace(at, plug.block.size(), plug.block);
    // A plain == inside EXPECT_TRUE, since EXPECT_EQ would print both 32 MiB strings on a
    // mismatch.
    EXPECT_TRUE(read_file(plug.dir / "out.bin") == expected);
  }
}

// Lets the size limit pass so that the allocation itself fails, and checks that this ends in a
// message and a status of its own.
TEST(GeneratePaths, RunningOutOfMemoryEndsWithAClearMessage) {
  if (UNDER_SANITIZER) {
    GTEST_SKIP() << "a sanitizer build takes no address space limit";
  }
  // A raw image of 4 GiB allowed, under a limit of 1 GiB of address space.
  const plug_dir plug;
  write_file(plug.dir / "fw.hex", ":0100000000FF\n:02000004FFFFFC\n:01FFF000AA66\n:00000001FF\n");
  // The raw image needs 4294967281 bytes, just under the 4294967296 of 4G, so --max-image-size
  // accepts it. The address space limit of 1 GiB is what cannot hold it.
  const run_result run = plug.shell(memory_limit_prefix(1 << 20) +
                                    "$tool generate plug.txt --merge fw.hex --address 0x1000 "
                                    "--format bin --max-image-size 4G -o out.bin");
  EXPECT_EQ(run.status, 2) << run.err;
  // The whole of standard error is compared, so a second message or a runtime's own text would
  // fail the test.
  EXPECT_EQ(run.err,
            "production_config_tool: out of memory: an input or output is larger than this "
            "process may hold (its memory limit); stopped\n");
  EXPECT_FALSE(fs::exists(plug.dir / "out.bin"));
}

}  // namespace
