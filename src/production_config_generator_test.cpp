// End-to-end tests of the generator's command line and run sequence: arguments and files in;
// standard output, exit status and the files left behind out.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "generator_cases.h"
#include "production_config_secur.h"
#include "run_program.h"

namespace {

run_result generate(const temp_dir &dir, const std::vector<std::string> &args) {
  return run_program(GENERATOR_PATH, args, dir.path);
}

TEST(Generator, TypeWordAloneGivesTheDefaultBlock) {
  temp_dir dir;
  write_file(dir / "input.txt", "generic_device");
  const run_result run = generate(dir, {});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  std::string expected = "E7 37 DD F6 73 C2 24 3E 36 00 01 00 00 F8 FF 07";
  for (int i = 0; i < 42; ++i) {
    expected += " 00";
  }
  EXPECT_EQ(hex(read_file(dir / "output.bin")), expected);
}

// The blocks without keys, written out in full: the checksums here are the known ones, not
// computed by the library, so they also pin expected_output().
TEST(Generator, BlocksWithoutKeys) {
  struct row {
    const char *input;
    device type;
    std::string head;  // magic, crc, len, version, channel mask
    std::size_t zeros;
  };
  const row rows[] = {
      {"generic_device\n", device::generic, "E7 37 DD F6 73 C2 24 3E 36 00 01 00 00 F8 FF 07", 42},
      {"ias_zone_sensor", device::ias, "E7 37 DD F6 96 49 49 4C 56 00 01 00 00 F8 FF 07", 74},
      {"smart_plug\n", device::plug, "E7 37 DD F6 A6 8F 51 B7 5E 00 01 00 00 F8 FF 07", 82},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.input);
    temp_dir dir;
    write_file(dir / "input.txt", r.input);
    const run_result run = generate(dir, {});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    std::string expected = r.head;
    for (std::size_t i = 0; i < r.zeros; ++i) {
      expected += " 00";
    }
    const std::string file = read_file(dir / "output.bin");
    EXPECT_EQ(hex(file), expected);
    EXPECT_EQ(hex(expected_output(r.type, {})), expected);
  }
}

// ---- Command line and run sequence -----------------------------------------------------------

constexpr std::string_view HELP =
    "Available options:\n"
    "-h, --help   - print help message\n"
    "-i, --input  - for input filename\n"
    "-o, --output - for output filename\n"
    "--verbose    - turn on debug output\n"
    "\n"
    "Available device types:\n"
    "\tgeneric_device\n"
    "\tias_zone_sensor\n"
    "\tsmart_plug\n";
static_assert(HELP.size() == 227 + 1);

// A file in the run's directory: its name and content, or no content for a file that must not
// exist.
struct file_state {
  std::string name;
  std::optional<std::string> content;
};

struct run_case {
  std::string name;
  std::vector<file_state> before;  // written before the run
  std::vector<std::string> args;
  std::string out;
  int status;
  bool getopt_report;             // standard error holds getopt_long's report of a bad option
  std::vector<file_state> after;  // checked after the run
};

void PrintTo(const run_case &c, std::ostream *os) {
  *os << c.name;
}

std::vector<run_case> run_cases() {
  const std::string generic = expected_output(device::generic, {});
  const std::string ias = expected_output(device::ias, {});
  const std::string plug = expected_output(device::plug, {});
  const std::string magic = bytes("E7 37 DD F6");
  const std::string old = "an older output file, longer than the magic\n";
  const std::optional<std::string> absent;
  // input.txt and in.txt name different device types, so the block tells which one was read.
  const std::vector<file_state> two_inputs = {{"input.txt", "generic_device\n"},
                                              {"in.txt", "ias_zone_sensor\n"}};
  const std::string unknown_tail = "\nCould not find application type";
  const std::string w1023(1023, 'w');

  return {
      {.name = "NoArgumentsReadInputTxtAndWriteOutputBin",
       .before = two_inputs,
       .args = {},
       .out = "",
       .status = 0,
       .getopt_report = false,
       .after = {{"output.bin", generic}}},

      // Help: the text alone, nothing read, created or written.
      {.name = "HelpShort",
       .before = two_inputs,
       .args = {"-h"},
       .out = std::string(HELP),
       .status = 0,
       .getopt_report = false,
       .after = {{"output.bin", absent}}},
      {.name = "HelpLong",
       .before = two_inputs,
       .args = {"--help"},
       .out = std::string(HELP),
       .status = 0,
       .getopt_report = false,
       .after = {{"output.bin", absent}}},
      {.name = "HelpLongShortened",
       .before = two_inputs,
       .args = {"--he"},
       .out = std::string(HELP),
       .status = 0,
       .getopt_report = false,
       .after = {{"output.bin", absent}}},
      {.name = "HelpWithOtherOptionsAndMissingInput",
       .before = {},
       .args = {"--verbose", "-i", "missing.txt", "-o", "new.bin", "-h"},
       .out = std::string(HELP),
       .status = 0,
       .getopt_report = false,
       .after = {{"new.bin", absent}, {"output.bin", absent}, {"missing.txt", absent}}},
      {.name = "HelpBeforeOtherOptions",
       .before = two_inputs,
       .args = {"-h", "-iin.txt", "--verbose", "-o", "x.bin"},
       .out = std::string(HELP),
       .status = 0,
       .getopt_report = false,
       .after = {{"x.bin", absent}, {"output.bin", absent}}},
      {.name = "HelpLeavesExistingOutputUntouched",
       .before = {{"input.txt", "smart_plug\n"}, {"output.bin", old}},
       .args = {"--help"},
       .out = std::string(HELP),
       .status = 0,
       .getopt_report = false,
       .after = {{"output.bin", old}, {"input.txt", "smart_plug\n"}}},
      {.name = "HelpAfterRejectedOption",
       .before = two_inputs,
       .args = {"-v", "-h"},
       .out = std::string(HELP),
       .status = 0,
       .getopt_report = true,
       .after = {{"output.bin", absent}}},

      // The forms of the input and output options.
      {.name = "InputJoined",
       .before = two_inputs,
       .args = {"-iin.txt"},
       .out = "",
       .status = 0,
       .getopt_report = false,
       .after = {{"output.bin", ias}}},
      {.name = "InputSeparate",
       .before = two_inputs,
       .args = {"-i", "in.txt"},
       .out = "",
       .status = 0,
       .getopt_report = false,
       .after = {{"output.bin", ias}}},
      {.name = "InputLongEquals",
       .before = two_inputs,
       .args = {"--input=in.txt"},
       .out = "",
       .status = 0,
       .getopt_report = false,
       .after = {{"output.bin", ias}}},
      {.name = "InputLongNextWord",
       .before = two_inputs,
       .args = {"--input", "in.txt"},
       .out = "",
       .status = 0,
       .getopt_report = false,
       .after = {{"output.bin", ias}}},
      {.name = "InputLongShortened",
       .before = two_inputs,
       .args = {"--inp", "in.txt"},
       .out = "",
       .status = 0,
       .getopt_report = false,
       .after = {{"output.bin", ias}}},
      {.name = "InputLongShortenedEquals",
       .before = two_inputs,
       .args = {"--in=in.txt"},
       .out = "",
       .status = 0,
       .getopt_report = false,
       .after = {{"output.bin", ias}}},
      {.name = "OutputJoined",
       .before = two_inputs,
       .args = {"-oout.bin"},
       .out = "",
       .status = 0,
       .getopt_report = false,
       .after = {{"out.bin", generic}, {"output.bin", absent}}},
      {.name = "OutputSeparate",
       .before = two_inputs,
       .args = {"-o", "out.bin"},
       .out = "",
       .status = 0,
       .getopt_report = false,
       .after = {{"out.bin", generic}, {"output.bin", absent}}},
      {.name = "OutputLongEquals",
       .before = two_inputs,
       .args = {"--output=out.bin"},
       .out = "",
       .status = 0,
       .getopt_report = false,
       .after = {{"out.bin", generic}, {"output.bin", absent}}},
      {.name = "OutputLongShortened",
       .before = two_inputs,
       .args = {"--out", "out.bin"},
       .out = "",
       .status = 0,
       .getopt_report = false,
       .after = {{"out.bin", generic}, {"output.bin", absent}}},
      {.name = "OptionsMixedWithOtherWords",
       .before = two_inputs,
       .args = {"smart_plug", "-o", "out.bin", "in.txt", "-iin.txt"},
       .out = "",
       .status = 0,
       .getopt_report = false,
       .after = {{"out.bin", ias}, {"output.bin", absent}}},
      {.name = "WordsAfterDoubleDashIgnored",
       .before = two_inputs,
       .args = {"--", "-h", "-iin.txt"},
       .out = "",
       .status = 0,
       .getopt_report = false,
       .after = {{"output.bin", generic}}},

      // The last occurrence of an option counts.
      {.name = "LastInputWins",
       .before = {{"a.txt", "smart_plug\n"}, {"b.txt", "ias_zone_sensor\n"}},
       .args = {"-i", "a.txt", "--input", "b.txt"},
       .out = "",
       .status = 0,
       .getopt_report = false,
       .after = {{"output.bin", ias}}},
      {.name = "LastOutputWinsFirstUntouched",
       .before = {{"input.txt", "generic_device\n"}, {"first.bin", old}},
       .args = {"-o", "first.bin", "-o", "second.bin"},
       .out = "",
       .status = 0,
       .getopt_report = false,
       .after = {{"first.bin", old}, {"second.bin", generic}, {"output.bin", absent}}},
      {.name = "LastOutputWinsFirstNotCreated",
       .before = two_inputs,
       .args = {"--output=one.bin", "-otwo.bin"},
       .out = "",
       .status = 0,
       .getopt_report = false,
       .after = {{"one.bin", absent}, {"two.bin", generic}}},

      // Rejected options: getopt_long's report on standard error, the run goes on.
      {.name = "RejectedShortOption",
       .before = two_inputs,
       .args = {"-v"},
       .out = "",
       .status = 0,
       .getopt_report = true,
       .after = {{"output.bin", generic}}},
      {.name = "RejectedLongOption",
       .before = two_inputs,
       .args = {"--colour", "-iin.txt"},
       .out = "",
       .status = 0,
       .getopt_report = true,
       .after = {{"output.bin", ias}}},
      {.name = "VerboseWithArgumentRejected",
       .before = two_inputs,
       .args = {"--verbose=1"},
       .out = "",
       .status = 0,
       .getopt_report = true,
       .after = {{"output.bin", generic}}},
      {.name = "InputWithoutArgumentKeepsEarlierName",
       .before = two_inputs,
       .args = {"-i", "in.txt", "-i"},
       .out = "",
       .status = 0,
       .getopt_report = true,
       .after = {{"output.bin", ias}}},
      {.name = "InputWithoutArgumentKeepsDefault",
       .before = two_inputs,
       .args = {"-i"},
       .out = "",
       .status = 0,
       .getopt_report = true,
       .after = {{"output.bin", generic}}},

      // The two progress messages of --verbose.
      {.name = "VerboseGeneric",
       .before = two_inputs,
       .args = {"--verbose"},
       .out = verbose_head(device::generic),
       .status = 0,
       .getopt_report = false,
       .after = {{"output.bin", generic}}},
      {.name = "VerboseIasNamesItsInput",
       .before = two_inputs,
       .args = {"--verbose", "-i", "in.txt"},
       .out = "Using input file in.txt\nTotal production configuration size 86\n",
       .status = 0,
       .getopt_report = false,
       .after = {{"output.bin", ias}}},
      {.name = "VerboseShortenedSmartPlug",
       .before = {{"input.txt", "smart_plug\n"}},
       .args = {"--verb"},
       .out = verbose_head(device::plug),
       .status = 0,
       .getopt_report = false,
       .after = {{"output.bin", plug}}},

      // An input that cannot be opened: the magic alone, exit status 1.
      {.name = "MissingInput",
       .before = {},
       .args = {"-i", "missing.txt"},
       .out = "Could not open input file missing.txt",
       .status = 1,
       .getopt_report = false,
       .after = {{"output.bin", magic}, {"missing.txt", absent}}},
      {.name = "MissingDefaultInput",
       .before = {},
       .args = {},
       .out = "Could not open input file input.txt",
       .status = 1,
       .getopt_report = false,
       .after = {{"output.bin", magic}}},
      {.name = "MissingInputVerbose",
       .before = {},
       .args = {"--verbose", "-i", "missing.txt"},
       .out = "Using input file missing.txt\nCould not open input file missing.txt",
       .status = 1,
       .getopt_report = false,
       .after = {{"output.bin", magic}}},
      {.name = "MissingInputReplacesExistingOutput",
       .before = {{"out.bin", old}},
       .args = {"-o", "out.bin", "-inone"},
       .out = "Could not open input file none",
       .status = 1,
       .getopt_report = false,
       .after = {{"out.bin", magic}}},

      // A type word that names no device type: two messages, no output file, exit status 1.
      {.name = "UnknownTypeWord",
       .before = {{"input.txt", "light_bulb\nmac_tx_power = 5\n"}},
       .args = {},
       .out = "Unknown config type light_bulb" + unknown_tail,
       .status = 1,
       .getopt_report = false,
       .after = {{"output.bin", absent}}},
      {.name = "UnknownTypeWordVerbose",
       .before = {{"input.txt", "light_bulb\n"}},
       .args = {"--verbose"},
       .out = "Using input file input.txt\nUnknown config type light_bulb" + unknown_tail,
       .status = 1,
       .getopt_report = false,
       .after = {{"output.bin", absent}}},
      {.name = "TypeWordInOtherCase",
       .before = {{"input.txt", "Smart_plug\n"}, {"output.bin", old}},
       .args = {},
       .out = "Unknown config type Smart_plug" + unknown_tail,
       .status = 1,
       .getopt_report = false,
       .after = {{"output.bin", old}}},
      {.name = "TypeWordInUpperCase",
       .before = {{"input.txt", "GENERIC_DEVICE\n"}, {"output.bin", old}},
       .args = {},
       .out = "Unknown config type GENERIC_DEVICE" + unknown_tail,
       .status = 1,
       .getopt_report = false,
       .after = {{"output.bin", old}}},
      {.name = "TypeWordShortened",
       .before = {{"input.txt", "ias_zone\n"}, {"output.bin", old}},
       .args = {},
       .out = "Unknown config type ias_zone" + unknown_tail,
       .status = 1,
       .getopt_report = false,
       .after = {{"output.bin", old}}},
      {.name = "TypeWordExtended",
       .before = {{"input.txt", "smart_plugs\n"}, {"output.bin", old}},
       .args = {},
       .out = "Unknown config type smart_plugs" + unknown_tail,
       .status = 1,
       .getopt_report = false,
       .after = {{"output.bin", old}}},
      {.name = "TypeWordJoinedToPair",
       .before = {{"input.txt", "smart_plug=1 x\n"}, {"output.bin", old}},
       .args = {},
       .out = "Unknown config type smart_plug=1" + unknown_tail,
       .status = 1,
       .getopt_report = false,
       .after = {{"output.bin", old}}},
      {.name = "CommentBeforeTypeWord",
       .before = {{"input.txt", "# plug\nsmart_plug\n"}, {"output.bin", old}},
       .args = {},
       .out = "Unknown config type #" + unknown_tail,
       .status = 1,
       .getopt_report = false,
       .after = {{"output.bin", old}}},
      {.name = "ByteOrderMarkBeforeTypeWord",
       .before = {{"input.txt", "\xEF\xBB\xBFsmart_plug\n"}},
       .args = {},
       .out = "Unknown config type \xEF\xBB\xBFsmart_plug" + unknown_tail,
       .status = 1,
       .getopt_report = false,
       .after = {{"output.bin", absent}}},
      {.name = "EmptyInput",
       .before = {{"input.txt", ""}, {"output.bin", old}},
       .args = {},
       .out = "Unknown config type " + unknown_tail,
       .status = 1,
       .getopt_report = false,
       .after = {{"output.bin", old}}},
      {.name = "WhitespaceOnlyInput",
       .before = {{"input.txt", " \n\t\r\n\v\f\n"}},
       .args = {},
       .out = "Unknown config type " + unknown_tail,
       .status = 1,
       .getopt_report = false,
       .after = {{"output.bin", absent}}},
      {.name = "TypeWordOf1023Characters",
       .before = {{"input.txt", w1023 + "\n"}},
       .args = {},
       .out = "Unknown config type " + w1023 + unknown_tail,
       .status = 1,
       .getopt_report = false,
       .after = {{"output.bin", absent}}},
      {.name = "TypeWordOver1023Characters",
       .before = {{"input.txt", std::string(1500, 'w') + "\n"}, {"output.bin", old}},
       .args = {},
       .out = "Unknown config type " + w1023 + unknown_tail,
       .status = 1,
       .getopt_report = false,
       .after = {{"output.bin", old}}},
      {.name = "TypeWordOver1023CharactersEndingInTypeName",
       .before = {{"input.txt", w1023 + "generic_device\n"}},
       .args = {},
       .out = "Unknown config type " + w1023 + unknown_tail,
       .status = 1,
       .getopt_report = false,
       .after = {{"output.bin", absent}}},

      // An existing output is emptied, not written over in place.
      {.name = "CompleteRunReplacesLongerOutput",
       .before = {{"input.txt", "generic_device\n"}, {"output.bin", std::string(200, 'z')}},
       .args = {},
       .out = "",
       .status = 0,
       .getopt_report = false,
       .after = {{"output.bin", generic}}},

      // The input is read and closed before the output is opened.
      {.name = "InputAndOutputSameFile",
       .before = {{"same.txt", "smart_plug\n"}},
       .args = {"-i", "same.txt", "-osame.txt"},
       .out = "",
       .status = 0,
       .getopt_report = false,
       .after = {{"same.txt", plug}}},
  };
}

class RunSequence : public testing::TestWithParam<run_case> {};

TEST_P(RunSequence, OutputStatusAndFiles) {
  const run_case &c = GetParam();
  temp_dir dir;
  for (const file_state &f : c.before) {
    write_file(dir / f.name, *f.content);
  }
  const run_result run = generate(dir, c.args);
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.status, c.status);
  if (c.getopt_report) {
    EXPECT_NE(run.err, "");
  } else {
    EXPECT_EQ(run.err, "");
  }
  for (const file_state &f : c.after) {
    SCOPED_TRACE(f.name);
    if (f.content) {
      EXPECT_EQ(hex(read_file(dir / f.name)), hex(*f.content));
    } else {
      EXPECT_FALSE(std::filesystem::exists(dir / f.name));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Generator, RunSequence, testing::ValuesIn(run_cases()), case_name());

// An output name that is a directory cannot be created as a file: the message and exit status 1,
// also after an input that could not be opened.
TEST(Generator, OutputThatCannotBeWritten) {
  struct row {
    std::vector<std::string> args;
    std::string out;
  };
  const row rows[] = {
      {{"-o", "outdir"}, "Could not write output file outdir\n"},
      {{"--verbose", "-o", "outdir"},
       verbose_head(device::generic) +
           "Setting tx power to 5\nCould not write output file outdir\n"},
      {{"-i", "missing.txt", "--output=outdir"},
       "Could not open input file missing.txtCould not write output file outdir\n"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.out);
    temp_dir dir;
    write_file(dir / "input.txt", "generic_device\nmac_tx_power = 5\n");
    std::filesystem::create_directory(dir / "outdir");
    const run_result run = generate(dir, r.args);
    EXPECT_EQ(run.out, r.out);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(std::filesystem::is_empty(dir / "outdir"));
  }
}

// ---- The shipped examples --------------------------------------------------------------------

struct example_case {
  std::string name;  // examples/<name>.txt
  device type;
  std::vector<field> fields;  // every field that the example's keys set
};

void PrintTo(const example_case &c, std::ostream *os) {
  *os << c.name;
}

std::vector<example_case> example_cases() {
  return {
      {"generic_device",
       device::generic,
       {{8, bytes("00 F8 FF 07")},
        {12, bytes("EF CD AB 89 67 45 23 01")},
        {20, std::string(16, '\x08')},
        {36, bytes("83 FE D3 40 7A 93 97 23 A5 C6 39 B2 69 16 D5 05")},
        {52, bytes("C3 B5")}}},
      {"ias_zone_sensor",
       device::ias,
       {{8, bytes("00 88 10 06")},
        {12, bytes("78 56 34 12 00 4B 12 00")},
        {20, std::string(16, '\x04')},
        {36, bytes("96 6B 9F 3E F9 8A E6 05 9B 5F C6 F4 F1 4F 7B 8C")},
        {52, bytes("D0 DD")},
        {54, text_field("Example Labs")},
        {70, text_field("DWS-100")}}},
      {"smart_plug",
       device::plug,
       {{8, bytes("00 F8 FF 07")},
        {12, bytes("01 EF CD AB 00 4B 12 00")},
        {20, std::string(16, '\xFD')},
        {36, bytes("C5 A8 E0 F2 D1 1B 5E 43 96 F1 A7 D2 0C 3B 8E 61")},
        {52, bytes("6E 7D")},
        {54, bytes("02 00")},
        {56, text_field("Example Labs")},
        {72, text_field("PLUG-EU-16A")},
        {88, bytes("34 12")},
        {90, bytes("80 3E")},
        {92, bytes("E2 09")}}},
  };
}

class Example : public testing::TestWithParam<example_case> {};

TEST_P(Example, GivesACompleteBlockWithVerifyingChecksums) {
  const example_case &c = GetParam();
  temp_dir dir;
  const run_result run =
      generate(dir, {"-i", std::string(EXAMPLES_DIR) + "/" + c.name + ".txt", "-o", "out.bin"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  const std::string file = read_file(dir / "out.bin");
  const std::string expected = expected_output(c.type, c.fields);
  ASSERT_EQ(file.size(), expected.size());
  EXPECT_EQ(hex(file.substr(0, 4)), "E7 37 DD F6");

  // The block read back: its length field, its checksum over bytes 4 on, and the install code's.
  const auto *block = reinterpret_cast<const std::uint8_t *>(file.data() + 4);
  const std::size_t len = file.size() - 4;
  EXPECT_EQ(block[4] | (block[5] << 8), static_cast<int>(len));
  const auto byte = [block](int i, int shift) {
    return static_cast<std::uint32_t>(block[i]) << shift;
  };
  const std::uint32_t crc = byte(0, 0) | byte(1, 8) | byte(2, 16) | byte(3, 24);
  EXPECT_EQ(crc, zb_calculate_production_config_crc(block, static_cast<std::uint8_t>(len)));
  const auto code_crc = static_cast<std::uint16_t>(zb_crc16(&block[36], 0xFFFF, 16) ^ 0xFFFF);
  EXPECT_EQ(block[52] | (block[53] << 8), code_crc);

  EXPECT_EQ(hex(file), hex(expected));
}

INSTANTIATE_TEST_SUITE_P(Generator, Example, testing::ValuesIn(example_cases()), case_name());

}  // namespace
