// label --verify on files the tool drew (PNG, SVG, a two-page PDF sheet), on damaged ones (a
// label painted over, a text file, a file that is not there) and foreign ones (a QR code of
// other text, a label string whose CRC is wrong), and against a registry: held, not held, held
// with another install code, voided. zbarimg reads every PNG as the tool's decoder does. No line
// shows an install code.
#include "label_verify.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "label.h"
#include "label_file_raster.h"
#include "label_test_batch.h"
#include "test_programs.h"

namespace {

namespace fs = std::filesystem;

// A PNG label of `address` whose QR code holds `text`, drawn as the tool draws its labels.
void write_png_label(const fs::path &path, const std::string &address, const std::string &text) {
  label_record record;
  record.extended_address = address;
  record.installcode_and_crc = "C5A8E0F2D11B5E4396F1A7D20C3B8E616E7D";
  record.label = text;
  label_drawing drawing;
  ASSERT_TRUE(drawing.prepare(record));
  const result<std::string> png = render_label_file(drawing, label_format::PNG, {});
  ASSERT_TRUE(png) << png.failure().message;
  write_file(path, *png);
}

// `from` with a white square over the middle of its QR code.
void write_painted_over(const fs::path &from, const fs::path &to) {
  cairo_surface_t *image = cairo_image_surface_create_from_png(from.c_str());
  cairo_t *cr = cairo_create(image);
  const int width = cairo_image_surface_get_width(image);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_rectangle(cr, width * 0.3, width * 0.3, width * 0.4, width * 0.4);
  cairo_fill(cr);
  cairo_destroy(cr);
  EXPECT_EQ(cairo_surface_write_to_png(image, to.c_str()), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(image);
}

std::vector<std::string> sorted_lines(const std::string &text) {
  std::vector<std::string> lines = split(text, "\n");
  std::erase(lines, "");
  std::sort(lines.begin(), lines.end());
  return lines;
}

struct verify_case {
  const char *name;
  std::vector<std::string> args;  // after label --verify
  int status;
  std::vector<std::string> lines;  // of standard output, in any order
};

TEST(LabelVerify, EachFileSaysWhetherItCarriesAValidLabelString) {
  const temp_dir dir;
  const std::vector<device> devices = make_batch(dir, 3);
  const std::string manifest = "out/manifest.csv";
  for (const std::vector<std::string> &drawing :
       {std::vector<std::string>{"--out-dir", "png", "--format", "png"},
        std::vector<std::string>{"--out-dir", "svg"},
        std::vector<std::string>{"--sheet", "sheet.pdf", "--stock", "1x2"}}) {
    std::vector<std::string> args = {"label", "--manifest", manifest};
    args.insert(args.end(), drawing.begin(), drawing.end());
    const run_result drawn = tool(dir, args);
    ASSERT_EQ(drawn.status, 0) << drawn.err;
  }
  // A registry with two issued devices, labelled, one of them then voided.
  ASSERT_EQ(tool(dir, {"registry", "init", "--registry", "reg.db"}).status, 0);
  ASSERT_EQ(tool(dir, {"registry", "add-range", "--registry", "reg.db", "--first",
                       "00124B0000900000", "--count", "4"})
                .status,
            0);
  fs::create_directory(dir / "issued");
  for (int i = 0; i < 2; ++i) {
    const run_result issued = tool(dir, {"issue", "--registry", "reg.db", "--template",
                                         "template.txt", "--out-dir", "issued"});
    ASSERT_EQ(issued.status, 0) << issued.err;
  }
  const run_result labelled = tool(dir, {"label", "--registry", "reg.db", "--state", "issued",
                                         "--out-dir", "registry", "--format", "png"});
  ASSERT_EQ(labelled.status, 0) << labelled.err;
  const std::string held = "00124B0000900000";
  const std::string voided = "00124B0000900001";
  ASSERT_EQ(
      tool(dir, {"registry", "void", "--registry", "reg.db", voided, "--reason", "test"}).status,
      0);
  const std::string first = devices[0].address;
  const std::string code = devices[0].code;
  write_png_label(dir / "foreign.png", first, "https://example.com/manual");
  std::string bad_crc = devices[0].label;
  bad_crc.back() = bad_crc.back() == '0' ? '1' : '0';
  write_png_label(dir / "bad_crc.png", first, bad_crc);
  write_png_label(dir / "other_code.png", held, "Z:" + held + "$I:" + code);
  write_painted_over(dir / ("png/" + first + ".png"), dir / "painted.png");
  write_file(dir / "notes.txt", "not a label\n");

  const auto png = [](const std::string &address) { return "png/" + address + ".png"; };
  const std::string valid = ": a valid label string";
  const std::string not_label =
      std::string("a QR code of 26 characters that is not a label string ") +
      "(Z:<16 hex digits>$I:<36 hex digits>)";
  const std::string bad_code =
      std::string(": a label string whose install code does not end in its ") + "CRC-16/X-25";
  const std::vector<verify_case> cases = {
      {"PNG, SVG and PDF the tool drew",
       {png(first), "svg/" + devices[1].address + ".svg", "sheet.pdf"},
       0,
       {png(first) + ": " + first + valid,
        "svg/" + devices[1].address + ".svg: " + devices[1].address + valid,
        "sheet.pdf page 1: " + devices[0].address + valid,
        "sheet.pdf page 1: " + devices[1].address + valid,
        "sheet.pdf page 2: " + devices[2].address + valid,
        "Verified 3 files: every QR code a valid label string"}},
      {"damaged and foreign files",
       {"painted.png", "foreign.png", "bad_crc.png", "notes.txt", "missing.png", png(first)},
       1,
       {"painted.png: no QR code found", "foreign.png: " + not_label,
        "bad_crc.png: " + first + bad_code,
        "notes.txt: cannot be read: neither a PNG, a PDF nor an SVG file",
        "missing.png: cannot be read: No such file or directory", png(first) + ": " + first + valid,
        "Verified 6 files: 5 not valid"}},
      {"against the registry",
       {"registry/" + held + ".png", "registry/" + voided + ".png", png(first), "other_code.png",
        "--registry", "reg.db"},
       1,
       {"registry/" + held + ".png: " + held +
            ": a valid label string, held by the registry with this install code",
        "registry/" + voided + ".png: " + voided + ": the registry voided it",
        png(first) + ": " + first + ": the registry holds no such device",
        "other_code.png: " + held + ": the registry holds it with another install code",
        "Verified 4 files: 3 not valid"}},
      {"a registry that is not there", {png(first), "--registry", "sqlite:none/reg.db"}, 2, {}},
  };
  for (const verify_case &test : cases) {
    SCOPED_TRACE(test.name);
    std::vector<std::string> args = {"label", "--verify"};
    args.insert(args.end(), test.args.begin(), test.args.end());
    const run_result result = tool(dir, args);
    EXPECT_EQ(result.status, test.status) << result.err;
    std::vector<std::string> expected = test.lines;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted_lines(result.out), expected) << result.out;
    for (const device &d : devices) {
      EXPECT_EQ(result.out.find(d.code.substr(0, 32)), std::string::npos);  // no install code
    }
    EXPECT_EQ(test.status == 2, !result.err.empty()) << result.err;
  }
}

// A page of many small codes, the smallest stock's: each one is found (libzbar alone, over the
// whole page, misses some of them).
TEST(LabelVerify, EveryCodeOfASheetOfSmallLabelsIsFound) {
  const temp_dir dir;
  const std::vector<device> devices = make_batch(dir, 80);
  const run_result drawn = tool(dir, {"label", "--manifest", "out/manifest.csv", "--sheet",
                                      "sheet.pdf", "--stock", "letter-44.5x12.7", "--small-text"});
  ASSERT_EQ(drawn.status, 0) << drawn.err;
  const run_result result = tool(dir, {"label", "--verify", "sheet.pdf"});
  EXPECT_EQ(result.status, 0) << result.err;
  std::vector<std::string> expected;
  expected.reserve(devices.size() + 1);
  for (const device &d : devices) {
    expected.push_back("sheet.pdf: " + d.address + ": a valid label string");
  }
  expected.emplace_back("Verified 1 file: every QR code a valid label string");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sorted_lines(result.out), expected);
}

// zbarimg, another program over the same library, reads each of the tool's PNG labels, a
// damaged one and a foreign one as the tool's decoder does.
TEST(LabelVerify, ZbarimgReadsThePngLabelsAsTheDecoderDoes) {
  const temp_dir dir;
  const std::vector<device> devices = make_batch(dir, 4);
  for (const std::string dpi : {"203", "600"}) {
    const run_result drawn = tool(dir, {"label", "--manifest", "out/manifest.csv", "--out-dir",
                                        "labels" + dpi, "--format", "png", "--dpi", dpi});
    ASSERT_EQ(drawn.status, 0) << drawn.err;
  }
  write_painted_over(dir / ("labels203/" + devices[0].address + ".png"), dir / "painted.png");
  write_png_label(dir / "foreign.png", devices[0].address, "https://example.com/manual");
  std::vector<std::string> files = {"painted.png", "foreign.png"};
  for (const device &d : devices) {
    files.push_back("labels203/" + d.address + ".png");
    files.push_back("labels600/" + d.address + ".png");
  }
  for (const std::string &file : files) {
    SCOPED_TRACE(file);
    const result<std::vector<grey_raster>> rasters = read_label_file((dir / file).string(), 300);
    ASSERT_TRUE(rasters) << rasters.failure().message;
    ASSERT_EQ(rasters->size(), 1U);
    // zbarimg exits 4 when it finds no code.
    const run_result zbarimg = run_tool_program("zbarimg", {"--raw", "-q", file}, dir.path);
    EXPECT_EQ(zbarimg.status, file == "painted.png" ? 4 : 0) << zbarimg.err;
    std::vector<std::string> read = split(zbarimg.out, "\n");
    std::erase(read, "");
    EXPECT_EQ(decode_qr_codes(rasters->front()), read);
  }
}

}  // namespace
