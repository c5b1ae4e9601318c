// End to end: the sheet of labels. pdfinfo counts its pages, pdftoppm renders them for zbarimg
// to find every label, pdftotext and pdffonts find the text drawn as text.
#include <gtest/gtest.h>

#include <algorithm>

#include "label_test_batch.h"
#include "label_text.h"
#include "test_programs.h"

namespace {

// The value of a "Name:   value" line of pdfinfo.
std::string info_field(const std::string &info, const std::string &name) {
  // The colon belongs to the match, so a longer field name that begins the same is passed over. A
  // missing field gives a text that fails the comparison and names the field.
  for (const std::string &line : split(info, "\n")) {
    if (line.starts_with(name + ":")) {
      const std::size_t start = line.find_first_not_of(' ', name.size() + 1);
      return start == std::string::npos ? "" : line.substr(start);
    }
  }
  return "(no " + name + " line)";
}

// The page count is text because it is compared with pdfinfo's output and pasted into the expected
// message.
struct sheet_case {
  const char *name;
  std::string stock;
  std::string page;
  std::size_t labels;
  std::string pages;  // as pdfinfo tells them
  std::string page_size;
};

// Each case makes a sheet of the same batch with the label command, then checks the PDF from four
// sides: page count and size, QR codes on the rendered pages, extracted text, and fonts. The
// ASSERTs stop the test where later steps need the output of the failed one.
TEST(LabelSheet, PagesHoldEveryLabelAsAQrCodeAndItsTextAsText) {
  const temp_dir dir;
  const std::vector<device> devices = make_batch(dir, 5);
  // Five labels need 2 pages of 4 cells, 1 page of 21, or 5 pages of one cell. The sizes are the
  // paper in points, 72 to the inch: 210 mm / 25.4 * 72 = 595.276.
  const std::vector<sheet_case> cases = {
      {.name = "tall cells: QR codes over their text",
       .stock = "2x2",
       .page = "a4",
       .labels = 5,
       .pages = "2",
       .page_size = "595.276 x 841.89 pts (A4)"},
      {.name = "wide cells: text beside the QR codes",
       .stock = "7x3",
       .page = "letter",
       .labels = 5,
       .pages = "1",
       .page_size = "612 x 792 pts (letter)"},
      {.name = "one label a page",
       .stock = "1x1",
       .page = "a4",
       .labels = 5,
       .pages = "5",
       .page_size = "595.276 x 841.89 pts (A4)"},
  };
  std::vector<std::string> labels;
  labels.reserve(devices.size());
  for (const device &d : devices) {
    labels.push_back(d.label);
  }
  // Codes are found in the order of file names and of the decoder, not of the manifest, so both
  // lists are sorted before they are compared.
  std::sort(labels.begin(), labels.end());
  int run = 0;
  for (const sheet_case &test : cases) {
    SCOPED_TRACE(test.name);
    // The cases share one directory, so each run numbers its files to keep the pages of an earlier
    // case out of its count.
    const std::string sheet = "sheet" + std::to_string(++run) + ".pdf";
    const run_result result = tool(dir, {"label", "--manifest", "extras.csv", "--sheet", sheet,
                                         "--stock", test.stock, "--page", test.page});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Wrote " + sheet + ": 5 labels on " + test.pages +
                              (test.pages == "1" ? " page\n" : " pages\n"));

    const run_result info = run_tool_program("pdfinfo", {sheet}, dir.path);
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(info_field(info.out, "Pages"), test.pages) << info.out;
    EXPECT_EQ(info_field(info.out, "Page size"), test.page_size) << info.out;

    const std::string prefix = "page" + std::to_string(run);
    const run_result rendered =
        run_tool_program("pdftoppm", {"-r", "300", "-png", sheet, prefix}, dir.path);
    ASSERT_EQ(rendered.status, 0) << rendered.err;
    std::vector<std::string> found;
    std::size_t pages = 0;
    for (const std::string &name : names_in(dir.path)) {
      // pdftoppm puts a dash and the page number after the prefix; matching the dash too keeps
      // "page1" from taking in files of a "page10".
      if (name.starts_with(prefix + "-") && name.ends_with(".png")) {
        ++pages;
        const std::vector<std::string> on_page = decoded(dir, name);
        found.insert(found.end(), on_page.begin(), on_page.end());
      }
    }
    EXPECT_EQ(std::to_string(pages), test.pages);
    std::sort(found.begin(), found.end());
    // Comparing whole lists, repeats included, catches a label that is missing, drawn twice or
    // foreign.
    EXPECT_EQ(found, labels);

    const run_result text = run_tool_program("pdftotext", {"-layout", sheet, "-"}, dir.path);
    ASSERT_EQ(text.status, 0) << text.err;
    for (const device &d : devices) {
      // One line from each part of the text is enough here: the first of the address, the third of
      // the code, and the serial.
      for (const std::string &line : std::vector<std::string>{
               grouped_hex(d.address, 4).at(0), grouped_hex(d.code, 3).at(2), d.serial}) {
        EXPECT_NE(text.out.find(line), std::string::npos) << line << " not in\n" << text.out;
      }
    }
    // The long note in lines of the address's width, at its size: one per device with a note.
    EXPECT_EQ(text.out.find(LONG_NOTE), std::string::npos) << text.out;
    for (const std::string &line : LONG_NOTE_LINES) {
      std::size_t count = 0;
      // Stepping one character past each hit lets the search find the next one and end at npos.
      for (std::size_t at = 0; (at = text.out.find(line, at)) != std::string::npos; ++at) {
        ++count;
      }
      EXPECT_EQ(count, 3U) << line << " in\n" << text.out;
    }
    const run_result fonts = run_tool_program("pdffonts", {sheet}, dir.path);
    // A font listed in the PDF shows that the text is set in it and not drawn as outlines.
    EXPECT_NE(fonts.out.find("DejaVuSansMono"), std::string::npos) << fonts.out;
  }
}

}  // namespace
