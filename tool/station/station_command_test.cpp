// station through the built tool on both engines, against a simulated device (testdata/): a
// programmer that writes the image into a flash file, a readback that copies it out, and a
// label printer, with faults injected by environment. Each failure's state, events and files,
// and --retry finishing the unit with the same identity.
#include "station_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_run.h"
#include "registry.h"
#include "registry_events.h"
#include "registry_test_engines.h"
#include "registry_text.h"
#include "secret_mask.h"
#include "station_identity.h"
#include "station_line.h"
#include "status.h"
#include "test_programs.h"

namespace {

namespace fs = std::filesystem;

// First address of the range that SetUp adds to each test's registry, 1000 addresses long. The
// biggest user, the concurrency test, takes 8 * 50 = 400 of them, so raising its counts past the
// range would make it fail for want of addresses.
constexpr std::uint64_t BASE = 0x00124B0000500000ULL;
const std::string TESTDATA = STATION_TESTDATA;
// The station puts the image's path in for {image}; flash.bin is a relative name, so it lies in
// the test's directory, where the tool is run. Runs that use this default share one flash, which
// the test of a foreign readback relies on. The strings here are built from TESTDATA, so they have
// to stay below it.
const std::string PROGRAM = "sh " + TESTDATA + "/sim_program.sh {image} flash.bin";
// Reads the same flash.bin that PROGRAM writes, into the file the station names for {readback}. A
// command without that placeholder is accepted too: its standard output is then the readback, as a
// test further down shows.
const std::string READBACK = "sh " + TESTDATA + "/sim_readback.sh flash.bin {readback}";
const std::string PRINT = "sh " + TESTDATA + "/sim_print.sh {label} printed";
// The shell's way of giving a death by signal as a status, 128 plus the signal's number: 137 for
// SIGKILL. The stop test expects 128 + 2 for SIGINT in the same way.
constexpr int KILLED = 128 + 9;
constexpr std::size_t STATIONS = 8;       // at once, in the concurrency test
constexpr std::size_t UNITS = 50;         // each
// Of the 4 * 50 = 200 units the line could do, the test expects 160, because one fixture is held
// at its tenth.
constexpr std::size_t LINE_FIXTURES = 4;  // of a line, in the line test
constexpr std::size_t LINE_UNITS = 50;    // each

// An environment variable set for the programs a test runs.
class scoped_variable {
 public:
  // Replaces a value already set. The name is kept as a pointer and not copied, so it has to
  // outlive the object; callers pass literals or the pointers of their case tables. The tool and
  // the commands it runs see the variable because a child starts with a copy of this process's
  // environment.
  scoped_variable(const char *name, const std::string &value) : name_(name) {
    setenv(name, value.c_str(), 1);
  }
  // Unsets the variable and does not bring back an earlier value. Tests use the end of a scope to
  // lift a fault before the run that has to succeed.
  ~scoped_variable() { unsetenv(name_); }
  // A copy's destructor would unset the variable while the other object still stood for it.
  scoped_variable(const scoped_variable &) = delete;
  scoped_variable &operator=(const scoped_variable &) = delete;

 private:
  const char *name_;
};

// The permission bits of what the path leads to, links followed. The file type is masked away, so
// a comparison with owner_read | owner_write holds for exactly 0600 and fails on any further bit.
fs::perms permissions(const fs::path &path) {
  return fs::status(path).permissions() & fs::perms::mask;
}

// Runs the built tool as a child process in the test's own directory, then opens the registry
// itself and compares records, events and files with what the tool printed. Nothing is called
// inside the tool's code, so exit statuses, signals and leftovers are seen as an operator's shell
// would see them. Each test is run on both engines by the instantiation at the end.
class station_test : public registry_engine_test {
 protected:
  // The base class is set up first, since the lines below use its directory and registry.
  void SetUp() override {
    registry_engine_test::SetUp();
    open_initialised().add_range(BASE, 1000, "line");
    // The template gives no extended_address: a station issues the address itself, and a template
    // that brings its own is refused (own.txt in the test of bad options).
    write_file(dir / "template.txt", "smart_plug\nmodel_id = PLUG-EU-16A\n");
    fs::create_directories(dir / "tmp");
    fs::create_directories(dir / "labels");
    fs::create_directories(dir / "printed");
    // The tool's private folders are made under TMPDIR. With a directory of its own here,
    // left_in_tmp sees what this test's runs left and nothing of other programs.
    tmp_ = std::make_unique<scoped_variable>("TMPDIR", (dir / "tmp").string());
  }
  void TearDown() override {
    // The reverse of SetUp's order: the variable goes first, then what the base class set up.
    tmp_.reset();
    registry_engine_test::TearDown();
  }

  // The tool's station with the simulated device, labels into labels/ unless --print is given;
  // an option in `extra` replaces its default.
  std::vector<std::string> station_args(const std::vector<std::string> &extra) const {
    // Relative names are meant for the test's directory, which is the tool's working directory.
    // The time limit of 5 seconds holds for each command, so a command that hangs by mistake ends
    // the run instead of the whole test program.
    const std::vector<std::pair<std::string, std::string>> defaults = {
        {"--registry", url},       {"--template", "template.txt"}, {"--program", PROGRAM},
        {"--readback", READBACK},  {"--station", "st-1"},          {"--timeout", "5"},
        {"--label-dir", "labels"},
    };
    // Looks for the option as a word of its own in `extra`, so an option joined to its value with
    // an equals sign would not replace the default.
    const auto given = [&](const std::string &name) {
      return std::find(extra.begin(), extra.end(), name) != extra.end();
    };
    std::vector<std::string> args = {"station"};
    for (const auto &[name, value] : defaults) {
      // A default is left out when the test gives the option: {"--timeout", "0.5"} drops the pair
      // "--timeout", "5". The label directory is also left out beside --print, because a label
      // goes to one or the other.
      if (!given(name) && !(name == "--label-dir" && given("--print"))) {
        args.insert(args.end(), {name, value});
      }
    }
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  run_result station(const std::vector<std::string> &extra = {}) const {
    return run_program(TOOL_PATH, station_args(extra), dir.path);
  }
  // The label command over the registry's labelled units, into `out_dir`.
  run_result label_command(const std::string &out_dir,
                           const std::vector<std::string> &extra = {}) const {
    std::vector<std::string> args = {"label",    "--registry", url,         "--state", "labelled",
                                     "--format", "png",        "--out-dir", out_dir};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_program(TOOL_PATH, args, dir.path);
  }
  // Opens the registry anew at each call, so it sees what child processes have written since. The
  // tests index the result in the order of issue: at(0) is the first unit, back() the newest.
  std::vector<device_record> devices() const { return registry::open(url).export_devices({}); }
  // The names of a unit's events in the order of its history. Tests compare the whole list, so an
  // event too many fails as surely as one that is absent.
  std::vector<std::string> events(const std::string &address) const {
    registry target = registry::open(url);
    std::vector<std::string> names;
    for (const device_event &event : device_history(target, address)) {
      names.emplace_back(to_text(event.event));
    }
    return names;
  }
  // What the runs left in the temporary directory.
  std::vector<fs::path> left_in_tmp() const {
    // Entries at every depth, without following links to directories. After sorting, a folder
    // comes before what it holds, which lets the kill test take the first entry as the private
    // folder.
    std::vector<fs::path> left;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(dir / "tmp")) {
      left.push_back(entry.path());
    }
    std::sort(left.begin(), left.end());
    return left;
  }

 private:
  // Held by pointer because the variable is set in SetUp, when the directory is known, and unset
  // in TearDown, before this object's own end.
  std::unique_ptr<scoped_variable> tmp_;
};

// The options go to station() on top of its defaults; an empty list is the tool's default format.
struct format_case {
  const char *name;
  std::vector<std::string> options;
};

// The cases share one registry and one flash, so each adds two units to those before it.
TEST_P(station_test, each_unit_is_issued_programmed_confirmed_and_labelled_in_each_format) {
  // 256 bytes of 0xAB from address 0, in Intel hex: firmware that ends well below the block's
  // address 0x3000.
  ASSERT_EQ(run_tool_program(
                "srec_cat",
                {"-generate", "0", "0x100", "-constant", "0xAB", "-o", "firmware.hex", "-intel"},
                dir.path)
                .status,
            0);
  // The merge case has to stay last, since the check of flash.bin after the loop expects the
  // firmware in the image written last.
  const std::vector<format_case> cases = {
      {"bin", {}},
      {"ihex", {"--format", "ihex", "--address", "0x3000"}},
      {"srec", {"--format", "srec", "--address", "0x3000", "--line-bytes", "32"}},
      {"merge", {"--merge", "firmware.hex", "--address", "0x3000"}},
  };
  // Units of the cases already done, and so the index of this case's first unit: 0 for bin, 2 for
  // ihex, 4 for srec, 6 for merge.
  std::size_t done = 0;
  for (const format_case &c : cases) {
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"--count", "2"});
    const run_result result = station(options);
    ASSERT_EQ(result.status, TOOL_OK) << c.name << "\n" << result.err;
    // The whole of standard error is compared, so a stray warning, or word of a lease taken over
    // from the case before, fails here.
    EXPECT_EQ(result.err, "station st-1: 2 units labelled\n") << c.name;
    const std::vector<device_record> now = devices();
    ASSERT_EQ(now.size(), done + 2) << c.name;
    for (std::size_t i = done; i < now.size(); ++i) {
      const device_record &unit = now[i];
      EXPECT_EQ(to_text(unit.state), "labelled") << c.name;
      EXPECT_NE(result.out.find(unit.extended_address + ": labelled in "), std::string::npos)
          << result.out;
      // The install code is a secret of the unit: it belongs in the registry, the image and the
      // label, and not in the lines a terminal or log keeps.
      EXPECT_EQ(result.out.find(unit.installcode), std::string::npos) << c.name;
      EXPECT_EQ(events(unit.extended_address),
                (std::vector<std::string>{"issued", "station-issued", "programmed", "labelled"}))
          << c.name;
      const fs::path label = dir / "labels" / (unit.extended_address + ".png");
      EXPECT_TRUE(fs::exists(label)) << label;
      // A label carries the unit's identity, so it is readable by its owner alone, whatever the
      // umask of this process.
      EXPECT_EQ(permissions(label), fs::perms::owner_read | fs::perms::owner_write);
    }
    EXPECT_TRUE(left_in_tmp().empty()) << c.name;
    done += 2;
  }
  // The last unit's flash holds the firmware below the block.
  EXPECT_EQ(read_file(dir / "flash.bin").substr(0, 4), "\xAB\xAB\xAB\xAB");
}

// One fault of the simulated device: the variable set to the value while the station runs, and the
// event that has to follow. An empty detail leaves the text after the event unchecked.
struct fault_case {
  const char *name;
  const char *variable;
  const char *value;
  std::vector<std::string> options;
  const char *event;
  const char *detail;  // the start of the line's detail
};

// Each case starts with no unfinished unit, because the retry of the case before finished its own.
// Otherwise the station would refuse to issue and the count of records would not grow.
TEST_P(station_test, a_failed_step_leaves_the_unit_issued_and_retry_finishes_it) {
  const std::vector<fault_case> cases = {
      {"program_exit",
       "SIM_PROGRAM_FAIL",
       "1",
       {},
       "program-failed",
       "exited with status 1: programmer: target not responding"},
      {"program_hang",
       "SIM_PROGRAM_HANG",
       "1",
       {"--timeout", "0.5"},
       "program-failed",
       "timed out after 0.5 s: programmer: waiting for the target"},
      {"readback_exit",
       "SIM_READBACK_FAIL",
       "1",
       {},
       "readback-failed",
       "exited with status 1: readback: no connection"},
      {"changed_byte", "SIM_READBACK_FLIP", "40", {}, "confirm-refused", ""},
  };
  for (const fault_case &c : cases) {
    const std::size_t before = devices().size();
    run_result failed;
    {
      // The fault is lifted at the end of this block. Left set, it would make the retry below fail
      // as well.
      const scoped_variable fault(c.variable, c.value);
      failed = station(c.options);
    }
    EXPECT_EQ(failed.status, TOOL_INVALID) << c.name << "\n" << failed.err;
    std::vector<device_record> now = devices();
    ASSERT_EQ(now.size(), before + 1) << c.name;
    // A copy, not a reference: the vector it comes from is replaced after the retry, and the
    // unit's first address and install code are compared with the new record.
    const device_record unit = now.back();
    EXPECT_EQ(to_text(unit.state), "issued") << c.name;
    EXPECT_EQ(events(unit.extended_address),
              (std::vector<std::string>{"issued", "station-issued", c.event}))
        << c.name;
    const std::string head = unit.extended_address + ": " + c.event + ": " + c.detail;
    EXPECT_EQ(failed.out.substr(0, head.size()), head) << c.name;
    // One failure of the default limit of 3. The line also has to carry the command that finishes
    // the unit, as far as the address; the rest of its options is tested with the hints.
    EXPECT_NE(failed.out.find("; issued (1 of 3 failed attempts): put the unit back and run: "
                              "production_config_tool station --retry " +
                              unit.extended_address + " "),
              std::string::npos)
        << failed.out;
    EXPECT_EQ(failed.out.find(unit.installcode), std::string::npos) << c.name;
    EXPECT_TRUE(left_in_tmp().empty()) << c.name;

    const run_result retried = station({"--retry", unit.extended_address});
    ASSERT_EQ(retried.status, TOOL_OK) << c.name << "\n" << retried.err;
    const std::string labelled = unit.extended_address + ": labelled in ";
    EXPECT_EQ(retried.out.substr(0, labelled.size()), labelled) << c.name;
    now = devices();
    // The count has not moved, so the retry used the record it was given and issued nothing.
    // Together with the address and install code below, this shows that the unit kept its
    // identity.
    ASSERT_EQ(now.size(), before + 1) << c.name;
    EXPECT_EQ(now.back().extended_address, unit.extended_address);
    EXPECT_EQ(now.back().installcode, unit.installcode);
    EXPECT_EQ(to_text(now.back().state), "labelled");
    // The failure stays in the history: a retry adds events after it and rewrites none.
    EXPECT_EQ(
        events(unit.extended_address),
        (std::vector<std::string>{"issued", "station-issued", c.event, "programmed", "labelled"}))
        << c.name;
  }
}

// What a failing programmer prints is stored in the unit's event: its environment holds no
// registry URL or credential, and an install code it prints, cut anywhere by the kept output's
// bound, leaves no run of 8 of its digits there or in the line.
TEST_P(station_test, a_programmer_that_prints_secrets_leaves_none_in_the_events) {
  struct secret_case {
    const char *name;
    const char *variable;
    const char *station;  // each its own, so that the unit the first left unfinished blocks none
  };
  // Both variables are in the environment the tool starts with, so they would reach the
  // programmer, and then its printed environment, if the tool passed everything on.
  const scoped_variable registry_variable("PC_REGISTRY", url);
  const scoped_variable password("PGPASSWORD", "Sup3rS3cret#pw");
  // The numbers in the second name add up to 1024, the KEPT_OUTPUT_BYTES of station_command.cpp.
  // The bound therefore cuts inside the code, where a mask that looks for the whole code would not
  // find it.
  for (const secret_case c :
       {secret_case{"its environment", "SIM_PROGRAM_ENV", "st-env"},
        secret_case{"20 digits of the code and 1004 dots", "SIM_PROGRAM_DUMP", "st-dump"}}) {
    const std::size_t before = devices().size();
    run_result failed;
    {
      const scoped_variable fault(c.variable, "1");
      failed = station({"--station", c.station});
    }
    EXPECT_EQ(failed.status, TOOL_INVALID) << c.name << "\n" << failed.err;
    ASSERT_EQ(devices().size(), before + 1) << c.name << "\n" << failed.err;
    const device_record unit = devices().back();
    // The install code and its CRC are joined and looked for as one secret.
    const std::vector<std::string> secrets = {unit.installcode + unit.installcode_crc};
    registry target = registry::open(url);
    std::string details;
    for (const device_event &event : device_history(target, unit.extended_address)) {
      details += event.detail + "\n";
    }
    EXPECT_NE(details.find("exited with status 1: "), std::string::npos) << c.name << details;
    // Shows that output was kept at all: the printed environment has to hold SIM_PROGRAM_ENV=1,
    // and the dump has to show the mask. Without this, an event that dropped all output would pass
    // the checks for secrets below.
    EXPECT_NE(
        details.find(c.variable == std::string("SIM_PROGRAM_ENV") ? "SIM_PROGRAM_ENV=1" : "***"),
        std::string::npos)
        << c.name << ": the command's output is not in the event: " << details;
    // The same checks for the stored events and for the printed line, since each could leak on its
    // own. The registry's URL is looked for as a value too, without its variable's name.
    for (const std::string &text : {details, failed.out}) {
      EXPECT_FALSE(holds_secret(text, secrets)) << c.name << ": " << text;
      for (const std::string &hidden : {std::string("PC_REGISTRY="), std::string("PGPASSWORD="),
                                        std::string("Sup3rS3cret"), url}) {
        EXPECT_EQ(text.find(hidden), std::string::npos) << c.name << ": " << hidden;
      }
    }
  }
}

// The JSON lines of a run: each one object on one line.
std::vector<nlohmann::json> json_lines(const std::string &out) {
  // A line that is not JSON throws and so fails the test. No output gives an empty vector, which
  // is why callers check the size, or use at(), before they look at a line.
  std::vector<nlohmann::json> lines;
  std::istringstream text(out);
  for (std::string line; std::getline(text, line);) {
    lines.push_back(nlohmann::json::parse(line));
  }
  return lines;
}

// A hint's command as the tool runs it: its first word is this build's tool.
run_result run_hint(const nlohmann::json &command, const fs::path &cwd) {
  // The hint is an array of words and no shell line, so an operator name such as ann o'neil, with
  // its space and quote, stays one argument. The first word is checked and then replaced by the
  // path of the tool under test.
  std::vector<std::string> words = command.get<std::vector<std::string>>();
  EXPECT_EQ(words.at(0), "production_config_tool");
  words.erase(words.begin());
  return run_program(TOOL_PATH, words, cwd);
}

// Runs the printed commands themselves. An option of the run that the hint forgot would show as a
// changed limit, a changed operator or a refused label, which a comparison of texts could miss.
TEST_P(station_test, each_hint_is_a_command_that_works_as_printed) {
  // A failed unit's retry, run as its line gives it (with options of the run's that differ from
  // their defaults), finishes it.
  const std::vector<std::string> options = {"--json", "--timeout",  "7.5",        "--max-attempts",
                                            "4",      "--operator", "ann o'neil", "--label-size",
                                            "40"};
  run_result failed;
  {
    const scoped_variable fault("SIM_PROGRAM_FAIL", "1");
    failed = station(options);
  }
  ASSERT_EQ(failed.status, TOOL_INVALID) << failed.err;
  const std::vector<nlohmann::json> lines = json_lines(failed.out);
  // A unit that failed gives its report and no separate error object; the report already says what
  // is needed.
  ASSERT_EQ(lines.size(), 1U) << failed.out;
  EXPECT_EQ(lines[0]["action"], "retry");
  EXPECT_EQ(lines[0]["max_attempts"], 4);
  const run_result retried = run_hint(lines[0]["command"], dir.path);
  EXPECT_EQ(retried.status, TOOL_OK) << retried.err;
  EXPECT_EQ(to_text(devices().at(0).state), "labelled");

  // A unit found unfinished at the start: the operator's choice, retry or void; the void as
  // printed sets it aside, and the next start issues again.
  {
    const scoped_variable fault("SIM_PROGRAM_FAIL", "1");
    // A second unit, left issued on purpose: the next start finds it, and the operator has to
    // choose.
    ASSERT_EQ(station(options).status, TOOL_INVALID);
  }
  const run_result unfinished = station(options);
  EXPECT_EQ(unfinished.status, TOOL_INVALID);
  const std::vector<nlohmann::json> found = json_lines(unfinished.out);
  // Two objects: the report of the unfinished unit, then the refusal of the run with its reason.
  ASSERT_EQ(found.size(), 2U) << unfinished.out;
  EXPECT_EQ(found[0]["result"], "unfinished");
  EXPECT_EQ(found[0]["action"], "operator");
  EXPECT_EQ(found[1]["error"]["reason"], "unfinished_units");
  const run_result voided = run_hint(found[0]["void_command"], dir.path);
  EXPECT_EQ(voided.status, TOOL_OK) << voided.err;
  EXPECT_EQ(to_text(devices().at(1).state), "void");
  // The name was given to the station and not to the void command by hand, so it can have come
  // here through the hint alone.
  EXPECT_EQ(devices().at(1).void_operator, "ann o'neil");
  EXPECT_EQ(station(options).status, TOOL_OK);
  // The retried unit, the void one and the one just issued.
  EXPECT_EQ(devices().size(), 3U);
}

// The identity a flash file holds, decoded by the tool: its address and install code.
std::string flash_identity(const fs::path &cwd, const std::string &flash) {
  // Gives "address/code", one string that can be compared or put in a set. The at() calls throw
  // when the file does not decode or holds no block, so a broken flash does not pass for an empty
  // identity.
  const run_result decoded = run_program(TOOL_PATH, {"decode", "--json", flash}, cwd);
  const nlohmann::json fields = nlohmann::json::parse(decoded.out).at(0).at("fields");
  return fields.at("extended_address").get<std::string>() + "/" +
         fields.at("installcode").get<std::string>();
}

// The simulated device of fixture `name`: its own flash file.
std::vector<std::string> fixture_args(const std::string &name) {
  // Each fixture has its own flash but the same station name, so the identities in the registry
  // are line/f1 and line/f2.
  return {"--fixture",  name,
          "--station",  "line",
          "--program",  "sh " + TESTDATA + "/sim_program.sh {image} flash-" + name + ".bin",
          "--readback", "sh " + TESTDATA + "/sim_readback.sh flash-" + name + ".bin {readback}"};
}

// The first list is taken by value, extended and given back, so the caller's list stays as it was.
std::vector<std::string> joined(std::vector<std::string> first,
                                const std::vector<std::string> &more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

// The danger tested: the first board already carries an identity although its step failed. If
// another fixture took up that record, two boards would hold one address.
TEST_P(station_test, a_fixture_failing_after_the_flash_never_lends_its_identity_to_another) {
  run_result failed;
  {
    const scoped_variable fault("SIM_PROGRAM_FAIL_AFTER", "1");
    failed = station(fixture_args("f1"));
  }
  ASSERT_EQ(failed.status, TOOL_INVALID) << failed.err;
  const device_record first = devices().at(0);
  EXPECT_EQ(first.station, "line/f1");
  // Fixture 2 of the same station does not see fixture 1's unit as its own: it issues its own.
  const run_result second = station(fixture_args("f2"));
  EXPECT_EQ(second.status, TOOL_OK) << second.out << second.err;
  ASSERT_EQ(devices().size(), 2U);
  EXPECT_EQ(devices().at(1).station, "line/f2");
  // Nor may it retry fixture 1's unit without saying so.
  const run_result refused =
      station(joined(fixture_args("f2"), {"--retry", first.extended_address, "--json"}));
  EXPECT_EQ(refused.status, TOOL_INVALID);
  // The refusal comes from the unit's recorded identity and not from its state, which would allow
  // a retry.
  EXPECT_EQ(json_lines(refused.out).at(0)["error"]["reason"], "another_identity") << refused.out;
  EXPECT_NE(refused.err.find("belongs to station line/f1, not line/f2"), std::string::npos)
      << refused.err;
  EXPECT_NE(flash_identity(dir.path, "flash-f1.bin"), flash_identity(dir.path, "flash-f2.bin"));
  // Fixture 1 finishes its own unit, the same identity in its flash.
  const std::string written = flash_identity(dir.path, "flash-f1.bin");
  EXPECT_EQ(station(joined(fixture_args("f1"), {"--retry", first.extended_address})).status,
            TOOL_OK);
  // The flash holds the same identity before and after the retry, and it is the one in the record:
  // the board was written again, not given a new address.
  EXPECT_EQ(flash_identity(dir.path, "flash-f1.bin"), written);
  EXPECT_EQ(written, first.extended_address + "/" + first.installcode);
  EXPECT_EQ(to_text(devices().at(0).state), "labelled");
}

TEST_P(station_test, a_retry_takes_over_another_identitys_unit_only_when_told_and_it_is_idle) {
  {
    const scoped_variable fault("SIM_PROGRAM_FAIL", "1");
    ASSERT_EQ(station(fixture_args("f1")).status, TOOL_INVALID);
  }
  const std::string address = devices().at(0).extended_address;
  // Fixture f1's run is over, so its lease is given up and the unit is idle; the next test shows
  // the same option refused while the owner runs.
  const run_result taken = station(joined(fixture_args("f2"), {"--retry", address, "--take-over"}));
  EXPECT_EQ(taken.status, TOOL_OK) << taken.err;
  EXPECT_EQ(events(address),
            (std::vector<std::string>{"issued", "station-issued", "program-failed",
                                      "station-take-over", "programmed", "labelled"}));
  registry target = registry::open(url);
  // Entry 3 of the history listed above is the take-over. It is recorded under the new identity,
  // and its detail names the old one, so both can be read from the unit afterwards.
  EXPECT_EQ(device_history(target, address).at(3).station, "line/f2");
  EXPECT_EQ(device_history(target, address).at(3).detail, "taken over from station line/f1");
}

// The holder recorded in the registry for `identity`: its process id, or 0.
std::int64_t lease_pid(const std::string &url, const std::string &identity) {
  // Reads the table directly, since the tool's output does not give the holder of a lease that is
  // in order. No row means that no one holds the identity.
  registry target = registry::open(url);
  const std::vector<db_row> rows =
      target.db().execute("SELECT pid FROM station_leases WHERE identity = $1", {identity});
  return rows.empty() ? 0 : std::stoll(rows[0][0].value_or("0"));
}

// One run hangs in its programmer, and the others are tried against it while its lease is held.
// Then it is killed, so that the lease is left behind in the table.
TEST_P(station_test, a_second_run_of_one_identity_is_refused_while_the_first_lives) {
  // Written by the thread and read after its join, which makes a lock needless.
  run_result first;
  std::thread running;
  {
    // The variable has to stay set until the hanging programmer has started, which the wait below
    // sees by its file; after that the child has its own copy. It is unset at the end of the block
    // so that the later stations do not hang.
    const scoped_variable hang("SIM_PROGRAM_HANG", "1");
    running = std::thread([&] {
      // A limit of 60 seconds instead of the default 5, so that the hanging run does not time out
      // and give up its lease while the other runs are tried.
      first = station(joined(fixture_args("f1"), {"--timeout", "60"}));
    });
    // The hanging programmer writes its helper's id once it runs: the lease is held by then.
    for (int i = 0; i < 2000 && !fs::exists(dir / "flash-f1.bin.hang.pid"); ++i) {
      // At most 2000 waits of 5 ms, about 10 seconds.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  const std::int64_t holder = lease_pid(url, "line/f1");
  ASSERT_NE(holder, 0);
  const run_result refused = station(joined(fixture_args("f1"), {"--json"}));
  EXPECT_EQ(refused.status, TOOL_INVALID);
  const std::vector<nlohmann::json> lines = json_lines(refused.out);
  ASSERT_EQ(lines.size(), 1U) << refused.out;
  EXPECT_EQ(lines[0]["error"]["reason"], "lease_held");
  EXPECT_NE(refused.err.find("station line/f1: held by host "), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find(", process " + std::to_string(holder) + ", renewed at "),
            std::string::npos)
      << refused.err;
  // Another fixture of the station runs meanwhile, and may not take the running one's unit.
  EXPECT_EQ(station(fixture_args("f2")).status, TOOL_OK);
  EXPECT_EQ(devices().size(), 2U);
  const std::string running_unit = devices().at(0).extended_address;
  // The option to take over does not outrank a lease that is held: the owner may be writing this
  // very unit at the moment.
  const run_result taken =
      station(joined(fixture_args("f2"), {"--retry", running_unit, "--take-over"}));
  EXPECT_EQ(taken.status, TOOL_INVALID);
  EXPECT_NE(taken.err.find("belongs to station line/f1, which runs now (host "), std::string::npos)
      << taken.err;
  // The refused take-over left no event behind.
  EXPECT_EQ(events(running_unit), (std::vector<std::string>{"issued", "station-issued"}));

  // SIGKILL gives the station no chance to clean up: its lease, its unit and its private folder
  // stay for the next start to deal with. The process id is the one the lease recorded.
  kill(static_cast<pid_t>(holder), SIGKILL);
  running.join();
  EXPECT_EQ(first.status, KILLED);
  const run_result after = station(fixture_args("f1"));
  EXPECT_EQ(after.status, TOOL_INVALID);  // it finds the killed run's unit, issues nothing
  EXPECT_NE(after.err.find("station line/f1: took over the lease of host "), std::string::npos)
      << after.err;
  EXPECT_NE(after.err.find(", process " + std::to_string(holder) + ", "), std::string::npos);
  EXPECT_NE(after.out.find(": unfinished: "), std::string::npos) << after.out;
  EXPECT_EQ(devices().size(), 2U);
  EXPECT_EQ(lease_pid(url, "line/f1"), 0);  // given up at the end of the run
}

// The holder is on another host in both cases, so its process cannot be looked up from here and
// the expiry has to decide.
struct lease_case {
  const char *name;
  const char *host;
  const char *expires_at;
  bool taken_over;
};

TEST_P(station_test, a_lease_from_another_host_lapses_at_its_expiry) {
  ASSERT_EQ(station(fixture_args("f1")).status, TOOL_OK);  // makes the leases' table
  const std::vector<lease_case> cases = {
      {"expired", "elsewhere", "2000-01-01T00:00:00Z", true},
      {"current", "elsewhere", "9999-01-01T00:00:00Z", false},
  };
  for (const lease_case &c : cases) {
    {
      registry target = registry::open(url);
      // Plants a lease as another host would have left it. The row differs between the cases in
      // its expiry alone, once long past and once far ahead.
      target.db().execute(
          "INSERT INTO station_leases (identity, host, pid, process_start, renewed_at, "
          "expires_at) VALUES ('line/f1', $1, 1, '1', '2000-01-01T00:00:00Z', $2)",
          {std::string(c.host), std::string(c.expires_at)});
    }
    const run_result run = station(fixture_args("f1"));
    EXPECT_EQ(run.status, c.taken_over ? TOOL_OK : TOOL_INVALID) << c.name << run.err;
    EXPECT_EQ(run.err.find("took over the lease of host elsewhere, process 1") != std::string::npos,
              c.taken_over)
        << c.name << run.err;
    registry target = registry::open(url);
    // The refused run leaves the planted row where it was. It is removed so that the cases do not
    // depend on their order.
    target.db().execute("DELETE FROM station_leases");
  }
}

TEST_P(station_test, fixture_names_are_plain_and_bounded) {
  // The bound is tried on both sides, at MAX_FIXTURE_NAME and one more. A slash is refused because
  // it joins station and fixture in an identity: a fixture named a/b would make st-1/a/b, which
  // could be read in two ways.
  const std::vector<std::pair<std::string, bool>> cases = {
      {std::string(MAX_FIXTURE_NAME, 'f'), true},
      {std::string(MAX_FIXTURE_NAME + 1, 'f'), false},
      {"a/b", false},
      {"a b", false},
      {"f\xff", false},
  };
  for (const auto &[name, taken] : cases) {
    const run_result run = station({"--fixture", name});
    EXPECT_EQ(run.status, taken ? TOOL_OK : TOOL_USAGE_ERROR) << name << run.err;
  }
  // Of the five names one was taken, so one unit exists, and its record holds the longest name
  // uncut.
  EXPECT_EQ(devices().size(), 1U);
  EXPECT_EQ(devices().at(0).station, "st-1/" + std::string(MAX_FIXTURE_NAME, 'f'));
}

TEST_P(station_test, a_line_of_fixtures_runs_at_once_and_a_failure_holds_its_fixture_only) {
  const std::string sim = "sh " + TESTDATA;
  // The words before the first fixture line hold for all fixtures, with {fixture} put in for each;
  // words after a fixture line hold for that fixture. This is how f3 gets a program of its own
  // below.
  std::string file = "# the line\nprogram " + sim +
                     "/sim_program.sh {image} flash-{fixture}.bin\n" + "readback " + sim +
                     "/sim_readback.sh flash-{fixture}.bin {readback}\n";
  for (std::size_t i = 1; i <= LINE_FIXTURES; ++i) {
    file += "fixture f" + std::to_string(i) + "\n";
    if (i == 3) {
      // Fixture f3's tenth unit fails after its flash is written.
      file +=
          "program env SIM_FAIL_NTH=10 " + sim + "/sim_program.sh {image} flash-{fixture}.bin\n";
    }
  }
  write_file(dir / "line.txt", file);
  // The defaults still pass --program and --readback commands that name flash.bin. The file's own
  // commands have to win over them, since the flash files decoded below are flash-f1.bin to
  // flash-f4.bin.
  const run_result run = station({"--line", "line.txt", "--count", std::to_string(LINE_UNITS),
                                  "--json", "--station", "L", "--timeout", "30"});
  EXPECT_EQ(run.status, TOOL_INVALID) << run.err;
  std::map<std::string, std::vector<nlohmann::json>> by_fixture;
  // The fixtures run at once and write to one output, so their lines come mixed. They are sorted
  // by fixture here; within one fixture the order of its units is kept.
  for (const nlohmann::json &line : json_lines(run.out)) {
    ASSERT_TRUE(line.contains("fixture")) << line << "\n" << run.err;
    by_fixture[line.at("fixture").get<std::string>()].push_back(line);
  }
  ASSERT_EQ(by_fixture.size(), LINE_FIXTURES) << run.out;
  for (const auto &[fixture, lines] : by_fixture) {
    const bool held = fixture == "f3";
    // Fixture f3 does nine units and fails its tenth, then stays held: 10 lines. The other three
    // go on to their 50.
    EXPECT_EQ(lines.size(), held ? 10U : LINE_UNITS) << fixture;
    // Written as i + 1 < size so that an empty list does not wrap below zero. The last line is
    // left out because it is the one that differs for the held fixture, and it is checked after
    // the loop.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
      EXPECT_EQ(lines[i]["result"], "labelled") << fixture;
    }
    EXPECT_EQ(lines.back()["result"], held ? "program-failed" : "labelled") << fixture;
  }
  // No identity in two flash files, and each the last unit its fixture programmed.
  std::set<std::string> written;
  for (std::size_t i = 1; i <= LINE_FIXTURES; ++i) {
    // The insert gives false for an identity that is already in the set, so two boards with one
    // identity fail here.
    EXPECT_TRUE(
        written.insert(flash_identity(dir.path, "flash-f" + std::to_string(i) + ".bin")).second);
  }
  std::set<std::string> addresses;
  for (const device_record &unit : devices()) {
    EXPECT_TRUE(addresses.insert(unit.extended_address).second);
    EXPECT_EQ(unit.station.substr(0, 3), "L/f");
  }
  // Three fixtures with 50 units and ten of the held one: 160. An address issued but never
  // reported would make the sum too large.
  EXPECT_EQ(addresses.size(), 3 * LINE_UNITS + 10);
  // The held unit's retry, as its line gives it, finishes it with the identity in its flash.
  const nlohmann::json &failed = by_fixture["f3"].back();
  EXPECT_EQ(failed["action"], "retry");
  const run_result retried = run_hint(failed["command"], dir.path);
  EXPECT_EQ(retried.status, TOOL_OK) << retried.err;
  const device_record held =
      registry::open(url).find(failed["extended_address"].get<std::string>()).value();
  EXPECT_EQ(to_text(held.state), "labelled");
  EXPECT_EQ(flash_identity(dir.path, "flash-f3.bin"),
            held.extended_address + "/" + held.installcode);
}

TEST_P(station_test, a_station_file_is_refused_with_its_line_before_anything_is_issued) {
  const std::string program = "program sh " + TESTDATA + "/sim_program.sh {image} f.bin\n";
  std::string many;
  for (std::size_t i = 0; i <= MAX_FIXTURES; ++i) {
    many += "fixture f" + std::to_string(i) + "\n";
  }
  // Lines are counted from 1. A mistake of the file as a whole, such as no fixture in it, is given
  // without a line; a command that cannot be split is reported under its option's name.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"fixture f1\nfixtur f2\n", "line.txt:2: unknown word \"fixtur\""},
      {"fixture f1\nfixture f1\n", "line.txt:2: fixture f1 is given twice"},
      {"fixture f/1\n", "line.txt:1: fixture \"f/1\": give 1 to 64"},
      {"# none\n", "line.txt: no fixture"},
      {"fixture f1\nprogram a {image}\nprogram b {image}\n",
       "line.txt:3: program is given twice for one fixture"},
      {"fixture f1\nreadback\n", "line.txt:2: readback without its command"},
      {"fixture f1\nfixture f2\nprogram 'x {image}\n", "--program: a single quote not closed"},
      {many, "line.txt:65: more than 64 fixtures"},
  };
  for (const auto &[text, message] : cases) {
    write_file(dir / "line.txt", text);
    const run_result run = station({"--line", "line.txt"});
    EXPECT_EQ(run.status, TOOL_USAGE_ERROR) << text;
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
  }
  write_file(dir / "line.txt", program + "fixture f1\n");
  const run_result without_readback = run_program(
      TOOL_PATH, {"station", "--registry", url, "--template", "template.txt", "--line", "line.txt"},
      dir.path);
  EXPECT_EQ(without_readback.status, TOOL_USAGE_ERROR);
  EXPECT_NE(without_readback.err.find("line.txt:2: fixture f1 has no readback"), std::string::npos)
      << without_readback.err;
  EXPECT_TRUE(devices().empty());
}

// The limit is 2 here, so the second failure is the last: the same run records the failure and
// makes the unit void.
TEST_P(station_test, the_last_failed_attempt_makes_the_unit_void) {
  const scoped_variable fault("SIM_PROGRAM_FAIL", "1");
  ASSERT_EQ(station({"--max-attempts", "2"}).status, TOOL_INVALID);
  const std::string address = devices().at(0).extended_address;
  const run_result last = station({"--retry", address, "--max-attempts", "2"});
  EXPECT_EQ(last.status, TOOL_INVALID);
  EXPECT_NE(last.out.find("; void (2 of 2 failed attempts): set the unit aside: its address is "
                          "void\n"),
            std::string::npos)
      << last.out;
  const device_record unit = devices().at(0);
  EXPECT_EQ(to_text(unit.state), "void");
  // The first 63 characters end inside the word "exited". That fixes the station, the count and
  // the failed step, and leaves the programmer's own text open.
  EXPECT_EQ(unit.void_reason.substr(0, 63),
            "station st-1: 2 failed attempts, the last program-failed: exite");
  // The failure is recorded before the void, so the history tells why the address was given up.
  EXPECT_EQ(events(address), (std::vector<std::string>{"issued", "station-issued", "program-failed",
                                                       "program-failed", "void"}));
  // This run has the default limit of 3, which two failures do not reach. It is refused all the
  // same, because a void unit stays void whatever the limit.
  const run_result again = station({"--retry", address});
  EXPECT_EQ(again.status, TOOL_INVALID);
  EXPECT_NE(again.err.find("--retry: " + address + " is void ("), std::string::npos) << again.err;
  // A void unit is finished: the station issues the next one.
  EXPECT_EQ(station().status, TOOL_INVALID);  // the programmer still fails
  // The count grew to 2, so the void unit no longer holds the station back, even though the new
  // unit failed too.
  EXPECT_EQ(devices().size(), 2U);
}

// The gap is the value that tells the simulated commands where to kill the station; the state and
// the events are what the registry has to hold at that moment.
struct kill_case {
  const char *gap;
  std::vector<std::string> options;
  const char *state;
  std::vector<std::string> events;
  std::size_t files;  // left in the private folder, the running command's group record among them
};

TEST_P(station_test, a_station_killed_in_each_gap_finds_its_unit_and_retry_finishes_it) {
  // In a gap before the confirm the unit is still issued, with the same two events, since nothing
  // later was recorded. In the print case the readback was already confirmed. After the readback,
  // the readback's own file is the third one left.
  const std::vector<kill_case> cases = {
      {"before-program", {}, "issued", {"issued", "station-issued"}, 2},
      {"after-program", {}, "issued", {"issued", "station-issued"}, 2},
      {"after-readback", {}, "issued", {"issued", "station-issued"}, 3},
      {"print", {"--print", PRINT}, "programmed", {"issued", "station-issued", "programmed"}, 2},
  };
  for (const kill_case &c : cases) {
    // The folder the case before left was swept by the next start (checked below).
    ASSERT_TRUE(left_in_tmp().empty()) << c.gap;
    const std::size_t before = devices().size();
    run_result killed;
    {
      const scoped_variable fault("SIM_KILL_STATION", c.gap);
      killed = station(c.options);
    }
    EXPECT_EQ(killed.status, KILLED) << c.gap << "\n" << killed.err;
    ASSERT_EQ(devices().size(), before + 1) << c.gap;
    const device_record unit = devices().back();
    EXPECT_EQ(to_text(unit.state), c.state) << c.gap;
    EXPECT_EQ(events(unit.extended_address), c.events) << c.gap;
    // The private folder stays, 0700; the image and the label the station wrote are 0600 (the
    // readback has the mode its command gave it, in the folder no one else may enter).
    const std::vector<fs::path> left = left_in_tmp();
    // The folder itself and the files in it. With 2 files that makes 3 entries, the folder first.
    ASSERT_EQ(left.size(), 1 + c.files) << c.gap;
    EXPECT_EQ(permissions(left[0]), fs::perms::owner_all) << c.gap;
    for (std::size_t i = 1; i < left.size(); ++i) {
      if (left[i].extension() != ".readback") {
        EXPECT_EQ(permissions(left[i]), fs::perms::owner_read | fs::perms::owner_write) << left[i];
      }
    }

    // Started again, the station names the unit and what it needs, and issues nothing.
    const run_result resumed = station(c.options);
    EXPECT_EQ(resumed.status, TOOL_INVALID) << c.gap;
    const std::string unfinished = unit.extended_address + ": unfinished: issued at ";
    EXPECT_EQ(resumed.out.substr(0, unfinished.size()), unfinished) << resumed.out;
    EXPECT_NE(resumed.out.find("station --retry " + unit.extended_address), std::string::npos)
        << resumed.out;
    // The killed run's lease is taken over, and said so.
    const std::string took = "station st-1: took over the lease of host ";
    EXPECT_EQ(resumed.err.substr(0, took.size()), took) << resumed.err;
    // The text before this holds the host, process and time of the dead holder, which differ from
    // run to run, so the end of the output is compared instead.
    const std::string waiting =
        ": its holder is gone\nstation st-1: 1 unfinished unit (above); nothing issued until each "
        "is retried or void\n";
    EXPECT_TRUE(resumed.err.ends_with(waiting)) << resumed.err;
    EXPECT_EQ(devices().size(), before + 1) << c.gap;
    // That start swept the killed station's private folder, image and all.
    EXPECT_TRUE(left_in_tmp().empty()) << c.gap;

    // The retry has the options of the killed run, so that the print case prints its label again
    // and does not write it to a directory.
    std::vector<std::string> retry = c.options;
    retry.insert(retry.end(), {"--retry", unit.extended_address});
    const run_result finished = station(retry);
    EXPECT_EQ(finished.status, TOOL_OK) << c.gap << "\n" << finished.err;
    const device_record now = devices().back();
    EXPECT_EQ(now.extended_address, unit.extended_address);
    EXPECT_EQ(now.installcode, unit.installcode);
    // Holds for the print case too, where the unit was already programmed and confirmed when the
    // station died.
    EXPECT_EQ(to_text(now.state), "labelled") << c.gap;
    EXPECT_EQ(devices().size(), before + 1) << c.gap;
  }
  // The print case alone writes to this directory. The label is named by the address, so the
  // killed print and its repeat give the same file name.
  EXPECT_EQ(fs::directory_iterator(dir / "printed")->path().filename().string(),
            devices().back().extended_address + ".png");
}

// Whether `pid` still runs: neither gone nor a zombie (this test process may be the subreaper
// of a killed station's children, and does not reap them).
bool runs(pid_t pid) {
  // A process that is gone has no such file: the stream stays unopened, the text is empty, no
  // parenthesis is found and the answer is false.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  // The extra parentheses around the first argument keep this line from being read as the
  // declaration of a function.
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command's name stands in parentheses and may itself hold spaces or parentheses, so the
  // last one is searched for. The state letter is two characters on: in "123 (sh) Z 1" the
  // parenthesis is at 7 and the Z at 9.
  const std::size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// Waits up to 10 s for `pid` to end; nothing tells this process of another's end.
bool ends(pid_t pid) {
  for (int i = 0; i < 2000 && runs(pid); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Looks once more, since the process may have ended during the last wait.
  return !runs(pid);
}

TEST_P(station_test, a_killed_stations_programmer_dies_with_it_and_a_start_ends_its_group) {
  run_result killed;
  {
    const scoped_variable fault("SIM_ORPHAN", "1");
    killed = station();
  }
  ASSERT_EQ(killed.status, KILLED) << killed.err;
  std::ifstream pids(dir / "flash.bin.pids");
  pid_t programmer = 0;
  pid_t helper = 0;
  // The stream turns false when either number cannot be read, so the checks below do not run with
  // a process id of 0.
  ASSERT_TRUE(pids >> programmer >> helper);
  // The programmer got the parent-death signal; what it started in its group outlives it until
  // the next start, which finds the group recorded in the killed station's folder.
  EXPECT_TRUE(ends(programmer));
  // Has to be looked at before the next start, which ends the helper.
  EXPECT_TRUE(runs(helper));
  const device_record unit = devices().at(0);
  const run_result resumed = station();
  EXPECT_EQ(resumed.status, TOOL_INVALID) << resumed.err;
  // 16 digits of the address and the 14 characters of ": unfinished: " make 30.
  EXPECT_EQ(resumed.out.substr(0, 30), unit.extended_address + ": unfinished: ") << resumed.out;
  EXPECT_FALSE(runs(helper));
  // Reached when the check above has failed: the helper is ended here so that it does not outlive
  // the test.
  if (runs(helper)) {
    kill(helper, SIGKILL);
  }
  EXPECT_TRUE(left_in_tmp().empty());
  EXPECT_EQ(station({"--retry", unit.extended_address}).status, TOOL_OK);
}

TEST_P(station_test, a_readback_of_another_units_block_confirms_neither) {
  // Unit A is in the flash, issued and never confirmed (its station was killed).
  {
    const scoped_variable fault("SIM_KILL_STATION", "after-program");
    ASSERT_EQ(station().status, KILLED);
  }
  const std::string first = devices().at(0).extended_address;
  // Another station's programmer writes nothing and says it succeeded: the readback is A's.
  const scoped_variable fault("SIM_PROGRAM_NOOP", "1");
  // A station of another name, because st-1 would find its own unfinished unit and issue nothing.
  const run_result result = station({"--station", "st-2"});
  EXPECT_EQ(result.status, TOOL_INVALID);
  const std::string second = devices().at(1).extended_address;
  EXPECT_NE(result.out.find(second + ": confirm-refused: the readback holds " + first + ", not " +
                            second),
            std::string::npos)
      << result.out;
  // Unit A's block is valid and its record exists, so a confirm that trusted the readback's
  // address would have marked A as programmed by a station that never wrote it. Both records stay
  // issued, and the refusal is recorded on the second unit alone.
  EXPECT_EQ(to_text(devices().at(0).state), "issued");
  EXPECT_EQ(to_text(devices().at(1).state), "issued");
  EXPECT_EQ(events(first), (std::vector<std::string>{"issued", "station-issued"}));
  EXPECT_EQ(events(second),
            (std::vector<std::string>{"issued", "station-issued", "confirm-refused"}));
}

TEST_P(station_test, hostile_names_and_paths_never_reach_a_shell) {
  // Quotes, a semicolon, both forms of command substitution and a pipe. Each would run touch if a
  // shell read the text, and the file pwned would give it away. There is no slash in it, so it can
  // serve as one name in a path.
  const std::string hostile = "a b'c\"d; touch pwned $(touch pwned) `touch pwned` | touch pwned";
  const fs::path tmp = dir / ("tmp " + hostile);
  fs::create_directories(tmp);
  write_file(dir / ("template " + hostile + ".txt"), read_file(dir / "template.txt"));
  // Replaces the TMPDIR of SetUp, so that the paths put in for {image}, {readback} and {label}
  // carry the hostile text as well.
  const scoped_variable private_base("TMPDIR", tmp.string());
  const run_result result = run_program(
      TOOL_PATH,
      {"station", "--registry", url, "--template", "template " + hostile + ".txt", "--program",
       PROGRAM, "--readback", READBACK, "--print", PRINT, "--station", "st " + hostile, "--json"},
      dir.path);
  ASSERT_EQ(result.status, TOOL_OK) << result.err;
  const nlohmann::json line = nlohmann::json::parse(result.out);
  EXPECT_EQ(line["result"], "labelled");
  EXPECT_EQ(devices().at(0).station, "st " + hostile);
  // Looked for in the working directory and in the temporary one, the two places where a stray
  // command would most likely have left it.
  EXPECT_FALSE(fs::exists(dir / "pwned"));
  EXPECT_FALSE(fs::exists(tmp / "pwned"));
  EXPECT_TRUE(fs::is_empty(tmp));
}

// A null message means that the text is not fixed here, but something has to be printed on
// standard error.
struct refusal_case {
  std::vector<std::string> options;
  int status;
  const char *message;
};

TEST_P(station_test, bad_options_are_refused_before_anything_is_issued) {
  write_file(dir / "own.txt", "smart_plug\nextended_address = 00124B0000500009\n");
  // Characters and words are counted from 1: in sh 'prog the quote is character 4, and in dump
  // {flash} the placeholder is in word 2. The address 00124B0000500063 is BASE + 99, inside the
  // range but not issued, so it is well formed and yet not in the registry: TOOL_INVALID, where
  // the short 00124B00 is a usage error.
  const std::vector<refusal_case> cases = {
      {{"--program", "sh prog flash.bin"},
       TOOL_USAGE_ERROR,
       "production_config_tool: --program never names {image}: put it where the command takes "
       "its file\n"},
      {{"--program", "sh 'prog {image}"},
       TOOL_USAGE_ERROR,
       "production_config_tool: --program: a single quote not closed (opened at character 4)\n"},
      {{"--readback", "dump {flash}"},
       TOOL_USAGE_ERROR,
       "production_config_tool: --readback: unknown placeholder {flash} in word 2 (it takes "
       "{readback}, {image}, {address})\n"},
      {{"--print", "lp {image}"},
       TOOL_USAGE_ERROR,
       "production_config_tool: --print: unknown placeholder {image} in word 2 (it takes "
       "{label}, {address})\n"},
      {{"--timeout", "0"},
       TOOL_USAGE_ERROR,
       "production_config_tool: --timeout: give seconds above 0, at most 86400\n"},
      {{"--max-attempts", "0"},
       TOOL_USAGE_ERROR,
       "production_config_tool: --max-attempts: give 1 to 100\n"},
      {{"--count", "0"}, TOOL_USAGE_ERROR, "production_config_tool: --count: give 1 to 1000000\n"},
      {{"--format", "ihex"}, TOOL_USAGE_ERROR, nullptr},
      {{"--retry", "00124B00"},
       TOOL_USAGE_ERROR,
       "--retry: 00124B00 is not an EUI-64 (16 hex digits)\n"},
      {{"--retry", "00124B0000500063"},
       TOOL_INVALID,
       "--retry: 00124B0000500063 is not in the registry\n"},
      {{"--template", "own.txt"}, TOOL_INVALID, nullptr},
  };
  for (const refusal_case &c : cases) {
    const run_result result = station(c.options);
    EXPECT_EQ(result.status, c.status) << c.options[1] << "\n" << result.err;
    if (c.message != nullptr) {
      EXPECT_EQ(result.err, c.message) << c.options[1];
    } else {
      EXPECT_NE(result.err, "") << c.options[1];
    }
    EXPECT_EQ(result.out, "") << c.options[1];
  }
  // No refusal above may cost an address or leave a folder, even the ones found after the registry
  // was opened.
  EXPECT_TRUE(devices().empty());
  EXPECT_TRUE(left_in_tmp().empty());
}

TEST_P(station_test, a_readback_on_standard_output_and_padded_is_read_at_the_address) {
  const scoped_variable padding("SIM_READBACK_PAD", "4096");
  // The command does not name {readback}, so what it prints is taken as the readback. It replaces
  // the default command whole.
  const run_result result = station({"--readback", "sh " + TESTDATA + "/sim_readback.sh flash.bin",
                                     "--format", "ihex", "--address", "0x8000", "--json"});
  ASSERT_EQ(result.status, TOOL_OK) << result.err;
  const nlohmann::json line = nlohmann::json::parse(result.out);
  EXPECT_EQ(line["result"], "labelled");
  EXPECT_EQ(line["state"], "labelled");
  // The first attempt succeeded, and with nothing left to do the needs field is present but empty.
  EXPECT_EQ(line["attempt"], 1);
  EXPECT_EQ(line["needs"], "");
  EXPECT_EQ(to_text(devices().at(0).state), "labelled");
}

TEST_P(station_test, retry_refuses_a_finished_unit_and_another_template) {
  ASSERT_EQ(station().status, TOOL_OK);
  const std::string done = devices().at(0).extended_address;
  const run_result finished = station({"--retry", done});
  EXPECT_EQ(finished.status, TOOL_INVALID);
  EXPECT_EQ(finished.err, "--retry: " + done + " is labelled; nothing to do\n");

  {
    const scoped_variable fault("SIM_PROGRAM_FAIL", "1");
    ASSERT_EQ(station().status, TOOL_INVALID);
  }
  const std::string failed = devices().at(1).extended_address;
  // Differs from the first template in the model id alone, which is enough for a refusal: a retry
  // has to write the image the record was issued for.
  write_file(dir / "other.txt", "smart_plug\nmodel_id = PLUG-US-15A\n");
  const run_result other = station({"--retry", failed, "--template", "other.txt"});
  EXPECT_EQ(other.status, TOOL_INVALID);
  EXPECT_NE(other.err.find("other.txt: " + failed + " was issued from another template"),
            std::string::npos)
      << other.err;
  EXPECT_EQ(to_text(devices().at(1).state), "issued");
}

TEST_P(station_test, a_stop_during_programming_ends_the_group_and_counts_no_attempt) {
  run_result stopped;
  {
    const scoped_variable signal("SIM_SIGNAL_STATION", "INT");
    stopped = station();
  }
  // The station ends its command and removes its folder first, and then raises the signal again on
  // itself, so its caller sees a death by SIGINT and not a plain exit status.
  EXPECT_EQ(stopped.status, 128 + 2) << stopped.err;
  const device_record unit = devices().at(0);
  EXPECT_EQ(to_text(unit.state), "issued");
  EXPECT_EQ(events(unit.extended_address),
            (std::vector<std::string>{"issued", "station-issued", "station-stopped"}));
  // 0 of 3: an operator who stops the station does not bring the unit closer to being void.
  EXPECT_NE(stopped.out.find(": station-stopped: stopped by signal 2 during program; not counted "
                             "as an attempt; issued (0 of 3 failed attempts)"),
            std::string::npos)
      << stopped.out;
  EXPECT_TRUE(left_in_tmp().empty());
  EXPECT_EQ(station({"--retry", unit.extended_address}).status, TOOL_OK);
}

// The shell's single-quoted form of `text`, for the scripts below.
std::string quoted(const std::string &text) {
  std::string result = "'";
  for (const char c : text) {
    // A single quote cannot be escaped inside single quotes, so the text is closed, an escaped
    // quote is added and the text is opened again: it's becomes 'it'\''s'.
    result += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return result + "'";
}

TEST_P(station_test, until_stopped_does_a_unit_for_each_line_and_stops_cleanly_between_units) {
  std::string command = quoted(TOOL_PATH);
  for (const std::string &arg : station_args({"--until-stopped"})) {
    command += ' ';
    command += quoted(arg);
  }
  // Two empty lines place two units without a serial; the end of the pipe then ends the run, which
  // counts as success.
  std::string fed = "printf '\\n\\n' | ";
  fed += command;
  const run_result lines = run_program(program_path("sh"), {"-c", fed}, dir.path);
  ASSERT_EQ(lines.status, TOOL_OK) << lines.err;
  EXPECT_EQ(devices().size(), 2U);
  EXPECT_EQ(lines.err, "station st-1: 2 units labelled\n");

  // SIGINT while the station waits for the next line: it ends with the unit done.
  // Its input is a FIFO that the script holds open, so that the input has no end.
  std::string script = "mkfifo feed\n";
  script += command;
  // Descriptor 3 keeps the FIFO's writing end open after the one line is sent. The script waits
  // until the unit's line is in out.txt, then a little longer so that the station is back at its
  // wait for input, and prints the station's exit status as its own output.
  script +=
      " < feed > out.txt 2> err.txt & station=$!\n"
      "exec 3> feed; echo >&3\n"
      "until grep -q labelled out.txt; do sleep 0.05; done\n"
      "sleep 0.2; kill -INT $station; wait $station; echo $?\n";
  const run_result interrupted = run_program(program_path("sh"), {"-c", script}, dir.path);
  // Status 0 and not 130: a stop that falls between units leaves none unfinished, so the signal is
  // not raised again.
  EXPECT_EQ(interrupted.out, "0\n") << read_file(dir / "err.txt");
  EXPECT_EQ(read_file(dir / "err.txt"), "station st-1: 1 unit labelled; stopped between units\n");
  EXPECT_EQ(devices().size(), 3U);
  EXPECT_EQ(to_text(devices().back().state), "labelled");
}

TEST_P(station_test, stations_at_once_program_each_unit_once_and_no_identity_twice) {
  // Sized before the threads start. Each writes its own element and the vector does not grow, so
  // no lock is needed.
  std::vector<run_result> results(STATIONS);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < STATIONS; ++i) {
    // The index is captured by value because the loop changes it while the thread runs.
    threads.emplace_back([&, i] {
      const std::string flash = "flash-" + std::to_string(i) + ".bin";
      std::string program = "sh ";
      program.append(TESTDATA).append("/sim_program.sh {image} ").append(flash);
      std::string readback = "sh ";
      readback.append(TESTDATA).append("/sim_readback.sh ").append(flash).append(" {readback}");
      results[i] = run_program(
          TOOL_PATH,
          {"station", "--registry", url, "--template", "template.txt", "--program", program,
           "--readback", readback, "--label-dir", "labels", "--station", "st-" + std::to_string(i),
           "--count", std::to_string(UNITS), "--json", "--timeout", "30"},
          dir.path);
    });
  }
  // All have to end before the results are read.
  for (std::thread &thread : threads) {
    thread.join();
  }
  std::set<std::string> reported;
  for (const run_result &result : results) {
    EXPECT_EQ(result.status, TOOL_OK) << result.err;
    std::size_t start = 0;
    // Walks the output by its newlines: each step starts one past the last one found. Text after
    // the last newline would not be read, and the count of addresses below would then fall short.
    for (std::size_t end = result.out.find('\n'); end != std::string::npos;
         start = end + 1, end = result.out.find('\n', start)) {
      const nlohmann::json line = nlohmann::json::parse(result.out.substr(start, end - start));
      ASSERT_TRUE(line.contains("result")) << result.out << result.err;
      EXPECT_EQ(line["result"], "labelled");
      // The set is shared by all eight results, so an address reported by two stations fails here
      // as well as one reported twice by the same station.
      EXPECT_TRUE(reported.insert(line["extended_address"].get<std::string>()).second);
    }
  }
  // 8 * 50 = 400, compared with the reports first and with the registry below, so a unit issued
  // but not reported is found too.
  EXPECT_EQ(reported.size(), STATIONS * UNITS);
  const std::vector<device_record> all = devices();
  ASSERT_EQ(all.size(), STATIONS * UNITS);
  std::set<std::string> codes;
  for (const device_record &unit : all) {
    EXPECT_EQ(to_text(unit.state), "labelled");
    EXPECT_TRUE(codes.insert(unit.installcode).second);
    EXPECT_EQ(reported.count(unit.extended_address), 1U);
    EXPECT_EQ(events(unit.extended_address),
              (std::vector<std::string>{"issued", "station-issued", "programmed", "labelled"}));
    EXPECT_TRUE(fs::exists(dir / "labels" / (unit.extended_address + ".png")));
  }
}

struct text_size_case {
  std::vector<std::string> options;
  std::string message;
};

TEST_P(station_test, labels_whose_text_would_print_below_6_pt_are_refused_before_anything) {
  const std::string small =
      "station: the text of each unit's label would print at 5.8 pt on the label files, below "
      "6 pt: give larger labels, or --small-text to print it anyway\n";
  // Files, SVG and printed labels are checked alike. The retry case names an address that is not
  // in the registry: the usage error shows that the label is checked before the unit is looked up.
  // The last case shows that --small-text lifts the limit on the text's size but not the bounds of
  // the width.
  const std::vector<text_size_case> cases = {
      {{"--label-size", "30"}, small},
      {{"--label-size", "30", "--label-format", "svg"}, small},
      {{"--label-size", "30", "--print", PRINT}, small},
      {{"--label-size", "30", "--retry", "00124B0000500063"}, small},
      {{"--label-size", "9"}, "station: --label-size 9: the label width must be 10 to 200 mm\n"},
      {{"--label-size", "201", "--small-text"},
       "station: --label-size 201: the label width must be 10 to 200 mm\n"},
  };
  for (const text_size_case &c : cases) {
    const run_result result = station(c.options);
    EXPECT_EQ(result.status, TOOL_USAGE_ERROR) << c.options[1] << "\n" << result.err;
    EXPECT_EQ(result.err, c.message) << c.options[1];
    EXPECT_EQ(result.out, "") << c.options[1];
  }
  EXPECT_TRUE(devices().empty());
  EXPECT_TRUE(left_in_tmp().empty());
  EXPECT_TRUE(fs::is_empty(dir / "labels"));
  EXPECT_TRUE(fs::is_empty(dir / "printed"));

  // At its default the station's label passes, and is the label the label command draws at its
  // own default; label refuses the width the station refused, with the text at the same size.
  ASSERT_EQ(station().status, TOOL_OK);
  const std::string first = devices().at(0).extended_address + ".png";
  const run_result drawn = label_command("by-label");
  ASSERT_EQ(drawn.status, TOOL_OK) << drawn.err;
  // Byte for byte the same file, so the two commands share their defaults as well as their
  // drawing.
  EXPECT_EQ(read_file(dir / "labels" / first), read_file(dir / "by-label" / first));
  const run_result narrow = label_command("narrow", {"--size", "30"});
  EXPECT_EQ(narrow.status, TOOL_USAGE_ERROR);
  EXPECT_NE(narrow.err.find(" would print at 5.8 pt on the label files, below 6 pt: "),
            std::string::npos)
      << narrow.err;
  // --small-text draws it, as it does for label.
  const run_result smaller = station({"--label-size", "30", "--small-text"});
  ASSERT_EQ(smaller.status, TOOL_OK) << smaller.err;
  const std::string second = devices().at(1).extended_address + ".png";
  // Draws each labelled unit, the first one again among them; the second is the one compared.
  ASSERT_EQ(label_command("narrow", {"--size", "30", "--small-text"}).status, TOOL_OK);
  EXPECT_EQ(read_file(dir / "labels" / second), read_file(dir / "narrow" / second));
}

TEST_P(station_test, a_missing_label_dir_is_made_as_label_makes_its_own) {
  const run_result made = station({"--label-dir", "new/labels"});
  ASSERT_EQ(made.status, TOOL_OK) << made.err;
  const std::string address = devices().at(0).extended_address;
  EXPECT_TRUE(fs::exists(dir / "new" / "labels" / (address + ".png")));
  ASSERT_EQ(label_command("by-label/labels").status, TOOL_OK);
  // Compared with what label makes and not with a fixed mode, since the mode may depend on the
  // umask. Both levels are compared, as both had to be made.
  EXPECT_EQ(permissions(dir / "new"), permissions(dir / "by-label"));
  EXPECT_EQ(permissions(dir / "new" / "labels"), permissions(dir / "by-label" / "labels"));

  // One that cannot be made, or written in, is refused before anything is issued.
  write_file(dir / "blocker", "");
  std::vector<std::pair<std::string, std::string>> cases = {
      {"blocker/labels", "Could not use label directory blocker/labels: Not a directory\n"}};
  if (geteuid() != 0) {  // root may write anywhere
    fs::create_directories(dir / "read-only");
    // Can be opened and entered but not written in, so opening it succeeds and the station's
    // separate check for writing has to find the trouble.
    fs::permissions(dir / "read-only", fs::perms::owner_read | fs::perms::owner_exec);
    cases.emplace_back("read-only", "Could not use label directory read-only: Permission denied\n");
  }
  for (const auto &[label_dir, message] : cases) {
    const run_result refused = station({"--label-dir", label_dir});
    EXPECT_EQ(refused.status, TOOL_USAGE_ERROR) << label_dir;
    EXPECT_EQ(refused.err, message);
  }
  // Just the unit of the first run: the refusals issued nothing.
  EXPECT_EQ(devices().size(), 1U);
}

enum class entry_kind { FOLDER, FILE, LINK };

// An entry placed in the temporary directory before a start, and whether that start has to remove
// it.
struct sweep_case {
  std::string name;  // in $TMPDIR
  entry_kind kind;
  bool swept;
};

TEST_P(station_test, a_start_sweeps_the_private_folders_of_stations_that_are_gone) {
  {
    const scoped_variable fault("SIM_KILL_STATION", "before-program");
    ASSERT_EQ(station().status, KILLED);
  }
  // The folder, the unit's image and the programmer's group record.
  const std::vector<fs::path> killed = left_in_tmp();
  ASSERT_EQ(killed.size(), 3U);

  // A process that has ended, and this one, which runs.
  const run_result shell = run_program(program_path("sh"), {"-c", "echo $$"}, dir.path);
  ASSERT_EQ(shell.status, 0);
  const std::string gone = shell.out.substr(0, shell.out.find('\n'));
  const std::string live = std::to_string(getpid());
  const std::string prefix = "production_config_station.";
  // A folder is swept when its name is the prefix, a process id that is gone, a dot and six
  // characters. The endings "linked" and "afile1" have six characters too, so those names fit and
  // it is their kind that keeps them. Seven characters, a letter after the id or a leading zero
  // break the pattern.
  const std::vector<sweep_case> cases = {
      {prefix + gone + ".aB3xY9", entry_kind::FOLDER, true},
      {prefix + live + ".aB3xY9", entry_kind::FOLDER, false},
      {prefix + gone + ".linked", entry_kind::LINK, false},
      {prefix + gone + ".afile1", entry_kind::FILE, false},
      {prefix + "aB3xY9", entry_kind::FOLDER, false},  // no process id: not a station's
      {prefix + gone + ".aB3xY99", entry_kind::FOLDER, false},
      {prefix + gone + "x.aB3xY9", entry_kind::FOLDER, false},
      {prefix + "0" + gone + ".aB3xY9", entry_kind::FOLDER, false},
      {"other." + gone + ".aB3xY9", entry_kind::FOLDER, false},
  };
  // What a link points at, and what a swept folder's own links point at, stay.
  const fs::path elsewhere = dir / "elsewhere";
  fs::create_directories(elsewhere);
  write_file(elsewhere / "keep.txt", "kept");
  for (const sweep_case &c : cases) {
    const fs::path path = dir / "tmp" / c.name;
    switch (c.kind) {
      case entry_kind::FOLDER:
        fs::create_directories(path / "inner");
        write_file(path / "00124B0000500000.bin", "image");
        write_file(path / "inner" / "left.txt", "left");
        // A sweep that followed this link would delete keep.txt, which is checked at the end.
        fs::create_directory_symlink(elsewhere, path / "inner" / "link");
        // Mode 0700, as the station gives its own folders, so that the name or the process id
        // decides and not the permissions.
        fs::permissions(path, fs::perms::owner_all);
        break;
      case entry_kind::FILE:
        write_file(path, "file");
        break;
      case entry_kind::LINK:
        fs::create_directory_symlink(elsewhere, path);
        break;
    }
  }

  // A --retry starts as a run does.
  ASSERT_EQ(station({"--retry", devices().at(0).extended_address}).status, TOOL_OK);
  EXPECT_FALSE(fs::exists(killed[0])) << killed[0];
  for (const sweep_case &c : cases) {
    // Looks at the entry itself and not at what it points to, so the link counts as present on its
    // own account.
    EXPECT_EQ(fs::exists(fs::symlink_status(dir / "tmp" / c.name)), !c.swept) << c.name;
  }
  EXPECT_EQ(read_file(elsewhere / "keep.txt"), "kept");
  std::size_t kept = 0;  // entries: a folder and the 4 it holds; a file; a link, not followed
  for (const sweep_case &c : cases) {
    // Six folders with 5 entries each, one file and one link: 32. The total also shows that
    // nothing was removed from inside a folder that was kept.
    kept += c.swept ? 0 : c.kind == entry_kind::FOLDER ? 5 : 1;
  }
  EXPECT_EQ(left_in_tmp().size(), kept);
}

struct plain_issue_case {
  const char *name;
  std::vector<std::string> station;  // --station of issue and station; none: the host name
};

// The issue command records the same station name but no station-issued event, and nobody is going
// to finish such a unit on a fixture. If the station counted it as its own, it could not start
// until someone retried or voided it.
TEST_P(station_test, a_plain_issue_under_the_stations_name_does_not_block_it) {
  fs::create_directories(dir / "issued");
  const std::vector<plain_issue_case> cases = {
      {"given", {"--station", "st-1"}},
      {"host name", {}},
  };
  for (const plain_issue_case &c : cases) {
    std::vector<std::string> issue = {"issue",        "--registry", url,     "--template",
                                      "template.txt", "--out-dir",  "issued"};
    issue.insert(issue.end(), c.station.begin(), c.station.end());
    ASSERT_EQ(run_program(TOOL_PATH, issue, dir.path).status, TOOL_OK) << c.name;
    // The index of the plain unit, which is the newest record at this point.
    const std::size_t plain = devices().size() - 1;
    std::vector<std::string> args = station_args({});
    if (c.station.empty()) {
      const auto option = std::find(args.begin(), args.end(), "--station");
      // Removes the option and its value, so that the station falls back to the host name as the
      // issue command did.
      args.erase(option, option + 2);
    }
    const auto run = [&] { return run_program(TOOL_PATH, args, dir.path); };

    const run_result result = run();
    ASSERT_EQ(result.status, TOOL_OK) << c.name << "\n" << result.out << result.err;
    std::vector<device_record> now = devices();
    ASSERT_EQ(now.size(), plain + 2) << c.name;
    // The two names have to be equal, or the run would have passed simply because the identities
    // differ.
    EXPECT_EQ(now[plain + 1].station, now[plain].station) << c.name;
    EXPECT_EQ(to_text(now[plain].state), "issued") << c.name;
    EXPECT_EQ(events(now[plain].extended_address), std::vector<std::string>{"issued"});
    EXPECT_EQ(to_text(now[plain + 1].state), "labelled") << c.name;

    // A unit the station issued and did not finish still stops it, named alone.
    {
      const scoped_variable fault("SIM_KILL_STATION", "before-program");
      ASSERT_EQ(run().status, KILLED) << c.name;
    }
    const std::string unfinished = devices().back().extended_address;
    const run_result resumed = run();
    EXPECT_EQ(resumed.status, TOOL_INVALID) << c.name;
    EXPECT_EQ(resumed.out.substr(0, unfinished.size() + 14), unfinished + ": unfinished: ")
        << resumed.out;
    // One line, so the plain unit is not listed beside the station's own.
    EXPECT_EQ(std::count(resumed.out.begin(), resumed.out.end(), '\n'), 1) << resumed.out;
    EXPECT_NE(resumed.err.find(": 1 unfinished unit (above); nothing issued"), std::string::npos)
        << resumed.err;
    EXPECT_EQ(devices().size(), plain + 3) << c.name;
    args.insert(args.end(), {"--retry", unfinished});
    // Finishes the unit, so that the next case does not start with it open.
    ASSERT_EQ(run_program(TOOL_PATH, args, dir.path).status, TOOL_OK) << c.name;
  }
}

// The sessions the test's database has had, once every other session of it has ended (a
// session's count reaches the statistics as it ends); the reading session is one of them.
std::int64_t ended_sessions(const std::string &url) {
  // This session stays open during the wait and is left out of the count of others by its process
  // id. The wait is at most 200 times 50 ms, 10 seconds, after which the figure is read as it
  // stands.
  registry reader = registry::open(url);
  for (int tries = 0; tries < 200; ++tries) {
    const std::vector<db_row> others = reader.db().execute(
        "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database()"
        " AND pid <> pg_backend_pid()");
    if (others.at(0).at(0) == "0") {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Drops the statistics this session may have kept from an earlier look, so that the next query
  // reads current ones.
  reader.db().execute("SELECT pg_stat_clear_snapshot()");
  const std::vector<db_row> rows = reader.db().execute(
      "SELECT sessions FROM pg_stat_database WHERE datname = current_database()");
  return std::stoll(rows.at(0).at(0).value_or("0"));
}

// How often `calls` (strace's openat lines) open the file `name`.
std::size_t opens_of(const std::string &calls, const std::string &name) {
  std::size_t count = 0;
  std::istringstream lines(calls);
  for (std::string line; std::getline(lines, line);) {
    // The name is matched with its quotes, so a longer path that ends in it does not count. An
    // open that failed is shown with = -1 and is left out, as when a program tries a file that is
    // not there yet.
    const bool opened = line.find("openat(") != std::string::npos &&
                        line.find("= -1") == std::string::npos &&
                        line.find("\"" + name + "\"") != std::string::npos;
    count += opened ? 1 : 0;
  }
  return count;
}

struct resource_case {
  std::size_t units;
};

// A run opens the registry once (one PostgreSQL session; on SQLite one open of its write-ahead
// log, which each connection opens for itself where the file's own descriptor is shared) and
// reads the firmware it merges into once, however many units it does.
TEST_P(station_test, a_run_opens_the_registry_once_and_reads_the_firmware_once) {
  ASSERT_EQ(run_tool_program(
                "srec_cat",
                {"-generate", "0", "0x100", "-constant", "0xAB", "-o", "firmware.hex", "-intel"},
                dir.path)
                .status,
            0);
  const bool postgres = GetParam() == test_engine::POSTGRES;
  // The same count is expected for one unit and for three; one run alone could not tell a count
  // per run from a count per unit.
  for (const resource_case c : {resource_case{1}, resource_case{3}}) {
    const std::int64_t before = postgres ? ended_sessions(url) : 0;
    // Follows child processes and threads too, so an open by any of them is in the trace.
    std::vector<std::string> args = {"-f", "-e", "trace=openat", "-o", "calls.txt"};
    if (UNDER_SANITIZER) {  // the leak checker refuses to run under a tracer
      args.insert(args.end(), {"-E", "ASAN_OPTIONS=detect_leaks=0"});
    }
    args.push_back(TOOL_PATH);
    for (const std::string &word : station_args({"--merge", "firmware.hex", "--address", "0x3000",
                                                 "--count", std::to_string(c.units)})) {
      args.push_back(word);
    }
    const run_result result = run_program(program_path("strace"), args, dir.path);
    ASSERT_EQ(result.status, TOOL_OK) << c.units << "\n" << result.err;
    const std::string calls = read_file(dir / "calls.txt");
    EXPECT_EQ(opens_of(calls, "firmware.hex"), 1U) << c.units << " units";
    if (postgres) {
      // The reading session of `before` has ended too.
      EXPECT_EQ(ended_sessions(url) - before - 1, 1) << c.units << " units";
    } else {
      EXPECT_EQ(opens_of(calls, url + "-wal"), 1U) << c.units << " units";
    }
  }
}

// Each test above is run once for each engine, under a name that tells which, so a failure on one
// of them alone can be seen at once.
INSTANTIATE_TEST_SUITE_P(engines, station_test,
                         ::testing::Values(test_engine::SQLITE, test_engine::POSTGRES),
                         engine_name);

}  // namespace
