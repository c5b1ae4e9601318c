// End to end: the built tool draws label files from a manifest that the built tool's batch
// wrote, and independent programs read them back: zbarimg decodes every PNG label, and every SVG
// label rendered by rsvg-convert, to exactly its manifest label string. Refused runs exit
// non-zero with a clear message and change no file; a stopped run leaves whole files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <set>

#include "label_test_batch.h"
#include "test_programs.h"

namespace {

namespace fs = std::filesystem;

std::uint32_t png_width(const std::string &png) {
  std::uint32_t width = 0;
  for (std::size_t i = 16; i < 20; ++i) {  // IHDR's first field
    width = width << 8 | static_cast<unsigned char>(png.at(i));
  }
  return width;
}

struct file_case {
  const char *name;
  std::string format;
  double size_mm;
  bool extras = false;
};

TEST(LabelFiles, EveryPngAndSvgLabelDecodesToItsManifestLabelString) {
  const temp_dir dir;
  const std::vector<device> devices = make_batch(dir, 5);
  const std::vector<file_case> cases = {
      {.name = "PNG, the default width", .format = "png", .size_mm = 30},
      {.name = "PNG at the smallest width", .format = "png", .size_mm = 10},
      {.name = "PNG, wide, with an extra column", .format = "png", .size_mm = 80, .extras = true},
      {.name = "SVG, the default width, with an extra column",
       .format = "svg",
       .size_mm = 30,
       .extras = true},
      {.name = "SVG, small", .format = "svg", .size_mm = 12.5},
  };
  int run = 0;
  for (const file_case &test : cases) {
    SCOPED_TRACE(test.name);
    const std::string out_dir = "labels" + std::to_string(++run);
    std::array<char, 32> size{};
    std::snprintf(size.data(), size.size(), "%g", test.size_mm);
    const run_result result =
        tool(dir, {"label", "--manifest", test.extras ? "extras.csv" : "out/manifest.csv",
                   "--out-dir", out_dir, "--format", test.format, "--size", size.data()});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Wrote 5 labels in " + out_dir + "\n");
    EXPECT_EQ(result.err, "");
    std::set<std::string> expected_names;
    for (const device &d : devices) {
      const std::string file = out_dir + "/" + d.address + "." + test.format;
      expected_names.insert(d.address + "." + test.format);
      std::string png = file;
      if (test.format == "png") {
        EXPECT_EQ(png_width(read_file(dir / file)), std::lround(test.size_mm * 300 / 25.4));
      } else {
        const std::string svg = read_file(dir / file);
        EXPECT_NE(svg.find("width=\"" + std::string(size.data()) + "mm\""), std::string::npos)
            << svg.substr(0, 300);
        png = file + ".png";
        const run_result converted = run_tool_program(
            "rsvg-convert", {"--dpi-x", "300", "--dpi-y", "300", "-o", png, file}, dir.path);
        ASSERT_EQ(converted.status, 0) << converted.err;
      }
      EXPECT_EQ(decoded(dir, png), std::vector<std::string>{d.label}) << file;
    }
    // Every label under its own name, and nothing else: no temporary file left behind.
    std::set<std::string> names = names_in(dir / out_dir);
    std::erase_if(names, [](const std::string &name) { return name.ends_with(".svg.png"); });
    EXPECT_EQ(names, expected_names);
  }
}

struct refused_case {
  const char *name;
  std::vector<std::string> args;  // after "label"
  int status;
  std::string message;        // the start of standard error
  std::string manifest = {};  // written as bad.csv when given
};

// Every refused run: its status and message, and afterwards no file and no directory that was
// not there before, and the files that were there unchanged.
TEST(LabelRefused, ClearMessageNonZeroExitAndNothingUnderAFinalName) {
  const temp_dir dir;
  const std::vector<device> devices = make_batch(dir, 3);
  write_file(dir / "plain_file", "not a directory\n");
  const std::string manifest = read_file(dir / "out/manifest.csv");
  const std::string good_row = split(manifest, "\r\n").at(1);
  const std::string header = split(manifest, "\r\n").at(0) + "\r\n";
  // The first device's label string with one install code digit changed.
  std::string stale_label = devices[0].label;
  stale_label.back() = stale_label.back() == '0' ? '1' : '0';
  std::string stale_row = good_row;
  stale_row.replace(stale_row.rfind(devices[0].label), devices[0].label.size(), stale_label);
  const std::vector<std::string> sheet = {"--sheet", "sheet.pdf", "--stock", "2x2"};
  auto with = [](std::vector<std::string> args, const std::vector<std::string> &more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  const std::vector<std::string> good = {"--manifest", "out/manifest.csv"};
  const std::vector<std::string> bad = {"--manifest", "bad.csv"};
  const std::vector<std::string> files_and_sheet = with({"--out-dir", "labels"}, sheet);
  const std::vector<refused_case> cases = {
      {.name = "a manifest with a broken row",
       .args = with(bad, files_and_sheet),
       .status = 1,
       .message = "bad.csv: row 2, column 2 (extended_address): not valid CSV",
       .manifest = header + good_row + "\r\n" + "x.bin,\"00124B\"0000AB0002\r\n"},
      {.name = "a label string that no longer matches its install code",
       .args = with(bad, files_and_sheet),
       .status = 1,
       .message = "bad.csv: row 2, column label: \"" + stale_label +
                  "\" does not match the row's extended address and install code",
       .manifest = header + split(manifest, "\r\n").at(2) + "\r\n" + stale_row + "\r\n"},
      {.name = "an extra value that is not UTF-8",
       .args = with(bad, files_and_sheet),
       .status = 1,
       .message = "bad.csv: row 1, column x_lot: not UTF-8 text on one line\n",
       .manifest = split(manifest, "\r\n").at(0) + ",x_lot\r\n" + good_row + ",lot \xE9\r\n"},
      {.name = "a label directory under a regular file",
       .args = with(good, with({"--out-dir", "plain_file/labels"}, sheet)),
       .status = 2,
       .message = "Could not use label directory plain_file/labels: Not a directory\n"},
      {.name = "a label directory in /proc",
       .args = with(good, {"--out-dir", "/proc/labels", "--format", "png"}),
       .status = 2,
       .message = "Could not use label directory /proc/labels: No such file or directory\n"},
      {.name = "a sheet in a directory that does not exist",
       .args = with(good, {"--out-dir", "labels", "--sheet", "none/sheet.pdf", "--stock", "2x2"}),
       .status = 2,
       .message = "Could not write sheet none/sheet.pdf: No such file or directory\n"},
      {.name = "a sheet named as a directory",
       .args = with(good, {"--out-dir", "labels", "--sheet", "out", "--stock", "2x2"}),
       .status = 2,
       .message = "Could not write sheet out: Is a directory\n"},
      {.name = "a manifest that does not exist",
       .args = {"--manifest", "missing.csv", "--out-dir", "labels"},
       .status = 2,
       .message = "Could not read manifest missing.csv: No such file or directory\n"},
      {.name = "no output named",
       .args = good,
       .status = 2,
       .message = "label: give --out-dir for label files, --sheet for a PDF sheet, or both\n"},
      {.name = "a width too small",
       .args = with(good, {"--out-dir", "labels", "--size", "9.5"}),
       .status = 2,
       .message = "label: --size 9.5: the label width must be 10 to 200 mm\n"},
      {.name = "stock with no columns",
       .args = with(good, {"--sheet", "sheet.pdf", "--stock", "3x0"}),
       .status = 2,
       .message = "label: --stock \"3x0\": give ROWSxCOLS, each 1 to 40, such as 7x3\n"},
      {.name = "stock that is not ROWSxCOLS",
       .args = with(good, {"--sheet", "sheet.pdf", "--stock", "3 by 4"}),
       .status = 2,
       .message = "label: --stock \"3 by 4\": give ROWSxCOLS, each 1 to 40, such as 7x3\n"},
      {.name = "a sheet without stock",
       .args = with(good, {"--sheet", "sheet.pdf"}),
       .status = 2,
       .message = "production_config_tool: --sheet requires --stock\n"},
      {.name = "a page size there is no such paper for",
       .args = with(good, {"--sheet", "sheet.pdf", "--stock", "2x2", "--page", "a5"}),
       .status = 2,
       .message = "production_config_tool: --page: a5 not in {a4,letter}\n"},
      {.name = "a format there is no writer for",
       .args = with(good, {"--out-dir", "labels", "--format", "jpg"}),
       .status = 2,
       .message = "production_config_tool: --format: jpg not in {svg,png}\n"},
  };
  for (const refused_case &test : cases) {
    SCOPED_TRACE(test.name);
    if (!test.manifest.empty()) {
      write_file(dir / "bad.csv", test.manifest);
    }
    const std::set<std::string> before = names_in(dir.path);
    std::vector<std::string> args = {"label"};
    args.insert(args.end(), test.args.begin(), test.args.end());
    const run_result result = tool(dir, args);
    EXPECT_EQ(result.status, test.status) << result.err;
    EXPECT_EQ(result.err.substr(0, test.message.size()), test.message) << result.err;
    EXPECT_EQ(result.out, "");
    if (test.status == 1) {
      EXPECT_TRUE(result.err.ends_with("\nLabels refused: no file written\n")) << result.err;
    }
    EXPECT_EQ(names_in(dir.path), before);
    EXPECT_EQ(names_in(dir / "out").size(), 4U);  // the batch's three blocks and manifest
    EXPECT_EQ(read_file(dir / "out/manifest.csv"), manifest);
    EXPECT_EQ(read_file(dir / "plain_file"), "not a directory\n");
  }
}

// A run that is stopped while it writes, here by a file size limit (SIGXFSZ) that the PDF
// sheet passes: the labels written before are whole, the sheet's name still holds the old sheet,
// and no temporary file is left behind. A second run replaces both.
TEST(LabelInterrupted, StoppedWhileWritingLeavesWholeFilesOrTheOldOnes) {
  const temp_dir dir;
  const std::vector<device> devices = make_batch(dir, 6);
  write_file(dir / "sheet.pdf", "the old sheet\n");
  const std::vector<std::string> args = {
      "label", "--manifest", "out/manifest.csv", "--out-dir", "labels", "--format",
      "png",   "--sheet",    "sheet.pdf",        "--stock",   "1x1"};
  std::vector<std::string> limited = {"--fsize=20000", TOOL_PATH};
  limited.insert(limited.end(), args.begin(), args.end());
  const run_result stopped = run_tool_program("prlimit", limited, dir.path);
  EXPECT_EQ(stopped.status, 128 + SIGXFSZ) << stopped.out << stopped.err;
  EXPECT_EQ(read_file(dir / "sheet.pdf"), "the old sheet\n");
  EXPECT_EQ(names_in(dir / "labels").size(), devices.size());
  for (const device &d : devices) {
    EXPECT_EQ(decoded(dir, "labels/" + d.address + ".png"), std::vector<std::string>{d.label});
  }
  std::set<std::string> expected = {"devices.csv", "labels",       "out",
                                    "sheet.pdf",   "template.txt", "extras.csv"};
  EXPECT_EQ(names_in(dir.path), expected);

  const run_result again = tool(dir, args);
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(read_file(dir / "sheet.pdf").substr(0, 5), "%PDF-");
  EXPECT_EQ(names_in(dir.path), expected);
}

}  // namespace
