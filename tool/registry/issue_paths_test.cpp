// issue --out on both engines, against what may stand at the output's name: a link is followed
// and its target replaced, a device written through, a socket refused with the device still
// recorded, and a temporary file that a killed run left is swept.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include <optional>
#include <sstream>

#include "child_run.h"
#include "registry.h"
#include "registry_test_engines.h"
#include "status.h"
#include "test_programs.h"

namespace {

namespace fs = std::filesystem;

using issue_paths_test = registry_engine_test;

mode_t kind_of(const fs::path &path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & S_IFMT;
}

TEST_P(issue_paths_test, the_output_name_is_written_as_what_stands_there_allows) {
  ASSERT_TRUE(registry::init(url));
  registry::open(url).add_range(0x00124B0000310001, 3, "paths");  // issue refuses others
  write_file(dir / "template.txt", "smart_plug\nmodel_id = PLUG-EU-16A\n");
  fs::create_directory(dir / "sub");
  write_file(dir / "sub/real.bin", "old");
  fs::create_symlink("sub/real.bin", dir / "link.bin");
  ASSERT_EQ(mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string sock_path = (dir / "sock").string();
  ASSERT_LT(sock_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, sock_path.c_str(), sock_path.size() + 1);
  ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
  const pid_t child = fork();
  if (child == 0) {
    _exit(0);
  }
  waitpid(child, nullptr, 0);  // its number now names no process
  write_file(dir / "sub" / (".real.bin." + std::to_string(child) + ".tmp"), "stale");

  struct out_case {
    std::string out;
    std::string address;
    int status;
    std::string err;
    mode_t kind;  // of the name afterwards
  };
  const out_case cases[] = {
      {.out = "link.bin", .address = "00124B0000310001", .status = 0, .err = "", .kind = S_IFLNK},
      {.out = "null", .address = "00124B0000310002", .status = 0, .err = "", .kind = S_IFCHR},
      {.out = "sock",
       .address = "00124B0000310003",
       .status = TOOL_USAGE_ERROR,
       .err = "Could not write sock: a socket or a device with nothing behind it, not a file to "
              "write; device 00124B0000310003 is recorded as issued",
       .kind = S_IFSOCK},
  };
  for (const out_case &c : cases) {
    SCOPED_TRACE(c.out);
    const run_result run = run_program(TOOL_PATH,
                                       {"issue", "--registry", url, "--template", "template.txt",
                                        "--out", c.out, "--extended-address", c.address},
                                       dir.path);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    EXPECT_EQ(kind_of(dir / c.out), c.kind);
    EXPECT_TRUE(registry::open(url).find(c.address).has_value());
  }
  // The link's target holds the first device's block; the stale temporary beside it is gone.
  const run_result decoded = run_program(TOOL_PATH, {"decode", "sub/real.bin"}, dir.path);
  EXPECT_EQ(decoded.status, 0) << decoded.err;
  EXPECT_NE(decoded.out.find("extended_address = 00124B0000310001"), std::string::npos)
      << decoded.out;
  EXPECT_FALSE(fs::exists(dir / "sub" / (".real.bin." + std::to_string(child) + ".tmp")));
  close(sock);
}

TEST_P(issue_paths_test, a_directory_as_out_is_refused_before_anything_is_recorded) {
  ASSERT_TRUE(registry::init(url));
  registry::open(url).add_range(0x00124B0000320001, 2, "dirs");
  write_file(dir / "template.txt", "smart_plug\nmodel_id = PLUG-EU-16A\n");
  fs::create_directory(dir / "sub");
  fs::create_directory_symlink("sub", dir / "sublink");
  for (const std::string out : {"sub", "sublink"}) {
    SCOPED_TRACE(out);
    const run_result run = run_program(
        TOOL_PATH, {"issue", "--registry", url, "--template", "template.txt", "--out", out},
        dir.path);
    EXPECT_EQ(run.status, TOOL_USAGE_ERROR);
    EXPECT_EQ(run.err, "Could not write " + out +
                           ": it is a directory (--out-dir DIR names the file by its address)\n"
                           "Issue refused: nothing recorded, no file written\n");
    EXPECT_TRUE(fs::is_empty(dir / "sub"));
  }
  registry target = registry::open(url);
  EXPECT_TRUE(target.export_devices({}).empty());
  EXPECT_EQ(target.ranges().at(0).next, 0x00124B0000320001U);  // no address taken
}

// --out-dir and its parents are made when missing, as label and station make theirs; a path
// that cannot be a directory is refused before anything is recorded.
TEST_P(issue_paths_test, a_missing_out_dir_is_made) {
  ASSERT_TRUE(registry::init(url));
  registry::open(url).add_range(0x00124B0000330001, 2, "made");
  write_file(dir / "template.txt", "smart_plug\nmodel_id = PLUG-EU-16A\n");
  const run_result made = run_program(
      TOOL_PATH,
      {"issue", "--registry", url, "--template", "template.txt", "--out-dir", "new/station"},
      dir.path);
  EXPECT_EQ(made.status, TOOL_OK) << made.err;
  EXPECT_TRUE(fs::exists(dir / "new/station/00124B0000330001.bin"));
  write_file(dir / "file", "");
  const run_result refused = run_program(
      TOOL_PATH, {"issue", "--registry", url, "--template", "template.txt", "--out-dir", "file/x"},
      dir.path);
  EXPECT_EQ(refused.status, TOOL_USAGE_ERROR);
  EXPECT_EQ(refused.err, "Could not use output directory file/x: Not a directory\n");
  EXPECT_EQ(registry::open(url).export_devices({}).size(), 1U);
}

INSTANTIATE_TEST_SUITE_P(engines, issue_paths_test,
                         ::testing::Values(test_engine::SQLITE, test_engine::POSTGRES),
                         engine_name);

}  // namespace

// The promise of one issue, in the order strace sees it: the registry's commit reaches the disk
// before the block file is named, the file is synced before it gets its name, and its directory
// after, so that a power cut leaves either no file or the whole one of a recorded device.
TEST(issue_syncs, the_record_then_the_file_then_its_name_reach_the_disk) {
  temp_dir dir;
  const std::string url = (dir.path / "line.db").string();
  ASSERT_TRUE(registry::init(url));
  registry::open(url).add_range(0x00124B0000320001, 3, "syncs");
  write_file(dir.path / "template.txt", "smart_plug\nmodel_id = PLUG-EU-16A\n");
  std::vector<std::string> args = {
      "-f", "-y", "-e", "trace=fsync,fdatasync,renameat,renameat2,rename", "-o", "calls.txt"};
  if (UNDER_SANITIZER) {  // the leak checker refuses to run under a tracer
    args.insert(args.end(), {"-E", "ASAN_OPTIONS=detect_leaks=0"});
  }
  args.insert(args.end(), {TOOL_PATH, "issue", "--registry", url, "--template", "template.txt",
                           "--out", "a.bin"});
  const run_result run = run_program(program_path("strace"), args, dir.path);
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> calls;
  std::istringstream lines(read_file(dir.path / "calls.txt"));
  for (std::string line; std::getline(lines, line);) {
    calls.push_back(line);
  }
  const std::string dir_text = "<" + fs::canonical(dir.path).string() + ">";
  std::optional<std::size_t> last_registry_sync;
  std::optional<std::size_t> file_sync;
  std::optional<std::size_t> rename;
  std::optional<std::size_t> dir_sync;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const std::string &call = calls[i];
    const bool sync = call.find("sync(") != std::string::npos;
    if (sync && call.find("line.db") != std::string::npos) {
      last_registry_sync = i;
    } else if (sync && call.find("(deleted)") != std::string::npos) {
      file_sync = i;
    } else if (call.find("rename") != std::string::npos &&
               call.find("\"a.bin\"") != std::string::npos) {
      rename = i;
    } else if (sync && rename && call.find(dir_text + ")") != std::string::npos) {
      dir_sync = i;
    }
  }
  ASSERT_TRUE(last_registry_sync && file_sync && rename && dir_sync)
      << read_file(dir.path / "calls.txt");
  EXPECT_LT(*last_registry_sync, *file_sync);
  EXPECT_LT(*file_sync, *rename);
  EXPECT_LT(*rename, *dir_sync);
}
