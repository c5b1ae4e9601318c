// The registry subcommands end to end, through the built tool, on both engines.
#include "registry_command.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "bytes.h"
#include "child_run.h"
#include "link_key.h"
#include "registry_test_engines.h"
#include "registry_text.h"
#include "status.h"

namespace {

// The link key of 36 hex digits of install code and CRC.
std::string key_of(const std::string &code_and_crc) {
  // The array starts as zeros. If the text does not parse, the expectation marks the test as
  // failed but the function still returns a key, made from whatever the array then holds.
  std::array<std::uint8_t, INSTALLCODE_AND_CRC_SIZE> bytes{};
  EXPECT_TRUE(parse_hex(code_and_crc, bytes)) << code_and_crc;
  return link_key_text(bytes);
}

// The first byte is 00, so neither the group bit (01) nor the locally administered bit (02) is set
// and the addresses are valid for devices. Tests add small offsets to it.
constexpr std::uint64_t BASE = 0x00124B0000000000ULL;

using registry_command_test = registry_engine_test;

// Puts "registry" before the subcommand. The :: is needed to reach the shared helper of the same
// name instead of calling this function again. Relative file names in `args` are meant from `cwd`.
run_result tool(std::vector<std::string> args, const std::filesystem::path &cwd) {
  args.insert(args.begin(), "registry");
  return ::tool(cwd, args);
}

bool contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// Sets an environment variable for the programs the test runs, and removes it after.
struct scoped_env {
  scoped_env(const char *name, const std::string &value) : name_(name) {
    // The 1 replaces a value that is already set. Child processes inherit the change.
    setenv(name, value.c_str(), 1);
  }
  // Removes the variable and does not bring back an earlier value. `name_` is kept as a pointer,
  // so the name must outlive the object, as a literal does.
  ~scoped_env() { unsetenv(name_); }
  // A copy would unset the variable when it went away, while the first object still needed it.
  scoped_env(const scoped_env &) = delete;
  scoped_env &operator=(const scoped_env &) = delete;

 private:
  const char *name_;
};

TEST_P(registry_command_test, init_twice_then_add_range_refusals) {
  const run_result first = tool({"init", "--registry", url}, dir.path);
  EXPECT_EQ(first.status, TOOL_OK) << first.err;
  EXPECT_TRUE(contains(first.out, "Created registry")) << first.out;
  // A second init succeeds and says that nothing changed, so a setup script can run it again.
  const run_result second = tool({"init", "--registry", url}, dir.path);
  EXPECT_EQ(second.status, TOOL_OK) << second.err;
  EXPECT_TRUE(contains(second.out, "nothing changed")) << second.out;

  // 16 addresses from ...00 end at ...0F, as the last one is counted in. The refusals below are
  // tried against this range.
  const run_result added = tool({"add-range", "--registry", url, "--first", "00124B0000000000",
                                 "--count", "16", "--name", "line"},
                                dir.path);
  EXPECT_EQ(added.status, TOOL_OK) << added.err;
  EXPECT_EQ(added.out, "Added range line: 00124B0000000000..00124B000000000F (16 addresses)\n");

  struct refusal_case {
    std::vector<std::string> args;
    int status;
    const char *message;
  };
  // Values that do not parse are usage errors; values that parse but break a rule are
  // TOOL_INVALID. The numbers sit on the edges: ...0F is the last address of "line", so a range
  // from there overlaps by one. From FFFFFFFFFFFFFFF0 there are 16 addresses left, so 17 run past
  // the end. FFFFFFFFFFFFFFFE with 2 just fits, and is refused for its group bit instead.
  const refusal_case cases[] = {
      {{"--first", "00124B000000000F", "--count", "2"}, TOOL_INVALID, "overlaps range line"},
      {{"--first", "00124B0000000100", "--count", "0"}, TOOL_INVALID, "count of 0"},
      {{"--first", "FFFFFFFFFFFFFFF0", "--count", "17"},
       TOOL_INVALID,
       "runs past FFFFFFFFFFFFFFFF"},
      {{"--first", "00124B00000001ZZ", "--count", "1"},
       TOOL_USAGE_ERROR,
       "--first: \"00124B00000001ZZ\""},
      {{"--first", "00124B0000000100", "--count", "-1"}, TOOL_USAGE_ERROR, "--count: \"-1\""},
      {{"--first", "00124B0000000100", "--count", "18446744073709551616"},
       TOOL_USAGE_ERROR,
       "not a decimal number of 64 bits"},
      {{"--count", "1"}, TOOL_USAGE_ERROR, "--first is required"},
      {{"--first", "00124B0000000100", "--count", "1", "--name", "line"},
       TOOL_INVALID,
       "a range named \"line\" exists already"},
      {{"--first", "0000000000000000", "--count", "16"},
       TOOL_INVALID,
       "range 0000000000000000..000000000000000F holds 0000000000000000, which is not a "
       "device's address: all zeros\n"},
      {{"--first", "FFFFFFFFFFFFFFFE", "--count", "2"},
       TOOL_INVALID,
       "holds FFFFFFFFFFFFFFFE, which is not a device's address: the group bit"},
      {{"--first", "01124B0000000000", "--count", "1"},
       TOOL_INVALID,
       "holds 01124B0000000000, which is not a device's address: the group bit"},
  };
  for (const refusal_case &c : cases) {
    // The case's own options follow the common ones, so a case can leave out --first to test that
    // it is required.
    std::vector<std::string> args{"add-range", "--registry", url};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.message);
    const run_result result = tool(args, dir.path);
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_TRUE(contains(result.err, c.message)) << result.err;
    // A refusal writes nothing to standard output, so a program reading it never takes an error
    // for a result.
    EXPECT_EQ(result.out, "");
  }
  // After all the refusals the registry still has the one range, with its end unmoved. The size is
  // asserted first because ranges[0] is read next.
  const std::vector<registry_range> ranges = registry::open(url).ranges();
  ASSERT_EQ(ranges.size(), 1U);
  EXPECT_EQ(ranges[0].last, BASE + 15);
}

TEST_P(registry_command_test, find_void_and_export) {
  // The station recorded below has a comma and quotes in it, so that the CSV export has something
  // to quote.
  std::vector<device_record> devices{test_device(BASE, 1), test_device(BASE + 1, 2)};
  {
    // The block closes this connection before the tool opens the registry from its own process.
    registry target = open_initialised();
    record_batch(target, {"ab12", "north, hall \"2\""}, devices);
  }
  const device_record &first = devices[0];
  const std::string code = first.installcode + first.installcode_crc;

  // A device is found by its address, by its install code, and by the install code with its CRC;
  // the three must give the same device.
  for (const std::string &key : {first.extended_address, first.installcode, code}) {
    const run_result found = tool({"find", "--registry", url, key}, dir.path);
    EXPECT_EQ(found.status, TOOL_OK) << found.err;
    EXPECT_TRUE(contains(found.out, "extended_address: " + first.extended_address + "\n"))
        << found.out;
    EXPECT_TRUE(contains(found.out, "label: Z:" + first.extended_address + "$I:" + code + "\n"));
    EXPECT_TRUE(contains(found.out, "state: issued\n"));
  }
  // A well-formed key that matches nothing is TOOL_INVALID. "12345" has the form of no key and is
  // a usage error.
  const run_result none = tool({"find", "--registry", url, "00124B00000000AA"}, dir.path);
  EXPECT_EQ(none.status, TOOL_INVALID);
  EXPECT_EQ(none.err, "no device with extended address 00124B00000000AA in the registry\n");
  EXPECT_EQ(tool({"find", "--registry", url, "12345"}, dir.path).status, TOOL_USAGE_ERROR);

  const run_result csv = tool({"export", "--registry", url}, dir.path);
  ASSERT_EQ(csv.status, TOOL_OK) << csv.err;
  // The issue time is set when the batch is recorded, so the expected text takes it from the
  // registry.
  const std::string issued_at = registry::open(url).export_devices({}).at(0).issued_at;
  std::string expected =
      "extended_address,installcode_and_crc,block_checksum,label,link_key,device_type,station,"
      "batch_id,issued_at,state,void_reason,work_order,product,firmware_sha256,serial,chip_id\r\n";
  for (const device_record &device : devices) {
    const std::string with_crc = device.installcode + device.installcode_crc;
    // The manifest's columns, then the registry's; a station with a comma and quotes is quoted.
    for (const std::string &field :
         {device.extended_address, with_crc, device.block_checksum,
          "Z:" + device.extended_address + "$I:" + with_crc, key_of(with_crc),
          std::string("smart_plug"), std::string("\"north, hall \"\"2\"\"\""), std::string("1"),
          issued_at, std::string("issued")}) {
      expected += field;
      expected += ',';
    }
    // The loop wrote 10 fields, each with its comma. Six empty ones are left, from void_reason to
    // chip_id, which need 5 commas between them: 16 columns, as in the header.
    expected += ",,,,,\r\n";  // an empty void_reason, none of the unit's fields recorded
  }
  // The whole output is compared, so the order of columns and rows, the quoting and the CRLF line
  // ends are all fixed by this test.
  EXPECT_EQ(csv.out, expected);

  const run_result voided = tool({"void", "--registry", url, first.extended_address, "--reason",
                                  "dropped on test", "--operator", "ann"},
                                 dir.path);
  EXPECT_EQ(voided.status, TOOL_OK) << voided.err;
  const device_record recorded = registry::open(url).find(first.extended_address).value();
  EXPECT_TRUE(parse_iso8601_utc(recorded.voided_at).has_value()) << recorded.voided_at;
  // Times in one fixed ISO 8601 UTC form sort as text in the order of time, so comparing the
  // strings is enough.
  EXPECT_GE(recorded.voided_at, recorded.issued_at);
  EXPECT_EQ(recorded.void_operator, "ann");
  EXPECT_EQ(voided.out, "Voided " + first.extended_address + " at " + recorded.voided_at +
                            " by ann: dropped on test\n");
  const run_result found_json =
      tool({"find", "--registry", url, first.extended_address, "--json"}, dir.path);
  ASSERT_EQ(found_json.status, TOOL_OK) << found_json.err;
  const nlohmann::json record = nlohmann::json::parse(found_json.out);
  EXPECT_EQ(record["extended_address"], first.extended_address);
  EXPECT_EQ(record["installcode_and_crc"], code);
  EXPECT_EQ(record["state"], "void");
  EXPECT_EQ(record["void_reason"], "dropped on test");
  EXPECT_EQ(record["voided_at"], recorded.voided_at);
  EXPECT_EQ(record["void_operator"], "ann");
  EXPECT_EQ(record["outside_ranges"], false);
  EXPECT_EQ(record["batch_id"], 1);
  // Voiding twice is refused and the message gives the first reason. The JSON export below shows
  // that the first reason is still the one recorded, not "x".
  const run_result again =
      tool({"void", "--registry", url, first.extended_address, "--reason", "x"}, dir.path);
  EXPECT_EQ(again.status, TOOL_INVALID);
  EXPECT_TRUE(contains(again.err, "void already (dropped on test)")) << again.err;
  // Without --reason the command is a usage error: a device is not voided without saying why.
  EXPECT_EQ(tool({"void", "--registry", url, first.extended_address}, dir.path).status,
            TOOL_USAGE_ERROR);

  // Run after the void, so the first row shows the void state and its reason and the second is
  // still issued. The station comes back without the CSV's doubled quotes.
  const run_result json = tool({"export", "--registry", url, "--format", "json"}, dir.path);
  ASSERT_EQ(json.status, TOOL_OK) << json.err;
  const nlohmann::json rows = nlohmann::json::parse(json.out);
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows[0]["extended_address"], first.extended_address);
  EXPECT_EQ(rows[0]["installcode_and_crc"], code);
  EXPECT_EQ(rows[0]["block_checksum"], first.block_checksum);
  EXPECT_EQ(rows[0]["label"], "Z:" + first.extended_address + "$I:" + code);
  EXPECT_EQ(rows[0]["link_key"], key_of(code));
  EXPECT_EQ(rows[0]["station"], "north, hall \"2\"");
  EXPECT_EQ(rows[0]["batch_id"], 1);
  EXPECT_EQ(rows[0]["state"], "void");
  EXPECT_EQ(rows[0]["void_reason"], "dropped on test");
  EXPECT_EQ(rows[1]["state"], "issued");

  struct filter_case {
    std::vector<std::string> args;
    int status;
    std::size_t rows;  // lines after the header
  };
  // These counts rest on the state at this point, one device void and one issued, so the second
  // void has to stay below the loop. A filter that matches nothing still succeeds, with the header
  // alone. "north" finds no row because the station is compared whole, not by its beginning.
  const filter_case filters[] = {
      {{"--batch", "1"}, TOOL_OK, 2},
      {{"--batch", "2"}, TOOL_OK, 0},
      {{"--station", "north, hall \"2\""}, TOOL_OK, 2},
      {{"--station", "north"}, TOOL_OK, 0},
      {{"--since", "2000-01-01"}, TOOL_OK, 2},
      {{"--since", "2999-01-01T00:00Z"}, TOOL_OK, 0},
      {{"--since", "last week"}, TOOL_USAGE_ERROR, 0},
      {{"--batch", "one"}, TOOL_USAGE_ERROR, 0},
      {{"--format", "xml"}, TOOL_USAGE_ERROR, 0},
      {{"--state", "void"}, TOOL_OK, 1},
      {{"--state", "issued"}, TOOL_OK, 1},
      {{"--state", "lost"}, TOOL_USAGE_ERROR, 0},
  };
  for (const filter_case &c : filters) {
    std::vector<std::string> args{"export", "--registry", url};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Names the case in a failure by its option's value.
    SCOPED_TRACE(c.args.at(1));
    const run_result result = tool(args, dir.path);
    EXPECT_EQ(result.status, c.status) << result.err;
    if (c.status == TOOL_OK) {
      std::size_t lines = 0;
      // Each search starts 2 past the last CRLF found, so none is counted twice. The header has
      // one too: 2 rows give 3 lines, and 0 rows give 1.
      for (std::size_t at = 0; (at = result.out.find("\r\n", at)) != std::string::npos; at += 2) {
        ++lines;
      }
      EXPECT_EQ(lines, c.rows + 1) << result.out;
    } else {
      EXPECT_FALSE(result.err.empty());
    }
  }
  // Without --operator, the login name of the user.
  const run_result by_login = tool(
      {"void", "--registry", url, devices[1].extended_address, "--reason", "bent pin"}, dir.path);
  EXPECT_EQ(by_login.status, TOOL_OK) << by_login.err;
  // The tool runs as the same user as the test, so this process's own login name is the one to
  // expect.
  EXPECT_EQ(registry::open(url).find(devices[1].extended_address).value().void_operator,
            getpwuid(getuid())->pw_name);
}

TEST_P(registry_command_test, pc_registry_supplies_the_registry_when_the_option_is_absent) {
  {
    // The variable is set for this block alone; the checks after it run without it.
    const scoped_env env("PC_REGISTRY", url);
    const run_result init = tool({"init"}, dir.path);
    EXPECT_EQ(init.status, TOOL_OK) << init.err;
    EXPECT_TRUE(contains(init.out, "Created registry")) << init.out;
    // The option, when given, wins over the variable.
    write_file(dir / "notes.txt", "not a registry\n");
    // PC_REGISTRY names a good registry at this point, so an error about notes.txt shows that the
    // option was used.
    const run_result other = tool({"export", "--registry", "notes.txt"}, dir.path);
    EXPECT_EQ(other.status, TOOL_USAGE_ERROR);
    EXPECT_TRUE(contains(other.err, "notes.txt is not a registry")) << other.err;
  }
  // Opening the fixture's URL directly shows that the init without an option made its registry
  // there.
  EXPECT_EQ(registry::open(url).ranges().size(), 0U);
  unsetenv("PC_REGISTRY");
  // With neither the option nor the variable, the command stops before any registry is opened.
  const run_result none = tool({"find", "00124B0000000000"}, dir.path);
  EXPECT_EQ(none.status, TOOL_USAGE_ERROR);
  EXPECT_EQ(none.err, "no registry: give --registry URL or set PC_REGISTRY\n");
}

TEST_P(registry_command_test, ranges_show_what_is_left_and_which_are_locally_administered) {
  {
    registry target = open_initialised();
    target.add_range(BASE, 16, "line");
    // The first two addresses lie in "line" and the third, BASE + 0x100, is past its end at BASE +
    // 0xF.
    std::vector<device_record> devices{test_device(BASE, 1), test_device(BASE + 1, 2),
                                       test_device(BASE + 0x100, 3)};  // the last in no range
    record_batch(target, {"ab12", "north"}, devices);
    // Of the two devices in "line" one is now void, which leaves 16 - 1 - 1 = 14 free. The third
    // device is counted in no range.
    target.void_device(eui64_text(BASE + 1), "cracked", "ann");
  }
  // The first byte 02 has the locally administered bit set and the group bit clear, so the range
  // is accepted and marked.
  const run_result local = tool({"add-range", "--registry", url, "--first", "02124B0000000000",
                                 "--count", "4", "--name", "local"},
                                dir.path);
  ASSERT_EQ(local.status, TOOL_OK) << local.err;
  const run_result text = tool({"ranges", "--registry", url}, dir.path);
  ASSERT_EQ(text.status, TOOL_OK) << text.err;
  EXPECT_EQ(text.out,
            "line: 00124B0000000000..00124B000000000F, 1 issued, 1 void, 14 free\n"
            "local: 02124B0000000000..02124B0000000003, 0 issued, 0 void, 4 free, locally "
            "administered\n");
  const run_result json = tool({"ranges", "--registry", url, "--json"}, dir.path);
  ASSERT_EQ(json.status, TOOL_OK) << json.err;
  // Both sides are parsed, so spacing and the order of keys do not matter here, while the order of
  // the ranges does.
  EXPECT_EQ(nlohmann::json::parse(json.out), nlohmann::json::parse(R"([
      {"name": "line", "first": "00124B0000000000", "last": "00124B000000000F", "size": 16,
       "issued": 1, "void": 1, "free": 14, "locally_administered": false},
      {"name": "local", "first": "02124B0000000000", "last": "02124B0000000003", "size": 4,
       "issued": 0, "void": 0, "free": 4, "locally_administered": true}])"));
}

mode_t mode_of(const std::filesystem::path &file) {
  // Zeroed first, so that a failed stat gives mode 0 and not a stray value.
  struct stat status {};
  EXPECT_EQ(stat(file.c_str(), &status), 0) << file;
  // Keeps the permission bits with set-uid, set-gid and sticky, and drops the file type, so the
  // result compares with a plain 0600.
  return status.st_mode & 07777;
}

TEST_P(registry_command_test, files_holding_install_codes_are_0600_under_umask_022) {
  // The tool inherits this mask. Under it a file made with the usual 0666 would be 0644 and
  // readable by others, so 0600 below must come from the program itself.
  const mode_t old_mask = umask(022);
  const run_result init = tool({"init", "--registry", url}, dir.path);
  ASSERT_EQ(init.status, TOOL_OK) << init.err;
  {
    registry target = registry::open(url);
    std::vector<device_record> devices{test_device(BASE, 1)};
    record_batch(target, {"ab12", "north"}, devices);
    // With SQLite the URL is the path of the database file, so its mode can be read; a PostgreSQL
    // registry has no such file here.
    if (GetParam() == test_engine::SQLITE) {
      // While a connection is open the write-ahead log and its index are there.
      for (const std::string suffix : {"", "-wal", "-shm"}) {
        EXPECT_EQ(mode_of(url + suffix), 0600) << suffix;
      }
    }
  }
  struct export_case {
    std::vector<std::string> args;
    const char *file;
    mode_t mode;
  };
  write_file(dir / "narrow.csv", "old");
  // Makes the file that is to be replaced narrower (0400) than the mode its case asks for.
  std::filesystem::permissions(dir / "narrow.csv", std::filesystem::perms::owner_read);
  // The second case asks for 0640, which the mask 022 leaves as it is because it has no write bit
  // for group or others. The third asks for 0644 over a file of 0400 and must end at 0400.
  const export_case cases[] = {
      {{"-o", "export.csv"}, "export.csv", 0600},
      {{"-o", "shared.json", "--format", "json", "--mode", "0640"}, "shared.json", 0640},
      {{"-o", "narrow.csv", "--mode", "0644"}, "narrow.csv", 0400},  // never wider than it was
  };
  for (const export_case &c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<std::string> args{"export", "--registry", url};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const run_result result = tool(args, dir.path);
    ASSERT_EQ(result.status, TOOL_OK) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(mode_of(dir / c.file), c.mode);
    // The address must be in the file, so narrow.csv no longer holds just "old": its contents were
    // replaced although its mode stayed.
    EXPECT_TRUE(contains(read_file(dir / c.file), eui64_text(BASE)));
  }
  const run_result unwritable =
      tool({"export", "--registry", url, "-o", "absent/export.csv"}, dir.path);
  EXPECT_EQ(unwritable.status, TOOL_USAGE_ERROR);
  EXPECT_TRUE(contains(unwritable.err, "Could not write absent/export.csv: No such file"))
      << unwritable.err;
  // A FIFO and a device node at -o are written through and stay what they are (the nodes are
  // made here, never the system's).
  ASSERT_EQ(mkfifo((dir / "rows.fifo").c_str(), 0600), 0);
  // Writes to this device fail with "No space left on device", which gives a write error without
  // filling a disk. On Linux, making a device node needs the CAP_MKNOD privilege, so the test
  // needs it as well.
  ASSERT_EQ(mknod((dir / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
  // Opening a FIFO waits for the other end, so cat runs in the background while the tool writes.
  // The tool's status is saved in s before `wait`, which lets cat finish got.csv; `exit $s` then
  // returns the tool's status and not that of wait.
  const run_result through_fifo = run_program(
      "/bin/sh",
      {"-c", "cat rows.fifo > got.csv & " + shell_word(TOOL_PATH) + " registry export --registry " +
                 shell_word(url) + " -o rows.fifo; s=$?; wait; exit $s"},
      dir.path);
  EXPECT_EQ(through_fifo.status, TOOL_OK) << through_fifo.err;
  EXPECT_TRUE(contains(read_file(dir / "got.csv"), eui64_text(BASE)));
  const run_result to_full = tool({"export", "--registry", url, "-o", "full"}, dir.path);
  EXPECT_EQ(to_full.status, TOOL_USAGE_ERROR);
  EXPECT_TRUE(contains(to_full.err, "full: No space left on device")) << to_full.err;
  struct stat status {};
  // lstat looks at the node itself. An export that wrote a new file and renamed it into place
  // would have left a regular file here.
  ASSERT_EQ(lstat((dir / "rows.fifo").c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
  ASSERT_EQ(lstat((dir / "full").c_str(), &status), 0);
  EXPECT_TRUE(S_ISCHR(status.st_mode));
  // The mask belongs to the whole process, so it is put back for the tests that follow.
  umask(old_mask);
}

TEST_P(registry_command_test, a_newer_schema_is_refused_by_every_command) {
  ASSERT_TRUE(registry::init(url));
  // Writes the version straight into the table, as no command can set it. The connection is a
  // temporary and closes at the end of this statement, before the tool runs.
  open_registry_db(url, db_open_mode::EXISTING)
      ->execute("UPDATE registry_meta SET value = '99' WHERE name = 'schema_version'");
  for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
           {"init"},
           {"export"},
           {"find", "00124B0000000000"},
           {"add-range", "--first", "00124B0000000000", "--count", "1"}}) {
    std::vector<std::string> full = args;
    // The option goes in after the subcommand's name, which has to stay first: {"find", KEY}
    // becomes find --registry URL KEY.
    full.insert(full.begin() + 1, {"--registry", url});
    const run_result result = tool(full, dir.path);
    EXPECT_EQ(result.status, TOOL_USAGE_ERROR) << args[0];
    // The message names both versions, so the user can see that the program is the older side.
    // init is among the commands: it must not take such a registry as "already there".
    EXPECT_TRUE(contains(result.err, "schema version 99, newer than this program's (" +
                                         std::to_string(REGISTRY_SCHEMA_VERSION) + ")"))
        << result.err;
  }
}

// Runs each TEST_P above once per engine, so a difference between SQLite and PostgreSQL shows as a
// failure of one of the two.
INSTANTIATE_TEST_SUITE_P(engines, registry_command_test,
                         ::testing::Values(test_engine::SQLITE, test_engine::POSTGRES),
                         engine_name);

TEST(registry_command, an_unreachable_server_exits_2_with_the_password_masked) {
  temp_dir dir;
  // A host that begins with a slash is the directory of a Unix socket. This one does not exist, so
  // the connection fails without a server or a network.
  const std::string url = "postgresql://line:s3cret@/registry?host=/nonexistent-pc-dir";
  for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
           {"init", "--registry", url}, {"export", "--registry", url}}) {
    const run_result result = tool(args, dir.path);
    EXPECT_EQ(result.status, TOOL_USAGE_ERROR);
    EXPECT_TRUE(contains(result.err, "cannot reach registry postgresql://line:***@/registry"))
        << result.err;
    // Looks through both streams, since the password must not appear in the output any more than
    // in the message.
    EXPECT_FALSE(contains(result.err + result.out, "s3cret")) << result.err;
  }
}

TEST(registry_command, a_text_file_is_not_a_registry) {
  temp_dir dir;
  write_file(dir / "devices.csv", "extended_address\n00124B0000000000\n");
  // The path after "sqlite:" is relative and is found in the tool's working directory.
  const run_result result = tool({"init", "--registry", "sqlite:devices.csv"}, dir.path);
  EXPECT_EQ(result.status, TOOL_USAGE_ERROR);
  EXPECT_TRUE(contains(result.err, "devices.csv is not a registry")) << result.err;
  // init makes a registry where there is none, so it must leave a file that is something else as
  // it was, byte for byte.
  EXPECT_EQ(read_file(dir / "devices.csv"), "extended_address\n00124B0000000000\n");
}

}  // namespace
