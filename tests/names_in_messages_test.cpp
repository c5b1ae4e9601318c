// End to end: a name the user gave (a file, a directory, a word of the command line) holding an
// escape sequence is shown escaped in the message about it, never as the raw bytes that a
// terminal would obey.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

// ESC [ 3 1 m: red text from here on, on a terminal.
const std::string HOSTILE = "no\x1B[31mRED";
// The doubled backslash makes this the four visible characters \x1B where the raw name has one ESC
// byte.
const std::string SHOWN = "no\\x1B[31mRED";

struct name_case {
  std::string name;
  std::vector<std::string> args;
  int status;
  std::string said;  // a part of standard error, with the name as shown
};

// The cases share one directory, prepared first with a template, a devices table, a finished batch
// and inputs that carry the name. They are then run in turn, and their standard error is searched
// for the shown form and for a raw ESC.
TEST(NamesInMessages, ANameWithAnEscapeSequenceIsShownEscaped) {
  temp_dir dir;
  {
    std::ifstream example(EXAMPLES_DIR "/smart_plug.txt");
    std::string line;
    std::string text;
    while (std::getline(example, line)) {
      // These two keys are left out of the template because devices.csv supplies them as columns,
      // one value per device.
      if (!line.starts_with("extended_address") && !line.starts_with("installcode")) {
        text += line + "\n";
      }
    }
    write_file(dir / "template.txt", text);
  }
  write_file(dir / "devices.csv",
             "extended_address,installcode\n00124B0000A00000,C5A8E0F2D11B5E4396F1A7D20C3B8E61\n");
  // This batch uses plain names and has to succeed: the label cases below read the
  // out/manifest.csv it leaves. ASSERT ends the test here if it fails, rather than letting those
  // cases fail for another reason.
  const run_result made = tool(
      dir, {"batch", "--template", "template.txt", "--devices", "devices.csv", "--out-dir", "out"});
  ASSERT_EQ(made.status, 0) << made.err;
  // A regular file under this exact name makes the --out-dir cases fail, since a directory cannot
  // be made there, and the --sheet case too, whose path would lie beneath it. Names with a suffix
  // such as .txt or .csv do not exist at all, so those cases fail on opening.
  write_file(dir / HOSTILE, "a file where a directory is asked for\n");
  // A column and a key of that name: the messages quote them, and the generator's words too.
  write_file(dir / "columns.csv", "extended_address,installcode," + HOSTILE +
                                      "\n00124B0000A00000,C5A8E0F2D11B5E4396F1A7D20C3B8E61,1\n");
  // The key stands on the second line, hence the "key.txt:2:" expected below. The same file gives
  // status 0 from generate, which reports the skipped pair and carries on, but 1 from check.
  write_file(dir / "key.txt", "smart_plug\n" + HOSTILE + " = 1\n");

  // A status of 2 goes with a name that cannot be used or a command line that is refused, and 1
  // with input that was read but found wrong. The batch cases name different output directories,
  // so none depends on what another left behind.
  const std::vector<name_case> cases = {
      {"batch --template",
       {"batch", "--template", HOSTILE + ".txt", "--devices", "devices.csv", "--out-dir", "b1"},
       2,
       "Could not open template " + SHOWN + ".txt: "},
      {"batch --devices",
       {"batch", "--template", "template.txt", "--devices", HOSTILE + ".csv", "--out-dir", "b2"},
       2,
       "devices table " + SHOWN + ".csv"},
      {"batch --out-dir",
       {"batch", "--template", "template.txt", "--devices", "devices.csv", "--out-dir", HOSTILE},
       2,
       "Could not use output directory " + SHOWN + ": "},
      {"batch, a column's name",
       {"batch", "--template", "template.txt", "--devices", "columns.csv", "--out-dir", "b3"},
       1,
       "row 1, column " + SHOWN + ": Skipping unknown key-value pair: " + SHOWN + " = 1"},
      {"generate", {"generate", HOSTILE + ".txt", "-o", "g.bin"}, 2, "cannot read " + SHOWN},
      {"generate, a key",
       {"generate", "key.txt", "-o", "g.bin"},
       0,
       "key.txt:2: the generator says: Skipping unknown key-value pair: " + SHOWN + " = 1"},
      {"decode", {"decode", HOSTILE + ".bin"}, 2, "cannot read " + SHOWN + ".bin"},
      {"verify", {"verify", HOSTILE + ".bin"}, 2, "cannot read " + SHOWN + ".bin"},
      {"verify --manifest",
       {"verify", "--manifest", HOSTILE + ".csv"},
       2,
       "cannot read " + SHOWN + ".csv"},
      {"check", {"check", HOSTILE + ".txt"}, 2, "cannot read " + SHOWN + ".txt"},
      {"check, a key",
       {"check", "key.txt"},
       1,
       "key.txt:2: the generator says: Skipping unknown key-value pair: " + SHOWN + " = 1"},
      {"label --manifest",
       {"label", "--manifest", HOSTILE + ".csv", "--out-dir", "labels"},
       2,
       "Could not read manifest " + SHOWN + ".csv: "},
      {"label --out-dir",
       {"label", "--manifest", "out/manifest.csv", "--out-dir", HOSTILE},
       2,
       "Could not use label directory " + SHOWN + ": "},
      {"label --sheet",
       {"label", "--manifest", "out/manifest.csv", "--sheet", HOSTILE + "/sheet.pdf", "--stock",
        "a4-70x37"},
       2,
       "Could not write sheet " + SHOWN + "/sheet.pdf: "},
      {"label --stock",
       {"label", "--manifest", "out/manifest.csv", "--sheet", "sheet.pdf", "--stock", HOSTILE},
       2,
       "--stock \"" + SHOWN + "\": "},
      {"label --caption",
       {"label", "--manifest", "out/manifest.csv", "--out-dir", "labels", "--caption", HOSTILE},
       2,
       "--caption " + SHOWN + ": "},
      {"an unknown subcommand", {HOSTILE}, 2, "unknown subcommand '" + SHOWN + "'"},
      {"a value the command line refuses",
       {"generate", "--format", HOSTILE, "x.txt", "-o", "x.bin"},
       2,
       "--format: " + SHOWN + " not in "},
  };
  // The trace adds the case's name to a failure, and the EXPECT checks let the remaining cases run
  // after one fails.
  for (const name_case &c : cases) {
    SCOPED_TRACE(c.name);
    const run_result run = tool(dir, c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    // Finding the escaped form is not enough, as a message could quote the name twice and escape
    // it once; no ESC byte may appear anywhere in the text.
    EXPECT_EQ(run.err.find('\x1B'), std::string::npos) << run.err;
  }
}

}  // namespace
