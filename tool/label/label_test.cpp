// End to end: the built tool draws label files from a manifest that the built tool's batch
// wrote, and independent programs read them back: zbarimg decodes every PNG label, and every SVG
// label rendered by rsvg-convert, to exactly its manifest label string. Refused runs exit
// non-zero with a clear message and change no file; a stopped run leaves whole files.
#include <cairo.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <map>
#include <set>

#include "label_test_batch.h"
#include "label_text.h"
#include "test_programs.h"

namespace {

namespace fs = std::filesystem;

// A PNG opens with an 8-byte signature, then the first chunk's 4-byte length and 4-byte type, so
// the image width starts at byte 16, high byte first. Bytes 00 00 01 7A give 378, the dots of a 32
// mm label at 300 dpi. at() throws on a file too short to hold the field, so the test fails
// instead of reading past the end.
std::uint32_t png_width(const std::string &png) {
  std::uint32_t width = 0;
  for (std::size_t i = 16; i < 20; ++i) {  // IHDR's first field
    width = width << 8 | static_cast<unsigned char>(png.at(i));
  }
  return width;
}

// One row of the table below. The rows use designated initialisers, so a field left out keeps the
// default given here.
struct file_case {
  const char *name;
  std::string format;
  double size_mm;
  bool extras = false;
  bool small_text = false;  // text below 6 pt, asked for
};

// Each case runs the tool once, then goes through the devices: the image width is checked, an SVG
// is first rendered to PNG, and the decoded text must equal the label string. Last comes the
// directory listing, so files the loop itself adds have to be taken out again there.
TEST(LabelFiles, EveryPngAndSvgLabelDecodesToItsManifestLabelString) {
  const temp_dir dir;
  const std::vector<device> devices = make_batch(dir, 5);
  const std::vector<file_case> cases = {
      {.name = "PNG, the default width", .format = "png", .size_mm = 32},
      {.name = "PNG at the smallest width", .format = "png", .size_mm = 10, .small_text = true},
      {.name = "PNG, wide, with an extra column", .format = "png", .size_mm = 80, .extras = true},
      {.name = "SVG, the default width, with an extra column",
       .format = "svg",
       .size_mm = 32,
       .extras = true},
      {.name = "SVG, small", .format = "svg", .size_mm = 12.5, .small_text = true},
  };
  // The counter gives each case a directory of its own. With a shared one, files of an earlier
  // case would turn up in the listing at the end and fail it.
  int run = 0;
  for (const file_case &test : cases) {
    SCOPED_TRACE(test.name);
    const std::string out_dir = "labels" + std::to_string(++run);
    // %g writes 32 as "32" and 12.5 as "12.5", where std::to_string would give "32.000000". The
    // same text is looked for in the SVG's width attribute, so the form matters beyond the command
    // line.
    std::array<char, 32> size{};
    std::snprintf(size.data(), size.size(), "%g", test.size_mm);
    std::vector<std::string> args = {
        "label",     "--manifest", test.extras ? "extras.csv" : "out/manifest.csv",
        "--out-dir", out_dir,      "--format",
        test.format, "--size",     size.data()};
    if (test.small_text) {
      args.emplace_back("--small-text");
    }
    const run_result result = tool(dir, args);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Wrote 5 labels in " + out_dir + "\n");
    EXPECT_EQ(result.err, "");
    std::set<std::string> expected_names;
    for (const device &d : devices) {
      const std::string file = out_dir + "/" + d.address + "." + test.format;
      expected_names.insert(d.address + "." + test.format);
      std::string png = file;
      if (test.format == "png") {
        // No --dpi is passed in this test, so 300 here is the tool's default resolution. 10 mm
        // gives 118.11, rounded to 118 dots, and 80 mm gives 944.88, rounded to 945.
        EXPECT_EQ(png_width(read_file(dir / file)), std::lround(test.size_mm * 300 / 25.4));
      } else {
        const std::string svg = read_file(dir / file);
        EXPECT_NE(svg.find("width=\"" + std::string(size.data()) + "mm\""), std::string::npos)
            << svg.substr(0, 300);
        // The rendering goes beside its SVG as ADDRESS.svg.png, and from here on png names the
        // file to decode in both formats.
        png = file + ".png";
        const run_result converted = run_tool_program(
            "rsvg-convert", {"--dpi-x", "300", "--dpi-y", "300", "-o", png, file}, dir.path);
        ASSERT_EQ(converted.status, 0) << converted.err;
      }
      // Comparing with a vector of one string checks the count as well as the text: a second code,
      // or none, fails just as a wrong one does.
      EXPECT_EQ(decoded(dir, png), std::vector<std::string>{d.label}) << file;
    }
    // Every label under its own name, and nothing else: no temporary file left behind.
    std::set<std::string> names = names_in(dir / out_dir);
    // The names ending in .svg.png are the renderings made by this test, not output of the tool.
    // PNG labels end in .png alone, so none of them is dropped from the comparison.
    std::erase_if(names, [](const std::string &name) { return name.ends_with(".svg.png"); });
    EXPECT_EQ(names, expected_names);
  }
}

// The chunks of a PNG file, by type, each checked against its CRC.
std::map<std::string, std::string> png_chunks(const std::string &png,
                                              std::vector<std::string> &order) {
  // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC. The map holds one entry
  // a type, while order receives the type of each chunk as it comes, repeats included, so that a
  // caller can check which comes first.
  std::map<std::string, std::string> chunks;
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1A\n");
  // PNG stores its numbers high byte first. The cast to unsigned char keeps a byte of 0x80 or more
  // from being sign-extended and spoiling the higher bits.
  auto be32 = [&png](std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
      value = value << 8 | static_cast<unsigned char>(png.at(i));
    }
    return value;
  };
  // The walk starts after the signature. A chunk without data takes 12 bytes, so the loop ends
  // once fewer than that are left.
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = be32(at);
    const std::string type = png.substr(at + 4, 4);
    const auto *bytes = reinterpret_cast<const Bytef *>(png.data() + at + 4);
    // The CRC covers the type and the data but not the length field. That is why bytes starts at
    // the type and the count is length + 4, and why the stored value is read 8 + length bytes into
    // the chunk.
    EXPECT_EQ(crc32(0, bytes, length + 4), be32(at + 8 + length)) << type;
    // emplace leaves an existing entry alone, so of a type that occurs several times, as IDAT may,
    // the map has the first chunk only.
    chunks.emplace(type, png.substr(at + 8, length));
    order.push_back(type);
    // The 12 bytes are the length, type and CRC fields around the data; a pHYs chunk with 9 bytes
    // of data moves the position on by 21.
    at += 12 + length;
  }
  return chunks;
}

// The dark runs and the light runs between them along the first row of a PNG that has dark
// pixels (the top row of the QR code's finder patterns), read by cairo; and that row.
std::vector<int> first_dark_row_runs(const std::string &path, int &row) {
  cairo_surface_t *image = cairo_image_surface_create_from_png(path.c_str());
  EXPECT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
  const int width = cairo_image_surface_get_width(image);
  const int height = cairo_image_surface_get_height(image);
  const int stride = cairo_image_surface_get_stride(image);
  const unsigned char *data = cairo_image_surface_get_data(image);
  std::vector<int> runs;
  // The loop ends after the first row that yields runs. The increment is done before the condition
  // is tested again, so row is then one too far and is set back after the loop.
  for (row = 0; row < height && runs.empty(); ++row) {
    // The stride is in bytes and may be more than four times the width, so the row's offset is
    // added to the byte pointer before the cast to 32-bit pixels.
    const auto *pixels =
        reinterpret_cast<const std::uint32_t *>(data + static_cast<std::ptrdiff_t>(row) * stride);
    std::vector<bool> dark(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x) {
      // The low byte of a 32-bit cairo pixel is its blue channel. One channel is enough to tell
      // dark from light on a black and white label, and 128 splits the range in the middle.
      dark[static_cast<std::size_t>(x)] = (pixels[x] & 0xFFU) < 128;
    }
    const auto first = std::find(dark.begin(), dark.end(), true);
    // base() of the reverse search is one past the last dark pixel, so the light margin on the
    // right is cut off. In a row without dark pixels first is the end and last the beginning, so
    // the loop below does not run and the search goes on to the next row.
    const auto last = std::find(dark.rbegin(), dark.rend(), true).base();
    // Each pass takes pixels up to the next one of the other shade. The list therefore starts and
    // ends with a dark run and alternates between: light, dark, dark, light, dark, light gives 2,
    // 1, 1.
    for (auto it = first; it < last;) {
      const auto end = std::find(it, last, !*it);
      runs.push_back(static_cast<int>(end - it));
      it = end;
    }
  }
  --row;
  // The pixel memory belongs to the surface, so it may be destroyed only once the rows have been
  // read; runs holds plain lengths and outlives it.
  cairo_surface_destroy(image);
  return runs;
}

// A height of 0 also means that --height is not passed to the tool, and it selects the stricter
// check of the module size further down.
struct resolution_case {
  int dpi;
  double width_mm;
  double height_mm;  // 0: as the lines need
};

// PNG labels at each resolution: the pHYs chunk says it, before the image data; the size is the
// label's in dots; the QR modules are whole dots, as large as fit; zbarimg decodes each.
TEST(LabelFiles, PngLabelsCarryTheirResolutionAndWholeDotModules) {
  const temp_dir dir;
  const std::vector<device> devices = make_batch(dir, 2);
  // The label string is a version 3 QR code: 29 modules, and 4 of quiet zone on each side.
  constexpr int modules = 29;
  // 29 + 8 = 37 modules is the least width that the code with its quiet zone takes up.
  constexpr int side = modules + 8;
  // The first three cases vary the resolution at the default width. The last two fix the height,
  // once below the width (60 x 32) and once above it (40 x 60), so that each dimension is once the
  // one that limits the code.
  const std::vector<resolution_case> cases = {
      {203, 32, 0}, {300, 32, 0}, {600, 32, 0}, {300, 60, 32}, {203, 40, 60}};
  for (const resolution_case &test : cases) {
    SCOPED_TRACE(std::to_string(test.dpi) + " dpi, " + std::to_string(test.width_mm) + " x " +
                 std::to_string(test.height_mm));
    std::vector<std::string> args = {"label",
                                     "--manifest",
                                     "out/manifest.csv",
                                     "--out-dir",
                                     "labels",
                                     "--format",
                                     "png",
                                     "--dpi",
                                     std::to_string(test.dpi),
                                     "--size",
                                     std::to_string(test.width_mm)};
    if (test.height_mm > 0) {
      args.insert(args.end(), {"--height", std::to_string(test.height_mm)});
    }
    const run_result result = tool(dir, args);
    ASSERT_EQ(result.status, 0) << result.err;
    // Millimetres to dots as the tool is expected to round them: 32 mm is 256 dots at 203 dpi
    // (255.75), 378 at 300 and 756 at 600.
    const auto dots = [&test](double mm) { return std::lround(mm * test.dpi / 25.4); };
    for (const device &d : devices) {
      const std::string file = "labels/" + d.address + ".png";
      std::vector<std::string> order;
      const std::map<std::string, std::string> chunks = png_chunks(read_file(dir / file), order);
      // These two checks are ASSERTs because the lines after them use the chunk and index its 9
      // bytes: two 4-byte densities, across and down, and a unit byte.
      ASSERT_EQ(chunks.count("pHYs"), 1U);
      const std::string phys = chunks.at("pHYs");
      ASSERT_EQ(phys.size(), 9U);
      // Only the low two of the four bytes are put together here; the next check requires the high
      // two to be zero. That is enough for the largest case, since 600 dpi is 23622 dots a metre,
      // below 65536.
      const std::uint32_t per_metre = (std::uint32_t{static_cast<unsigned char>(phys[2])} << 8) |
                                      static_cast<unsigned char>(phys[3]);
      EXPECT_EQ(phys.substr(0, 2), std::string(2, '\0'));
      EXPECT_EQ(per_metre, std::lround(test.dpi / 0.0254));
      EXPECT_EQ(phys.substr(4, 4), phys.substr(0, 4));  // square dots
      EXPECT_EQ(phys[8], 1);                            // per metre
      // order lists the chunks as they stand in the file, so a smaller iterator means an earlier
      // chunk. The PNG standard wants pHYs before the first IDAT.
      EXPECT_LT(std::find(order.begin(), order.end(), "pHYs"),
                std::find(order.begin(), order.end(), "IDAT"));
      const std::string header = chunks.at("IHDR");
      EXPECT_EQ(png_width(read_file(dir / file)), dots(test.width_mm));
      if (test.height_mm > 0) {
        const std::string png = read_file(dir / file);
        std::uint32_t height = 0;
        // The height is the four bytes after the width in IHDR, read in the same way.
        for (std::size_t i = 20; i < 24; ++i) {
          height = height << 8 | static_cast<unsigned char>(png.at(i));
        }
        EXPECT_EQ(height, dots(test.height_mm));
      }
      int row = 0;
      const std::vector<int> runs = first_dark_row_runs((dir / file).string(), row);
      int symbol = 0;
      // The row runs from the left finder pattern to the right one, so its dark and light runs add
      // up to the full width of the code without the quiet zone.
      for (const int run : runs) {
        symbol += run;
      }
      // This has to hold before module is worked out: with a remainder the division would round
      // down and the checks below would compare with a wrong module size.
      ASSERT_EQ(symbol % modules, 0) << symbol;
      const int module = symbol / modules;
      // A finder pattern is 7 modules wide and its top row is dark throughout. With modules of 10
      // dots the code is 290 dots wide and its first run 70.
      EXPECT_EQ(runs.front(), 7 * module);  // the finder pattern
      for (const int run : runs) {
        EXPECT_EQ(run % module, 0) << run << " of modules of " << module;
      }
      // As large as whole dots allow in the label's width (or, fixed, its height).
      const long room = test.height_mm > 0 ? std::min(dots(test.width_mm), dots(test.height_mm))
                                           : dots(test.width_mm);
      // Module and quiet zone together must fit. At 300 dpi and 32 mm the room is 378 dots:
      // modules of 10 take 370, while 11 would take 407, which is what the second check demands.
      // At 203 dpi it is 6, as 222 fits in 256 and 259 does not.
      EXPECT_LE(module * side, room);
      // With a fixed height only the upper bound is checked, so a smaller module than the room
      // would allow passes there.
      if (test.height_mm == 0) {
        EXPECT_GT((module + 1) * side, room);
      }
      EXPECT_EQ(decoded(dir, file), std::vector<std::string>{d.label}) << file;
    }
  }
}

// Without the font, cairo would draw in its built-in one, where 0 and O look alike: under a
// fontconfig that has no fonts (or none of that family) the labels are refused, naming the font
// and its package. ZPL needs no font of ours.
TEST(LabelFont, AMissingFontIsAnErrorNamingItAndItsPackage) {
  const temp_dir dir;
  make_batch(dir, 1);
  // Both configurations put fontconfig's cache inside the temporary directory, so the test neither
  // uses nor changes the cache of the user who runs it.
  const std::string cache = "<cachedir>" + (dir / "fontcache").string() + "</cachedir>";
  write_file(dir / "empty.conf",
             "<?xml version=\"1.0\"?>\n<fontconfig>" + cache + "</fontconfig>\n");
  // This one leaves the system's other fonts in place and rejects files with Mono in their names,
  // so fontconfig has a substitute to offer. That is the other way to miss the font, and the tool
  // must refuse it too.
  write_file(dir / "no-mono.conf",
             "<?xml version=\"1.0\"?>\n<fontconfig><dir>/usr/share/fonts</dir><selectfont>"
             "<rejectfont><glob>*Mono*</glob></rejectfont></selectfont>" +
                 cache + "</fontconfig>\n");
  struct font_case {
    std::string config;
    std::vector<std::string> options;
    int status;
    std::string message;
  };
  // The no-mono message stops at the opening quote because the substitute's name depends on the
  // fonts installed on the machine. The last row shows that ZPL output succeeds even with no font
  // at all.
  const std::vector<font_case> cases = {
      {"empty.conf",
       {"--out-dir", "labels"},
       2,
       "label: font \"DejaVu Sans Mono\" not found (fontconfig has no font at all): install the "
       "Debian package fonts-dejavu-core\n"},
      {"empty.conf",
       {"--sheet", "sheet.pdf", "--stock", "2x2"},
       2,
       "label: font \"DejaVu Sans Mono\" not found (fontconfig has no font at all)"},
      {"no-mono.conf",
       {"--out-dir", "labels", "--format", "png"},
       2,
       "label: font \"DejaVu Sans Mono\" not found (fontconfig would use \""},
      {"empty.conf", {"--format", "zpl", "--out", "labels.zpl"}, 0, ""},
  };
  for (const font_case &test : cases) {
    SCOPED_TRACE(test.config + " " + test.options.front());
    const std::set<std::string> before = names_in(dir.path);
    // env sets FONTCONFIG_FILE for the tool's process alone, so the test's own environment, and
    // the programs that other tests start, stay as they were.
    std::vector<std::string> args = {"FONTCONFIG_FILE=" + (dir / test.config).string(), TOOL_PATH,
                                     "label", "--manifest", "out/manifest.csv"};
    args.insert(args.end(), test.options.begin(), test.options.end());
    const run_result result = run_tool_program("env", args, dir.path);
    EXPECT_EQ(result.status, test.status) << result.err;
    // Only the start of standard error is compared. For the row with an empty message this holds
    // for whatever was printed, so there the status is the real check.
    EXPECT_EQ(result.err.substr(0, test.message.size()), test.message) << result.err;
    if (test.status != 0) {
      std::set<std::string> after = names_in(dir.path);
      // The cache directory is fontconfig's work and not a label output, so it does not count as a
      // file left by a refused run.
      after.erase("fontcache");
      EXPECT_EQ(after, before);
    }
  }
}

// Text that would print below 6 pt is refused, naming where, unless --small-text; the default
// label prints it at 6 pt or more at every resolution.
TEST(LabelFiles, TextBelowSixPointsIsRefusedUnlessAskedFor) {
  const temp_dir dir;
  make_batch(dir, 1);
  struct small_case {
    std::vector<std::string> options;
    std::string message;  // empty: drawn
  };
  // The limits are close to the default label: 30 mm comes out at 5.8 pt and is refused, while the
  // default width is drawn at the default resolution and at 203 and 600 dpi. The sheet row checks
  // that the message names the sheet instead of the label files.
  const std::vector<small_case> cases = {
      {{"--out-dir", "labels", "--size", "30"},
       "label: the text of 00124B0000AB0001 would print at 5.8 pt on the label files, below 6 "
       "pt: give larger labels, or --small-text to print it anyway\n"},
      {{"--out-dir", "labels", "--format", "png", "--dpi", "203", "--size", "29"},
       "label: the text of 00124B0000AB0001 would print at 5.6 pt on the label files"},
      {{"--sheet", "sheet.pdf", "--stock", "10x4", "--page", "letter"},
       "label: the text of 00124B0000AB0001 would print at 5.1 pt on the sheet sheet.pdf"},
      {{"--out-dir", "labels", "--size", "12", "--small-text"}, ""},
      {{"--out-dir", "labels"}, ""},
      {{"--out-dir", "labels", "--format", "png", "--dpi", "203"}, ""},
      {{"--out-dir", "labels", "--format", "png", "--dpi", "600"}, ""},
  };
  for (const small_case &test : cases) {
    SCOPED_TRACE(test.options.back());
    std::vector<std::string> args = {"label", "--manifest", "out/manifest.csv"};
    args.insert(args.end(), test.options.begin(), test.options.end());
    const std::set<std::string> before = names_in(dir.path);
    const run_result result = tool(dir, args);
    // A run that draws adds files, so it leaves the loop body before the comparison of names,
    // which is for refusals only.
    if (test.message.empty()) {
      EXPECT_EQ(result.status, 0) << result.err;
      continue;
    }
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err.substr(0, test.message.size()), test.message) << result.err;
    EXPECT_EQ(names_in(dir.path), before);
  }
}

// A caption over each label's address: the model id from its block, or an x_ column's value,
// which is then not drawn again; on the sheet (pdftotext) and in ZPL, first of the lines.
TEST(LabelCaption, TheCaptionIsTheFirstLineOfEachLabel) {
  const temp_dir dir;
  const std::vector<device> devices = make_batch(dir, 3);
  struct caption_case {
    std::string manifest;
    std::string caption;
  };
  // The second case overwrites the sheet and the ZPL file of the first; both are read within the
  // same pass of the loop.
  for (const caption_case &test : std::vector<caption_case>{{"out/manifest.csv", "model_id"},
                                                            {"extras.csv", "x_serial_number"}}) {
    SCOPED_TRACE(test.caption);
    // One run writes both outputs. The stock of 3 rows and 1 column puts the three labels under
    // each other on one page, so their text comes out of pdftotext in manifest order.
    const run_result drawn =
        tool(dir, {"label", "--manifest", test.manifest, "--caption", test.caption, "--sheet",
                   "sheet.pdf", "--stock", "3x1", "--format", "zpl", "--out", "labels.zpl"});
    ASSERT_EQ(drawn.status, 0) << drawn.err;
    const run_result text = run_tool_program("pdftotext", {"sheet.pdf", "-"}, dir.path);
    const std::string zpl = read_file(dir / "labels.zpl");
    // The model id is the same on all three labels, so each search has to start behind the caption
    // found for the device before; otherwise the second and third device would match the first
    // label again.
    std::size_t after = 0;
    for (const device &d : devices) {
      SCOPED_TRACE(d.address);
      const std::string caption = test.caption == "model_id" ? "PLUG-EU-16A" : d.serial;
      const std::string address = grouped_hex(d.address, 4).at(0);
      const std::size_t at = text.out.find(caption, after);
      ASSERT_NE(at, std::string::npos) << text.out;
      // The address must be the first text after the caption, with nothing but line breaks between
      // them. It is searched from after, not from the caption, so an address standing above its
      // own caption fails as well.
      EXPECT_EQ(text.out.find(address, after),
                text.out.find_first_not_of('\n', at + caption.size()))
          << text.out;
      after = at + caption.size();
      const std::size_t label = zpl.find(d.label);
      ASSERT_NE(label, std::string::npos);
      // ^FD opens a field's data in ZPL and ^FS ends the field. The first field after the label
      // string must be the very one that holds the caption, so both searches have to stop at the
      // same place.
      EXPECT_EQ(zpl.find("^FD", label), zpl.find("^FD" + caption + "^FS", label)) << zpl;
    }
    // The model id is left out here because all labels share it and it would be found again on the
    // next one. A serial number belongs to one device, so a second hit means that it was drawn
    // both as caption and as extra line.
    if (test.caption != "model_id") {
      for (const device &d : devices) {  // drawn once
        EXPECT_EQ(text.out.find(d.serial, text.out.find(d.serial) + 1), std::string::npos);
      }
    }
  }
}

TEST(LabelCaption, ACaptionThatCannotBeHadIsRefused) {
  const temp_dir dir;
  const std::vector<device> devices = make_batch(dir, 2);
  // A batch whose first block file holds the second device's block.
  fs::create_directory(dir / "swapped");
  fs::copy_file(dir / "out/manifest.csv", dir / "swapped/manifest.csv");
  // The second device's block goes under the first device's file name, so the manifest's row 1
  // points to a block with another address. The copy after it is the right one for row 2, so the
  // expected message has a single row to report.
  fs::copy_file(dir / "out" / (devices[1].address + ".bin"),
                dir / "swapped" / (devices[0].address + ".bin"));
  fs::copy_file(dir / "out" / (devices[1].address + ".bin"),
                dir / "swapped" / (devices[1].address + ".bin"));
  struct caption_case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  // In these rows status 1 stands for a manifest row whose data is refused, and status 2 for a
  // request that cannot be met, such as a column the manifest does not have.
  const std::vector<caption_case> cases = {
      {{"--manifest", "out/manifest.csv", "--caption", "serial"},
       2,
       "label: --caption serial: give model_id or an x_ column of the manifest\n"},
      {{"--manifest", "extras.csv", "--caption", "x_lot"},
       2,
       "Could not read manifest extras.csv: no column x_lot for --caption (its x_ columns: "
       "x_serial_number, x_note)\n"},
      {{"--manifest", "swapped/manifest.csv", "--caption", "model_id"},
       1,
       "swapped/manifest.csv: row 1, column file_name: swapped/" + devices[0].address +
           ".bin: the block of " + devices[1].address + ", not of the row's " + devices[0].address +
           "\nLabels refused: no file written\n"},
      {{"--registry", "sqlite:none.db", "--caption", "model_id"},
       2,
       "label: --caption needs --manifest: the registry holds no model id or x_ columns\n"},
  };
  for (const caption_case &test : cases) {
    SCOPED_TRACE(test.message);
    std::vector<std::string> args = {"label", "--out-dir", "labels"};
    args.insert(args.end(), test.args.begin(), test.args.end());
    const run_result result = tool(dir, args);
    EXPECT_EQ(result.status, test.status);
    // The whole of standard error is compared here, not just its start, so anything printed in
    // addition fails the test.
    EXPECT_EQ(result.err, test.message);
    EXPECT_FALSE(fs::exists(dir / "labels"));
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
  // split takes the line ends away: element 0 is the header and element 1 the first device's row.
  // The manifests built below therefore add "\r\n" to each row themselves.
  const std::string good_row = split(manifest, "\r\n").at(1);
  const std::string header = split(manifest, "\r\n").at(0) + "\r\n";
  // The first device's label string with one install code digit changed.
  std::string stale_label = devices[0].label;
  // The last digit becomes 1 if it was 0 and 0 otherwise, so it differs whatever the batch
  // produced, and the string stays as long as it was.
  stale_label.back() = stale_label.back() == '0' ? '1' : '0';
  std::string stale_row = good_row;
  // rfind takes the last occurrence of the label string in the row, and the other columns stay
  // valid, so the mismatch is the only thing wrong with it.
  stale_row.replace(stale_row.rfind(devices[0].label), devices[0].label.size(), stale_label);
  const std::vector<std::string> sheet = {"--sheet", "sheet.pdf", "--stock", "2x2"};
  // args is taken by value, so good, bad and sheet are left unchanged and can be the base of many
  // cases; calls can also be nested.
  auto with = [](std::vector<std::string> args, const std::vector<std::string> &more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  const std::vector<std::string> good = {"--manifest", "out/manifest.csv"};
  const std::vector<std::string> bad = {"--manifest", "bad.csv"};
  // Asking for label files and a sheet in one run checks that a bad manifest stops both outputs.
  const std::vector<std::string> files_and_sheet = with({"--out-dir", "labels"}, sheet);
  // In the first two cases a good row comes before the bad one, so a tool that wrote labels while
  // still reading would leave a file behind and fail. Rows are counted without the header, hence
  // row 2 in their messages.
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
      {.name = "a height too small",
       .args = with(good, {"--out-dir", "labels", "--height", "4"}),
       .status = 2,
       .message = "label: --height 4: the label height must be 5 to 300 mm\n"},
      {.name = "a label size too narrow for a file",
       .args = with(good, {"--out-dir", "labels", "--label", "8x20"}),
       .status = 2,
       .message = "label: --label 8: the label width must be 10 to 200 mm\n"},
      {.name = "a height without label files",
       .args = with(good, {"--sheet", "sheet.pdf", "--stock", "2x2", "--height", "20"}),
       .status = 2,
       .message = "label: --height goes with --out-dir or --format zpl\n"},
      {.name = "--label with --size",
       .args = with(good, {"--out-dir", "labels", "--label", "40x20", "--size", "40"}),
       .status = 2,
       .message = "production_config_tool: --size excludes --label\n"},
      {.name = "stock with no columns",
       .args = with(good, {"--sheet", "sheet.pdf", "--stock", "3x0"}),
       .status = 2,
       .message = "label: --stock \"3x0\": give ROWSxCOLS, each 1 to 40, such as 7x3, or one of "
                  "a4-63.5x38.1, "},
      {.name = "stock that is not ROWSxCOLS",
       .args = with(good, {"--sheet", "sheet.pdf", "--stock", "3 by 4"}),
       .status = 2,
       .message = "label: --stock \"3 by 4\": give ROWSxCOLS, each 1 to 40, such as 7x3, or one "
                  "of a4-63.5x38.1, "},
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
       .message = "production_config_tool: --format: jpg not in {svg,png,zpl}\n"},
  };
  for (const refused_case &test : cases) {
    SCOPED_TRACE(test.name);
    // bad.csv is written before the names are listed, so it counts as present beforehand. It stays
    // there for later cases, which do not use it unless they write their own.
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
    // Status 1 is for refused manifest contents, where the closing line follows whatever was
    // reported about the rows. The cases with status 2 have no such line to check.
    if (test.status == 1) {
      EXPECT_TRUE(result.err.ends_with("\nLabels refused: no file written\n")) << result.err;
    }
    EXPECT_EQ(names_in(dir.path), before);
    EXPECT_EQ(names_in(dir / "out").size(), 4U);  // the batch's three blocks and manifest
    // The listings compare names only, so the contents of the two existing files that a run might
    // have overwritten are compared separately.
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
  // Stock of 1x1 puts one label on a page, so six devices make a sheet of six pages. It has to
  // grow past the 20000 bytes set below while each PNG label stays under them; a change to either
  // size can stop the run at another point.
  const std::vector<std::string> args = {
      "label", "--manifest", "out/manifest.csv", "--out-dir", "labels", "--format",
      "png",   "--sheet",    "sheet.pdf",        "--stock",   "1x1"};
  std::vector<std::string> limited = {"--fsize=20000", TOOL_PATH};
  limited.insert(limited.end(), args.begin(), args.end());
  const run_result stopped = run_tool_program("prlimit", limited, dir.path);
  // A program ended by a signal is reported as 128 plus the signal's number, which is 153 where
  // SIGXFSZ is 25. An ordinary error exit would not match.
  EXPECT_EQ(stopped.status, 128 + SIGXFSZ) << stopped.out << stopped.err;
  EXPECT_EQ(read_file(dir / "sheet.pdf"), "the old sheet\n");
  // All six labels are there although the sheet failed, so the label files are finished before the
  // sheet. The exact count also rules out a temporary file among them.
  EXPECT_EQ(names_in(dir / "labels").size(), devices.size());
  for (const device &d : devices) {
    EXPECT_EQ(decoded(dir, "labels/" + d.address + ".png"), std::vector<std::string>{d.label});
  }
  // Apart from labels and the sheet these are the files of the batch set up at the start. A
  // temporary file left beside the sheet would be an extra name.
  std::set<std::string> expected = {"devices.csv", "labels",       "out",
                                    "sheet.pdf",   "template.txt", "extras.csv"};
  EXPECT_EQ(names_in(dir.path), expected);

  // The same arguments without the limit: leftovers of the stopped run must not hinder it, and it
  // must end with the same set of names, now with a real PDF under the sheet's name.
  const run_result again = tool(dir, args);
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(read_file(dir / "sheet.pdf").substr(0, 5), "%PDF-");
  EXPECT_EQ(names_in(dir.path), expected);
}

}  // namespace
