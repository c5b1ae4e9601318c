// End to end: a devices table's x_ columns are the factory's own. They never reach the block,
// and they come out in the manifest (quoted where they need it), which label reads back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_program.h"

namespace {

const char *const TEMPLATE =
    "smart_plug\n"
    "manufacturer_name = Example Labs\n"
    "model_id = PLUG-EU-16A\n";

const char *const PLAIN_TABLE =
    "extended_address,installcode\n"
    "00124B00ABCDEF01,C5A8E0F2D11B5E4396F1A7D20C3B8E61\n"
    "00124B00ABCDEF02,D5A8E0F2D11B5E4396F1A7D20C3B8E62\n";

const char *const EXTRA_TABLE =
    "x_serial_number,extended_address,installcode,x_pcb_id\n"
    "SN-0001,00124B00ABCDEF01,C5A8E0F2D11B5E4396F1A7D20C3B8E61,\"A,1 \"\"b\"\"\"\n"
    "SN-0002,00124B00ABCDEF02,D5A8E0F2D11B5E4396F1A7D20C3B8E62,B2\n";

run_result batch(const temp_dir &dir, const std::string &table, const std::string &out) {
  return run_program(
      TOOL_PATH,
      {"batch", "--template", "template.txt", "--devices", table, "--out-dir", out, "--no-sync"},
      dir.path);
}

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> result;
  for (std::size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
    result.push_back(text.substr(at, end - at));
  }
  return result;
}

TEST(BatchExtraColumns, NeverReachTheBlockAndAreCarriedToTheManifest) {
  temp_dir dir;
  write_file(dir / "template.txt", TEMPLATE);
  write_file(dir / "plain.csv", PLAIN_TABLE);
  write_file(dir / "extra.csv", EXTRA_TABLE);
  const run_result plain = batch(dir, "plain.csv", "plain");
  ASSERT_EQ(plain.status, 0) << plain.err;
  const run_result extra = batch(dir, "extra.csv", "extra");
  ASSERT_EQ(extra.status, 0) << extra.err;

  for (const char *name : {"00124B00ABCDEF01.bin", "00124B00ABCDEF02.bin"}) {
    EXPECT_EQ(hex(read_file(dir / "extra" / name)), hex(read_file(dir / "plain" / name))) << name;
  }
  const std::vector<std::string> plain_rows = lines(read_file(dir / "plain/manifest.csv"));
  const std::vector<std::string> extra_rows = lines(read_file(dir / "extra/manifest.csv"));
  ASSERT_EQ(extra_rows.size(), 3U);
  EXPECT_EQ(extra_rows[0], plain_rows[0] + ",x_serial_number,x_pcb_id");
  EXPECT_EQ(extra_rows[1], plain_rows[1] + ",SN-0001,\"A,1 \"\"b\"\"\"");
  EXPECT_EQ(extra_rows[2], plain_rows[2] + ",SN-0002,B2");

  // The label command reads the manifest back, extra columns and all, and prints their values
  // on the labels: the sheet draws its text as text, which pdftotext finds.
  const run_result labels = run_program(TOOL_PATH,
                                        {"label", "--manifest", "extra/manifest.csv", "--sheet",
                                         "labels.pdf", "--stock", "2x2", "--page", "a4"},
                                        dir.path);
  ASSERT_EQ(labels.status, 0) << labels.err;
  const run_result text = run_program("/usr/bin/pdftotext", {"labels.pdf", "-"}, dir.path);
  EXPECT_NE(text.out.find("SN-0001"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("A,1 \"b\""), std::string::npos) << text.out;
}

// An x_ cell that a spreadsheet would run as a formula gets a quote before it in the manifest;
// label reads the value back as it was given. The manifest's own columns keep their bytes.
TEST(BatchExtraColumns, CellsThatLookLikeFormulasAreGuardedInTheManifest) {
  temp_dir dir;
  write_file(dir / "template.txt", TEMPLATE);
  write_file(dir / "plain.csv", PLAIN_TABLE);
  write_file(dir / "formula.csv",
             "extended_address,installcode,x_note,x_count\n"
             "00124B00ABCDEF01,C5A8E0F2D11B5E4396F1A7D20C3B8E61,=cmd|' /C calc'!A0,-5\n"
             "00124B00ABCDEF02,D5A8E0F2D11B5E4396F1A7D20C3B8E62,'@x,SN-2\n");
  ASSERT_EQ(batch(dir, "plain.csv", "plain").status, 0);
  const run_result formula = batch(dir, "formula.csv", "formula");
  ASSERT_EQ(formula.status, 0) << formula.err;
  const std::vector<std::string> plain_rows = lines(read_file(dir / "plain/manifest.csv"));
  const std::vector<std::string> rows = lines(read_file(dir / "formula/manifest.csv"));
  ASSERT_EQ(rows.size(), 3U);
  EXPECT_EQ(rows[1], plain_rows[1] + ",'=cmd|' /C calc'!A0,'-5");
  EXPECT_EQ(rows[2], plain_rows[2] + ",''@x,SN-2");

  const run_result labels = run_program(TOOL_PATH,
                                        {"label", "--manifest", "formula/manifest.csv", "--sheet",
                                         "labels.pdf", "--stock", "2x2", "--page", "a4"},
                                        dir.path);
  ASSERT_EQ(labels.status, 0) << labels.err;
  const run_result text = run_program("/usr/bin/pdftotext", {"labels.pdf", "-"}, dir.path);
  EXPECT_NE(text.out.find("=cmd|' /C calc'!A0"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("'=cmd"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("'-5"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("'@x"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("''@x"), std::string::npos) << text.out;
}

}  // namespace
