// batch --registry end to end through the built tool, on both engines.
#include "batch_registry.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "bytes.h"
#include "child_run.h"
#include "db_transaction.h"
#include "link_key.h"
#include "registry.h"
#include "registry_test_engines.h"
#include "registry_text.h"
#include "status.h"

namespace {

constexpr std::uint64_t BASE = 0x00124B0000400000ULL;
constexpr std::string_view TEMPLATE = "smart_plug\nmac_tx_power = -3\nmodel_id = PLUG-EU-16A\n";
constexpr std::string_view TABLE =
    "extended_address,installcode\n"
    "00124B0000500001,C5A8E0F2D11B5E4396F1A7D20C3B8E61\n"
    "00124B0000500002,5C2B6E1A0F9D8C7B6A5948372615F4E3\n";

using batch_registry_test = registry_engine_test;

bool contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// The manifest's rows after its header, without their file_name: the columns the export has too.
std::vector<std::string> manifest_rows(const std::filesystem::path &manifest) {
  const std::string text = read_file(manifest);
  std::vector<std::string> rows;
  std::size_t at = text.find("\r\n") + 2;
  for (std::size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
    const std::string row = text.substr(at, end - at);
    rows.push_back(row.substr(row.find(',') + 1));
  }
  return rows;
}

std::vector<std::string> export_rows(const std::string &url) {
  std::vector<std::string> rows;
  for (const device_record &device : registry::open(url).export_devices({})) {
    const std::string code = device.installcode + device.installcode_crc;
    std::array<std::uint8_t, INSTALLCODE_AND_CRC_SIZE> code_bytes{};
    EXPECT_TRUE(parse_hex(code, code_bytes)) << code;
    std::string row = device.extended_address;
    for (const std::string &field :
         {code, device.block_checksum, "Z:" + device.extended_address + "$I:" + code,
          link_key_text(code_bytes)}) {
      row += ',';
      row += field;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

class batch_station {
 public:
  batch_station(std::string url, std::filesystem::path dir)
      : url_(std::move(url)), dir_(std::move(dir)) {
    write_file(dir_ / "template.txt", TEMPLATE);
    write_file(dir_ / "devices.csv", TABLE);
  }
  run_result batch(std::vector<std::string> args) const {
    args.insert(args.begin(), {"batch", "--registry", url_, "--template", "template.txt"});
    return tool(dir_, args);
  }

 private:
  std::string url_;
  std::filesystem::path dir_;
};

// Whether the batch `pid` waits for the registry's write lock: on PostgreSQL its session waits
// for a lock (no other session does in these tests); on SQLite its one thread sleeps in
// SQLite's busy handler, the only place the batch sleeps.
bool waits_for_lock(test_engine engine, const std::string &url, pid_t pid) {
  if (engine == test_engine::POSTGRES) {
    // This test's database alone: the server is shared with the tests that run beside it.
    const std::vector<db_row> rows = registry::open(url).db().execute(
        "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'"
        " AND datname = current_database()");
    return rows.at(0).at(0) == "1";
  }
  std::string call;
  try {
    call = read_file(std::filesystem::path("/proc/" + std::to_string(pid) + "/syscall"));
  } catch (const std::exception &) {
    return false;  // ended
  }
  // clock_nanosleep or nanosleep, on x86-64 and arm64.
  return call.starts_with("230 ") || call.starts_with("35 ") || call.starts_with("115 ") ||
         call.starts_with("101 ");
}

// A station's issue held open on its own connection: the next free address taken and its device
// recorded, the registry's write lock held until commit().
class held_issue {
 public:
  held_issue(registry &station, std::uint64_t seed) {
    transaction_.emplace(station);
    allocated_ = transaction_->allocate_addresses(1).at(0);
    std::vector<device_record> issued{test_device(*parse_eui64(allocated_), seed)};
    issued[0].template_sha256 = std::string(64, '0');
    issued[0].station = "station";
    transaction_->record_devices(issued);
    installcode_ = issued[0].installcode;
  }
  const std::string &address() const { return allocated_; }
  const std::string &installcode() const { return installcode_; }
  void commit() {
    transaction_->commit();
    transaction_.reset();
  }

 private:
  std::optional<registry_transaction> transaction_;
  std::string allocated_;
  std::string installcode_;
};

// Waits until `ready` holds, at most a minute; returns whether it did.
template <typename condition>
bool wait_until(const condition &ready) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > give_up) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::size_t count_of(const std::string &text, const std::string &part) {
  std::size_t found = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++found;
  }
  return found;
}

constexpr const char *CHECKS_AGAIN = "checking it again";

TEST_P(batch_registry_test, a_table_batch_is_recorded_whole_and_agrees_with_its_manifest) {
  ASSERT_TRUE(registry::init(url));
  const batch_station station(url, dir.path);
  const run_result result =
      station.batch({"--devices", "devices.csv", "--out-dir", "out", "--station", "north"});
  ASSERT_EQ(result.status, TOOL_OK) << result.err;
  EXPECT_EQ(result.err, "batch 1\n");  // the id label --batch and export --batch take
  EXPECT_EQ(manifest_rows(dir / "out" / "manifest.csv"), export_rows(url));
  const std::vector<device_record> devices = registry::open(url).export_devices({});
  ASSERT_EQ(devices.size(), 2U);
  EXPECT_EQ(devices[0].batch_id, 1);
  EXPECT_EQ(devices[1].batch_id, 1);
  EXPECT_EQ(devices[0].station, "north");
  const run_result verified = run_program(
      TOOL_PATH, {"verify", "out/00124B0000500001.bin", "out/00124B0000500002.bin"}, dir.path);
  EXPECT_EQ(verified.status, TOOL_OK) << verified.out;
}

TEST_P(batch_registry_test, a_recorded_batch_is_strict_unless_lenient) {
  {
    registry target = open_initialised();
    target.add_range(BASE, 4, "line");
  }
  const batch_station station(url, dir.path);
  const std::string loose = "smart_plug\nmac_tx_power = 99\n";
  write_file(dir / "example_code.csv",
             "extended_address,installcode\n00124B0000600001,83FED3407A939723A5C639B26916D505\n");
  const std::string finding =
      "template.txt:2: mac_tx_power: 99 is outside -37..37; the generator would clamp it\n";
  const std::string row_finding =
      "example_code.csv: row 1, column installcode: 83FED3407A939723A5C639B26916D505 is an "
      "install code published as an example; each device needs its own\n";
  struct strict_case {
    const char *name;
    std::string template_text;
    std::vector<std::string> args;
    std::string err;
  };
  const strict_case cases[] = {
      {.name = "the template",
       .template_text = loose,
       .args = {"--count", "2"},
       .err = finding + "Batch refused: no file written\n"},
      {.name = "a row",
       .template_text = std::string(TEMPLATE),
       .args = {"--devices", "example_code.csv"},
       .err = row_finding + "Batch refused: no file written\n"},
  };
  for (const strict_case &c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / "template.txt", c.template_text);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--out-dir", "out"});
    const run_result refused = station.batch(args);
    EXPECT_EQ(refused.status, TOOL_INVALID);
    EXPECT_EQ(refused.err, c.err);
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
  }
  EXPECT_EQ(registry::open(url).export_devices({}).size(), 0U);
  // With --lenient each case's findings are warnings, and the batch is recorded.
  struct lenient_case {
    const char *name;
    std::string template_text;
    std::vector<std::string> args;
    std::string err;
    std::size_t devices;  // recorded by the case
  };
  const lenient_case lenient_cases[] = {
      {.name = "the template",
       .template_text = loose,
       .args = {"--count", "2", "--out-dir", "out"},
       .err = "warning: " + finding + "batch 1\n",
       .devices = 2},
      {.name = "a row",
       .template_text = std::string(TEMPLATE),
       .args = {"--devices", "example_code.csv", "--out-dir", "rows"},
       .err = "warning: " + row_finding + "batch 2\n",
       .devices = 1},
  };
  std::size_t recorded = 0;
  for (const lenient_case &c : lenient_cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / "template.txt", c.template_text);
    std::vector<std::string> args = c.args;
    args.emplace_back("--lenient");
    const run_result lenient = station.batch(args);
    ASSERT_EQ(lenient.status, TOOL_OK) << lenient.err;
    EXPECT_EQ(lenient.err, c.err);
    recorded += c.devices;
    EXPECT_EQ(registry::open(url).export_devices({}).size(), recorded);
  }
  EXPECT_TRUE(registry::open(url).find("00124B0000600001").has_value());
}

TEST_P(batch_registry_test, rows_issued_before_are_refused_with_nothing_recorded_or_written) {
  ASSERT_TRUE(registry::init(url));
  const batch_station station(url, dir.path);
  ASSERT_EQ(station.batch({"--devices", "devices.csv", "--out-dir", "first"}).status, TOOL_OK);
  // One device by issue, too.
  const run_result issued =
      run_program(TOOL_PATH,
                  {"issue", "--registry", url, "--template", "template.txt", "--out", "alone.bin",
                   "--extended-address", "00124B0000600000", "--outside-ranges"},
                  dir.path);
  ASSERT_EQ(issued.status, TOOL_OK) << issued.err;
  struct refusal_case {
    const char *name;
    const char *table;
    const char *message;
  };
  const refusal_case cases[] = {
      {.name = "address from an earlier batch",
       .table = "extended_address,installcode\n"
                "00124B0000500009,11111111111111111111111111111111\n"
                "00124B0000500002,22222222222222222222222222222222\n",
       .message = "again.csv: row 2: extended address 00124B0000500002 was issued before "
                  "(issued "},
      {.name = "address from issue",
       .table = "extended_address,installcode\n00124B0000600000,33333333333333333333333333333333\n",
       .message = "again.csv: row 1: extended address 00124B0000600000 was issued before"},
      {.name = "install code from an earlier batch",
       .table = "extended_address,installcode\n00124B0000500007,C5A8E0F2D11B5E4396F1A7D20C3B8E61\n",
       .message = "again.csv: row 1: install code C5A8E0F2D11B5E4396F1A7D20C3B8E61 was issued "
                  "before, to 00124B0000500001"},
  };
  for (const refusal_case &c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / "again.csv", c.table);
    const run_result result = station.batch({"--devices", "again.csv", "--out-dir", "second"});
    EXPECT_EQ(result.status, TOOL_INVALID);
    EXPECT_TRUE(contains(result.err, c.message)) << result.err;
    EXPECT_TRUE(contains(result.err, "Batch refused: nothing recorded, no file written"));
    EXPECT_FALSE(std::filesystem::exists(dir / "second"));
    EXPECT_EQ(registry::open(url).export_devices({}).size(), 3U);
  }
}

TEST_P(batch_registry_test, count_and_tables_without_addresses_allocate_from_the_ranges) {
  {
    registry target = open_initialised();
    target.add_range(BASE, 5, "line");
  }
  const batch_station station(url, dir.path);
  const run_result counted = station.batch({"--count", "3", "--out-dir", "counted"});
  ASSERT_EQ(counted.status, TOOL_OK) << counted.err;
  write_file(dir / "models.csv", "model_id\nA-1\nA-2\n");
  const run_result tabled = station.batch({"--devices", "models.csv", "--out-dir", "tabled"});
  ASSERT_EQ(tabled.status, TOOL_OK) << tabled.err;
  std::vector<std::string> manifests = manifest_rows(dir / "counted" / "manifest.csv");
  const std::vector<std::string> second = manifest_rows(dir / "tabled" / "manifest.csv");
  manifests.insert(manifests.end(), second.begin(), second.end());
  EXPECT_EQ(manifests, export_rows(url));
  const std::vector<device_record> devices = registry::open(url).export_devices({});
  ASSERT_EQ(devices.size(), 5U);
  for (std::size_t i = 0; i < devices.size(); ++i) {
    EXPECT_EQ(devices[i].extended_address, eui64_text(BASE + i));
    EXPECT_EQ(devices[i].batch_id, i < 3 ? 1 : 2);
  }
  const run_result decoded =
      run_program(TOOL_PATH, {"decode", "tabled/" + eui64_text(BASE + 4) + ".bin"}, dir.path);
  EXPECT_TRUE(contains(decoded.out, "model_id = A-2\n")) << decoded.out;

  // The ranges are used up: refused, nothing recorded, no directory made.
  const run_result exhausted = station.batch({"--count", "1", "--out-dir", "more"});
  EXPECT_EQ(exhausted.status, TOOL_INVALID);
  EXPECT_TRUE(contains(exhausted.err, "exhausted: 1 address asked, 0 free")) << exhausted.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "more"));
  EXPECT_EQ(registry::open(url).export_devices({}).size(), 5U);
}

// A bad row is named by the user's file and row, whether the table brings its addresses or the
// registry gives them; nothing is allocated, recorded or written.
TEST_P(batch_registry_test, a_bad_row_is_named_by_the_users_table) {
  {
    registry target = open_initialised();
    target.add_range(BASE, 5, "line");
  }
  const batch_station station(url, dir.path);
  struct bad_table_case {
    const char *name;
    const char *table;
  };
  const bad_table_case cases[] = {
      {.name = "addresses from the registry",
       .table = "model_id,installcode\n"
                "A-1,C5A8E0F2D11B5E4396F1A7D20C3B8E61\n"
                "A-2,83FED3407A939723A5C639B26916D5\n"},
      {.name = "addresses in the table",
       .table = "extended_address,installcode\n"
                "00124B0000500001,C5A8E0F2D11B5E4396F1A7D20C3B8E61\n"
                "00124B0000500002,83FED3407A939723A5C639B26916D5\n"},
  };
  for (const bad_table_case &c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / "bad.csv", c.table);
    const run_result result = station.batch({"--devices", "bad.csv", "--out-dir", "out"});
    EXPECT_EQ(result.status, TOOL_INVALID);
    EXPECT_TRUE(result.err.starts_with("bad.csv: row 2, column installcode: ")) << result.err;
    EXPECT_FALSE(contains(result.err, "/proc/")) << result.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
    EXPECT_TRUE(registry::open(url).export_devices({}).empty());
    EXPECT_EQ(registry::open(url).ranges().at(0).next, BASE);
  }
  // A table on standard input is read once a pass from where it starts, and recorded.
  write_file(dir / "good.csv", TABLE);
  const run_result piped =
      run_program("/bin/sh",
                  {"-c", std::string(TOOL_PATH) + " batch --registry '" + url +
                             "' --template template.txt --devices - --out-dir out < good.csv"},
                  dir.path);
  ASSERT_EQ(piped.status, TOOL_OK) << piped.err;
  EXPECT_EQ(manifest_rows(dir / "out" / "manifest.csv"), export_rows(url));
}

TEST_P(batch_registry_test, existing_files_refuse_the_batch_before_anything_is_recorded) {
  {
    registry target = open_initialised();
    target.add_range(BASE, 2, "line");
  }
  const batch_station station(url, dir.path);
  std::filesystem::create_directory(dir / "out");
  write_file(dir / "out" / (eui64_text(BASE + 1) + ".bin"), "old");
  const run_result result = station.batch({"--count", "2", "--out-dir", "out"});
  EXPECT_EQ(result.status, TOOL_INVALID);
  EXPECT_TRUE(contains(result.err, "out/00124B0000400001.bin exists")) << result.err;
  EXPECT_TRUE(registry::open(url).export_devices({}).empty());
  EXPECT_EQ(registry::open(url).ranges().at(0).next, BASE);
  EXPECT_EQ(read_file(dir / "out" / (eui64_text(BASE + 1) + ".bin")), "old");
}

TEST_P(batch_registry_test, a_dry_run_checks_against_the_registry_and_records_nothing) {
  {
    registry target = open_initialised();
    target.add_range(BASE, 3, "line");
  }
  const batch_station station(url, dir.path);
  const run_result dry = station.batch({"--count", "2", "--out-dir", "out", "--dry-run"});
  ASSERT_EQ(dry.status, TOOL_OK) << dry.err;
  EXPECT_EQ(dry.err, "Dry run: 2 blocks checked, nothing written or recorded\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "out"));
  EXPECT_TRUE(registry::open(url).export_devices({}).empty());
  EXPECT_EQ(registry::open(url).ranges().at(0).next, BASE);
  // The addresses it listed are the ones the real run then takes.
  for (const std::uint64_t address : {BASE, BASE + 1}) {
    EXPECT_TRUE(contains(dry.out, "\r\n" + eui64_text(address) + ".bin,")) << dry.out;
  }
  ASSERT_EQ(station.batch({"--count", "2", "--out-dir", "out"}).status, TOOL_OK);
  ASSERT_EQ(registry::open(url).export_devices({}).size(), 2U);

  // What the registry refuses, the dry run refuses: the range has one address left.
  const run_result exhausted = station.batch({"--count", "2", "--out-dir", "more", "--dry-run"});
  EXPECT_EQ(exhausted.status, TOOL_INVALID);
  EXPECT_EQ(exhausted.out, "");
  EXPECT_TRUE(contains(exhausted.err, "exhausted: 2 addresses asked, 1 free")) << exhausted.err;
  write_file(dir / "again.csv", "extended_address,installcode\n" + eui64_text(BASE) +
                                    ",11111111111111111111111111111111\n");
  const run_result issued =
      station.batch({"--devices", "again.csv", "--out-dir", "more", "--dry-run"});
  EXPECT_EQ(issued.status, TOOL_INVALID);
  EXPECT_TRUE(contains(issued.err, "was issued before")) << issued.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "more"));
  EXPECT_EQ(registry::open(url).export_devices({}).size(), 2U);
}

// A dry run reads the registry and never takes its write lock: it ends while a station's
// transaction holds the lock, and names an install code issued before by the device that has it.
TEST_P(batch_registry_test, a_dry_run_goes_on_while_a_station_holds_the_lock) {
  {
    registry target = open_initialised();
    target.add_range(BASE, 10, "line");
  }
  const batch_station station(url, dir.path);
  registry holder = registry::open(url);
  held_issue issuing(holder, 7);
  ASSERT_EQ(issuing.address(), eui64_text(BASE));

  const temp_dir capture;
  const started_child dry = start_child(TOOL_PATH,
                                        {"batch", "--registry", url, "--template", "template.txt",
                                         "--count", "3", "--out-dir", "out", "--dry-run"},
                                        dir.path, capture);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(dry.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const bool ended = info.si_pid == dry.pid;
  if (!ended) {
    kill(dry.pid, SIGKILL);
  }
  const finished_child done = wait_child(dry);
  ASSERT_TRUE(ended) << "the dry run waited for the station's lock";
  ASSERT_EQ(done.result.status, TOOL_OK) << done.result.err;
  // The registry as committed: the station's device is not in it yet.
  EXPECT_TRUE(contains(done.result.out, "\r\n" + eui64_text(BASE) + ".bin,")) << done.result.out;
  issuing.commit();

  write_file(dir / "code.csv", "extended_address,installcode\n" + eui64_text(BASE + 5) + "," +
                                   issuing.installcode() + "\n");
  const run_result refused =
      station.batch({"--devices", "code.csv", "--out-dir", "out", "--dry-run"});
  EXPECT_EQ(refused.status, TOOL_INVALID);
  EXPECT_TRUE(contains(refused.err, "code.csv: row 1: install code " + issuing.installcode() +
                                        " was issued before, to " + eui64_text(BASE) + " (issued "))
      << refused.err;
  EXPECT_EQ(registry::open(url).export_devices({}).size(), 1U);
}

TEST_P(batch_registry_test, usage_errors) {
  ASSERT_TRUE(registry::init(url));
  const batch_station station(url, dir.path);
  const run_result both =
      station.batch({"--count", "2", "--devices", "devices.csv", "--out-dir", "o"});
  EXPECT_EQ(both.status, TOOL_USAGE_ERROR);
  EXPECT_TRUE(contains(both.err, "either --devices TABLE or --count N")) << both.err;
  const run_result no_registry = run_program(
      TOOL_PATH, {"batch", "--template", "template.txt", "--count", "2", "--out-dir", "o"},
      dir.path);
  EXPECT_EQ(no_registry.status, TOOL_USAGE_ERROR);
  EXPECT_TRUE(contains(no_registry.err, "give --registry URL")) << no_registry.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "o"));
}

// Killed while it writes: the registry already holds the whole batch (it was committed before the
// first file), and every file present is whole.
TEST_P(batch_registry_test, a_killed_batch_leaves_the_whole_batch_recorded_and_only_whole_files) {
  constexpr std::size_t count = 20000;
  {
    registry target = open_initialised();
    target.add_range(BASE, count, "line");
  }
  write_file(dir / "template.txt", TEMPLATE);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    if (chdir(dir.path.c_str()) != 0) {
      _exit(127);
    }
    execl(TOOL_PATH, TOOL_PATH, "batch", "--registry", url.c_str(), "--template", "template.txt",
          "--count", std::to_string(count).c_str(), "--out-dir", "out", nullptr);
    _exit(127);
  }
  // Waits for the first blocks, then kills.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::size_t seen = 0;
  while (seen == 0 && std::chrono::steady_clock::now() < give_up) {
    std::error_code ignored;
    for (auto it = std::filesystem::directory_iterator(dir / "out", ignored);
         it != std::filesystem::directory_iterator(); ++it) {
      // A block under its final name; the directory's lock file comes before any record.
      const std::string name = it->path().filename().string();
      seen += name.ends_with(".bin") && !name.starts_with(".") ? 1U : 0U;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_GT(seen, 0U);
  const std::vector<device_record> devices = registry::open(url).export_devices({});
  EXPECT_EQ(devices.size(), count);
  std::vector<std::string> verify{"verify"};
  std::set<std::string> recorded;
  for (const device_record &device : devices) {
    recorded.insert(device.extended_address + ".bin");
  }
  for (const auto &entry : std::filesystem::directory_iterator(dir / "out")) {
    const std::string name = entry.path().filename().string();
    if (name.front() == '.') {
      continue;  // a temporary name of the rename path, never a final name
    }
    EXPECT_EQ(recorded.count(name), 1U) << name;
    verify.push_back("out/" + name);
  }
  if (verify.size() > 1) {
    const run_result verified = run_program(TOOL_PATH, verify, dir.path);
    EXPECT_EQ(verified.status, TOOL_OK) << verified.out.substr(0, 2000);
  }
}

// A station's issue goes on while a large batch is checked and built: the batch takes the
// registry's write lock only to insert its devices. Issues taking addresses the batch was built
// with make it build again; its files and records still agree.
TEST_P(batch_registry_test, stations_issue_while_a_large_batch_is_checked) {
  constexpr std::size_t count = 50000;
  constexpr std::size_t most_issues = 60;
  {
    registry target = open_initialised();
    target.add_range(BASE, count + most_issues, "line");
  }
  write_file(dir / "template.txt", TEMPLATE);
  const temp_dir capture;
  const started_child batch =
      start_child(TOOL_PATH,
                  {"batch", "--registry", url, "--template", "template.txt", "--count",
                   std::to_string(count), "--out-dir", "out", "--no-sync"},
                  dir.path, capture);
  std::size_t issued = 0;
  std::size_t before_commit = 0;  // issues that ended while the batch was not yet recorded
  // Whether the batch still runs, leaving its end to wait_child.
  const auto running = [&batch] {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(batch.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
  };
  while (issued < most_issues && running()) {
    const run_result run = run_program(TOOL_PATH,
                                       {"issue", "--registry", url, "--template", "template.txt",
                                        "--out", "issued-" + std::to_string(issued) + ".bin"},
                                       dir.path);
    ASSERT_EQ(run.status, TOOL_OK) << run.err;
    ++issued;
    const std::vector<db_row> batches =
        registry::open(url).db().execute("SELECT count(*) FROM batches");
    before_commit += batches.at(0).at(0) == "0" ? 1U : 0U;
  }
  const finished_child done = wait_child(batch);
  ASSERT_EQ(done.result.status, TOOL_OK) << done.result.err;
  EXPECT_GE(before_commit, 3U) << "issues waited for the batch's commit";
  const std::vector<device_record> devices = registry::open(url).export_devices({.batch_id = 1});
  EXPECT_EQ(devices.size(), count);
  EXPECT_EQ(registry::open(url).export_devices({}).size(), count + issued);
  const run_result verified =
      run_program(TOOL_PATH, {"verify", "--manifest", "out/manifest.csv"}, dir.path);
  EXPECT_EQ(verified.status, TOOL_OK) << verified.out.substr(0, 2000);
  const std::string manifest = read_file(dir / "out" / "manifest.csv");
  for (const std::size_t i : {std::size_t{0}, count / 2, count - 1}) {
    EXPECT_TRUE(contains(manifest, "\r\n" + devices[i].extended_address + ".bin," +
                                       devices[i].extended_address + "," + devices[i].installcode +
                                       devices[i].installcode_crc + "," +
                                       devices[i].block_checksum + ","))
        << devices[i].extended_address;
  }
}

// The retries: `losses` stations issue from the range, each after the batch read its free
// addresses and before it takes the lock. The first station's transaction is open before the
// batch starts; each next one opens its own (on a connection opened before) as soon as the batch
// says it checks again, while the batch checks its rows anew; each commits once the batch waits
// for its lock. The batch checks again once a loss, twice at most: the try after the second
// takes its addresses before it builds the devices, so a third station's issue makes it wait,
// not check again. Its devices take the addresses after the stations', none burned; its records,
// events and files agree.
void batch_losing_addresses(test_engine engine, const std::string &url,
                            const std::filesystem::path &dir, std::size_t count, int losses) {
  {
    registry target = registry::open(url);
    target.add_range(BASE, count + static_cast<std::size_t>(losses), "line");
  }
  write_file(dir / "template.txt", TEMPLATE);
  std::vector<registry> stations;
  stations.reserve(static_cast<std::size_t>(losses));
  for (int i = 0; i < losses; ++i) {
    stations.push_back(registry::open(url));
  }
  std::optional<held_issue> station(std::in_place, stations[0], 7);
  ASSERT_EQ(station->address(), eui64_text(BASE));
  const temp_dir capture;
  const started_child batch =
      start_child(TOOL_PATH,
                  {"batch", "--registry", url, "--template", "template.txt", "--count",
                   std::to_string(count), "--out-dir", "out", "--no-sync"},
                  dir, capture);
  for (int loss = 0; loss < losses; ++loss) {
    if (loss > 0) {
      EXPECT_TRUE(wait_until([&] {
        return count_of(read_file(batch.err), CHECKS_AGAIN) == static_cast<std::size_t>(loss);
      }));
      station.emplace(stations[static_cast<std::size_t>(loss)], 7 + loss);
      EXPECT_EQ(station->address(), eui64_text(BASE + static_cast<std::uint64_t>(loss)))
          << "the batch took the lock before station " << loss + 1;
    }
    EXPECT_TRUE(wait_until([&] { return waits_for_lock(engine, url, batch.pid); }))
        << "the batch never waited for station " << loss + 1;
    station->commit();
    station.reset();
  }
  const finished_child done = wait_child(batch);
  ASSERT_EQ(done.result.status, TOOL_OK) << done.result.err;
  EXPECT_EQ(count_of(done.result.err, CHECKS_AGAIN), static_cast<std::size_t>(std::min(losses, 2)))
      << done.result.err;

  registry target = registry::open(url);
  const std::vector<device_record> devices = target.export_devices({.batch_id = 1});
  ASSERT_EQ(devices.size(), count);
  for (const std::size_t i : {std::size_t{0}, count - 1}) {
    EXPECT_EQ(devices[i].extended_address,
              eui64_text(BASE + static_cast<std::uint64_t>(losses) + i));
  }
  EXPECT_FALSE(target.ranges().at(0).next.has_value());  // every address taken, none burned
  EXPECT_EQ(target.db().execute("SELECT count(*) FROM events WHERE detail = 'batch 1'"),
            std::vector<db_row>{{std::to_string(count)}});
  std::vector<std::string> recorded = export_rows(url);
  recorded.erase(recorded.begin(), recorded.begin() + losses);  // the stations' devices
  EXPECT_EQ(manifest_rows(dir / "out" / "manifest.csv"), recorded);
  const run_result verified =
      run_program(TOOL_PATH, {"verify", "--manifest", "out/manifest.csv"}, dir);
  EXPECT_EQ(verified.status, TOOL_OK) << verified.out.substr(0, 2000);
}

TEST_P(batch_registry_test, a_batch_that_lost_addresses_to_a_station_checks_again) {
  open_initialised();
  batch_losing_addresses(GetParam(), url, dir.path, 2000, 1);
}

// 20,000 rows, so that each next station opens its transaction long before the batch has
// checked them again.
TEST_P(batch_registry_test, a_batch_that_lost_addresses_twice_takes_them_before_it_builds) {
  open_initialised();
  batch_losing_addresses(GetParam(), url, dir.path, 20000, 3);
}

// A registry batch holds each device in a few dozen bytes until it is recorded, not as a
// record of text: a dry run of 200,000 devices (which stages them and checks them) stays under
// a fixed bound (260 MiB when every device was held as its record); one too large for its
// memory limit ends with the tool's message, nothing recorded.
TEST_P(batch_registry_test, a_large_batch_holds_little_per_device_and_running_out_says_so) {
  constexpr std::size_t count = 200000;
  constexpr long bound_kib = (UNDER_SANITIZER ? 256L : 64L) * 1024;
  {
    registry target = open_initialised();
    target.add_range(BASE, 100000000, "line");
  }
  write_file(dir / "template.txt", TEMPLATE);
  const std::string batch = "exec " + shell_word(TOOL_PATH) + " batch --registry " +
                            shell_word(url) + " --template template.txt --out-dir out --dry-run";
  const finished_child dry = run_measured(
      memory_limit_prefix(1L << 20) + batch + " --count " + std::to_string(count) + " >/dev/null",
      dir.path);
  ASSERT_EQ(dry.result.status, TOOL_OK) << dry.result.err;
  EXPECT_LT(dry.max_rss_kib, bound_kib);
  if (UNDER_SANITIZER) {
    return;  // a sanitizer build takes no address space limit
  }
  const finished_child short_of_memory = run_measured(
      memory_limit_prefix(256L * 1024) + batch + " --count 50000000 >/dev/null", dir.path);
  EXPECT_EQ(short_of_memory.result.status, TOOL_USAGE_ERROR);
  EXPECT_EQ(short_of_memory.result.err,
            "production_config_tool: out of memory: an input or output is larger than this "
            "process may hold (its memory limit); stopped\n");
  EXPECT_TRUE(registry::open(url).export_devices({}).empty());
  EXPECT_EQ(registry::open(url).ranges().at(0).next, BASE);
}

INSTANTIATE_TEST_SUITE_P(engines, batch_registry_test,
                         ::testing::Values(test_engine::SQLITE, test_engine::POSTGRES),
                         engine_name);

// On PostgreSQL a station's issue does not wait for a batch's rows: the batch takes its addresses
// and ids in a short transaction of their own, then writes its rows in another that holds no
// lock a station takes. Here the rows' transaction is held at its first write (another
// transaction holds an uncommitted batch of the id it was given, which no issue touches) while
// a station issues.
using batch_rows_test = registry_engine_test;

struct held_batch {
  finished_child batch;
  run_result station;
};

held_batch station_issues_while_the_batch_rows_wait(const std::string &url,
                                                    const std::filesystem::path &dir,
                                                    std::size_t count,
                                                    const std::vector<std::string> &issue) {
  {
    registry target = registry::open(url);
    target.add_range(BASE, count + 10, "line");
  }
  write_file(dir / "template.txt", TEMPLATE);
  registry holder = registry::open(url);
  std::optional<db_transaction> hold(std::in_place, holder.db());
  holder.db().execute(
      "INSERT INTO batches (id, template_sha256, station, created_at, count)"
      " VALUES (1, '', 'holder', '', 0)");
  const temp_dir capture;
  const started_child batch =
      start_child(TOOL_PATH,
                  {"batch", "--registry", url, "--template", "template.txt", "--count",
                   std::to_string(count), "--out-dir", "out", "--no-sync"},
                  dir, capture, "batch");
  EXPECT_TRUE(wait_until([&] { return waits_for_lock(test_engine::POSTGRES, url, batch.pid); }));
  std::vector<std::string> args = {"issue", "--registry", url, "--template", "template.txt"};
  args.insert(args.end(), issue.begin(), issue.end());
  const started_child station = start_child(TOOL_PATH, args, dir, capture, "station");
  const bool ended = wait_until([&] {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(station.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid != 0;
  });
  EXPECT_TRUE(ended) << "the station's issue waited for the batch's rows";
  hold.reset();  // rolled back: the batch's rows go in now
  held_batch result{wait_child(batch), wait_child(station).result};
  return result;
}

TEST_P(batch_rows_test, a_station_issues_the_address_after_the_batchs_while_its_rows_are_written) {
  open_initialised();
  const held_batch held =
      station_issues_while_the_batch_rows_wait(url, dir.path, 2000, {"--out", "one.bin"});
  ASSERT_EQ(held.station.status, TOOL_OK) << held.station.err;
  EXPECT_TRUE(held.station.out.starts_with("one.bin," + eui64_text(BASE + 2000) + ","))
      << held.station.out;
  ASSERT_EQ(held.batch.result.status, TOOL_OK) << held.batch.result.err;
  registry target = registry::open(url);
  const std::vector<device_record> devices = target.export_devices({.batch_id = 1});
  ASSERT_EQ(devices.size(), 2000U);
  EXPECT_EQ(devices.front().extended_address, eui64_text(BASE));
  EXPECT_EQ(devices.back().extended_address, eui64_text(BASE + 1999));
  EXPECT_EQ(target.ranges().at(0).next, BASE + 2001);
  const run_result verified =
      run_program(TOOL_PATH, {"verify", "--manifest", "out/manifest.csv"}, dir.path);
  EXPECT_EQ(verified.status, TOOL_OK) << verified.out.substr(0, 2000);
}

// A station given one of the batch's addresses in the moment between its two transactions: the
// batch is refused whole, names the address, and says that the addresses it had set aside stay
// taken (none is issued twice, none given to the next station).
TEST_P(batch_rows_test, an_address_taken_between_the_batchs_transactions_refuses_it_whole) {
  open_initialised();
  const std::string taken = eui64_text(BASE + 5);
  const held_batch held = station_issues_while_the_batch_rows_wait(
      url, dir.path, 2000, {"--extended-address", taken, "--out", "one.bin"});
  ASSERT_EQ(held.station.status, TOOL_OK) << held.station.err;
  EXPECT_EQ(held.batch.result.status, TOOL_INVALID);
  EXPECT_TRUE(
      contains(held.batch.result.err, "row 6: extended address " + taken + " was issued before"))
      << held.batch.result.err;
  EXPECT_TRUE(contains(held.batch.result.err,
                       "Batch refused: nothing recorded, no file written\n"
                       "The 2000 addresses set aside for the batch from " +
                           eui64_text(BASE) + " will not be issued\n"))
      << held.batch.result.err;
  registry target = registry::open(url);
  const std::vector<device_record> devices = target.export_devices({});
  ASSERT_EQ(devices.size(), 1U);
  EXPECT_EQ(devices[0].extended_address, taken);
  EXPECT_EQ(target.db().execute("SELECT count(*) FROM batches"), std::vector<db_row>{{"0"}});
  EXPECT_EQ(target.ranges().at(0).next, BASE + 2000);
  EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

INSTANTIATE_TEST_SUITE_P(engines, batch_rows_test, ::testing::Values(test_engine::POSTGRES),
                         engine_name);

}  // namespace
