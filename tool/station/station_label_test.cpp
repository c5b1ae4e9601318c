// The station's labels through the built tool: label's options and drawing for each unit (PNG at
// --dpi, SVG, ZPL, a PDF page of stock, the template's model id as caption), label's rule of 3
// printer dots a module with its quiet zone held before anything is issued, at the smallest
// label that passes, just under and just over it, and what was written read back with zbarimg
// (SVG through rsvg-convert, PDF through pdftoppm, at the resolution the rule held them to).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "registry.h"
#include "registry_block.h"
#include "registry_test_engines.h"
#include "status.h"
#include "test_programs.h"

namespace {

namespace fs = std::filesystem;

// Drives the built station command against a fresh SQLite registry in a temporary folder, with
// shell scripts as its program, readback and print commands. station() takes one unit through the
// tool, devices() then reads from the registry what was issued, and scanned() renders a label file
// and reads its QR code back. A test runs its cases on one registry, so the tests count on
// export_devices listing units in order of issue, the newest last. Refusals are compared as whole
// messages, so a change of wording in the checks shows up here.
const std::string TESTDATA = STATION_TESTDATA;
// The station fills in the braces. This command and READBACK both name flash.bin, relative to the
// folder the tool runs in, so the two scripts work on one file in place of a chip's flash.
const std::string PROGRAM = "sh " + TESTDATA + "/sim_program.sh {image} flash.bin";
const std::string READBACK = "sh " + TESTDATA + "/sim_readback.sh flash.bin {readback}";
// The script is given the folder that SetUp creates and the format test reads. The station removes
// its own copy from the work folder once the print command has ended, so the label can only be
// read there.
const std::string PRINT = "sh " + TESTDATA + "/sim_print.sh {label} printed";

class station_label_test : public ::testing::Test {
 protected:
  // A failed ASSERT ends SetUp, and GoogleTest then skips the test body, so no test runs on a
  // registry without its range.
  void SetUp() override {
    url = "sqlite:" + (dir / "line.db").string();
    ASSERT_EQ(tool(dir, {"registry", "init", "--registry", url}).status, TOOL_OK);
    ASSERT_EQ(tool(dir, {"registry", "add-range", "--registry", url, "--first", "00124B0000800000",
                         "--count", "100", "--name", "line"})
                  .status,
              TOOL_OK);
    write_file(dir / "template.txt", "smart_plug\nmodel_id = PLUG-EU-16A\n");
    fs::create_directories(dir / "tmp");
    fs::create_directories(dir / "printed");
    // The tools that a test starts inherit this, so temporary files that follow TMPDIR land in the
    // test's own folder. TearDown takes it back because the folder goes away with the test.
    setenv("TMPDIR", (dir / "tmp").c_str(), 1);
  }
  void TearDown() override { unsetenv("TMPDIR"); }
  // Returns the status and output unchecked, since a refusal is an expected result in many cases.
  run_result station(const std::vector<std::string> &extra) const {
    std::vector<std::string> args = {"station",      "--registry", url,     "--template",
                                     "template.txt", "--program",  PROGRAM, "--readback",
                                     READBACK,       "--station",  "st-1"};
    // A label goes either to the print command or to a folder, so the folder is passed only when
    // the case brings no --print.
    if (std::find(extra.begin(), extra.end(), "--print") == extra.end()) {
      args.insert(args.end(), {"--label-dir", "labels"});
    }
    args.insert(args.end(), extra.begin(), extra.end());
    return tool(dir, args);
  }
  // Opens the registry afresh on each call, so it sees what the finished tool process stored.
  std::vector<device_record> devices() const { return registry::open(url).export_devices({}); }
  // The QR codes zbarimg reads in `file`, rendered at `dpi` first when it is SVG or PDF.
  std::string scanned(const fs::path &file, int dpi) const {
    // A PNG is read as it stands, and dpi plays no part: its dots were fixed when the station drew
    // it.
    fs::path raster = file;
    const std::string resolution = std::to_string(dpi);
    if (file.extension() == ".svg") {
      raster = dir / "rendered.png";
      EXPECT_EQ(run_tool_program("rsvg-convert",
                                 {"--dpi-x", resolution, "--dpi-y", resolution, "-o",
                                  raster.string(), file.string()},
                                 dir.path)
                    .status,
                0);
    } else if (file.extension() == ".pdf") {
      // pdftoppm takes the output name without its extension and adds .png itself; -singlefile
      // keeps a page number out of the name, which makes it rendered.png.
      EXPECT_EQ(run_tool_program("pdftoppm",
                                 {"-r", resolution, "-png", "-singlefile", file.string(),
                                  (dir / "rendered").string()},
                                 dir.path)
                    .status,
                0);
      raster = dir / "rendered.png";
    }
    // --raw leaves out the code type before the text, and each code read ends in a newline.
    // Callers compare with the label plus one newline, so a second code in the picture fails too.
    return run_tool_program("zbarimg", {"--raw", "-q", raster.string()}, dir.path).out;
  }

  temp_dir dir;
  std::string url;
};

struct printable_case {
  const char *name;
  std::vector<std::string> options;
  const char *suffix;   // of the label file
  int dpi;              // the rule's resolution, to render at
  std::string refusal;  // empty when the label passes
};

TEST_F(station_label_test, the_qr_code_must_print_at_3_dots_a_module_before_anything_is_issued) {
  // At 203 dpi, 13.8 mm is 13.8 / 25.4 * 203 = 110.3 dots and 13.9 mm is 111.1, so the limit lies
  // between the two. A PNG's modules are whole dots, so just under the limit they drop from 3 to
  // 2.
  const std::string png_under =
      "station: the QR code of each unit's label would print at 2 dots a module at 203 dpi on the "
      "label files, below 3 dots a module and 4 modules of quiet zone: give --label-size 13.9 or "
      "more, or --dpi 300, or --small-code to draw it anyway\n";
  // An SVG's modules may be fractions of a dot, so the same 13.8 mm is reported as 2.9 there, not
  // 2. A PDF label's size is set by its stock, so those cases move the resolution across the limit
  // instead, from 277 to 279 dpi.
  const std::vector<printable_case> cases = {
      {"PNG under", {"--dpi", "203", "--label-size", "13.8"}, ".png", 203, png_under},
      {"PNG at", {"--dpi", "203", "--label-size", "13.9"}, ".png", 203, ""},
      {"PNG over", {"--dpi", "203", "--label-size", "14"}, ".png", 203, ""},
      {"PNG under, asked for",
       {"--dpi", "203", "--label-size", "13.8", "--small-code"},
       ".png",
       203,
       ""},
      {"ZPL under",
       {"--label-format", "zpl", "--label-size", "13.8"},
       ".zpl",
       203,
       "station: the QR code of each unit's label would print at 2 dots a module at 203 dpi on the "
       "ZPL labels, below 3 dots a module and 4 modules of quiet zone: give --label-size 13.9 or "
       "more, or --dpi 300, or --small-code to draw it anyway\n"},
      {"ZPL at", {"--label-format", "zpl", "--label-size", "13.9"}, ".zpl", 203, ""},
      {"ZPL over", {"--label-format", "zpl", "--label-size", "14"}, ".zpl", 203, ""},
      {"SVG under",
       {"--label-format", "svg", "--print-dpi", "203", "--label-size", "13.8"},
       ".svg",
       203,
       "station: the QR code of each unit's label would print at 2.9 dots a module at 203 dpi on "
       "the label files, below 3 dots a module and 4 modules of quiet zone: give --label-size "
       "13.9 or more, or --print-dpi 300 for a printer of that resolution, or --small-code to "
       "draw it anyway\n"},
      {"SVG at",
       {"--label-format", "svg", "--print-dpi", "203", "--label-size", "13.9"},
       ".svg",
       203,
       ""},
      {"PDF under",
       {"--label-format", "pdf", "--stock", "letter-44.5x12.7", "--print-dpi", "277"},
       ".pdf",
       277,
       "station: the QR code of each unit's label would print at 2.9 dots a module at 277 dpi on "
       "each unit's sheet, below 3 dots a module and 4 modules of quiet zone: give labels of 44.6 "
       "x 12.8 mm or larger (--label 44.6x12.8), or --print-dpi 300 for a printer of that "
       "resolution, or --small-code to draw it anyway\n"},
      {"PDF at",
       {"--label-format", "pdf", "--stock", "letter-44.5x12.7", "--print-dpi", "278"},
       ".pdf",
       278,
       ""},
      {"PDF over",
       {"--label-format", "pdf", "--stock", "letter-44.5x12.7", "--print-dpi", "279"},
       ".pdf",
       279,
       ""},
  };
  // Units the passing cases have issued so far. A refused case must leave it as it was: "ZPL
  // under" expects the 3 units of the PNG cases before it.
  std::size_t issued = 0;
  for (const printable_case &c : cases) {
    std::vector<std::string> options = c.options;
    // plan_unit_labels checks the text's size before the code's, so without this option the text
    // would be refused first and hide the rule under test.
    options.emplace_back("--small-text");  // these labels' text is below 6 pt
    const run_result result = station(options);
    if (!c.refusal.empty()) {
      EXPECT_EQ(result.status, TOOL_USAGE_ERROR) << c.name;
      EXPECT_EQ(result.err, c.refusal) << c.name;
      EXPECT_EQ(devices().size(), issued) << c.name << ": issued before the refusal";
      continue;
    }
    // Stops the test here, because with no new unit the at() below would throw.
    ASSERT_EQ(result.status, TOOL_OK) << c.name << "\n" << result.err;
    const device_record unit = devices().at(issued++);
    EXPECT_EQ(unit.state, device_state::LABELLED) << c.name;
    const std::string label = identity_of(unit).label;
    const fs::path file = dir / "labels" / (unit.extended_address + c.suffix);
    // The conversion to std::string compares the text rather than two pointers.
    if (std::string(c.suffix) != ".zpl") {
      EXPECT_EQ(scanned(file, c.dpi), label + "\n") << c.name;
      continue;
    }
    // The printer draws a ZPL code: its magnification is the module in the printer's dots.
    const std::string zpl = read_file(file);
    // "MA," is ZPL's own prefix, error correction level M and automatic input mode, and not part
    // of the label.
    const std::string expected_code = "^BQN,2,3^FDMA," + label + "^FS";
    EXPECT_NE(zpl.find(expected_code), std::string::npos) << c.name << "\n" << zpl;
  }
}

// Runs the station, then the label command on the same registry, and compares what both drew for
// the newest unit. The two commands name some options differently (--label-size and --size), so
// each case spells out both sets.
TEST_F(station_label_test, each_format_is_the_label_that_label_draws_for_the_unit) {
  struct format_case {
    const char *name;
    std::vector<std::string> station;
    std::vector<std::string> label;  // the label command's options for the same output
    const char *suffix;
  };
  const std::vector<format_case> cases = {
      {"PNG at 203 dpi",
       {"--dpi", "203"},
       {"--format", "png", "--dpi", "203", "--out-dir", "by-label"},
       ".png"},
      {"SVG with a fixed height",
       {"--label-format", "svg", "--label-size", "60", "--height", "30"},
       {"--format", "svg", "--size", "60", "--height", "30", "--out-dir", "by-label"},
       ".svg"},
      {"ZPL printed",
       {"--label-format", "zpl", "--dpi", "300", "--print", PRINT},
       {"--format", "zpl", "--dpi", "300", "--out", "by-label.zpl"},
       ".zpl"},
  };
  for (const format_case &c : cases) {
    // Cleared for each case, so a file from an earlier one can't pass for one that label did not
    // write.
    fs::remove_all(dir / "by-label");
    const run_result made = station(c.station);
    ASSERT_EQ(made.status, TOOL_OK) << c.name << "\n" << made.err;
    const std::string address = devices().back().extended_address;
    std::vector<std::string> args = {"label", "--registry", url, "--state", "labelled"};
    args.insert(args.end(), c.label.begin(), c.label.end());
    const bool zpl = c.suffix == std::string(".zpl");
    const std::string by_station =
        read_file(dir / (zpl ? "printed" : "labels") / (address + c.suffix));
    // An empty string is found in any text, so an empty label would pass the ZPL search below.
    ASSERT_FALSE(by_station.empty()) << c.name;
    ASSERT_EQ(tool(dir, args).status, TOOL_OK) << c.name;
    // label draws every labelled unit, into one ZPL file or a file each.
    const std::string by_label =
        zpl ? read_file(dir / "by-label.zpl") : read_file(dir / "by-label" / (address + c.suffix));
    if (zpl) {
      // By the ZPL case the registry holds three labelled units, so the station's label must
      // appear whole somewhere in the file rather than equal it.
      EXPECT_NE(by_label.find(by_station), std::string::npos) << c.name;
    } else {
      // Byte for byte but cairo's count of its surfaces, which names the SVG's group.
      const std::regex surface("id=\"surface[0-9]+\"");
      // EXPECT_TRUE keeps a mismatch from printing both files, which for PNG are binary.
      EXPECT_TRUE(std::regex_replace(by_label, surface, "") ==
                  std::regex_replace(by_station, surface, ""))
          << c.name;
    }
    fs::remove(dir / "by-label.zpl");
  }
}

// In ZPL the caption is a field of its own between ^FD and ^FS. In the PDF it must be real text,
// as pdftotext finds none in a picture.
TEST_F(station_label_test, the_caption_is_the_templates_model_id) {
  const run_result made = station({"--label-format", "zpl", "--caption", "model_id"});
  ASSERT_EQ(made.status, TOOL_OK) << made.err;
  const std::string address = devices().at(0).extended_address;
  const std::string zpl = read_file(dir / "labels" / (address + ".zpl"));
  EXPECT_NE(zpl.find("^FDPLUG-EU-16A^FS"), std::string::npos) << zpl;
  const run_result sheet =
      station({"--label-format", "pdf", "--stock", "a4-63.5x38.1", "--caption", "model_id"});
  ASSERT_EQ(sheet.status, TOOL_OK) << sheet.err;
  const fs::path pdf = dir / "labels" / (devices().at(1).extended_address + ".pdf");
  const run_result text = run_tool_program("pdftotext", {pdf.string(), "-"}, dir.path);
  EXPECT_NE(text.out.find("PLUG-EU-16A"), std::string::npos) << text.out;
  EXPECT_EQ(scanned(pdf, 300), identity_of(devices().at(1)).label + "\n");
}

TEST_F(station_label_test, options_that_do_not_go_with_the_label_format_are_refused) {
  // Only the first broken rule is reported, so each case breaks just one. The --height case gives
  // --stock as well, because check_label_format looks for a missing stock before it looks at the
  // height.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--stock", "a4-63.5x38.1"}, "station: --stock goes with --label-format pdf\n"},
      {{"--label-format", "pdf"},
       "station: --label-format pdf draws each unit's label on a page of label stock: give "
       "--stock\n"},
      {{"--label-format", "svg", "--dpi", "300"},
       "station: --dpi goes with --label-format png or zpl\n"},
      {{"--print-dpi", "600"}, "station: --print-dpi goes with --label-format svg or pdf\n"},
      {{"--label-format", "pdf", "--stock", "a4-63.5x38.1", "--height", "30"},
       "station: --height goes with --label-format png, svg or zpl\n"},
      {{"--caption", "x_serial"},
       "station: --caption x_serial: give model_id (the template's); a station's units have no "
       "x_ columns\n"},
      {{"--label", "20"}, "station: --label \"20\": give WIDTHxHEIGHT in mm, such as 63.5x38.1\n"},
      {{"--label-format", "zpl", "--label", "40x8"},
       "station: the lines of each unit's label do not fit under the QR code on a 8 mm high ZPL "
       "label; give a larger --label or --height\n"},
  };
  for (const auto &[options, message] : cases) {
    const run_result result = station(options);
    EXPECT_EQ(result.status, TOOL_USAGE_ERROR) << message;
    EXPECT_EQ(result.err, message);
  }
  // One registry serves all the cases, so a unit issued by any of them would show here.
  EXPECT_TRUE(devices().empty());
}

}  // namespace
