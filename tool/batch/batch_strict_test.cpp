// Tests of batch --strict through the built tool: the template's problems named by its line, a
// row's by its row and column; a refused batch writes nothing; what the generator takes quietly
// (and a plain batch writes) is refused, while a table's value replacing the template's is not.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "batch_test_tool.h"
#include "run_program.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view TEMPLATE =
    "smart_plug\n"
    "aps_channel_mask = 07FFF800\n"
    "mac_tx_power = -3\n"
    "model_id = PLUG-EU-16A\n";
constexpr std::string_view HEADER = "extended_address,installcode,model_id\n";
// Row 1 of the tables built from it: rows are counted from the first line under the header. What a
// case adds after it is row 2, the number its message must name.
constexpr std::string_view GOOD_ROW = "00124B00ABCDEF01,C5A8E0F2D11B5E4396F1A7D20C3B8E61,PLUG-1\n";

bool contains(const std::string &text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

TEST(BatchStrict, RefusesWhatAPlainBatchWritesNamingTheLineOrTheRowAndColumn) {
  // The name also steers the checks: a name starting with "template:" means a plain batch must
  // warn of the finding, while one starting with "row:" means it must stay silent.
  struct refusal_case {
    const char *name;
    std::string template_text;
    std::string table;  // under the header, after the good first row
    const char *message;
  };
  // An owning copy, because the cases append text with + and a string_view has no such operator
  // for a literal.
  const std::string t(TEMPLATE);
  const refusal_case cases[] = {
      {.name = "template: clamped power",
       .template_text = "smart_plug\nmac_tx_power = 99\n",
       .table = "",
       .message = "t.txt:2: mac_tx_power: 99 is outside -37..37; the generator would clamp it"},
      {.name = "template: key given twice",
       .template_text = t + "mac_tx_power = 3\n",
       .table = "",
       .message = "t.txt:5: mac_tx_power: given twice; line 3 already sets it"},
      {.name = "template: channel outside 11 to 26",
       .template_text = "smart_plug\naps_channel_mask = 08000000\n",
       .table = "",
       .message = "t.txt:2: aps_channel_mask: 08000000 names channels outside 11 to 26"},
      {.name = "row: example install code",
       .template_text = t,
       .table = "00124B00ABCDEF02,83FED3407A939723A5C639B26916D505,PLUG-2\n",
       .message = "d.csv: row 2, column installcode: 83FED3407A939723A5C639B26916D505 is an "
                  "install code published as an example"},
      {.name = "row: all-zero address",
       .template_text = t,
       .table = "0000000000000000,D5A8E0F2D11B5E4396F1A7D20C3B8E62,PLUG-2\n",
       .message = "d.csv: row 2, column extended_address: 0000000000000000 is not a device's "
                  "address"},
      {.name = "row: text the generator would cut",
       .template_text = t,
       .table = "00124B00ABCDEF02,D5A8E0F2D11B5E4396F1A7D20C3B8E62,"
                "12345678901234567890123456789012345\n",
       .message = "d.csv: row 2, column model_id: \"12345678901234567890123456789012345\" is "
                  "longer than 16 bytes"},
  };
  for (const refusal_case &c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    write_file(dir / "t.txt", c.template_text);
    write_file(dir / "d.csv", std::string(HEADER) + std::string(GOOD_ROW) + c.table);
    // The same input must pass without --strict first. This shows that the later refusal comes
    // from the option and not from input that no batch would accept.
    const run_result plain = batch_in(dir, {"--out-dir", "plain"});
    EXPECT_EQ(plain.status, 0) << plain.err;
    // A plain batch warns of the template's findings, once each; a row's it leaves alone.
    const bool about_template = std::string_view(c.name).starts_with("template:");
    EXPECT_EQ(contains(plain.err, "warning: " + std::string(c.message)), about_template)
        << plain.err;
    // Messages end in a line feed, so the count of line feeds is the count of warnings: 1 for a
    // template finding, 0 for a row's. A repeated warning would pass the search above but not this
    // count.
    EXPECT_EQ(std::count(plain.err.begin(), plain.err.end(), '\n'), about_template ? 1 : 0)
        << plain.err;
    // --lenient is a registry batch's: without a registry it changes nothing.
    const run_result lenient = batch_in(dir, {"--out-dir", "lenient", "--lenient"});
    EXPECT_EQ(lenient.status, 0) << lenient.err;
    EXPECT_EQ(lenient.err, plain.err);
    // Each of the three runs has its own output directory, so files of an earlier run cannot cause
    // a refusal for existing names, and the last check can tell that the strict run did not even
    // make its directory.
    const run_result strict = batch_in(dir, {"--out-dir", "out", "--strict"});
    EXPECT_EQ(strict.status, 1);
    EXPECT_TRUE(contains(strict.err, c.message)) << strict.err;
    EXPECT_TRUE(contains(strict.err, "Batch refused: no file written")) << strict.err;
    EXPECT_EQ(strict.out, "");
    EXPECT_FALSE(fs::exists(dir / "out"));
  }
}

// Compares the whole of standard error, so an extra, absent or reordered line fails. The
// template's finding comes first, then the rows in order. Row 2's address has 15 digits and gives
// two lines, and row 3 is valid and gives none.
TEST(BatchStrict, EveryProblemIsListedOnceAndTheGeneratorsOwnMessagesAreNotRepeated) {
  temp_dir dir;
  write_file(dir / "t.txt", "smart_plug\nmac_tx_power = 99\n");
  write_file(dir / "d.csv",
             "extended_address,aps_channel_mask\n"
             "00124B00ABCDEF01,banana\n"
             "00124B00ABCDEF0,07FFF800\n"
             "00124B00ABCDEF03,07FFF800\n");
  // Neither the template nor the table has an install code. Without --random-installcodes the rows
  // would be reported for that too, and the expected text would not match.
  const run_result run = batch_in(dir, {"--out-dir", "out", "--strict", "--random-installcodes"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "t.txt:2: mac_tx_power: 99 is outside -37..37; the generator would clamp it\n"
            "d.csv: row 1, column aps_channel_mask: \"banana\" is not a hex number; expected hex "
            "digits, as 07FFF800\n"
            "d.csv: row 2, column extended_address: Skipping invalid extended address: "
            "00124B00ABCDEF0\n"
            "d.csv: row 2, column extended_address: \"00124B00ABCDEF0\" is not exactly 16 hex "
            "digits\n"
            "Batch refused: no file written\n");
  EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST(BatchStrict, AStrictBatchThatPassesWritesWhatThePlainBatchWrites) {
  temp_dir dir;
  // The table replacing the template's model_id is how a batch works: no "given twice".
  write_file(dir / "t.txt", TEMPLATE);
  write_file(dir / "d.csv", std::string(HEADER) + std::string(GOOD_ROW) +
                                "00124B00ABCDEF02,D5A8E0F2D11B5E4396F1A7D20C3B8E62,PLUG-2\n");
  const run_result strict = batch_in(dir, {"--out-dir", "out", "--strict"});
  ASSERT_EQ(strict.status, 0) << strict.err;
  EXPECT_EQ(strict.err, "");
  ASSERT_EQ(batch_in(dir, {"--out-dir", "plain"}).status, 0);
  // The manifest is compared as well as both blocks, so --strict may change neither the rows nor
  // their order.
  for (const char *name : {"manifest.csv", "00124B00ABCDEF01.bin", "00124B00ABCDEF02.bin"}) {
    EXPECT_EQ(read_file(dir / "out" / name), read_file(dir / "plain" / name)) << name;
  }
  // Random install codes pass too.
  write_file(dir / "d.csv", "extended_address\n00124B00ABCDEF05\n");
  // Only the status can be checked, as the codes differ from run to run. The fresh directory "r"
  // keeps this run from clashing with the files in out.
  const run_result random = batch_in(dir, {"--strict", "--random-installcodes", "--out-dir", "r"});
  EXPECT_EQ(random.status, 0) << random.err;
}

}  // namespace
