// The fixture of the tests of a board's steps at the station (station_chip_test.cpp,
// station_test_step_test.cpp): a registry on each engine with one range, the simulated device of
// testdata/ (programmer, readback, chip-id reader, test), the station run through the built tool
// with a given standard input, and what the registry and the flash file hold after.
#ifndef TOOL_STATION_BOARD_FIXTURE_H
#define TOOL_STATION_BOARD_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "registry.h"
#include "registry_events.h"
#include "registry_test_engines.h"
#include "run_program.h"
#include "test_programs.h"

namespace station_board {

namespace fs = std::filesystem;

inline constexpr std::uint64_t BASE = 0x00124B0000900000ULL;
inline const std::string TESTDATA = STATION_TESTDATA;
inline const std::string PROGRAM = "sh " + TESTDATA + "/sim_program.sh {image} flash.bin";
inline const std::string READBACK = "sh " + TESTDATA + "/sim_readback.sh flash.bin {readback}";
inline const std::string CHIP_ID = "sh " + TESTDATA + "/sim_chip_id.sh chip.txt";

// The shell's single-quoted form of `text`.
inline std::string quoted(const std::string &text) {
  std::string result = "'";
  for (const char c : text) {
    result += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return result + "'";
}

class board_test : public registry_engine_test {
 protected:
  void SetUp() override {
    registry_engine_test::SetUp();
    open_initialised().add_range(BASE, 100, "line");
    write_file(dir / "template.txt", "smart_plug\nmodel_id = PLUG-EU-16A\n");
    fs::create_directories(dir / "tmp");
    setenv("TMPDIR", (dir / "tmp").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TMPDIR");
    registry_engine_test::TearDown();
    for (const char *name : {"SIM_PROGRAM_FAIL", "SIM_KILL_STATION", "SIM_CHIP_FAIL",
                             "SIM_CHIP_KILL_STATION", "SIM_CHIP_BARRIER", "SIM_TEST"}) {
      unsetenv(name);
    }
  }
  // The station's arguments: the simulated device, labels into labels/ (unless `labels` is
  // false), station st-1, then `extra`.
  std::vector<std::string> args(const std::vector<std::string> &extra, bool labels = true) const {
    std::vector<std::string> words = {"station",      "--registry", url,     "--template",
                                      "template.txt", "--program",  PROGRAM, "--readback",
                                      READBACK,       "--timeout",  "5"};
    if (labels) {
      words.insert(words.end(), {"--label-dir", "labels"});
    }
    const bool named = std::find(extra.begin(), extra.end(), "--station") != extra.end();
    if (!named) {
      words.insert(words.end(), {"--station", "st-1"});
    }
    words.insert(words.end(), extra.begin(), extra.end());
    return words;
  }
  // The station run with `input` on its standard input.
  run_result station(const std::vector<std::string> &extra, const std::string &input = {},
                     bool labels = true) const {
    write_file(dir / "input.txt", input);
    std::string command = "exec " + quoted(TOOL_PATH);
    for (const std::string &word : args(extra, labels)) {
      command += " " + quoted(word);
    }
    command += " < input.txt";
    return run_program(program_path("sh"), {"-c", command}, dir.path);
  }
  std::vector<device_record> devices() const { return registry::open(url).export_devices({}); }
  std::vector<std::string> events(const std::string &address) const {
    registry target = registry::open(url);
    std::vector<std::string> names;
    for (const device_event &event : device_history(target, address)) {
      names.emplace_back(to_text(event.event));
    }
    return names;
  }
  // The identity the flash file holds, decoded by the tool: "ADDRESS/INSTALLCODE".
  std::string flash_identity(const std::string &flash = "flash.bin") const {
    const run_result decoded = run_program(TOOL_PATH, {"decode", "--json", flash}, dir.path);
    const nlohmann::json fields = nlohmann::json::parse(decoded.out).at(0).at("fields");
    return fields.at("extended_address").get<std::string>() + "/" +
           fields.at("installcode").get<std::string>();
  }
  static std::string identity(const device_record &unit) {
    return unit.extended_address + "/" + unit.installcode;
  }
  // Every line of `out` valid against docs/station.schema.json (python3-jsonschema).
  void expect_schema_valid(const std::string &out) const {
    write_file(dir / "lines.jsonl", out);
    const std::string check =
        "import json, sys, jsonschema\n"
        "schema = json.load(open(sys.argv[2]))\n"
        "for line in open(sys.argv[1]):\n"
        "    jsonschema.validate(json.loads(line), schema, cls=jsonschema.Draft202012Validator)\n";
    const run_result checked =
        run_program("/usr/bin/python3",
                    {"-c", check, (dir / "lines.jsonl").string(), STATION_SCHEMA}, dir.path);
    EXPECT_EQ(checked.status, 0) << checked.err << out;
  }
};

}  // namespace station_board

#endif
