// A station that issues for a work order (--order): the product's template and ranges, the
// order's firmware checked against --merge, each unit recorded with its order, the run ending
// when the order is complete, the retry hint and the label's caption from the order. On both
// engines, through the built tool.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "registry.h"
#include "registry_test_engines.h"
#include "registry_text.h"
#include "run_program.h"
#include "status.h"
#include "test_programs.h"

namespace {

namespace fs = std::filesystem;

// Drives the station through the built tool for order wo-1, which wants three units of product
// plug, then reads the registry directly to see what was recorded. SetUp makes the ranges, the
// product and the order that every test starts from. The tests fill the order past its count, try
// options that must be refused with nothing issued, and follow a failed unit through its retry
// hint to a label. The simulated programmer and readback share flash.bin in the test's folder, so
// the station runs follow one another.
constexpr std::uint64_t SPARE = 0x00124B0000B00000ULL;  // unbound, and first by address
constexpr std::uint64_t PLUG = 0x00124B0000B10000ULL;   // bound to product plug
const std::string TESTDATA = STATION_TESTDATA;

class station_order_test : public registry_engine_test {
 protected:
  void SetUp() override {
    registry_engine_test::SetUp();
    {
      // The block ends `target` before the tool opens the same registry by its url.
      registry target = open_initialised();
      target.add_range(SPARE, 16, "spare");
      target.add_range(PLUG, 16, "plug");
    }
    write_file(dir / "plug.txt", "smart_plug\nmodel_id = PLUG-EU-16A\n");
    // 65536 bytes is 0x10000, the value given as --address beside this file; the 11 letters
    // replace as many bytes, so the length holds.
    std::string firmware(65536, '\xff');
    firmware.replace(0, 11, "boot-loader");
    write_file(dir / "firmware.bin", firmware);
    // Changes `firmware` in place, so firmware.bin has to be written first. The text becomes
    // "otherloader" at the same length: the two files differ in content, not in size.
    write_file(dir / "other.bin", firmware.replace(0, 5, "other"));
    tool_ok({"registry", "product", "add", "plug", "--template", "plug.txt", "--range", "plug"});
    tool_ok({"registry", "order", "add", "wo-1", "--product", "plug", "--count", "3", "--firmware",
             "firmware.bin"});
  }
  // ASSERT needs a function returning void, and it leaves only this helper: after a failure the
  // caller goes on, with the test marked failed.
  void tool_ok(std::vector<std::string> args) {
    args.insert(args.end(), {"--registry", url});
    const run_result result = tool(dir, args);
    ASSERT_EQ(result.status, TOOL_OK) << result.out << result.err;
  }
  // The station for order wo-1 with the simulated device (its programmer failing its first
  // `failing` runs), firmware.bin merged at 0x10000, labels into labels/, then `extra`.
  run_result station(const std::vector<std::string> &extra) const {
    std::vector<std::string> args = {"station",
                                     "--registry",
                                     url,
                                     "--order",
                                     "wo-1",
                                     "--merge",
                                     "firmware.bin",
                                     "--address",
                                     "0x10000",
                                     "--program",
                                     "sh " + TESTDATA + "/sim_program.sh {image} flash.bin",
                                     "--readback",
                                     "sh " + TESTDATA + "/sim_readback.sh flash.bin {readback}",
                                     "--label-dir",
                                     "labels",
                                     "--station",
                                     "st-1",
                                     "--timeout",
                                     "10"};
    // Appended without replacing anything, so `extra` should hold options that are not already in
    // the list.
    args.insert(args.end(), extra.begin(), extra.end());
    // No error when the folder exists, so one test can call station() twice.
    fs::create_directories(dir / "labels");
    return tool(dir, args);
  }
  // Opens a new connection on each call, so it reads what the tool has stored by then.
  std::vector<device_record> devices() const { return registry::open(url).export_devices({}); }
  std::string sha256sum(const std::string &file) const {
    // The program prints 64 hex digits and then the file's name. Taking the hash from outside the
    // tool keeps the check independent of the tool's own hashing.
    return run_program("/usr/bin/sha256sum", {file}, dir.path).out.substr(0, 64);
  }
};

TEST_P(station_order_test, an_order_is_filled_from_its_products_range_and_ends_the_run) {
  // Five are asked for, the order wants 3 and the range holds 16, so it is the order's count that
  // stops the run.
  const run_result run = station({"--count", "5", "--json"});
  // Three units made, then the order is complete: the fourth is refused, nothing recorded.
  EXPECT_EQ(run.status, TOOL_INVALID) << run.err;
  EXPECT_NE(run.err.find("order wo-1 is complete: 3 of its 3 units made"), std::string::npos)
      << run.err;
  const std::vector<device_record> units = devices();
  ASSERT_EQ(units.size(), 3U) << run.out;
  for (const device_record &unit : units) {
    EXPECT_EQ(to_text(unit.state), "labelled") << unit.extended_address;
    EXPECT_EQ(unit.work_order, "wo-1");
    EXPECT_EQ(unit.product, "plug");
    EXPECT_EQ(unit.firmware_sha256, sha256sum("firmware.bin"));
    EXPECT_EQ(unit.template_sha256, sha256sum("plug.txt"));
    const std::uint64_t address = parse_eui64(unit.extended_address).value_or(0);
    // An address that does not parse becomes 0, which is below PLUG and fails. A unit taken from
    // the spare range fails too, as SPARE + 15 is still below PLUG.
    EXPECT_TRUE(address >= PLUG && address < PLUG + 16) << unit.extended_address;
  }
  // The last line is the refusal, one JSON error object.
  const std::string last = run.out.substr(run.out.rfind('\n', run.out.size() - 2) + 1);
  // The search for the line's start begins before the final newline: in "a\nb\n" it starts at
  // index 2, finds the newline at 1 and gives "b\n". With a single line rfind gives npos, and npos
  // + 1 is 0, the whole text.
  EXPECT_TRUE(nlohmann::json::parse(last).contains("error")) << last;
}

// One station run that must be refused. `extra` is read in pairs, an option and its value, so its
// length must be even.
struct refusal_case {
  const char *what;
  std::vector<std::string> extra;  // replacing or added to the station's options
  bool drop_merge;                 // run without --merge firmware.bin and its --address
  int status;
  std::string message;  // part of standard error
};

TEST_P(station_order_test, a_wrong_firmware_or_order_is_refused_before_anything_is_issued) {
  // None of its one unit is made, so the order is closed but not complete when the station names
  // it.
  tool_ok({"registry", "order", "add", "wo-closed", "--product", "plug", "--count", "1"});
  tool_ok({"registry", "order", "close", "wo-closed"});
  const refusal_case cases[] = {
      {"another firmware",
       {"--merge", "other.bin", "--address", "0x10000"},
       true,
       TOOL_INVALID,
       "firmware other.bin has SHA-256 " + sha256sum("other.bin")},
      {"no firmware given", {}, true, TOOL_USAGE_ERROR, "give that file with --merge FILE"},
      {"an order the registry does not have",
       {"--order", "wo-9"},
       false,
       TOOL_INVALID,
       "the registry has no order wo-9"},
      {"a closed order",
       {"--order", "wo-closed"},
       false,
       TOOL_INVALID,
       "order wo-closed was closed at"},
      {"a template too", {"--template", "plug.txt"}, false, TOOL_USAGE_ERROR, "--template"},
  };
  for (const refusal_case &c : cases) {
    std::vector<std::string> args = {"station",
                                     "--registry",
                                     url,
                                     "--order",
                                     "wo-1",
                                     "--program",
                                     "sh " + TESTDATA + "/sim_program.sh {image} flash.bin",
                                     "--readback",
                                     "sh " + TESTDATA + "/sim_readback.sh flash.bin {readback}",
                                     "--station",
                                     "st-1"};
    // The case with other.bin leaves the usual pair out, so that its own --merge is the only one
    // given.
    if (!c.drop_merge) {
      args.insert(args.end(), {"--merge", "firmware.bin", "--address", "0x10000"});
    }
    for (std::size_t i = 0; i < c.extra.size(); i += 2) {
      // An --order already present gets its value overwritten, so wo-9 takes the place of wo-1 and
      // the option appears once. Other pairs are added at the end: the --template case keeps wo-1
      // beside it.
      const auto found = std::find(args.begin(), args.end(), c.extra[i]);
      if (found != args.end() && c.extra[i] == "--order") {
        *(found + 1) = c.extra[i + 1];
      } else {
        args.insert(args.end(), {c.extra[i], c.extra[i + 1]});
      }
    }
    const run_result run = tool(dir, args);
    EXPECT_EQ(run.status, c.status) << c.what << ": " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << ": " << run.err;
  }
  // Looks at the whole registry once after all the cases, so a unit issued by any of them, under
  // any order, fails here.
  EXPECT_TRUE(devices().empty());
  // The two commands are given so that what is lacking is the template or order.
  const run_result neither =
      tool(dir, {"station", "--registry", url, "--program", "true", "--readback", "true"});
  EXPECT_EQ(neither.status, TOOL_USAGE_ERROR);
  EXPECT_NE(neither.err.find("give --template FILE or --order NAME"), std::string::npos)
      << neither.err;
}

TEST_P(station_order_test, the_retry_hint_names_the_order_and_the_caption_is_its_model_id) {
  // Set in the test's own environment, which the tool and the programmer it starts inherit. It is
  // unset straight after the run, so that the retry and the later station run do not get it.
  setenv("SIM_PROGRAM_FAIL", "1", 1);
  // One failure out of three allowed leaves attempts for the retry below.
  const run_result failed = station({"--json", "--max-attempts", "3"});
  unsetenv("SIM_PROGRAM_FAIL");
  EXPECT_EQ(failed.status, TOOL_INVALID) << failed.err;
  const nlohmann::json line = nlohmann::json::parse(failed.out.substr(0, failed.out.find('\n')));
  const std::vector<std::string> hint = line.at("command").get<std::vector<std::string>>();
  const auto order = std::find(hint.begin(), hint.end(), "--order");
  // Must stop the test here when the option is absent, since the next line reads the element after
  // it.
  ASSERT_NE(order, hint.end()) << line;
  EXPECT_EQ(*(order + 1), "wo-1");
  // The order already supplies the template, and a station given both is refused as a usage error.
  EXPECT_EQ(std::find(hint.begin(), hint.end(), "--template"), hint.end());
  // The hint's first word is the program's name, which `tool` supplies itself, so the arguments
  // start at the second.
  const run_result retried = tool(dir, std::vector<std::string>(hint.begin() + 1, hint.end()));
  EXPECT_EQ(retried.status, TOOL_OK) << retried.err;
  const std::vector<device_record> units = devices();
  // Still one unit: the retry finished the one that failed and issued no other.
  ASSERT_EQ(units.size(), 1U);
  EXPECT_EQ(to_text(units[0].state), "labelled");

  // The caption of the order's template, through the label's text read back.
  const run_result captioned = station({"--caption", "model_id", "--label-format", "zpl"});
  // This run makes the order's second unit of three, so the order still has room for it.
  EXPECT_EQ(captioned.status, TOOL_OK) << captioned.err;
  const std::vector<device_record> now = devices();
  ASSERT_EQ(now.size(), 2U);
  // Relies on the export listing the new unit after the retried one; the label's file is named by
  // the unit's address.
  const std::string zpl = read_file(dir / "labels" / (now[1].extended_address + ".zpl"));
  // In ZPL, ^FD opens a field's data and ^FS ends it, so the model id from plug.txt must be the
  // whole field and not a part of a longer text.
  EXPECT_NE(zpl.find("^FDPLUG-EU-16A^FS"), std::string::npos) << zpl;
}

// Each of the three tests runs once for each engine, six runs in all, with `engine_name` naming
// the variants.
INSTANTIATE_TEST_SUITE_P(engines, station_order_test,
                         ::testing::Values(test_engine::SQLITE, test_engine::POSTGRES),
                         engine_name);

}  // namespace
