// A unit's steps at their bounds, through the built tool on both engines: the readback's file
// (a FIFO, a link to a device, too long, an endless standard output), the event detail's size
// after escaping, the void reason's cut, and a command that cannot start.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "registry.h"
#include "registry_events.h"
#include "registry_test_engines.h"
#include "status.h"
#include "utf8.h"

namespace {

constexpr std::uint64_t BASE = 0x00124B0000600000ULL;

class station_unit_test : public registry_engine_test {
 protected:
  void SetUp() override {
    registry_engine_test::SetUp();
    open_initialised().add_range(BASE, 100, "line");
    write_file(dir / "template.txt", "smart_plug\nmodel_id = PLUG-EU-16A\n");
  }
  // The station with `program` and `readback`, under an outer time limit, so that a station
  // that hangs fails the test instead of stopping the suite; a failed unit is made void at
  // once, so that the next run issues the next one.
  run_result station(const std::string &program, const std::string &readback,
                     const std::vector<std::string> &extra = {}) const {
    std::vector<std::string> args = {"20",    TOOL_PATH,    "station",      "--registry",
                                     url,     "--template", "template.txt", "--program",
                                     program, "--readback", readback,       "--timeout",
                                     "5",     "--station",  "st-1",         "--max-attempts",
                                     "1"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_program("/usr/bin/timeout", args, dir.path);
  }
  // The detail of the last unit's event of `kind`.
  std::string detail_of(event_kind kind) const {
    registry target = registry::open(url);
    const std::vector<device_record> devices = target.export_devices({});
    std::string detail = "(no such event)";
    for (const device_event &event :
         device_history(target, devices.empty() ? "" : devices.back().extended_address)) {
      detail = event.event == kind ? event.detail : detail;
    }
    return detail;
  }
};

TEST_P(station_unit_test, a_readback_that_is_no_bounded_regular_file_fails_unread) {
  struct readback_case {
    const char *name;
    const char *readback;
    const char *why;
  };
  const readback_case cases[] = {
      {.name = "a FIFO",
       .readback = "sh -c 'mkfifo \"$1\"' sh {readback}",
       .why = ".readback is a FIFO, not a regular file: not read"},
      {.name = "a link to /dev/zero",
       .readback = "ln -s /dev/zero {readback}",
       .why = ".readback is a symbolic link, not a regular file: not read"},
      {.name = "a file past the limit",
       .readback = "sh -c 'head -c 262145 /dev/zero >\"$1\"' sh {readback}",
       .why = ".readback: 262145 bytes, longer than 64 KiB, the readback limit"},
      {.name = "an endless standard output",
       .readback = "cat /dev/zero",
       .why = "its standard output passed 262144 bytes, the most its file takes: ended"},
  };
  for (const readback_case &c : cases) {
    SCOPED_TRACE(c.name);
    const run_result run = station("true {image}", c.readback, {"--max-image-size", "64K"});
    EXPECT_EQ(run.status, TOOL_INVALID) << run.out << run.err;
    const std::string detail = detail_of(event_kind::READBACK_FAILED);
    EXPECT_NE(detail.find(c.why), std::string::npos) << detail;
  }
  // Nothing of the readbacks is left in the work folders.
  for (const auto &entry : std::filesystem::recursive_directory_iterator(dir.path)) {
    EXPECT_EQ(entry.path().string().find(".readback"), std::string::npos) << entry.path();
  }
}

// A raw readback of --max-image-size bytes is read; one byte more is refused unread.
TEST_P(station_unit_test, a_readback_at_the_limit_is_read_and_one_past_it_refused) {
  const std::string readback =
      "sh -c 'cat flash.bin; head -c $((65536 + $0 - $(wc -c <flash.bin))) /dev/zero | tr "
      "\"\\000\" \"\\377\"'";
  const run_result at_limit =
      station("cp {image} flash.bin", readback + " 0", {"--max-image-size", "64K"});
  EXPECT_EQ(at_limit.status, TOOL_OK) << at_limit.out << at_limit.err;
  const run_result past =
      station("cp {image} flash.bin", readback + " 1", {"--max-image-size", "64K"});
  EXPECT_EQ(past.status, TOOL_INVALID) << past.out << past.err;
  const std::string detail = detail_of(event_kind::READBACK_FAILED);
  EXPECT_NE(detail.find("65537 bytes, longer than 64 KiB, the readback limit"), std::string::npos)
      << detail;
}

// The output kept in an event is at most 1 KiB once escaped; a void reason is cut at a
// character's start.
TEST_P(station_unit_test, details_and_reasons_keep_their_bounds_in_escaped_utf8) {
  const run_result controls =
      station("sh -c 'head -c 2000 /dev/zero | tr \"\\000\" \"\\001\"; exit 1' sh {image}", "true");
  EXPECT_EQ(controls.status, TOOL_INVALID) << controls.err;
  const std::string outcome = "exited with status 1: ";
  const std::string detail = detail_of(event_kind::PROGRAM_FAILED);
  EXPECT_EQ(detail.substr(0, outcome.size()), outcome);
  EXPECT_EQ(detail.size(), outcome.size() + 1024);
  EXPECT_NE(detail.find("\\x01"), std::string::npos);
  // One of three paddings puts byte 400 of the reason inside a 3-byte character.
  for (const char *pad : {"", "x", "xx"}) {
    SCOPED_TRACE(std::string("pad ") + pad);
    const run_result run =
        station(std::string("sh -c 'printf \"") + pad +
                    "%s\" $(seq 400 | sed \"s/.*/\xE2\x82\xAC/\") ; exit 1' sh {image}",
                "true");
    EXPECT_EQ(run.status, TOOL_INVALID) << run.err;
    registry target = registry::open(url);
    const std::string reason = target.export_devices({}).back().void_reason;
    EXPECT_GE(reason.size(), 398U);
    EXPECT_LE(reason.size(), 400U);
    std::vector<std::string_view> characters;
    EXPECT_TRUE(utf8_characters(reason, characters)) << reason;
  }
}

// A command whose program cannot be found is refused before a unit is issued.
TEST_P(station_unit_test, a_program_that_does_not_exist_issues_nothing) {
  struct missing_case {
    std::string program;
    std::string readback;
    std::string message;
  };
  const missing_case cases[] = {
      {"no-such-programmer-pc {image}", "true",
       "--program: no program no-such-programmer-pc on PATH"},
      {"./programmer {image}", "true", "--program: ./programmer is no executable file"},
      {"true {image}", "/nonexistent/readback {readback}",
       "--readback: /nonexistent/readback is no executable file"},
  };
  for (const missing_case &c : cases) {
    SCOPED_TRACE(c.program + " / " + c.readback);
    const run_result run = station(c.program, c.readback);
    EXPECT_EQ(run.status, TOOL_USAGE_ERROR);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  EXPECT_TRUE(registry::open(url).export_devices({}).empty());
}

INSTANTIATE_TEST_SUITE_P(engines, station_unit_test,
                         ::testing::Values(test_engine::SQLITE, test_engine::POSTGRES),
                         engine_name);

}  // namespace
