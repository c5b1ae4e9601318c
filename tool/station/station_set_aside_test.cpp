// A line of fixtures run until stopped, through the built tool on both engines: failed units set
// aside on their fixtures and decided by a scripted operator writing to the station's standard
// input while the other fixtures go on.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "registry.h"
#include "registry_test_engines.h"
#include "registry_text.h"
#include "status.h"
#include "test_programs.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t BASE = 0x00124B0000600000ULL;
constexpr std::size_t FIXTURES = 4;
constexpr std::size_t UNITS = 50;  // in all: the range's size
const std::string TESTDATA = STATION_TESTDATA;

struct operator_run {
  int status = -1;
  std::vector<std::string> lines;  // standard output, a line each
  std::string err;
};

// The tool's station run in `cwd` with `args`, its standard input written by `answer`, which is
// given each line of its standard output as it comes and returns what to write (or nothing).
// The input is closed when the output ends; a run that outlives `limit` is killed and fails.
operator_run run_with_operator(const std::vector<std::string> &args, const fs::path &cwd,
                               const std::function<std::string(const std::string &)> &answer,
                               std::chrono::seconds limit) {
  int input[2];
  int output[2];
  if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe";
    return {};
  }
  const std::string err_path = (cwd / "operator-run.err").string();
  std::vector<std::string> words = {TOOL_PATH};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char *> argv;
  argv.reserve(words.size() + 1);
  for (std::string &word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (chdir(cwd.c_str()) != 0 || dup2(input[0], 0) < 0 || dup2(output[1], 1) < 0 ||
        dup2(err, 2) < 0) {
      _exit(127);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(input[0]);
  close(output[1]);
  signal(SIGPIPE, SIG_IGN);  // the station may end before an answer is written
  operator_run run;
  std::string pending;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{output[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) == 0) {
      ADD_FAILURE() << "the station ran longer than " << limit.count() << " s";
      kill(pid, SIGKILL);
      break;
    }
    char buffer[4096];
    const ssize_t got = read(output[0], buffer, sizeof buffer);
    if (got <= 0) {
      break;
    }
    pending.append(buffer, static_cast<std::size_t>(got));
    for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      run.lines.push_back(pending.substr(0, end));
      pending.erase(0, end + 1);
      const std::string reply = answer(run.lines.back());
      if (!reply.empty() && write(input[1], reply.data(), reply.size()) < 0) {
        ADD_FAILURE() << "could not write " << reply;
      }
    }
  }
  close(input[1]);
  close(output[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.err = read_file(fs::path(err_path));
  EXPECT_TRUE(pending.empty()) << "a last line without its end: " << pending;
  return run;
}

// Every line valid against docs/station.schema.json, checked by python3-jsonschema.
void expect_schema_valid(const std::vector<std::string> &lines, const fs::path &cwd) {
  std::string text;
  for (const std::string &line : lines) {
    text += line + "\n";
  }
  write_file(cwd / "lines.jsonl", text);
  const std::string check =
      "import json, sys, jsonschema\n"
      "schema = json.load(open(sys.argv[2]))\n"
      "for line in open(sys.argv[1]):\n"
      "    jsonschema.validate(json.loads(line), schema, cls=jsonschema.Draft202012Validator)\n";
  const run_result checked = run_program(
      "/usr/bin/python3", {"-c", check, (cwd / "lines.jsonl").string(), STATION_SCHEMA}, cwd);
  EXPECT_EQ(checked.status, 0) << checked.err;
}

// One line of the station's standard output as JSON; a line that is not fails the test (and is
// given as null).
nlohmann::json json_line(const std::string &text) {
  nlohmann::json line = nlohmann::json::parse(text, nullptr, false);
  if (line.is_discarded()) {
    ADD_FAILURE() << "not a JSON line: " << text;
    return nullptr;
  }
  return line;
}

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

TEST_P(station_operator_test, a_scripted_operator_decides_each_set_aside_unit_while_the_line_runs) {
  // The operator answers each set-aside unit with retry and void in turn, after two lines that
  // are refused and change nothing.
  std::size_t set_aside = 0;
  std::map<std::string, std::string> decided;  // address: the decision
  const auto answer = [&](const std::string &text) -> std::string {
    const nlohmann::json line = json_line(text);
    if (!line.is_object() || !line.contains("action") || line["action"] != "operator") {
      return "";
    }
    const std::string fixture = line["fixture"].get<std::string>();
    const std::string verb = set_aside++ % 2 == 0 ? "retry" : "void";
    decided[line["extended_address"].get<std::string>()] = verb;
    std::string reply = set_aside == 1 ? "f9 retry\n" + fixture + " redo\n" : "";
    return reply + fixture + " " + (verb == "void" ? "void dropped at the test" : verb) + "\n";
  };
  const operator_run run =
      run_with_operator(line_args(), dir.path, answer, std::chrono::seconds(60));
  // Each fixture ends when the range is used up; nothing else is refused.
  EXPECT_EQ(run.status, TOOL_INVALID) << run.err;
  expect_schema_valid(run.lines, dir.path);
  std::size_t exhausted = 0;
  std::vector<nlohmann::json> answers;
  std::set<std::string> reported;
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
  ASSERT_GE(set_aside, 2U) << "too few faults to show both decisions";
  ASSERT_EQ(answers.size(), set_aside + 2);
  EXPECT_EQ(answers[0]["decision"], "refused");
  EXPECT_EQ(answers[0]["input_line"], 1);
  EXPECT_EQ(answers[1]["decision"], "refused");
  EXPECT_NE(answers[1]["message"].get<std::string>().find("line 2: "), std::string::npos);
  for (std::size_t i = 2; i < answers.size(); ++i) {
    const std::string address = answers[i]["extended_address"].get<std::string>();
    EXPECT_EQ(answers[i]["decision"], decided.at(address)) << answers[i];
    EXPECT_EQ(answers[i]["result"], decided.at(address) == "void" ? "void" : "labelled");
  }

  // Every unit ended labelled or void, none lost, each reported.
  const std::vector<device_record> units = registry::open(url).export_devices({});
  ASSERT_EQ(units.size(), UNITS);
  std::map<std::string, device_record> by_address;
  for (const device_record &unit : units) {
    by_address[unit.extended_address] = unit;
    EXPECT_EQ(reported.count(unit.extended_address), 1U) << unit.extended_address;
    const auto decision = decided.find(unit.extended_address);
    if (decision != decided.end() && decision->second == "void") {
      EXPECT_EQ(to_text(unit.state), "void") << unit.extended_address;
      EXPECT_EQ(unit.void_reason, "dropped at the test");
    } else {
      EXPECT_EQ(to_text(unit.state), "labelled") << unit.extended_address;
      EXPECT_TRUE(fs::exists(dir / "labels" / (unit.extended_address + ".png")));
    }
  }

  // Every flash written, decoded: each holds a recorded unit's identity, and no identity is in
  // two fixtures' flash (a retried unit is written twice on its own fixture).
  std::vector<std::string> flashes = {"decode", "--json"};
  for (const fs::directory_entry &entry : fs::directory_iterator(dir.path)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("flash-f") && name.find(".bin.") != std::string::npos &&
        name.find(".runs") == std::string::npos) {
      flashes.push_back(name);
    }
  }
  ASSERT_GE(flashes.size(), 2 + UNITS);
  const run_result decoded = tool(dir.path, flashes);
  std::map<std::string, std::string> fixture_of;  // address: the fixture whose flash holds it
  for (const nlohmann::json &file : nlohmann::json::parse(decoded.out)) {
    const std::string address = file.at("fields").at("extended_address").get<std::string>();
    const std::string fixture = file.at("file").get<std::string>().substr(6, 2);
    ASSERT_EQ(by_address.count(address), 1U) << address;
    EXPECT_EQ(file.at("fields").at("installcode"), by_address[address].installcode);
    EXPECT_EQ(fixture_of.try_emplace(address, fixture).first->second, fixture) << address;
  }
  EXPECT_EQ(fixture_of.size(), UNITS);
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
}

INSTANTIATE_TEST_SUITE_P(engines, station_operator_test,
                         ::testing::Values(test_engine::SQLITE, test_engine::POSTGRES),
                         engine_name);

}  // namespace
