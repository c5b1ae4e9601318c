// station --scan through the built tool on both engines: each unit's label printed by the
// simulated printer (testdata/sim_print.sh) and read back by a simulated scanner
// (testdata/sim_scan.sh, zbarimg on what was printed) that reads the right label, another unit's,
// nothing, or hangs past the step's time limit. Each with its state, event and evidence.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "digest.h"
#include "registry.h"
#include "registry_block.h"
#include "registry_events.h"
#include "registry_test_engines.h"
#include "status.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t BASE = 0x00124B0000700000ULL;
const std::string TESTDATA = STATION_TESTDATA;
const std::string PROGRAM = "sh " + TESTDATA + "/sim_program.sh {image} flash.bin";
const std::string READBACK = "sh " + TESTDATA + "/sim_readback.sh flash.bin {readback}";
const std::string PRINT = "sh " + TESTDATA + "/sim_print.sh {label} printed";
const std::string SCAN = "sh " + TESTDATA + "/sim_scan.sh {address} printed";

class station_scan_test : public registry_engine_test {
 protected:
  void SetUp() override {
    registry_engine_test::SetUp();
    open_initialised().add_range(BASE, 100, "line");
    write_file(dir / "template.txt", "smart_plug\nmodel_id = PLUG-EU-16A\n");
    fs::create_directories(dir / "tmp");
    fs::create_directories(dir / "printed");
    setenv("TMPDIR", (dir / "tmp").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TMPDIR");
    unsetenv("SIM_SCAN");
    registry_engine_test::TearDown();
  }
  // A station run that prints each label and scans it; the scanner's fault in SIM_SCAN.
  run_result station(const std::string &fault, const std::vector<std::string> &extra = {},
                     const std::string &scan = SCAN) const {
    setenv("SIM_SCAN", fault.c_str(), 1);
    std::vector<std::string> args = {
        "station",   "--registry", url,          "--template", "template.txt",
        "--program", PROGRAM,      "--readback", READBACK,     "--print",
        PRINT,       "--scan",     scan,         "--station",  "st-1",
        "--timeout", "1"};
    args.insert(args.end(), extra.begin(), extra.end());
    return tool(dir, args);
  }
  std::vector<device_record> devices() const { return registry::open(url).export_devices({}); }
  std::vector<device_event> history(const std::string &address) const {
    registry target = registry::open(url);
    return device_history(target, address);
  }
};

struct scan_case {
  const char *name;
  const char *fault;   // SIM_SCAN
  std::string detail;  // of the label-mismatch event, with ADDR and FIRST for the addresses
  std::string read;    // what the evidence is the SHA-256 of; FIRST for the first unit's label
};

std::string with_addresses(std::string text, const std::string &address, const std::string &first) {
  for (const auto &[name, value] : {std::pair{"ADDR", address}, std::pair{"FIRST", first}}) {
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at)) {
      text.replace(at, std::string_view(name).size(), value);
    }
  }
  return text;
}

TEST_P(station_scan_test, a_unit_is_labelled_only_when_its_printed_label_scans_as_its_own) {
  // The right label: labelled, and the labelled event holds the scanned text's SHA-256.
  const run_result right = station("");
  ASSERT_EQ(right.status, TOOL_OK) << right.err;
  const device_record first = devices().at(0);
  const std::string first_label = identity_of(first).label;
  EXPECT_EQ(first.state, device_state::LABELLED);
  const std::vector<device_event> labelled = history(first.extended_address);
  ASSERT_EQ(labelled.back().event, event_kind::LABELLED);
  EXPECT_EQ(labelled.back().evidence_sha256, sha256_hex(first_label));

  const std::vector<scan_case> cases = {
      {"another unit's label", "other", "the scanner read the label of FIRST, not of ADDR",
       "FIRST"},
      {"nothing", "nothing", "the scanner read nothing", ""},
      {"a timeout", "hang", "the scan timed out after 1 s; the scanner read nothing", ""},
      // MAX_SCAN_BYTES with its line end, and one past: the evidence is of what was read.
      {"noise at the limit", "bytes:4095",
       "the scanner read 4095 bytes that are not ADDR's label "
       "string",
       std::string(4095, 'A')},
      {"noise past the limit", "bytes:4096", "the scanner printed more than 4096 bytes",
       std::string(4096, 'A')},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const scan_case &c = cases[i];
    const run_result result = station(c.fault);
    EXPECT_EQ(result.status, TOOL_INVALID) << c.name << "\n" << result.err;
    const device_record unit = devices().at(i + 1);
    const std::string &address = unit.extended_address;
    const std::string detail = with_addresses(c.detail, address, first.extended_address);
    EXPECT_EQ(unit.state, device_state::PROGRAMMED) << c.name;
    const std::vector<device_event> events = history(address);
    ASSERT_EQ(events.back().event, event_kind::LABEL_MISMATCH) << c.name;
    EXPECT_EQ(events.back().detail, detail) << c.name;
    EXPECT_EQ(events.back().evidence_sha256, sha256_hex(c.read == "FIRST" ? first_label : c.read))
        << c.name;
    std::string line = address;
    line += ": label-mismatch: ";
    line += detail;
    line += "; programmed (";
    EXPECT_TRUE(result.out.starts_with(line)) << result.out;
    // The hint is the retry to run, with the run's scan among its options.
    EXPECT_NE(result.out.find("the unit is programmed; for its label run: production_config_tool "
                              "station --retry " +
                              address + " "),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find(" --scan 'sh "), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find(unit.installcode), std::string::npos) << c.name;
    EXPECT_EQ(result.err.find(unit.installcode), std::string::npos) << c.name;

    // Set right and retried, the same unit is printed again, scanned, and labelled.
    const run_result retried = station("", {"--retry", address});
    ASSERT_EQ(retried.status, TOOL_OK) << c.name << "\n" << retried.err;
    EXPECT_EQ(devices().at(i + 1).state, device_state::LABELLED) << c.name;
  }
  // Nothing of the scans is left behind.
  EXPECT_TRUE(fs::is_empty(dir / "tmp"));
}

TEST_P(station_scan_test, a_scan_command_is_checked_before_anything_is_issued) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"scanner {label}",
       "production_config_tool: --scan: unknown placeholder {label} in word 2 (it takes "
       "{address})\n"},
      {"scanner 'open",
       "production_config_tool: --scan: a single quote not closed (opened at character 9)\n"},
  };
  for (const auto &[scan, message] : cases) {
    const run_result result = station("", {}, scan);
    EXPECT_EQ(result.status, TOOL_USAGE_ERROR) << message;
    EXPECT_EQ(result.err, message);
  }
  std::vector<std::string> unlabelled = {"station",      "--registry", url,     "--template",
                                         "template.txt", "--program",  PROGRAM, "--readback",
                                         READBACK,       "--scan",     SCAN};
  const run_result result = tool(dir, unlabelled);
  EXPECT_EQ(result.status, TOOL_USAGE_ERROR);
  EXPECT_EQ(result.err,
            "station: --scan reads each unit's printed label: give --print or --label-dir\n");
  EXPECT_TRUE(devices().empty());
}

INSTANTIATE_TEST_SUITE_P(engines, station_scan_test,
                         ::testing::Values(test_engine::SQLITE, test_engine::POSTGRES),
                         engine_name);

}  // namespace
