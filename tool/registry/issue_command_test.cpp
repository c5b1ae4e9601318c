// issue end to end through the built tool, on both engines: the record agrees with the block
// file, refusals record nothing and write nothing, and eight stations at once get distinct
// devices whose blocks verify.
#include "issue_command.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "bytes.h"
#include "link_key.h"
#include "registry.h"
#include "registry_test_engines.h"
#include "registry_text.h"
#include "status.h"

namespace {

// Runs the built tool as a separate process in a scratch directory and compares three views of
// each device: the printed row, the block file as the tool's decode reads it, and the record
// exported from the registry. The issue_test cases share that pattern: open or initialise the
// registry, add a range, let an issue_station run the tool, then reopen the registry to see what
// was recorded. They run once for each database engine. The last test calls template_device_lines
// directly and needs no registry.
constexpr std::uint64_t BASE = 0x00124B0000200000ULL;
// The first line names the device type and the rest are settings. It sets no address or install
// code, since issue refuses a template that does.
constexpr std::string_view TEMPLATE = "smart_plug\nmac_tx_power = -3\nmodel_id = PLUG-EU-16A\n";

using issue_test = registry_engine_test;

bool contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// What `decode` reads from a block file: address, install code with CRC (low byte first), and
// block checksum, from its text, not from the registry's code.
struct decoded_block {
  std::string extended_address;
  // 36 hex digits: 32 of install code, then 4 of CRC in the byte order the block stores.
  std::string installcode_and_crc;
  std::string block_checksum;
};

// Returns up to count characters after the first marker, or an empty string when the marker is
// absent, so a missing line shows up as a failed comparison in the caller.
std::string after(const std::string &text, const std::string &marker, std::size_t count) {
  const std::size_t at = text.find(marker);
  return at == std::string::npos ? std::string() : text.substr(at + marker.size(), count);
}

decoded_block decode(const std::filesystem::path &file) {
  const run_result result = run_program(TOOL_PATH, {"decode", file.string()}, file.parent_path());
  EXPECT_EQ(result.status, TOOL_OK) << result.out << result.err;
  const std::string crc = after(result.out, "CRC-16/X-25 0x", 4);
  // decode prints the CRC as a number, so its two bytes are swapped here: 0x1234 becomes "3412".
  // The newline at the start of each marker ties it to the beginning of a line, so a commented or
  // longer key does not match.
  return {after(result.out, "\nextended_address = ", 16),
          after(result.out, "\ninstallcode = ", 32) + crc.substr(2) + crc.substr(0, 2),
          after(result.out, "# block_checksum: ok: 0x", 8)};
}

// A station as a directory and a registry address. Each issue call starts a new process that opens
// the registry for itself, so nothing is carried between calls except what is in the registry and
// the directory.
class issue_station {
 public:
  issue_station(std::string url, std::filesystem::path dir)
      : url_(std::move(url)), dir_(std::move(dir)) {
    // Uses the member dir_, because the parameter dir has been moved from by now.
    write_file(dir_ / "template.txt", TEMPLATE);
  }
  // File names are relative to dir_, where the tool is run. Extra options go at the end of the
  // command line.
  run_result issue(const std::string &out, std::vector<std::string> more = {},
                   const std::string &template_name = "template.txt") const {
    std::vector<std::string> args{"issue",       "--registry", url_, "--template",
                                  template_name, "--out",      out};
    args.insert(args.end(), more.begin(), more.end());
    return run_program(TOOL_PATH, args, dir_);
  }

 private:
  std::string url_;
  std::filesystem::path dir_;
};

TEST_P(issue_test, every_issued_device_is_recorded_as_its_block_file_holds_it) {
  {
    // The inner scope drops this handle before the tool opens the registry from its own process.
    registry target = open_initialised();
    target.add_range(BASE, 3, "line");
  }
  const issue_station station(url, dir.path);
  for (int i = 0; i < 3; ++i) {
    const std::string name = std::to_string(i).insert(0, 1, 'd') + ".bin";
    const run_result result = station.issue(name, {"--station", "s1"});
    ASSERT_EQ(result.status, TOOL_OK) << result.err;
    const decoded_block block = decode(dir / name);
    // Addresses are handed out in ascending order from the start of the range: d0.bin gets
    // 00124B0000200000, d1.bin the one ending in 1, d2.bin the one ending in 2.
    EXPECT_EQ(block.extended_address, eui64_text(BASE + static_cast<std::uint64_t>(i)));
    std::array<std::uint8_t, INSTALLCODE_AND_CRC_SIZE> code{};
    EXPECT_TRUE(parse_hex(block.installcode_and_crc, code));
    // The whole row is compared, CRLF included: file name, address, install code with CRC,
    // checksum, the Z:...$I:... text and the link key. The link key is computed here from the code
    // read out of the block, so a row that disagrees with its file fails.
    EXPECT_EQ(result.out, name + "," + block.extended_address + "," + block.installcode_and_crc +
                              "," + block.block_checksum + ",Z:" + block.extended_address + "$I:" +
                              block.installcode_and_crc + "," + link_key_text(code) + "\r\n");
  }
  // The range covers only BASE to BASE + 2, so BASE + 0xFF needs --outside-ranges. It is typed in
  // lower case to show that the record holds it in upper case.
  const run_result json =
      station.issue("given.bin", {"--extended-address", "00124b00002000ff", "--outside-ranges",
                                  "--json", "--station", "bench"});
  ASSERT_EQ(json.status, TOOL_OK) << json.err;
  EXPECT_TRUE(contains(json.out, "\"outside_ranges\": true")) << json.out;
  EXPECT_TRUE(contains(json.out, "\"extended_address\": \"00124B00002000FF\"")) << json.out;
  EXPECT_TRUE(contains(json.out, "\"batch_id\": null")) << json.out;

  // The export round trip: every row agrees with its block file.
  const std::vector<device_record> devices = registry::open(url).export_devices({});
  ASSERT_EQ(devices.size(), 4U);
  // Listed in the order the rows are expected from the export; the addresses rise in the same
  // order as the devices were issued.
  const char *files[] = {"d0.bin", "d1.bin", "d2.bin", "given.bin"};
  for (std::size_t i = 0; i < devices.size(); ++i) {
    SCOPED_TRACE(files[i]);
    const decoded_block block = decode(dir / files[i]);
    EXPECT_EQ(devices[i].extended_address, block.extended_address);
    // The record keeps the code and its CRC in separate fields; joined, they must equal the bytes
    // in the block.
    EXPECT_EQ(devices[i].installcode + devices[i].installcode_crc, block.installcode_and_crc);
    EXPECT_EQ(devices[i].block_checksum, block.block_checksum);
    EXPECT_EQ(devices[i].device_type, "smart_plug");
    EXPECT_EQ(devices[i].station, i < 3 ? "s1" : "bench");
    EXPECT_FALSE(devices[i].batch_id.has_value());
    EXPECT_EQ(devices[i].outside_ranges, i == 3);
  }
  // The template's SHA-256 as sha256sum gives it.
  const run_result sum = run_program("/usr/bin/sha256sum", {"template.txt"}, dir.path);
  ASSERT_EQ(sum.status, 0);
  // sha256sum prints the 64 hex digits first, then the file name, which is cut off here.
  EXPECT_EQ(devices[0].template_sha256, sum.out.substr(0, 64));
}

TEST_P(issue_test, refusals_record_nothing_and_write_nothing) {
  {
    registry target = open_initialised();
    target.add_range(BASE, 1, "line");
  }
  const issue_station station(url, dir.path);
  // From here on a request without an address can only end in exhaustion, unless something refuses
  // it earlier. The template cases below therefore also show that the template is checked before
  // an address is sought.
  ASSERT_EQ(station.issue("first.bin").status, TOOL_OK);  // the range is used up
  write_file(dir / "own_address.txt", "smart_plug\nextended_address = 00124B0000000001\n");
  // The type line carries a value and the key is indented, so the search for the template's own
  // lines must cope with both.
  write_file(dir / "own_code.txt",
             "smart_plug = 1\n  installcode = 83FED3407A939723A5C639B26916D505\n");
  write_file(dir / "bad_key.txt", "smart_plug\ncolour = red\n");
  // One refusal: the extra arguments and template to use, and the status, message part and reason
  // expected. Cases that leave out template_name use the good template, so the address or range
  // alone is what refuses them.
  struct refusal_case {
    const char *name;
    std::vector<std::string> args;
    const char *template_name = "template.txt";
    int status;
    const char *message;
    const char *reason;  // in the error object of --json
  };
  // The all-zeros, all-ones and group addresses are given with --outside-ranges, so the range
  // check cannot be what stops them. The group case differs from BASE only in its first byte, 01
  // instead of 00, which sets the lowest bit. The malformed address has 14 digits instead of 16
  // and fails as a usage error before the registry is opened.
  const refusal_case cases[] = {
      {.name = "range exhausted",
       .args = {},
       .status = TOOL_INVALID,
       .message = "exhausted",
       .reason = "range_exhausted"},
      {.name = "address issued before",
       .args = {"--extended-address", eui64_text(BASE)},
       .status = TOOL_INVALID,
       .message = "extended address 00124B0000200000 was issued before",
       .reason = "address_issued_before"},
      {.name = "template with its own address",
       .args = {},
       .template_name = "own_address.txt",
       .status = TOOL_INVALID,
       .message = "own_address.txt:2: the template sets extended_address",
       .reason = "template_refused"},
      {.name = "template with its own install code",
       .args = {},
       .template_name = "own_code.txt",
       .status = TOOL_INVALID,
       .message = "own_code.txt:2: the template sets installcode",
       .reason = "template_refused"},
      {.name = "template the generator refuses",
       .args = {},
       .template_name = "bad_key.txt",
       .status = TOOL_INVALID,
       .message = "bad_key.txt:2: ",
       .reason = "template_refused"},
      {.name = "address outside every range",
       .args = {"--extended-address", "00124B0000300000"},
       .status = TOOL_INVALID,
       .message = "extended address 00124B0000300000 is outside every range of the registry; "
                  "give --outside-ranges to record it as such\n",
       .reason = "address_outside_ranges"},
      {.name = "address all zeros",
       .args = {"--extended-address", "0000000000000000", "--outside-ranges"},
       .status = TOOL_INVALID,
       .message = "extended address 0000000000000000 is not a device's address: all zeros\n",
       .reason = "address_not_a_device"},
      {.name = "address all ones",
       .args = {"--extended-address", "ffffffffffffffff", "--outside-ranges"},
       .status = TOOL_INVALID,
       .message = "extended address FFFFFFFFFFFFFFFF is not a device's address: all ones\n",
       .reason = "address_not_a_device"},
      {.name = "group address",
       .args = {"--extended-address", "01124B0000200000", "--outside-ranges"},
       .status = TOOL_INVALID,
       .message = "extended address 01124B0000200000 is not a device's address: the group bit "
                  "(the lowest bit of its first byte) is set\n",
       .reason = "address_not_a_device"},
      {.name = "address that is no EUI-64",
       .args = {"--extended-address", "00124B00002000"},
       .status = TOOL_USAGE_ERROR,
       .message = "--extended-address: \"00124B00002000\"",
       .reason = "usage"},
      {.name = "no such template",
       .args = {},
       .template_name = "absent.txt",
       .status = TOOL_USAGE_ERROR,
       .message = "Could not open template absent.txt",
       .reason = "unreadable_input"},
  };
  for (const refusal_case &c : cases) {
    SCOPED_TRACE(c.name);
    const run_result result = station.issue("refused.bin", c.args, c.template_name);
    EXPECT_EQ(result.status, c.status);
    EXPECT_TRUE(contains(result.err, c.message)) << result.err;
    // A refusal leaves standard output empty, so a script reading rows from it does not take a
    // message for a device.
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(std::filesystem::exists(dir / "refused.bin"));
    // The same with --json: the same messages, and one error object with the reason.
    std::vector<std::string> json_args = c.args;
    json_args.emplace_back("--json");
    const run_result json = station.issue("refused.bin", json_args, c.template_name);
    EXPECT_EQ(json.status, c.status);
    // Asking for --json must not change what a person reads on standard error; the object on
    // standard output comes in addition.
    EXPECT_EQ(json.err, result.err);
    const nlohmann::json object = nlohmann::json::parse(json.out);
    EXPECT_EQ(object["error"]["reason"], c.reason) << json.out;
    EXPECT_TRUE(contains(object["error"]["message"].get<std::string>(), c.message)) << json.out;
    EXPECT_FALSE(std::filesystem::exists(dir / "refused.bin"));
  }
  // The parent directory of --out is not created, unlike the one given to --out-dir. The address
  // lies outside the range as well, but the directory is tested first, so its message is the one
  // that appears.
  const run_result no_dir =
      station.issue("missing/out.bin", {"--extended-address", "00124B0000209999"});
  EXPECT_EQ(no_dir.status, TOOL_USAGE_ERROR);
  EXPECT_TRUE(contains(no_dir.err, "Could not use output directory missing")) << no_dir.err;
  // The single record is that of first.bin; one more would mean that some refusal above had
  // recorded a device.
  EXPECT_EQ(registry::open(url).export_devices({}).size(), 1U);
}

TEST_P(issue_test, the_strict_rules_refuse_a_loose_template_unless_lenient) {
  {
    registry target = open_initialised();
    target.add_range(BASE, 2, "line");
  }
  const issue_station station(url, dir.path);
  // Two findings in one file: 99 is above the limit of 37, and the model id has 25 characters
  // where 16 fit. Both must be reported in one run, in line order.
  write_file(dir / "loose.txt",
             "smart_plug\nmac_tx_power = 99\nmodel_id = ACME-PLUG-EU-16A-LONGNAME\n");
  const std::string findings =
      "loose.txt:2: mac_tx_power: 99 is outside -37..37; the generator would clamp it\n"
      "loose.txt:3: model_id: \"ACME-PLUG-EU-16A-LONGNAME\" is longer than 16 bytes; the "
      "generator would cut it\n";
  const run_result strict = station.issue("loose.bin", {}, "loose.txt");
  EXPECT_EQ(strict.status, TOOL_INVALID);
  EXPECT_EQ(strict.err, findings +
                            "Issue refused by the strict rules (--lenient makes them warnings): "
                            "nothing recorded, no file written\n");
  EXPECT_EQ(strict.out, "");
  EXPECT_FALSE(std::filesystem::exists(dir / "loose.bin"));
  EXPECT_EQ(registry::open(url).export_devices({}).size(), 0U);

  const run_result lenient = station.issue("loose.bin", {"--lenient"}, "loose.txt");
  ASSERT_EQ(lenient.status, TOOL_OK) << lenient.err;
  std::string warnings;
  // Puts "warning: " before each line of the findings. The text ends with a newline, so find
  // succeeds on every pass, and the added 1 moves past that newline to the next line.
  for (std::size_t at = 0; at < findings.size();) {
    const std::size_t end = findings.find('\n', at) + 1;
    warnings += "warning: " + findings.substr(at, end - at);
    at = end;
  }
  EXPECT_EQ(lenient.err, warnings);
  // The lenient run gets the first address of the range, which shows that the strict refusal
  // before it did not use one up.
  EXPECT_EQ(decode(dir / "loose.bin").extended_address, eui64_text(BASE));
}

TEST_P(issue_test, a_block_that_cannot_be_written_leaves_its_record_and_says_so) {
  // No range is added, so the issue below gives its own address together with --outside-ranges.
  ASSERT_TRUE(registry::init(url));
  const issue_station station(url, dir.path);
  // A full disk, as a throwaway node of the kernel's full device: the write fails after the
  // record. (A directory at --out is refused before it: issue_paths_test.)
  ASSERT_EQ(mknod((dir / "taken").c_str(), S_IFCHR | 0600, makedev(1, 7)), 0);
  const run_result result =
      station.issue("taken", {"--extended-address", "00124B0000300000", "--outside-ranges"});
  EXPECT_TRUE(contains(result.err, "Could not write taken: No space left on device")) << result.err;
  EXPECT_EQ(result.status, TOOL_USAGE_ERROR);
  EXPECT_TRUE(contains(result.err, "device 00124B0000300000 is recorded as issued")) << result.err;
  // The device stays recorded although its file failed, so the address counts as issued and the
  // message on standard error must name it.
  EXPECT_TRUE(registry::open(url).find("00124B0000300000").has_value());
}

TEST_P(issue_test, eight_stations_at_once_issue_1600_devices_that_verify) {
  constexpr std::size_t stations = 8;
  constexpr std::size_t per_station = 200;
  {
    registry target = open_initialised();
    // The range holds exactly 8 * 200 = 1600 addresses, so the stations succeed only if none is
    // skipped; one lost address would leave the last request with an exhausted range.
    target.add_range(BASE, stations * per_station, "line");
  }
  const issue_station station(url, dir.path);
  std::vector<pid_t> children;
  for (std::size_t s = 0; s < stations; ++s) {
    // Each child is one station, issuing its 200 devices one after another while the other seven
    // compete for the same range.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (std::size_t i = 0; i < per_station; ++i) {
        const std::string station_name = std::to_string(s).insert(0, 1, 's');
        const std::string name = station_name + "-" + std::to_string(i) + ".bin";
        // A child reports only through its exit status, since a test assertion failing in it would
        // not reach the parent. _exit ends it without running the exit handlers and buffer flushes
        // inherited from the test process.
        if (station.issue(name, {"--station", station_name}).status != TOOL_OK) {
          _exit(1);
        }
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  // All children are waited for before anything is counted, so the directory and the registry are
  // complete when they are read.
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  std::vector<std::string> verify{"verify"};
  for (const auto &entry : std::filesystem::directory_iterator(dir.path)) {
    if (entry.path().extension() == ".bin") {
      verify.push_back(entry.path().filename().string());
    }
  }
  // One word for the command and 1600 file names make 1601. The .bin filter keeps template.txt and
  // other files in the directory out of the list.
  ASSERT_EQ(verify.size(), stations * per_station + 1);
  const run_result verified = run_program(TOOL_PATH, verify, dir.path);
  EXPECT_EQ(verified.status, TOOL_OK) << verified.out.substr(0, 2000);
  const std::vector<device_record> devices = registry::open(url).export_devices({});
  ASSERT_EQ(devices.size(), stations * per_station);
  std::set<std::string> addresses;
  std::set<std::string> codes;
  for (const device_record &device : devices) {
    addresses.insert(device.extended_address);
    codes.insert(device.installcode);
  }
  // A set drops duplicates, so equal sizes mean that no address was given out twice; the next line
  // shows the same for the install codes.
  EXPECT_EQ(addresses.size(), devices.size());
  EXPECT_EQ(codes.size(), devices.size());
}

// Every TEST_P above runs once on SQLite and once on PostgreSQL, with engine_name supplying the
// suffix of the test's name.
INSTANTIATE_TEST_SUITE_P(engines, issue_test,
                         ::testing::Values(test_engine::SQLITE, test_engine::POSTGRES),
                         engine_name);

TEST(issue_template, the_templates_own_address_and_code_lines_are_found_as_the_generator_reads) {
  struct template_case {
    const char *text;
    std::vector<std::string> found;
  };
  const template_case cases[] = {
      {.text = "smart_plug\nmodel_id = X\n", .found = {}},
      {.text = "smart_plug\nextended_address = 00124B0000000001\n",
       .found = {"t:2: the template sets extended_address; every device needs its own"}},
      {.text = "\n\nsmart_plug extended_address=1\n",
       .found = {"t:3: the template sets extended_address; every device needs its own"}},
      {.text = "smart_plug\n# installcode = 83FED3407A939723A5C639B26916D505\n", .found = {}},
      {.text = "smart_plug\n  # installcode = 1\n", .found = {}},  // key "# installcode"
      {.text = "smart_plug\n\t installcode \t= 1\r\n",
       .found = {"t:2: the template sets installcode; every device needs its own"}},
      {.text = "smart_plug\nmodel_id = installcode = 1\n", .found = {}},
      {.text = "extended_address = 1\n", .found = {}},  // the type word, not a key
  };
  for (const template_case &c : cases) {
    SCOPED_TRACE(c.text);
    // Whole lists are compared, so an extra finding fails a case just as a missing one does; an
    // empty list means that issue finds no such line to refuse.
    EXPECT_EQ(template_device_lines(c.text, "t"), c.found);
  }
}

}  // namespace
