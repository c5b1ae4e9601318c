// The printable-code rule end to end: for PNG, ZPL, SVG and PDF sheets, a label at the smallest
// size whose QR code prints at 3 dots a module is drawn, 0.1 mm less is refused (saying what
// would fit, nothing written), 0.1 mm more is drawn. What is drawn is read back by independent
// programs: zbarimg on the PNG files, on the SVG through rsvg-convert and on the sheet through
// pdftoppm, each at the resolution the rule held it to; the ZPL's ^BQ magnification is the
// module in dots at the label's dpi.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <filesystem>

#include "label_test_batch.h"
#include "test_programs.h"

namespace {

// One run of the tool. A case with a `message` must be refused and leave nothing behind; one
// without must be drawn, and then `dpi` or `magnification` says how it is read back.
struct printable_case {
  const char *name;
  std::vector<std::string> options;  // after --manifest, with --small-text
  // Compared as a prefix: a text that ends in a newline pins the whole line, a shorter one leaves
  // the advice open.
  std::string message;               // the start of standard error; empty: drawn
  int dpi = 0;                       // drawn: the resolution to read back at
  int magnification = 0;             // drawn ZPL: its ^BQ magnification
};

// The ^BQ magnifications of a ZPL file, one a label.
std::vector<int> magnifications(const std::string &zpl) {
  std::vector<int> found;
  for (std::size_t at = zpl.find("^BQN,2,"); at != std::string::npos;
       at = zpl.find("^BQN,2,", at + 1)) {
    int magnification = 0;
    // 7 is the length of "^BQN,2,". from_chars() stops at the first character that is no digit,
    // and leaves 0 when there is none, which no case expects.
    std::from_chars(zpl.data() + at + 7, zpl.data() + zpl.size(), magnification);
    found.push_back(magnification);
  }
  return found;
}

// Runs the whole tool once a case, each time from a directory without outputs, and walks each
// output through just under, at and, for most, just over its limit.
TEST(LabelPrintable, CodesUnderThreeDotsAModuleAreRefusedBeforeDrawing) {
  const temp_dir dir;
  const std::vector<device> devices = make_batch(dir, 2);
  // Both devices' codes are too small in a refused case, and the rule names the first of equals,
  // hence devices[0].
  const std::string code = "label: the QR code of " + devices[0].address + " would print at ";
  const std::vector<std::string> png = {"--out-dir", "labels", "--format", "png"};
  const std::vector<std::string> zpl = {"--format", "zpl", "--out", "labels.zpl"};
  const std::vector<std::string> svg = {"--out-dir", "labels", "--format", "svg"};
  const std::vector<std::string> sheet = {"--sheet", "sheet.pdf", "--stock", "1x1"};
  // Takes `args` by value, so the shared option lists stay as they are for the next case.
  auto with = [](std::vector<std::string> args, const std::vector<std::string> &more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  // The limits agree with a code 37 modules across, quiet zone included, which needs 111 dots at 3
  // a module. At 203 dpi 13.8 mm is 110.3 dots and 13.9 mm is 111.1; at 300 dpi 9.3 mm is 109.8
  // and 9.4 mm is 111.02. The same 9.3 mm reads "2 dots" for PNG, whose modules are whole pixels,
  // and "2.9 dots" for SVG. A change to the label strings that alters the symbol's size moves all
  // these limits.
  const std::vector<printable_case> cases = {
      {"PNG at 203 dpi, just under", with(png, {"--dpi", "203", "--size", "13.8"}),
       code + "2 dots a module at 203 dpi on the label files, below 3 dots a module and 4 modules "
              "of quiet zone: give --size 13.9 or more, or --dpi 300, or --small-code to draw it "
              "anyway\n"},
      {"PNG at 203 dpi, at the limit", with(png, {"--dpi", "203", "--size", "13.9"}), "", 203},
      {"PNG at 203 dpi, just over", with(png, {"--dpi", "203", "--size", "14"}), "", 203},
      {"PNG at 203 dpi, under but asked for",
       with(png, {"--dpi", "203", "--size", "13.8", "--small-code"}), "", 203},
      {"PNG at 300 dpi, a fixed height just under", with(png, {"--size", "40", "--height", "9.3"}),
       code + "2 dots a module at 300 dpi on the label files, below 3 dots a module and 4 modules "
              "of quiet zone: give --size 40.1 --height 9.4 or larger, or --dpi 600, or "
              "--small-code to draw it anyway\n"},
      {"PNG at 300 dpi, a fixed height at the limit",
       with(png, {"--size", "40", "--height", "9.4"}), "", 300},
      {"PNG at 300 dpi, a fixed height just over", with(png, {"--size", "40", "--height", "9.5"}),
       "", 300},
      {"ZPL at 203 dpi, just under", with(zpl, {"--size", "13.8"}),
       code + "2 dots a module at 203 dpi on the ZPL labels, below 3 dots a module and 4 modules "
              "of quiet zone: give --size 13.9 or more, or --dpi 300, or --small-code to draw it "
              "anyway\n"},
      {"ZPL at 203 dpi, at the limit", with(zpl, {"--size", "13.9"}), "", 203, 3},
      {"ZPL at 203 dpi, just over", with(zpl, {"--size", "14"}), "", 203, 3},
      {"ZPL at 300 dpi, a fixed height just under",
       with(zpl, {"--dpi", "300", "--size", "40", "--height", "28.3"}),
       code + "2 dots a module at 300 dpi on the ZPL labels"},
      {"ZPL at 300 dpi, a fixed height at the limit",
       with(zpl, {"--dpi", "300", "--size", "40", "--height", "28.4"}), "", 300, 3},
      {"ZPL at 300 dpi, a fixed height just over",
       with(zpl, {"--dpi", "300", "--size", "40", "--height", "28.5"}), "", 300, 3},
      {"ZPL at 600 dpi, the default width", with(zpl, {"--dpi", "600"}), "", 600, 10},
      {"SVG at the default 300 dpi, just under", with(svg, {"--size", "40", "--height", "9.3"}),
       code + "2.9 dots a module at 300 dpi on the label files, below 3 dots a module and 4 "
              "modules of quiet zone: give --size 40.1 --height 9.4 or larger, or --print-dpi 600 "
              "for a printer of that resolution, or --small-code to draw it anyway\n"},
      {"SVG at the default 300 dpi, at the limit", with(svg, {"--size", "40", "--height", "9.4"}),
       "", 300},
      {"a sheet at the default 300 dpi, just under", with(sheet, {"--label", "60x11.7"}),
       code + "2.9 dots a module at 300 dpi on the sheet sheet.pdf, below 3 dots a module and 4 "
              "modules of quiet zone: give labels of 60.1 x 11.8 mm or larger (--label "
              "60.1x11.8), or --print-dpi 600 for a printer of that resolution, or --small-code "
              "to draw it anyway\n"},
      {"a sheet at the default 300 dpi, at the limit", with(sheet, {"--label", "60x11.8"}), "",
       300},
      {"a sheet at the default 300 dpi, just over", with(sheet, {"--label", "60x11.9"}), "", 300},
      {"a sheet at 600 dpi, just under", with(sheet, {"--label", "60x5.8", "--print-dpi", "600"}),
       code + "2.9 dots a module at 600 dpi on the sheet sheet.pdf"},
      {"a sheet at 600 dpi, at the limit", with(sheet, {"--label", "60x5.9", "--print-dpi", "600"}),
       "", 600},
      {"--print-dpi without a vector output", with(png, {"--print-dpi", "600"}),
       "label: --print-dpi goes with --format svg or --sheet\n"},
      {"--print-dpi too low", with(sheet, {"--print-dpi", "50"}),
       "label: --print-dpi 50: give 72 to 2400\n"},
  };
  for (const printable_case &test : cases) {
    SCOPED_TRACE(test.name);
    // Clears what the case before drew. A sheet.pdf left over would send a later PNG or SVG case
    // into the sheet branch below, and old labels could be decoded in place of new ones.
    std::filesystem::remove_all(dir / "labels");
    std::filesystem::remove(dir / "labels.zpl");
    std::filesystem::remove(dir / "sheet.pdf");
    // Taken after the clearing, so that a refused run can be compared with it.
    const std::set<std::string> before = names_in(dir.path);
    // run_label() checks the text sizes before the code sizes, so a refusal over small text would
    // hide the one under test.
    std::vector<std::string> args = {"label", "--manifest", "out/manifest.csv", "--small-text"};
    args.insert(args.end(), test.options.begin(), test.options.end());
    const run_result result = tool(dir, args);
    if (!test.message.empty()) {
      EXPECT_EQ(result.status, 2);
      EXPECT_EQ(result.err.substr(0, test.message.size()), test.message) << result.err;
      // Also shows that the labels directory was not made: the tool creates it only after the code
      // sizes pass.
      EXPECT_EQ(names_in(dir.path), before);
      continue;
    }
    // ASSERT ends the whole test, not just this case, as there is nothing to read back.
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string dpi = std::to_string(test.dpi);
    // ZPL is not rendered here. One magnification is expected for each device, so a missing or
    // extra code fails as well.
    if (test.magnification != 0) {
      EXPECT_EQ(magnifications(read_file(dir / "labels.zpl")),
                std::vector<int>(devices.size(), test.magnification));
      continue;
    }
    if (std::filesystem::exists(dir / "sheet.pdf")) {
      // The middle of the A4 page, where the one label of 1x1 stock is: 70 x 30 mm.
      const auto dots = [&test](double mm) {
        // Millimetres to the nearest pixel at the case's resolution: 70 mm at 300 dpi is 827.
        return std::to_string(std::lround(mm * test.dpi / 25.4));
      };
      // The crop is centred on the 210 x 297 mm page: 70 + 35 = 105 and 133.5 + 15 = 148.5. The
      // offsets are pixels at the -r resolution. -singlefile renders only the first page, which
      // holds the first device's label.
      const run_result page =
          run_tool_program("pdftoppm",
                           {"-r", dpi, "-gray", "-png", "-singlefile", "-x", dots(70), "-y",
                            dots(133.5), "-W", dots(70), "-H", dots(30), "sheet.pdf", "page"},
                           dir.path);
      ASSERT_EQ(page.status, 0) << page.err;
      EXPECT_EQ(decoded(dir, "page.png"), std::vector<std::string>{devices[0].label});
      continue;
    }
    for (const device &d : devices) {
      std::string image = "labels/" + d.address + ".png";
      // PNG files are read as they are. SVG has no pixels of its own, so it is first rendered at
      // the resolution the rule assumed; a higher one would decode codes that the printer could
      // not.
      if (std::find(args.begin(), args.end(), "svg") != args.end()) {
        const std::string file = "labels/" + d.address + ".svg";
        image = file + ".png";
        const run_result converted = run_tool_program(
            "rsvg-convert", {"--dpi-x", dpi, "--dpi-y", dpi, "-o", image, file}, dir.path);
        ASSERT_EQ(converted.status, 0) << converted.err;
      }
      // Compares the whole list, so the image must hold exactly one readable code with this
      // device's text.
      EXPECT_EQ(decoded(dir, image), std::vector<std::string>{d.label}) << image;
    }
  }
}

}  // namespace
