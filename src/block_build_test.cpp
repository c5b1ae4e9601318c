// Tests of the door into the generator: the bytes and messages it gives are the generator
// program's own for the same input, each message carries its input line, a template and extra
// lines build as one input, no call sees what an earlier one left, and the entry that hands the
// messages over gives the same run.
#include "block_build.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "run_program.h"

namespace {

// What the generator program writes and prints for `input`.
struct program_run {
  // Stays empty when the program left no out.bin, so a missing file and an empty one look the same
  // here.
  std::string file;
  std::string out;
};

// Each call works in its own temp_dir, so an out.bin found afterwards was written by this run and
// not by an earlier one.
program_run run_generator(const std::string &input) {
  temp_dir dir;
  write_file(dir / "input.txt", input);
  const run_result run =
      run_program(GENERATOR_PATH, {"-i", "input.txt", "-o", "out.bin"}, dir.path);
  program_run result;
  result.out = run.out;
  if (std::filesystem::exists(dir / "out.bin")) {
    result.file = read_file(dir / "out.bin");
  }
  return result;
}

// Puts a line end between messages and none after the last: "a" and "b" give "a\nb".
std::string joined(const block_build &built) {
  std::string text;
  for (const build_message &m : built.messages) {
    text += (text.empty() ? "" : "\n") + m.text;
  }
  return text;
}

TEST(BlockBuild, GivesTheGeneratorProgramsBytesAndMessages) {
  const char *inputs[] = {
      "generic_device\n",
      "smart_plug\nmanufacturer_name = Example\nmodel_id = P1\novercurrent_ma = 99999\n",
      "ias_zone_sensor\ninstallcode = 83FED3407A939723A5C639B26916D505\n",
      "ias_zone_sensor\nextended_address = 12\nbad line\ncolour = red\n",
      "  \n\nsmart_plug",
      "no_such_type\nmodel_id = x\n",
      "",
  };
  for (const char *input : inputs) {
    const program_run program = run_generator(input);
    const block_build built = build_block_from_text(input);
    if (built.type_row < 0) {
      // Without a device type the program may leave no file or one of four bytes, while run()
      // fills the result's file only for a row of 0 or more. The two are therefore not compared
      // byte for byte here.
      EXPECT_TRUE(program.file.empty() || program.file.size() == 4) << input;
      EXPECT_TRUE(built.file.empty()) << input;
      EXPECT_TRUE(built.refused);
    } else {
      EXPECT_EQ(hex(std::string(built.file.begin(), built.file.end())), hex(program.file)) << input;
      // Verbose is off for both runs, so any output at all has to mean refused input.
      EXPECT_EQ(built.refused, !program.out.empty()) << input;
    }
    std::string out = program.out;
    // The capture cuts messages at their line ends and joined() adds no final one, so the
    // program's trailing line ends go before the comparison.
    while (!out.empty() && out.back() == '\n') {
      out.pop_back();
    }
    EXPECT_EQ(joined(built), out) << input;
  }
}

TEST(BlockBuild, EachMessageCarriesTheLineItIsAbout) {
  const std::string text =
      "smart_plug\n"
      "# a comment\n"
      "extended_address = 12\n"
      "\n"
      "model_id = fine\n"
      "voltage = 230\n";
  const block_build built = build_block_from_text(text);
  ASSERT_EQ(built.messages.size(), 2U);
  EXPECT_EQ(built.messages[0].line, 3U);
  EXPECT_EQ(built.messages[0].text, "Skipping invalid extended address: 12");
  EXPECT_EQ(built.messages[1].line, 6U);
  EXPECT_EQ(built.messages[1].text, "Skipping unknown key-value pair: voltage = 230");
  EXPECT_TRUE(built.refused);
  EXPECT_EQ(built.problems().size(), 2U);

  // A line longer than the generator's 1023-character pieces is still one line.
  const std::string long_line = "ias_zone_sensor\n" + std::string(1500, 'x') + "\nmodel_id\n";
  const block_build pieces = build_block_from_text(long_line);
  ASSERT_FALSE(pieces.messages.empty());
  EXPECT_EQ(pieces.messages.front().line, 2U);
  EXPECT_EQ(pieces.messages.back().line, 3U);
}

TEST(BlockBuild, ExtraLinesFollowTheTemplateAsOneInput) {
  struct extra_case {
    const char *text;
    // Line ends in the text, plus one if a line end had to be added, plus one: 2 + 0 + 1 = 3 for
    // the first case, 1 + 1 + 1 = 3 for the second, 0 + 1 + 1 = 2 for the third.
    std::size_t first_extra_line;
  };
  const extra_case cases[] = {
      {.text = "ias_zone_sensor\nmodel_id = T\n", .first_extra_line = 3},
      {.text = "ias_zone_sensor\nmodel_id = T", .first_extra_line = 3},  // no final line end
      {.text = "ias_zone_sensor", .first_extra_line = 2},
  };
  const std::string extra = "manufacturer_name = Extra\nserial = 7\n";
  for (const extra_case &c : cases) {
    const block_build built = build_block_from_text(c.text, extra);
    // In the first case this gives the program a blank line that the in-process run does not have.
    // The bytes can still match because a blank line adds nothing to the block, but line numbers
    // could not be compared this way.
    const program_run program = run_generator(std::string(c.text) + "\n" + extra);
    EXPECT_EQ(hex(std::string(built.file.begin(), built.file.end())), hex(program.file)) << c.text;
    EXPECT_EQ(built.first_extra_line, c.first_extra_line) << c.text;
    ASSERT_EQ(built.messages.size(), 1U) << c.text;
    // The one message is about serial, the second extra line, hence the + 1.
    EXPECT_EQ(built.messages[0].line, c.first_extra_line + 1) << c.text;
  }
}

TEST(BlockBuild, NoCallSeesWhatAnEarlierOneLeft) {
  const block_build first = build_block_from_text(
      "smart_plug\nmanufacturer_name = Left behind\nextended_address = 00124B00ABCDEF01\n", "",
      true);
  ASSERT_FALSE(first.messages.empty());
  EXPECT_FALSE(first.refused) << "verbose notes are not refusals";
  const block_build second = build_block_from_text("smart_plug\n");
  EXPECT_TRUE(second.messages.empty()) << "verbose is off again";
  EXPECT_EQ(hex(std::string(second.file.begin(), second.file.end())),
            hex(run_generator("smart_plug\n").file));

  // Runs that stop reading early leave input unread: the next run never sees it.
  const std::string left_unread[] = {
      std::string(1500, 'x') + "\nsmart_plug\nmodel_id = left\n",  // a type word cut at 1023
      "no_such_type\nsmart_plug\nmodel_id = left\n",
      "ias_zone_sensor",  // ends without a line end
  };
  // The earlier run is verbose and has extra lines, so a leftover flag, message or unread line
  // would show up in the next result. start() purges both streams and clears the capture's
  // counters to prevent that.
  for (const std::string &earlier : left_unread) {
    (void)build_block_from_text(earlier, "model_id = left too\n", true);
    const block_build next = build_block_from_text("smart_plug\nmodel_id = M\n");
    const program_run program = run_generator("smart_plug\nmodel_id = M\n");
    EXPECT_EQ(hex(std::string(next.file.begin(), next.file.end())), hex(program.file)) << earlier;
    EXPECT_TRUE(next.messages.empty()) << earlier;
    // Set even without extra lines: two lines of text give 3, one past the end.
    EXPECT_EQ(next.first_extra_line, 3U) << earlier;
  }
}

TEST(BlockBuild, HandingMessagesGivesTheSameRun) {
  struct run_case {
    const char *text;
    const char *extra;
    bool verbose;
  };
  const run_case cases[] = {
      {.text = "smart_plug\nmodel_id = P1\novercurrent_ma = 99999\n", .extra = "", .verbose = true},
      {.text = "ias_zone_sensor\nbad line\n", .extra = "colour = red\n", .verbose = false},
      {.text = "ias_zone_sensor\nextended_address = 12\n", .extra = "", .verbose = true},
      {.text = "no_such_type\nmodel_id = x\n", .extra = "", .verbose = false},
      {.text = "", .extra = "", .verbose = false},
  };
  for (const run_case &c : cases) {
    // Owns copies of its messages, so it stays valid when the next run clears the shared capture.
    const block_build kept = build_block_from_text(c.text, c.extra, c.verbose);
    std::vector<build_message> handed;
    // The callback runs while the run lock is held, so it must not build a block itself: a
    // std::mutex cannot be locked twice by one thread. It copies the text because the view ends
    // with the call.
    const block_build built =
        build_block_handing_messages(c.text, c.extra, c.verbose, [&](const build_message_view &m) {
          handed.push_back({m.line, std::string(m.text), m.problem});
        });
    EXPECT_TRUE(built.messages.empty()) << c.text;
    ASSERT_EQ(handed.size(), kept.messages.size()) << c.text;
    ASSERT_FALSE(handed.empty()) << c.text;
    for (std::size_t i = 0; i < handed.size(); ++i) {
      EXPECT_EQ(handed[i].line, kept.messages[i].line) << c.text;
      EXPECT_EQ(handed[i].text, kept.messages[i].text) << c.text;
      EXPECT_EQ(handed[i].problem, kept.messages[i].problem) << c.text;
    }
    EXPECT_EQ(built.file, kept.file) << c.text;
    EXPECT_EQ(built.type_row, kept.type_row) << c.text;
    EXPECT_EQ(built.refused, kept.refused) << c.text;
    EXPECT_EQ(built.first_extra_line, kept.first_extra_line) << c.text;
  }
}

}  // namespace
