// A batch recorded in the registry but stopped before its files were all written says so and
// names the command that writes them; registry files writes them, each block checked against
// its record, or refuses with nothing written. On both engines.
#include "registry_files_command.h"

#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "child_run.h"
#include "registry.h"
#include "registry_test_engines.h"
#include "registry_text.h"
#include "status.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t BASE = 0x00124B0000700000ULL;
constexpr std::string_view TEMPLATE = "smart_plug\nmodel_id = PLUG-EU-16A\n";

using registry_files_test = registry_engine_test;

bool contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

std::size_t block_files(const fs::path &dir) {
  std::size_t count = 0;
  std::error_code ignored;
  for (auto it = fs::directory_iterator(dir, ignored); it != fs::directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    count += name.ends_with(".bin") && !name.starts_with(".") ? 1U : 0U;
  }
  return count;
}

// Whether the batch writing in `dir` has begun: its temporary manifest or a block is there.
bool writing_begun(const fs::path &dir) {
  std::error_code ignored;
  for (auto it = fs::directory_iterator(dir, ignored); it != fs::directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(".manifest.csv.") || name.ends_with(".bin")) {
      return true;
    }
  }
  return false;
}

// A folder for the output, with `full` a small file system of its own (unmounted at the end)
// that fills after a few dozen files.
class output_place {
 public:
  output_place(const fs::path &where, bool full) : where_(where) {
    fs::create_directory(where_);
    mounted_ = full && mount("tmpfs", where_.c_str(), "tmpfs", 0, "size=256k") == 0;
  }
  ~output_place() { unmount(); }
  output_place(const output_place &) = delete;
  output_place &operator=(const output_place &) = delete;
  bool mounted() const { return mounted_; }
  void unmount() {
    if (mounted_) {
      umount(where_.c_str());
      mounted_ = false;
    }
  }

 private:
  fs::path where_;
  bool mounted_ = false;
};

// The command the batch printed to write its files, from its message, with this build's tool.
std::string printed_command(const std::string &err) {
  const std::string start = "  production_config_tool registry files ";
  const std::size_t at = err.find(start);
  if (at == std::string::npos) {
    return "";
  }
  const std::size_t end = err.find('\n', at);
  return shell_word(TOOL_PATH) + " " + err.substr(at + 25, end - at - 25);
}

// Stopped by SIGTERM while it writes, or by a full disk: the whole batch is recorded, the batch
// says so and names the command, and that command as printed writes every file, taking no new
// address.
TEST_P(registry_files_test, a_batch_stopped_after_its_record_names_the_command_that_finishes_it) {
  struct stop_case {
    const char *name;
    std::size_t count;
    bool full_disk;
    std::string first_message;
    int status;
  };
  const stop_case cases[] = {
      {.name = "a stop signal",
       .count = 20000,
       .full_disk = false,
       .first_message =
           "Batch stopped by signal 15: temporary files removed, no manifest written\n",
       .status = 128 + SIGTERM},
      {.name = "a full disk",
       .count = 2000,
       .full_disk = true,
       .first_message = "No space left on device\n",
       .status = TOOL_USAGE_ERROR},
  };
  std::uint64_t next = BASE;
  std::int64_t batch = 0;
  {
    registry target = open_initialised();
    target.add_range(BASE, 30000, "line");
  }
  write_file(dir / "template.txt", TEMPLATE);
  for (const stop_case &c : cases) {
    SCOPED_TRACE(c.name);
    ++batch;
    const fs::path place = dir / ("place" + std::to_string(batch));
    // The signal's batch writes on the test's own disk: on the small one it could fill it
    // before the signal arrives.
    output_place disk(place, c.full_disk);
    if (c.full_disk) {
      ASSERT_TRUE(disk.mounted()) << "mounting a tmpfs needs root";
    }
    const std::string out = place.filename().string() + "/out";
    const temp_dir capture;
    const started_child child =
        start_child(TOOL_PATH,
                    {"batch", "--registry", url, "--template", "template.txt", "--count",
                     std::to_string(c.count), "--out-dir", out},
                    dir.path, capture);
    if (!c.full_disk) {
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      // Stopped as soon as the writing has begun (the batch's temporary manifest or its first
      // block is there), so that a loaded machine still stops it before its last block.
      while (!writing_begun(dir / out) && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      kill(child.pid, SIGTERM);
    }
    const finished_child done = wait_child(child);
    EXPECT_EQ(done.result.status, c.status) << done.result.err;
    const std::string said = "Batch " + std::to_string(batch) + ": its " + std::to_string(c.count) +
                             " devices are recorded in the registry, not all their files written; "
                             "write them from the registry with:\n  production_config_tool "
                             "registry files --registry ";
    EXPECT_TRUE(contains(done.result.err, c.first_message + said)) << done.result.err;
    const std::string command = printed_command(done.result.err);
    EXPECT_TRUE(command.ends_with(" --batch " + std::to_string(batch) +
                                  " --template template.txt --out-dir " + out + " --overwrite"))
        << command;
    EXPECT_LT(block_files(dir / out), c.count);
    EXPECT_FALSE(fs::exists(dir / out / "manifest.csv"));
    EXPECT_EQ(registry::open(url).export_devices({.batch_id = batch}).size(), c.count);

    disk.unmount();  // room for the files now
    const run_result finished = run_program("/bin/sh", {"-c", command}, dir.path);
    ASSERT_EQ(finished.status, TOOL_OK) << command << "\n" << finished.err;
    EXPECT_EQ(finished.out,
              "Wrote " + std::to_string(c.count) + " blocks and " + out + "/manifest.csv\n");
    const run_result verified =
        run_program(TOOL_PATH, {"verify", "--manifest", out + "/manifest.csv"}, dir.path);
    EXPECT_EQ(verified.status, TOOL_OK) << verified.out.substr(0, 2000);
    EXPECT_TRUE(contains(verified.out, std::to_string(c.count) + " files OK, 0 missing"))
        << verified.out.substr(verified.out.size() -
                               std::min<std::size_t>(300, verified.out.size()));
    next += c.count;
    EXPECT_EQ(registry::open(url).ranges().at(0).next, next);  // no address burnt
    EXPECT_EQ(registry::open(url).export_devices({}).size(), next - BASE);
  }
}

// The files written from the registry are the batch's own, byte for byte, manifest included,
// for a table that brings its addresses and codes as for one whose rows get the registry's.
TEST_P(registry_files_test, the_files_written_again_are_the_batchs_own) {
  {
    registry target = open_initialised();
    target.add_range(BASE, 10, "line");
  }
  write_file(dir / "template.txt", TEMPLATE);
  write_file(dir / "own.csv",
             "extended_address,installcode,x_serial\n"
             "00124B0000710001,C5A8E0F2D11B5E4396F1A7D20C3B8E61,=S-1\n"
             "00124B0000710002,5C2B6E1A0F9D8C7B6A5948372615F4E3,S-2\n");
  write_file(dir / "models.csv", "model_id;x_serial\nA-1;S-1\nA-2;S-2\nA-3;S-3\n");
  struct table_case {
    const char *name;
    std::vector<std::string> args;  // of both commands
  };
  const table_case cases[] = {
      {.name = "addresses and codes in the table", .args = {"--devices", "own.csv"}},
      {.name = "the registry's addresses, a table of models",
       .args = {"--devices", "models.csv", "--delimiter", ";", "--format", "ihex", "--address",
                "0x3F000"}},
      {.name = "a batch of --count devices", .args = {"--count", "2"}},
  };
  std::int64_t batch = 0;
  for (const table_case &c : cases) {
    SCOPED_TRACE(c.name);
    ++batch;
    std::vector<std::string> args = {"batch",
                                     "--registry",
                                     url,
                                     "--template",
                                     "template.txt",
                                     "--out-dir",
                                     "first" + std::to_string(batch)};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const run_result first = tool(dir.path, args);
    ASSERT_EQ(first.status, TOOL_OK) << first.err;
    std::vector<std::string> again = {"registry",   "files",
                                      "--registry", url,
                                      "--batch",    std::to_string(batch),
                                      "--template", "template.txt",
                                      "--out-dir",  "again" + std::to_string(batch),
                                      "--json"};
    for (std::size_t i = 0; i < c.args.size(); ++i) {
      if (c.args[i] == "--count") {
        ++i;  // the registry knows the count
      } else {
        again.push_back(c.args[i]);
      }
    }
    const run_result written = tool(dir.path, again);
    ASSERT_EQ(written.status, TOOL_OK) << written.err;
    EXPECT_TRUE(contains(written.out, "\"batch_id\": " + std::to_string(batch))) << written.out;
    std::size_t files = 0;
    for (const auto &entry : fs::directory_iterator(dir / ("first" + std::to_string(batch)))) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".")) {
        continue;  // the directory's lock
      }
      ++files;
      const fs::path copy = dir / ("again" + std::to_string(batch)) / name;
      EXPECT_EQ(read_file(copy), read_file(entry.path())) << name;
      EXPECT_EQ(fs::status(copy).permissions(), fs::status(entry.path()).permissions()) << name;
    }
    EXPECT_EQ(files, (batch == 2 ? 3U : 2U) + 1);  // the blocks and the manifest
  }
}

// Whatever does not make the recorded blocks is refused before any file is written.
TEST_P(registry_files_test,
       what_does_not_make_the_recorded_blocks_is_refused_with_no_file_written) {
  {
    registry target = open_initialised();
    target.add_range(BASE, 10, "line");
  }
  write_file(dir / "template.txt", TEMPLATE);
  write_file(dir / "other.txt", "smart_plug\nmodel_id = PLUG-EU-16B\n");
  write_file(dir / "models.csv", "model_id\nA-1\nA-2\n");
  write_file(dir / "changed.csv", "model_id\nA-1\nA-9\n");
  write_file(dir / "short.csv", "model_id\nA-1\n");
  ASSERT_EQ(tool(dir.path, {"batch", "--registry", url, "--template", "template.txt", "--devices",
                            "models.csv", "--out-dir", "first"})
                .status,
            TOOL_OK);
  fs::create_directory(dir / "taken");
  write_file(dir / "taken" / (eui64_text(BASE + 1) + ".bin"), "old");
  struct refusal_case {
    const char *name;
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const refusal_case cases[] = {
      {.name = "a batch the registry does not hold",
       .args = {"--batch", "7", "--template", "template.txt", "--devices", "models.csv"},
       .status = TOOL_INVALID,
       .err = "batch 7 is not in "},
      {.name = "another template",
       .args = {"--batch", "1", "--template", "other.txt", "--devices", "models.csv"},
       .status = TOOL_INVALID,
       .err = "template other.txt is not the one batch 1 was built from (its SHA-256 is "},
      {.name = "a row that changed",
       .args = {"--batch", "1", "--template", "template.txt", "--devices", "changed.csv"},
       .status = TOOL_INVALID,
       .err = "changed.csv: row 2: the block built for " + eui64_text(BASE + 1) +
              " is not the one recorded: block checksum "},
      {.name = "a table without the batch's rows",
       .args = {"--batch", "1", "--template", "template.txt", "--devices", "short.csv"},
       .status = TOOL_INVALID,
       .err = "The devices table short.csv has 1 row; the batch has 2 devices\n"
              "Refused: no file written\n"},
      {.name = "a batch of a table, without it",
       .args = {"--batch", "1", "--template", "template.txt"},
       .status = TOOL_INVALID,
       .err = "(recorded): row 1: the block built for " + eui64_text(BASE) +
              " is not the one recorded: "},
      {.name = "a file of the batch there already",
       .args = {"--batch", "1", "--template", "template.txt", "--devices", "models.csv",
                "--out-dir", "taken"},
       .status = TOOL_INVALID,
       .err = "taken/" + eui64_text(BASE + 1) + ".bin exists"},
      {.name = "a batch id that is none",
       .args = {"--batch", "0", "--template", "template.txt"},
       .status = TOOL_USAGE_ERROR,
       .err = "--batch"},
  };
  for (const refusal_case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"registry", "files", "--registry", url};
    args.insert(args.end(), c.args.begin(), c.args.end());
    if (std::find(args.begin(), args.end(), "--out-dir") == args.end()) {
      args.insert(args.end(), {"--out-dir", "out"});
    }
    const run_result run = tool(dir.path, args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_TRUE(contains(run.err, c.err)) << run.err;
    EXPECT_EQ(block_files(dir / "out"), 0U);
    EXPECT_FALSE(fs::exists(dir / "out" / "manifest.csv"));
    EXPECT_EQ(read_file(dir / "taken" / (eui64_text(BASE + 1) + ".bin")), "old");
  }
  // A device made void since is written too, and named.
  registry::open(url).void_device(eui64_text(BASE), "cracked case", "ann");
  const run_result voided =
      tool(dir.path, {"registry", "files", "--registry", url, "--batch", "1", "--template",
                      "template.txt", "--devices", "models.csv", "--out-dir", "out"});
  EXPECT_EQ(voided.status, TOOL_OK) << voided.err;
  EXPECT_EQ(voided.err, "warning: " + eui64_text(BASE) +
                            " is void in the registry (cracked case); its file is written too\n");
  EXPECT_EQ(block_files(dir / "out"), 2U);
}

INSTANTIATE_TEST_SUITE_P(engines, registry_files_test,
                         ::testing::Values(test_engine::SQLITE, test_engine::POSTGRES),
                         engine_name);

}  // namespace
