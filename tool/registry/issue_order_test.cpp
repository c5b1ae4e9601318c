// issue --order and batch --registry --order through the built tool on both engines: the units
// take the order's template and its product's ranges alone and carry the order, product and
// firmware hash; the firmware given must be the order's; an order stops at its count, whole
// batches refused, even when two batches race for its last units.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "child_run.h"
#include "registry.h"
#include "registry_orders.h"
#include "registry_test_engines.h"
#include "registry_text.h"
#include "run_program.h"
#include "status.h"

namespace {

constexpr std::uint64_t PLUG = 0x00124B0000A00000ULL;
constexpr std::uint64_t SPARE = 0x00124B0000B00000ULL;

bool contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

class issue_order_test : public registry_engine_test {
 protected:
  // Range plug (`size` addresses) bound to product plug, range spare bound to none; order o of
  // `count` plug units made with firmware.bin (64 KiB at 0, raw), and the template file.
  void make_registry(std::uint64_t size, std::uint64_t count) {
    {
      registry target = open_initialised();
      target.add_range(PLUG, size, "plug");
      target.add_range(SPARE, 16, "spare");
    }
    write_file(dir / "plug.txt", PLUG_TEMPLATE_START);
    std::string firmware(65536, '\xff');
    firmware.replace(0, 11, "boot-loader");
    write_file(dir / "firmware.bin", firmware);
    write_file(dir / "other.bin", firmware.replace(0, 5, "other"));
    run({"registry", "product", "add", "plug", "--template", "plug.txt", "--range", "plug"},
        TOOL_OK);
    run({"registry", "order", "add", "o", "--product", "plug", "--count", std::to_string(count),
         "--firmware", "firmware.bin"},
        TOOL_OK);
  }

  run_result run(std::vector<std::string> args, int status) {
    args.insert(args.end(), {"--registry", url});
    run_result result = tool(dir, args);
    EXPECT_EQ(result.status, status) << args[0] << " " << args[1] << "\n"
                                     << result.out << result.err;
    return result;
  }

  std::vector<device_record> devices() {
    registry target = registry::open(url);
    return target.export_devices({});
  }

  std::string sha256sum(const std::string &file) {
    const run_result result = run_program("/usr/bin/sha256sum", {file}, dir.path);
    return result.out.substr(0, 64);
  }
};

const std::vector<std::string> MERGE = {"--out-dir", "station", "--address", "0x10000"};

std::vector<std::string> issue_args(std::vector<std::string> more) {
  std::vector<std::string> args = {"issue"};
  args.insert(args.end(), MERGE.begin(), MERGE.end());
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

TEST_P(issue_order_test, a_unit_of_an_order_carries_it_and_its_firmware) {
  make_registry(4, 3);
  const run_result issued =
      run(issue_args({"--order", "o", "--merge", "firmware.bin", "--json"}), TOOL_OK);
  const nlohmann::json unit = nlohmann::json::parse(issued.out);
  EXPECT_EQ(unit["extended_address"], eui64_text(PLUG));
  const std::vector<device_record> recorded = devices();
  ASSERT_EQ(recorded.size(), 1U);
  EXPECT_EQ(recorded[0].work_order, "o");
  EXPECT_EQ(recorded[0].product, "plug");
  EXPECT_EQ(recorded[0].firmware_sha256, sha256sum("firmware.bin"));
  EXPECT_EQ(recorded[0].template_sha256, sha256sum("plug.txt"));
  // The file holds the firmware with the block merged at 0x10000, as a plain --template's does.
  const run_result verified =
      tool(dir, {"verify", "--address", "0x10000", "station/" + eui64_text(PLUG) + ".bin"});
  EXPECT_EQ(verified.status, TOOL_OK) << verified.out << verified.err;
  // A plain unit keeps to the range bound to no product.
  run({"issue", "--template", "plug.txt", "--out-dir", "station"}, TOOL_OK);
  EXPECT_EQ(devices().at(1).extended_address, eui64_text(SPARE));
  EXPECT_TRUE(devices().at(1).work_order.empty());
}

TEST_P(issue_order_test, refuses_what_the_order_does_not_allow) {
  make_registry(4, 3);
  const struct {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{"issue", "--order", "o", "--out-dir", "station"},
       TOOL_USAGE_ERROR,
       "order o is made with firmware " + sha256sum("firmware.bin") +
           " (65536 bytes): give that file with --merge FILE"},
      {issue_args({"--order", "o", "--merge", "other.bin"}), TOOL_INVALID,
       "firmware other.bin has SHA-256 " + sha256sum("other.bin") + "; order o is made with " +
           sha256sum("firmware.bin")},
      {issue_args({"--order", "none", "--merge", "firmware.bin"}), TOOL_INVALID,
       "the registry has no order named \"none\""},
      {issue_args({"--merge", "firmware.bin"}), TOOL_USAGE_ERROR,
       "give either --template FILE or --order NAME"},
      {{"batch", "--order", "none", "--count", "1", "--out-dir", "b"},
       TOOL_INVALID,
       "the registry has no order named \"none\""},
      {{"batch", "--order", "o", "--count", "4", "--out-dir", "b"},
       TOOL_INVALID,
       "order o has 3 units left of 3; 4 would pass its count"},
  };
  for (const auto &c : cases) {
    const run_result result = run(c.args, c.status);
    EXPECT_TRUE(contains(result.err, c.message)) << result.err;
  }
  run({"issue", "--template", "plug.txt", "--order", "o", "--out-dir", "s"}, TOOL_USAGE_ERROR);
  const run_result no_registry =
      tool(dir, {"batch", "--order", "o", "--count", "1", "--out-dir", "b"});
  EXPECT_EQ(no_registry.status, TOOL_USAGE_ERROR);
  EXPECT_TRUE(contains(no_registry.err, "--order takes its template from a registry"))
      << no_registry.err;
  EXPECT_TRUE(devices().empty());
  EXPECT_TRUE(std::filesystem::is_empty(dir / "station"));  // made for the file, left empty
  EXPECT_FALSE(std::filesystem::exists(dir / "b"));
}

TEST_P(issue_order_test, an_order_stops_at_its_count_and_once_closed) {
  make_registry(8, 4);
  run(issue_args({"--order", "o", "--merge", "firmware.bin"}), TOOL_OK);
  // A batch that would pass the count is refused whole; one that fills it is recorded.
  run({"batch", "--order", "o", "--count", "4", "--out-dir", "b1"}, TOOL_INVALID);
  run({"batch", "--order", "o", "--count", "3", "--out-dir", "b2"}, TOOL_OK);
  const std::vector<device_record> recorded = devices();
  ASSERT_EQ(recorded.size(), 4U);
  for (const device_record &unit : recorded) {
    EXPECT_EQ(unit.work_order, "o");
    EXPECT_EQ(unit.firmware_sha256, sha256sum("firmware.bin")) << "the order's, merged or not";
    EXPECT_LT(parse_eui64(unit.extended_address).value_or(0), PLUG + 8);
  }
  const run_result full =
      run(issue_args({"--order", "o", "--merge", "firmware.bin"}), TOOL_INVALID);
  EXPECT_TRUE(contains(full.err, "order o is complete: 4 of its 4 units made")) << full.err;
  // A void unit gives its place back, until the order is closed.
  run({"registry", "void", recorded[0].extended_address, "--reason", "cracked"}, TOOL_OK);
  run({"registry", "order", "close", "o"}, TOOL_OK);
  const run_result closed =
      run({"batch", "--order", "o", "--count", "1", "--out-dir", "b3"}, TOOL_INVALID);
  EXPECT_TRUE(contains(closed.err, "order o was closed at")) << closed.err;
  const run_result shown = run({"registry", "order", "show", "o"}, TOOL_OK);
  EXPECT_TRUE(contains(shown.out,
                       "units: issued 3, programmed 0, labelled 0, shipped 0, "
                       "returned 0, void 1\nmade 3 of 4, remaining 1\n"))
      << shown.out;
  EXPECT_EQ(devices().size(), 4U);
}

// Two batches of 3 race for an order of 4: one is recorded whole, the other refused whole.
TEST_P(issue_order_test, two_batches_at_once_never_overfill_an_order) {
  make_registry(16, 4);
  std::vector<started_child> children;
  children.reserve(2);
  for (int i = 0; i < 2; ++i) {
    children.push_back(start_child(TOOL_PATH,
                                   {"batch", "--registry", url, "--order", "o", "--count", "3",
                                    "--out-dir", "b" + std::to_string(i), "--no-sync"},
                                   dir.path, dir, "batch" + std::to_string(i)));
  }
  std::vector<int> statuses;
  statuses.reserve(children.size());
  for (const started_child &child : children) {
    const finished_child done = wait_child(child);
    statuses.push_back(done.result.status);
    EXPECT_TRUE(done.result.status == TOOL_OK ||
                contains(done.result.err, "order o has 1 unit left of 4; 3 would pass its count"))
        << done.result.err;
  }
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(statuses, (std::vector<int>{TOOL_OK, TOOL_INVALID}));
  EXPECT_EQ(devices().size(), 3U);
}

INSTANTIATE_TEST_SUITE_P(engines, issue_order_test,
                         ::testing::Values(test_engine::SQLITE, test_engine::POSTGRES),
                         engine_name);

}  // namespace
