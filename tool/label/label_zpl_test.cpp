// End to end: ZPL labels for a thermal printer, read back by a small ZPL reader of its own (no
// offline ZPL renderer exists here): each label's size against --label and --dpi, the QR code's
// command, error correction and data against the manifest's label string, the text lines, and
// every field inside the label.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "label_test_batch.h"
#include "label_text.h"
#include "test_programs.h"

namespace {

// The QR code of a 55-character label string, Z:<16 digits>$I:<36 digits>, is version 3.
constexpr int LABEL_QR_MODULES = 29;
constexpr int QUIET_MODULES = 4;

struct zpl_field {
  int x = -1;
  int y = -1;
  int qr_magnification = 0;  // ^BQN,2,m; 0 for text
  int font_height = 0;       // ^A0N,h,w
  int block_width = 0;       // ^FB
  std::string data;          // ^FD, with ^FH escapes decoded
};

struct zpl_label_read {
  int width = 0;   // ^PW
  int height = 0;  // ^LL
  std::vector<zpl_field> fields;
};

std::vector<int> numbers(const std::string &parameters) {
  std::vector<int> values;
  for (const std::string &part : split(parameters, ",")) {
    values.push_back(part.empty() || part.find_first_not_of("0123456789") != std::string::npos
                         ? -1
                         : std::stoi(part));
  }
  return values;
}

std::string unescape(const std::string &data, char indicator) {
  std::string text;
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (data[i] == indicator && i + 2 < data.size()) {
      text += static_cast<char>(std::stoi(data.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      text += data[i];
    }
  }
  return text;
}

// Reads ^XA ... ^XZ labels: ^PW, ^LL, and fields from ^FO to ^FS. Any other command, a field
// without ^FO, or text outside a label is a failure of the test.
std::vector<zpl_label_read> read_zpl(const std::string &zpl) {
  std::vector<zpl_label_read> labels;
  zpl_label_read *label = nullptr;
  zpl_field field;
  char escape = 0;
  std::size_t at = 0;
  while (at < zpl.size()) {
    if (zpl[at] == '\n') {
      ++at;
      continue;
    }
    if (zpl[at] != '^' || at + 3 > zpl.size()) {
      ADD_FAILURE() << "not a command at " << at << ": " << zpl.substr(at, 20);
      break;
    }
    const std::string command = zpl.substr(at + 1, 2);
    if (command == "FD") {
      const std::size_t end = zpl.find("^FS", at);
      EXPECT_NE(end, std::string::npos);
      const std::string data = zpl.substr(at + 3, end - at - 3);
      field.data = escape != 0 ? unescape(data, escape) : data;
      at = end;
      continue;
    }
    std::size_t end = zpl.find_first_of("^\n", at + 3);
    end = end == std::string::npos ? zpl.size() : end;
    const std::string parameters = zpl.substr(at + 3, end - at - 3);
    at = end;
    if (command == "XA") {
      labels.emplace_back();
      label = &labels.back();
    } else if (label == nullptr) {
      ADD_FAILURE() << "^" << command << " outside ^XA ... ^XZ";
    } else if (command == "XZ") {
      label = nullptr;
    } else if (command == "PW") {
      label->width = numbers(parameters).at(0);
    } else if (command == "LL") {
      label->height = numbers(parameters).at(0);
    } else if (command == "FO") {
      field = {};
      escape = 0;
      const std::vector<int> xy = numbers(parameters);
      field.x = xy.at(0);
      field.y = xy.at(1);
    } else if (command == "BQ") {
      EXPECT_EQ(parameters.substr(0, 4), "N,2,");  // normal orientation, model 2
      field.qr_magnification = numbers(parameters.substr(4)).at(0);
    } else if (command == "A0") {
      const std::vector<int> size = numbers(parameters.substr(2));
      EXPECT_EQ(parameters.substr(0, 2), "N,");
      field.font_height = size.at(0);
    } else if (command == "FB") {
      field.block_width = numbers(parameters.substr(0, parameters.find(','))).at(0);
    } else if (command == "FH") {
      escape = parameters.empty() ? '_' : parameters[0];
    } else if (command == "FS") {
      EXPECT_GE(field.x, 0) << "a field without ^FO";
      label->fields.push_back(field);
      field = {};
    } else if (command != "CI" && command != "LH") {
      ADD_FAILURE() << "unknown command ^" << command;
    }
  }
  EXPECT_EQ(label, nullptr) << "the last label has no ^XZ";
  return labels;
}

int dots(double mm, int dpi) {
  return static_cast<int>(std::lround(mm * dpi / 25.4));
}

struct zpl_case {
  const char *name;
  std::vector<std::string> options;  // after --format zpl --out labels.zpl
  int dpi;
  double width_mm;
  double height_mm;  // 0: as the label needs
  bool extras = false;
};

TEST(LabelZpl, EachDeviceIsOneLabelOfItsSizeWithItsQrCodeAndLines) {
  const temp_dir dir;
  const std::vector<device> devices = make_batch(dir, 3);
  // A value that ZPL would read as commands, and one outside ASCII.
  std::string extras = read_file(dir / "extras.csv");
  extras.replace(extras.find("SN-1000"), 7, "SN^1000~_\xC3\xA9");
  write_file(dir / "extras.csv", extras);
  const std::vector<zpl_case> cases = {
      // Its code prints at 1 dot a module (the lines leave it no more room), under the rule of
      // qr_fit.h: drawn as asked for with --small-code, to keep the layout's case.
      {"203 dpi, the default, a fixed label", {"--label", "50x30", "--small-code"}, 203, 50, 30},
      {"300 dpi, the default width, as tall as needed", {"--dpi", "300"}, 300, 32, 0},
      // Likewise: the lines, as wide as the label, leave its code 1 dot a module.
      {"600 dpi with extra columns",
       {"--dpi", "600", "--label", "60x60", "--small-code"},
       600,
       60,
       60,
       true},
  };
  for (const zpl_case &test : cases) {
    SCOPED_TRACE(test.name);
    std::vector<std::string> args = {
        "label", "--manifest", test.extras ? "extras.csv" : "out/manifest.csv", "--format", "zpl",
        "--out", "labels.zpl"};
    args.insert(args.end(), test.options.begin(), test.options.end());
    const run_result result = tool(dir, args);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Wrote labels.zpl: 3 ZPL labels\n");
    const std::string zpl = read_file(dir / "labels.zpl");
    const std::vector<zpl_label_read> labels = read_zpl(zpl);
    ASSERT_EQ(labels.size(), devices.size());
    for (std::size_t i = 0; i < labels.size(); ++i) {
      const zpl_label_read &label = labels[i];
      const device &d = devices[i];
      SCOPED_TRACE(d.address);
      EXPECT_EQ(label.width, dots(test.width_mm, test.dpi));
      if (test.height_mm > 0) {
        EXPECT_EQ(label.height, dots(test.height_mm, test.dpi));
      }
      std::vector<std::string> lines = grouped_hex(d.address, 4);
      for (const std::string &line : grouped_hex(d.code, 3)) {
        lines.push_back(line);
      }
      if (test.extras) {
        lines.push_back(i == 0 ? "SN^1000~_\xC3\xA9" : d.serial);
        if (!d.note.empty()) {
          lines.insert(lines.end(), LONG_NOTE_LINES.begin(), LONG_NOTE_LINES.end());
        }
      }
      std::vector<std::string> text;
      int qr_codes = 0;
      int qr_bottom = 0;
      int last_y = -1;
      for (const zpl_field &field : label.fields) {
        if (field.qr_magnification > 0) {
          ++qr_codes;
          // Error correction M, automatic input, then the label string.
          EXPECT_EQ(field.data, "MA," + d.label);
          const int side = LABEL_QR_MODULES * field.qr_magnification;
          const int quiet = QUIET_MODULES * field.qr_magnification;
          EXPECT_GE(field.x, quiet);
          EXPECT_GE(field.y, quiet);
          EXPECT_LE(field.x + side + quiet, label.width);
          qr_bottom = field.y + side + quiet;
          // As large as whole dots allow across a label of free height.
          if (test.height_mm == 0) {
            EXPECT_TRUE(field.qr_magnification == 10 ||
                        (field.qr_magnification + 1) * (LABEL_QR_MODULES + 2 * QUIET_MODULES) >
                            label.width)
                << field.qr_magnification;
          }
          continue;
        }
        text.push_back(field.data);
        EXPECT_GE(field.y, qr_bottom) << field.data << ": over the QR code";
        EXPECT_GT(field.y, last_y) << field.data;
        last_y = field.y;
        EXPECT_GE(field.x, 0);
        EXPECT_LE(field.x + field.block_width, label.width);
        EXPECT_LE(field.y + field.font_height, label.height) << field.data;
        // At least 6 pt.
        EXPECT_GE(field.font_height * 72.0 / test.dpi, 6.0) << field.font_height;
      }
      EXPECT_EQ(qr_codes, 1);
      EXPECT_EQ(text, lines);
    }
    // The same bytes on standard output for a printer queue; the summary out of their way.
    args[6] = "-";
    const run_result piped = tool(dir, args);
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, zpl);
    EXPECT_EQ(piped.err, "");
  }
}

TEST(LabelZpl, OptionsThatDoNotMakeAZplLabelAreRefused) {
  const temp_dir dir;
  make_batch(dir, 1);
  const std::vector<label_refusal> cases = {
      {{"--format", "zpl"},
       "label: --format zpl writes all labels to --out FILE, or --out - for standard output, not "
       "to --out-dir\n"},
      {{"--format", "zpl", "--out", "l.zpl", "--out-dir", "labels"},
       "label: --format zpl writes all labels to --out FILE"},
      {{"--format", "png", "--out", "l.zpl"}, "label: --out goes with --format zpl\n"},
      {{"--format", "svg", "--out-dir", "labels", "--dpi", "300"},
       "label: --dpi goes with --format png or zpl\n"},
      {{"--format", "zpl", "--out", "l.zpl", "--dpi", "250"},
       "production_config_tool: --dpi: 250 not in {203,300,600}"},
      {{"--format", "zpl", "--out", "l.zpl", "--label", "30x10"},
       "label: the lines of 00124B0000AB0001 do not fit under the QR code on a 10 mm high ZPL "
       "label; give a larger --label or --height\n"},
      {{"--format", "zpl", "--out", "l.zpl", "--size", "30"},
       "label: the text of 00124B0000AB0001 would print at 5.7 pt on the ZPL labels, below 6 pt"},
      {{"--format", "zpl", "--out", "none/l.zpl"},
       "Could not write none/l.zpl: No such file or directory\n"},
  };
  expect_label_refusals(dir, {"label", "--manifest", "out/manifest.csv"}, cases);
}

}  // namespace
