// A line of fixtures run until stopped, through the built tool on both engines: failed units set
// aside on their fixtures and decided by a scripted operator writing to the station's standard
// input while the other fixtures go on; one station of four fixtures, and two at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "registry.h"
#include "registry_fixtures.h"
#include "registry_test_engines.h"
#include "registry_text.h"
#include "station_operator_run.h"
#include "status.h"
#include "test_programs.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t BASE = 0x00124B0000600000ULL;
constexpr std::size_t FIXTURES = 4;
constexpr std::size_t UNITS = 50;  // in all: the range's size
const std::string TESTDATA = STATION_TESTDATA;

class station_operator_test : public registry_engine_test {
 protected:
  void SetUp() override {
    registry_engine_test::SetUp();
    open_initialised().add_range(BASE, UNITS, "line");
    write_file(dir / "template.txt", "smart_plug\nmodel_id = PLUG-EU-16A\n");
    fs::create_directories(dir / "labels");
    std::string file = "program env SIM_FAIL_EVERY=8 SIM_KEEP_FLASH=1 sh " + TESTDATA +
                       "/sim_program.sh {image} flash-{fixture}.bin\nreadback sh " + TESTDATA +
                       "/sim_readback.sh flash-{fixture}.bin {readback}\n";
    for (std::size_t i = 1; i <= FIXTURES; ++i) {
      file += "fixture f" + std::to_string(i) + "\n";
    }
    write_file(dir / "line.txt", file);
  }
  std::vector<std::string> line_args() const {
    return {"station", "--registry", url,      "--template",      "template.txt",
            "--line",  "line.txt",   "--json", "--until-stopped", "--label-dir",
            "labels",  "--station",  "L",      "--timeout",       "30"};
  }
};

// The operator of one station: answers each set-aside unit with retry and void in turn, after
// two lines that are refused and change nothing.
struct scripted_operator {
  std::size_t set_aside = 0;
  std::map<std::string, std::string> decided;  // address: the decision
  std::string url;  // when given, the floor's record of each set-aside fixture is checked

  std::string answer(const std::string &text) {
    const nlohmann::json line = json_line(text);
    if (!line.is_object() || !line.contains("action") || line["action"] != "operator") {
      return "";
    }
    const std::string fixture = line["fixture"].get<std::string>();
    if (!url.empty()) {
      expect_set_aside_recorded(fixture, line);
    }
    const std::string verb = set_aside++ % 2 == 0 ? "retry" : "void";
    decided[line["extended_address"].get<std::string>()] = verb;
    std::string reply = set_aside == 1 ? "f9 retry\n" + fixture + " redo\n" : "";
    return reply + fixture + " " + (verb == "void" ? "void dropped at the test" : verb) + "\n";
  }

  // The fixture's set-aside unit and its failure are in the registry for the floor view.
  void expect_set_aside_recorded(const std::string &fixture, const nlohmann::json &line) const {
    registry target = registry::open_read_only(url);
    for (const fixture_status &status : fixture_statuses(target, 100)) {
      if (status.identity == "L/" + fixture) {
        EXPECT_EQ(status.activity, fixture_activity::SET_ASIDE) << line;
        EXPECT_EQ(status.unit, line["extended_address"]) << line;
        EXPECT_EQ(status.reason, line["result"]) << line;
        EXPECT_FALSE(status.gone()) << line;
        return;
      }
    }
    ADD_FAILURE() << "no record of fixture " << fixture;
  }
};

// One station's run checked against what its operator decided: each fixture ends when the range
// is used up (nothing else refused), the refused lines and each decision answered. Gives the
// units it reported (a set-aside unit is reported again once decided).
std::set<std::string> expect_run_decided(const operator_run &run, const scripted_operator &desk,
                                         const fs::path &cwd) {
  std::set<std::string> reported;
  EXPECT_EQ(run.status, TOOL_INVALID) << run.err;
  expect_schema_valid(run.lines, cwd);
  std::size_t exhausted = 0;
  std::vector<nlohmann::json> answers;
  for (const std::string &text : run.lines) {
    const nlohmann::json line = json_line(text);
    if (!line.is_object()) {
      continue;
    }
    if (line.contains("error")) {
      EXPECT_EQ(line["error"]["reason"], "range_exhausted") << text;
      ++exhausted;
    } else if (line.contains("decision")) {
      answers.push_back(line);
    } else {
      reported.insert(line["extended_address"].get<std::string>());
      EXPECT_EQ(line["fixture"].get<std::string>().substr(0, 1), "f") << text;
    }
  }
  EXPECT_EQ(exhausted, FIXTURES) << run.err;
  EXPECT_GE(desk.set_aside, 2U) << "too few faults to show both decisions";
  if (answers.size() != desk.set_aside + 2) {
    ADD_FAILURE() << answers.size() << " answers to " << desk.set_aside << " set aside";
    return reported;
  }
  EXPECT_EQ(answers[0]["decision"], "refused");
  EXPECT_EQ(answers[0]["input_line"], 1);
  EXPECT_EQ(answers[1]["decision"], "refused");
  EXPECT_NE(answers[1]["message"].get<std::string>().find("line 2: "), std::string::npos);
  for (std::size_t i = 2; i < answers.size(); ++i) {
    const std::string address = answers[i]["extended_address"].get<std::string>();
    EXPECT_EQ(answers[i]["decision"], desk.decided.at(address)) << answers[i];
    EXPECT_EQ(answers[i]["result"], desk.decided.at(address) == "void" ? "void" : "labelled");
  }
  return reported;
}

// Every unit of the registry ended labelled (its label in its station's folder) or void as its
// operator decided, none lost, each reported; every flash written in the stations' folders
// decoded: each holds a recorded unit's identity, and no identity is in two fixtures' flash (a
// retried unit is written twice on its own fixture).
void expect_every_unit_ended(const std::string &url, const std::vector<fs::path> &folders,
                             const std::vector<scripted_operator> &desks,
                             const std::set<std::string> &reported, std::size_t units) {
  std::map<std::string, std::string> decided;
  for (const scripted_operator &desk : desks) {
    decided.insert(desk.decided.begin(), desk.decided.end());
  }
  const std::vector<device_record> recorded = registry::open(url).export_devices({});
  ASSERT_EQ(recorded.size(), units);
  std::map<std::string, device_record> by_address;
  for (const device_record &unit : recorded) {
    by_address[unit.extended_address] = unit;
    EXPECT_EQ(reported.count(unit.extended_address), 1U) << unit.extended_address;
    const auto decision = decided.find(unit.extended_address);
    if (decision != decided.end() && decision->second == "void") {
      EXPECT_EQ(to_text(unit.state), "void") << unit.extended_address;
      EXPECT_EQ(unit.void_reason, "dropped at the test");
    } else {
      EXPECT_EQ(to_text(unit.state), "labelled") << unit.extended_address;
      EXPECT_EQ(
          std::count_if(folders.begin(), folders.end(),
                        [&](const fs::path &folder) {
                          return fs::exists(folder / "labels" / (unit.extended_address + ".png"));
                        }),
          1)
          << unit.extended_address;
    }
  }
  std::map<std::string, std::string> fixture_of;  // address: the fixture whose flash holds it
  for (const fs::path &folder : folders) {
    std::vector<std::string> flashes = {"decode", "--json"};
    for (const fs::directory_entry &entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("flash-f") && name.find(".bin.") != std::string::npos &&
          name.find(".runs") == std::string::npos) {
        flashes.push_back(name);
      }
    }
    ASSERT_GE(flashes.size(), 3U);
    const run_result decoded = tool(folder, flashes);
    for (const nlohmann::json &file : nlohmann::json::parse(decoded.out)) {
      const std::string address = file.at("fields").at("extended_address").get<std::string>();
      const std::string fixture =
          folder.filename().string() + "/" + file.at("file").get<std::string>().substr(6, 2);
      ASSERT_EQ(by_address.count(address), 1U) << address;
      EXPECT_EQ(file.at("fields").at("installcode"), by_address[address].installcode);
      EXPECT_EQ(fixture_of.try_emplace(address, fixture).first->second, fixture) << address;
    }
  }
  EXPECT_EQ(fixture_of.size(), units);
}

TEST_P(station_operator_test, a_scripted_operator_decides_each_set_aside_unit_while_the_line_runs) {
  scripted_operator desk;
  desk.url = url;
  const operator_run run = run_with_operator(
      line_args(), dir.path, [&](const std::string &text) { return desk.answer(text); },
      std::chrono::seconds(60));
  const std::set<std::string> reported = expect_run_decided(run, desk, dir.path);
  expect_every_unit_ended(url, {dir.path}, {desk}, reported, UNITS);
  // Each fixture ended idle.
  registry target = registry::open(url);
  const std::vector<fixture_status> fixtures = fixture_statuses(target, 100);
  ASSERT_EQ(fixtures.size(), FIXTURES);
  for (const fixture_status &status : fixtures) {
    EXPECT_EQ(status.activity, fixture_activity::IDLE) << status.identity;
  }
}

TEST_P(station_operator_test, two_stations_of_four_fixtures_at_once_never_share_an_identity) {
  // A second range: the two stations, each with its operator, issue 100 units between them
  // from one registry, each in a folder of its own (the fixtures' names are the same).
  registry::open(url).add_range(BASE + UNITS, UNITS, "line-2");
  const std::vector<fs::path> folders = {dir / "L", dir / "M"};
  std::vector<scripted_operator> desks(folders.size());
  std::vector<operator_run> runs(folders.size());
  std::vector<std::thread> stations;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    fs::create_directories(folders[i] / "labels");
    fs::copy_file(dir / "line.txt", folders[i] / "line.txt");
    fs::copy_file(dir / "template.txt", folders[i] / "template.txt");
    std::vector<std::string> args = line_args();
    args.at(12) = folders[i].filename().string();  // --station L, M
    stations.emplace_back([&, i, args] {
      runs[i] = run_with_operator(
          args, folders[i], [&](const std::string &text) { return desks[i].answer(text); },
          std::chrono::seconds(90));
    });
  }
  for (std::thread &station : stations) {
    station.join();
  }
  // No unit reported by both stations.
  std::set<std::string> reported;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    for (const std::string &address : expect_run_decided(runs[i], desks[i], folders[i])) {
      EXPECT_TRUE(reported.insert(address).second) << address << " reported by both";
    }
  }
  expect_every_unit_ended(url, folders, desks, reported, 2 * UNITS);
  for (const device_record &unit : registry::open(url).export_devices({})) {
    EXPECT_TRUE(unit.station.starts_with("L/f") || unit.station.starts_with("M/f")) << unit.station;
  }
}

TEST_P(station_operator_test,
       next_leaves_a_unit_set_aside_and_stop_or_the_inputs_end_ends_the_run) {
  // One fixture whose first unit fails: the operator says next, then stop once it is answered.
  write_file(dir / "one.txt", "program env SIM_FAIL_NTH=1 sh " + TESTDATA +
                                  "/sim_program.sh {image} flash-{fixture}.bin\nreadback sh " +
                                  TESTDATA + "/sim_readback.sh flash-{fixture}.bin {readback}\n" +
                                  "fixture f1\n");
  std::vector<std::string> args = line_args();
  args.at(6) = "one.txt";
  // A void the registry refuses (a control byte in its reason) first: the unit stays set aside.
  std::string left;  // the set-aside unit
  const auto answer = [&](const std::string &text) -> std::string {
    const nlohmann::json line = json_line(text);
    if (!line.is_object()) {
      return "";
    }
    if (line.value("action", "") == "operator") {
      left = line["extended_address"].get<std::string>();
      return "f1 void bad\x01reason\n";
    }
    const std::string decision = line.value("decision", "");
    if (decision == "refused" && line["extended_address"] == left) {
      return "f1 next\n";
    }
    return decision == "next" ? "stop\nf1 retry\n" : "";
  };
  const operator_run run = run_with_operator(args, dir.path, answer, std::chrono::seconds(30));
  EXPECT_EQ(run.status, TOOL_INVALID) << run.err;  // a unit is left set aside
  expect_schema_valid(run.lines, dir.path);
  std::vector<std::string> decisions;
  for (const std::string &text : run.lines) {
    const nlohmann::json line = json_line(text);
    if (line.contains("decision")) {
      decisions.push_back(line["decision"].get<std::string>() + ":" +
                          line["result"].get<std::string>());
    }
  }
  // The stop is taken and answered; a decision after it is refused.
  EXPECT_EQ(decisions, (std::vector<std::string>{"refused:refused", "next:set-aside",
                                                 "stop:stopping", "refused:refused"}));
  EXPECT_NE(run.err.find("; 1 unit set aside"), std::string::npos) << run.err;
  ASSERT_FALSE(left.empty());
  const std::vector<device_record> units = registry::open(url).export_devices({});
  for (const device_record &unit : units) {
    EXPECT_EQ(to_text(unit.state), unit.extended_address == left ? "issued" : "labelled");
  }
  // The next start of that fixture finds it, for the operator's retry or void.
  const run_result again =
      tool(dir.path, {"station", "--registry", url, "--template", "template.txt", "--line",
                      "one.txt", "--json", "--label-dir", "labels", "--station", "L"});
  EXPECT_EQ(again.status, TOOL_INVALID);
  EXPECT_NE(again.out.find("\"unfinished\""), std::string::npos) << again.out;
  EXPECT_NE(again.out.find(left), std::string::npos) << again.out;
  // Run until stopped, the line sets it aside for the operator before any new unit: a retry
  // (its programmer good now) labels it, then the input's end stops the line.
  write_file(dir / "one.txt", "program sh " + TESTDATA +
                                  "/sim_program.sh {image} flash-{fixture}.bin\nreadback sh " +
                                  TESTDATA + "/sim_readback.sh flash-{fixture}.bin {readback}\n" +
                                  "fixture f1\n");
  std::vector<std::string> first;  // each line's result, in order
  const operator_run resumed = run_with_operator(
      args, dir.path,
      [&](const std::string &text) -> std::string {
        const nlohmann::json line = json_line(text);
        first.push_back(line.value("result", ""));
        if (line.value("action", "") == "operator" && line.value("result", "") == "unfinished") {
          return "f1 retry\n";
        }
        return line.value("decision", "") == "retry" ? "stop\n" : "";
      },
      std::chrono::seconds(30));
  EXPECT_EQ(resumed.status, TOOL_OK) << resumed.err;
  expect_schema_valid(resumed.lines, dir.path);
  ASSERT_GE(first.size(), 3U);
  EXPECT_EQ(first[0], "unfinished");
  EXPECT_EQ(first[1], "labelled");  // the retried unit's own line, then the answer
  EXPECT_EQ(to_text(registry::open(url).find(left)->state), "labelled");

  // The input's end stops the line after the units in progress, each finished.
  write_file(dir / "good.txt", "program sh " + TESTDATA +
                                   "/sim_program.sh {image} g-{fixture}.bin\nreadback sh " +
                                   TESTDATA + "/sim_readback.sh g-{fixture}.bin {readback}\n" +
                                   "fixture g1\nfixture g2\n");
  args.at(6) = "good.txt";
  const run_result ended = tool(dir.path, args);  // its input is /dev/null
  EXPECT_EQ(ended.status, TOOL_OK) << ended.err;
  for (const device_record &unit : registry::open(url).export_devices({})) {
    if (unit.station.starts_with("L/g")) {
      EXPECT_EQ(to_text(unit.state), "labelled") << unit.extended_address;
    }
  }
  // In text, each fixture's lines begin with its name: the fixtures' lines interleave.
  args.erase(std::find(args.begin(), args.end(), "--json"));
  *std::find(args.begin(), args.end(), "--until-stopped") = "--count=2";
  const run_result text = tool(dir.path, args);
  EXPECT_EQ(text.status, TOOL_OK) << text.err;
  std::size_t lines = 0;
  for (std::size_t at = 0, end = text.out.find('\n'); end != std::string::npos;
       at = end + 1, end = text.out.find('\n', at), ++lines) {
    const std::string line = text.out.substr(at, end - at);
    EXPECT_TRUE(line.starts_with("g1: 00124B") || line.starts_with("g2: 00124B")) << line;
  }
  EXPECT_EQ(lines, 4U) << text.out;
}

INSTANTIATE_TEST_SUITE_P(engines, station_operator_test,
                         ::testing::Values(test_engine::SQLITE, test_engine::POSTGRES),
                         engine_name);

}  // namespace
