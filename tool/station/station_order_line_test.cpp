// A work order from the planner's product to its status, through the built tool on both
// engines: four fixtures of one station fill the order at once, each unit with its scanned
// serial and its test's measurements; one unit fails its test and passes at its retry; the
// units ship, one comes back and is reworked with its own identity; registry status gives the
// order's progress and first-pass yield.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "registry.h"
#include "registry_events.h"
#include "registry_test_engines.h"
#include "registry_text.h"
#include "run_program.h"
#include "status.h"
#include "test_programs.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t PLUG = 0x00124B0000C00000ULL;
constexpr std::size_t FIXTURES = 4;
constexpr std::size_t SERIALS = 2;  // boards placed on each fixture
const std::string TESTDATA = STATION_TESTDATA;
const std::string GOOD = R"({"name": "vcc", "value": 3.3, "low": 3.0, "high": 3.6, "unit": "V"})"
                         "\n"
                         R"({"name": "rssi", "value": -40, "high": -30, "unit": "dBm"})"
                         "\n";
const std::string LOW = R"({"name": "vcc", "value": 2.7, "low": 3.0, "high": 3.6, "unit": "V"})"
                        "\n";

class station_order_line_test : public registry_engine_test {
 protected:
  void SetUp() override {
    registry_engine_test::SetUp();
    open_initialised().add_range(PLUG, 64, "plug");
    write_file(dir / "plug.txt", "smart_plug\nmodel_id = PLUG-EU-16A\n");
    std::string firmware(65536, '\xff');
    firmware.replace(0, 11, "boot-loader");
    write_file(dir / "firmware.bin", firmware);
    fs::create_directories(dir / "labels");
  }
  run_result tool_run(std::vector<std::string> args, int status) const {
    args.insert(args.end(), {"--registry", url});
    run_result result = tool(dir, args);
    EXPECT_EQ(result.status, status) << args[0] << " " << args[1] << ": " << result.err;
    return result;
  }
  // One fixture's station: until stopped, its boards' serials on standard input.
  run_result fixture(const std::string &name, const std::string &serials) const {
    write_file(dir / ("input-" + name + ".txt"), serials);
    const std::vector<std::string> words = {
        TOOL_PATH,         "station",
        "--registry",      url,
        "--order",         "wo-7",
        "--merge",         "firmware.bin",
        "--address",       "0x10000",
        "--program",       "sh " + TESTDATA + "/sim_program.sh {image} flash-" + name + ".bin",
        "--readback",      "sh " + TESTDATA + "/sim_readback.sh flash-" + name + ".bin {readback}",
        "--test",          "sh " + TESTDATA + "/sim_test.sh {address} meas-" + name + ".txt",
        "--label-dir",     "labels",
        "--station",       "line",
        "--fixture",       name,
        "--until-stopped", "--json"};
    std::string command = "exec";
    for (const std::string &word : words) {
      command += " '" + word + "'";
    }
    return run_program("/bin/sh", {"-c", command + " < input-" + name + ".txt"}, dir.path);
  }
  nlohmann::json order_status() const {
    const nlohmann::json status =
        nlohmann::json::parse(tool_run({"registry", "status", "--json"}, TOOL_OK).out);
    for (const nlohmann::json &order : status.at("orders")) {
      if (order.at("order") == "wo-7") {
        return order;
      }
    }
    ADD_FAILURE() << "no order wo-7 in " << status.dump();
    return nullptr;
  }
};

TEST_P(station_order_line_test, four_fixtures_fill_an_order_and_a_returned_unit_is_reworked) {
  tool_run({"registry", "product", "add", "plug", "--template", "plug.txt", "--range", "plug"},
           TOOL_OK);
  tool_run({"registry", "order", "add", "wo-7", "--product", "plug", "--count", "10", "--firmware",
            "firmware.bin"},
           TOOL_OK);
  // f2's test reads a low supply at its first board: a failed attempt that ends its run.
  std::vector<std::string> names;
  for (std::size_t i = 1; i <= FIXTURES; ++i) {
    names.push_back("f" + std::to_string(i));
    write_file(dir / ("meas-" + names.back() + ".txt"), names.back() == "f2" ? LOW : GOOD);
  }
  std::vector<run_result> runs(FIXTURES);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < FIXTURES; ++i) {
    std::string serials;
    for (std::size_t s = 1; s <= SERIALS; ++s) {
      serials += "SN-" + names[i] + "-" + std::to_string(s) + "\n";
    }
    threads.emplace_back([&, i, serials] { runs[i] = fixture(names[i], serials); });
  }
  for (std::thread &thread : threads) {
    thread.join();
  }
  std::string retry;
  for (std::size_t i = 0; i < FIXTURES; ++i) {
    EXPECT_EQ(runs[i].status, names[i] == "f2" ? TOOL_INVALID : TOOL_OK) << runs[i].err;
    if (names[i] == "f2") {
      const nlohmann::json line =
          nlohmann::json::parse(runs[i].out.substr(0, runs[i].out.find('\n')));
      EXPECT_EQ(line.at("result"), "test-failed") << line;
      // The hint's first word is the program's name: this build's tool runs it.
      retry = "exec '" + std::string(TOOL_PATH) + "'";
      const nlohmann::json &words = line.at("command");
      for (std::size_t w = 1; w < words.size(); ++w) {
        retry += " '" + words[w].get<std::string>() + "'";
      }
    }
  }
  // Its retry, the supply good again, programs and tests the unit once more and labels it.
  write_file(dir / "meas-f2.txt", GOOD);
  ASSERT_FALSE(retry.empty());
  EXPECT_EQ(run_program("/bin/sh", {"-c", retry}, dir.path).status, TOOL_OK);

  registry target = registry::open(url);
  const std::vector<device_record> units = target.export_devices({});
  ASSERT_EQ(units.size(), 2 * FIXTURES - 1);  // f2's second board was never placed
  std::set<std::string> serials;
  for (const device_record &unit : units) {
    EXPECT_EQ(to_text(unit.state), "labelled") << unit.extended_address;
    EXPECT_EQ(unit.work_order, "wo-7");
    EXPECT_TRUE(serials.insert(unit.serial).second) << unit.serial;
    EXPECT_TRUE(unit.serial.starts_with("SN-" + unit.station.substr(5) + "-")) << unit.serial;
    // Each unit's test is in its history with its measurements.
    std::size_t tested = 0;
    for (const device_event &event : device_history(target, unit.extended_address)) {
      if (event.event == event_kind::TESTED && event.detail.find("\"rssi\"") != std::string::npos) {
        ++tested;
      }
    }
    EXPECT_EQ(tested, 1U) << unit.extended_address;
  }
  nlohmann::json order = order_status();
  EXPECT_EQ(order.at("remaining"), 10 - units.size());
  EXPECT_EQ(order.at("attempted"), units.size());
  EXPECT_EQ(order.at("first_pass"), units.size() - 1);  // f2's unit failed its first test

  // All ship; one comes back and is reworked with its own identity, then ships again.
  std::vector<std::string> ship = {"registry", "ship"};
  for (const device_record &unit : units) {
    ship.push_back(unit.extended_address);
  }
  tool_run(ship, TOOL_OK);
  const device_record &back = units.front();
  tool_run({"registry", "return", back.extended_address, "--reason", "dead on arrival"}, TOOL_OK);
  const std::string fixture_name = back.station.substr(5);
  tool_run({"station",
            "--retry",
            back.extended_address,
            "--order",
            "wo-7",
            "--merge",
            "firmware.bin",
            "--address",
            "0x10000",
            "--program",
            "sh " + TESTDATA + "/sim_program.sh {image} flash-" + fixture_name + ".bin",
            "--readback",
            "sh " + TESTDATA + "/sim_readback.sh flash-" + fixture_name + ".bin {readback}",
            "--test",
            "sh " + TESTDATA + "/sim_test.sh {address} meas-" + fixture_name + ".txt",
            "--label-dir",
            "labels",
            "--station",
            "line",
            "--fixture",
            fixture_name},
           TOOL_OK);
  const run_result decoded =
      tool(dir, {"decode", "--json", "--offset", "0x10000", "flash-" + fixture_name + ".bin"});
  const nlohmann::json fields = nlohmann::json::parse(decoded.out).at(0).at("fields");
  EXPECT_EQ(fields.at("extended_address"), back.extended_address);
  EXPECT_EQ(fields.at("installcode"), back.installcode);
  tool_run({"registry", "ship", back.extended_address}, TOOL_OK);
  std::vector<std::string> rounds;
  for (const device_event &event : device_history(target, back.extended_address)) {
    if (parse_device_state(to_text(event.event))) {
      rounds.emplace_back(to_text(event.event));
    }
  }
  EXPECT_EQ(rounds, (std::vector<std::string>{"issued", "programmed", "labelled", "shipped",
                                              "returned", "programmed", "labelled", "shipped"}));
  order = order_status();
  EXPECT_EQ(order.at("remaining"), 10 - units.size());  // the rework made no new unit
  EXPECT_EQ(tool_run({"registry", "audit"}, TOOL_OK).status, TOOL_OK);
}

INSTANTIATE_TEST_SUITE_P(engines, station_order_line_test,
                         ::testing::Values(test_engine::SQLITE, test_engine::POSTGRES),
                         engine_name);

}  // namespace
