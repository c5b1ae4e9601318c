// Tests of the strict rules (each rule with its line and message, and inputs that pass), and of
// generate and check end to end: the bytes are the generator's, strict refusals write nothing,
// and the command line is strict about its own words.
#include "strict.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "run_program.h"

namespace {

const std::string PLUG_HEAD =
    "smart_plug\n"
    "extended_address = 00124B00ABCDEF01\n"
    "installcode = C5A8E0F2D11B5E4396F1A7D20C3B8E61\n";

// Puts one doubtful line after the head per case and looks through the findings for the expected
// one. Cases that set extended_address or installcode again also repeat a key of the head, so the
// wanted message may be one of several and need not come first.
TEST(Strict, EachRuleNamesItsLineKeyAndWhatWasExpected) {
  struct strict_case {
    const char *name;
    std::string line;  // appended to PLUG_HEAD, so it is line 4
    // Compared whole, unlike the message. It is empty where the finding carries no key, as with
    // the lines the generator skips.
    const char *key;
    // A part of the expected message, found with find(), so wording around it may change without
    // breaking the case.
    const char *message;
  };
  // Several cases sit just past a limit: 0x08000000 is bit 27, one above channel 26; hex 12345
  // needs 17 bits where two bytes hold 16; -38 is one below the lowest power; the addresses have
  // 15 and 17 digits around the required 16.
  const strict_case cases[] = {
      {.name = "unknown key",
       .line = "voltage = 230",
       .key = "",
       .message = "Skipping unknown key-value pair: voltage = 230"},
      {.name = "key of another type",
       .line = "crc = 1",
       .key = "",
       .message = "Skipping unknown key-value pair"},
      {.name = "not a hex number",
       .line = "aps_channel_mask = banana",
       .key = "aps_channel_mask",
       .message = "\"banana\" is not a hex number"},
      {.name = "hex with trailing junk",
       .line = "manufacturer_code = 12xy",
       .key = "manufacturer_code",
       .message = "is not a hex number"},
      {.name = "hex too large",
       .line = "manufacturer_code = 12345",
       .key = "manufacturer_code",
       .message = "does not fit 2 bytes"},
      {.name = "channels outside 11..26",
       .line = "aps_channel_mask = 0x08000000",
       .key = "aps_channel_mask",
       .message = "outside 11 to 26"},
      {.name = "decimal with junk",
       .line = "overcurrent_ma = 12abc",
       .key = "overcurrent_ma",
       .message = "\"12abc\" is not a whole number"},
      {.name = "decimal clamped",
       .line = "overvoltage_dv = 70000",
       .key = "overvoltage_dv",
       .message = "above 65535"},
      {.name = "power clamped",
       .line = "mac_tx_power = 99",
       .key = "mac_tx_power",
       .message = "99 is outside -37..37"},
      {.name = "power clamped low",
       .line = "mac_tx_power = -38",
       .key = "mac_tx_power",
       .message = "outside -37..37"},
      {.name = "power not a number",
       .line = "mac_tx_power = high",
       .key = "mac_tx_power",
       .message = "not a whole number"},
      {.name = "address of 15 digits",
       .line = "extended_address = 00124B00ABCDEF0",
       .key = "extended_address",
       .message = "not exactly 16 hex digits"},
      {.name = "address of 17 digits",
       .line = "extended_address = 00124B00ABCDEF012",
       .key = "extended_address",
       .message = "not exactly 16 hex digits"},
      {.name = "address all zeros",
       .line = "extended_address = 0000000000000000",
       .key = "extended_address",
       .message = "0000000000000000 is not a device's address: all zeros"},
      {.name = "address all ones",
       .line = "extended_address = ffffffffffffffff",
       .key = "extended_address",
       .message = "ffffffffffffffff is not a device's address: all ones"},
      {.name = "group address",
       .line = "extended_address = 01124B00ABCDEF01",
       .key = "extended_address",
       .message = "01124B00ABCDEF01 is not a device's address: the group bit (the lowest bit of "
                  "its first byte) is set"},
      {.name = "install code of 33 digits",
       .line = "installcode = C5A8E0F2D11B5E4396F1A7D20C3B8E612",
       .key = "installcode",
       .message = "not exactly 32 hex digits"},
      {.name = "published install code",
       .line = "installcode = 83fed3407a939723a5c639b26916d505",
       .key = "installcode",
       .message = "published as an example"},
      {.name = "text cut",
       .line = "model_id = 12345678901234567",
       .key = "model_id",
       .message = "longer than 16 bytes"},
      {.name = "key twice",
       .line = "extended_address = 00124B00ABCDEF02",
       .key = "extended_address",
       .message = "given twice; line 2 already sets it"},
      {.name = "bad line", .line = "no equals sign", .key = "", .message = "Skipping bad line"},
      {.name = "line in pieces",
       .line = "model_id = " + std::string(1100, 'm'),
       .key = "",
       .message = "longer than 1023 characters"},
  };
  for (const strict_case &c : cases) {
    const std::vector<strict_problem> problems = strict_problems(PLUG_HEAD + c.line + "\n");
    // ASSERT rather than EXPECT, because the failure text further down reads problems.front(),
    // which an empty vector does not have.
    ASSERT_FALSE(problems.empty()) << c.name;
    bool found = false;
    for (const strict_problem &p : problems) {
      EXPECT_EQ(p.line, 4U) << c.name << ": " << p.message;
      found = found || (p.key == c.key && p.message.find(c.message) != std::string::npos);
    }
    EXPECT_TRUE(found) << c.name << ": " << strict_message("s.txt", problems.front());
  }
}

// Guards against false alarms with values on the allowed edge: the mask 0x07FFF800 is exactly bits
// 11 to 26, 65535 is the largest two-byte number, and -37 and +37 are the ends of the power range.
// A plus sign, a 0x prefix, an empty model_id and a comment holding an equals sign must pass as
// well.
TEST(Strict, SettingsAFactoryShipsPass) {
  const char *inputs[] = {
      "smart_plug\nextended_address = 00124b00abcdef01\ninstallcode = "
      "C5A8E0F2D11B5E4396F1A7D20C3B8E61\naps_channel_mask = 0x07FFF800\nmac_tx_power = -37\n"
      "manufacturer_name = 16 characters!!\nmanufacturer_code = 0x1234\novercurrent_ma = 65535\n"
      "# a comment = not a setting\n\n",
      "ias_zone_sensor\nextended_address = 00124b00abcdef01\ninstallcode = "
      "C5A8E0F2D11B5E4396F1A7D20C3B8E61\nmac_tx_power = +37\nmodel_id = \n",
  };
  for (const char *input : inputs) {
    const auto problems = strict_problems(input);
    // GoogleTest evaluates the streamed text only when the expectation fails, so front() is not
    // called on the empty vector of a passing input.
    EXPECT_TRUE(problems.empty()) << input << "\n" << strict_message("s", problems.front());
  }
  // Templates leave out what every device needs its own of.
  for (const char *input :
       {"ias_zone_sensor\nmac_tx_power = +37\nmodel_id = \n", "generic_device"}) {
    // The second input is a bare type word without a line end, so an unterminated last line has to
    // be read as well.
    const auto problems = strict_problems(input, {}, strict_input::TEMPLATE);
    EXPECT_TRUE(problems.empty()) << input << "\n" << strict_message("s", problems.front());
  }
  // The type word itself, and whatever follows it on its line.
  const auto unknown = strict_problems("plug\nmodel_id = x\n");
  // Only the first finding is compared below; others may follow it, but the complaint about the
  // type word has to lead.
  ASSERT_FALSE(unknown.empty());
  EXPECT_EQ(unknown.front().message, "the generator says: Unknown config type plug");
}

// Covers the search over a range, inclusive at both ends, and the two checks of a single address.
// The group bit is bit 56 of the number, so usable and refused addresses alternate in runs of
// 2^56.
TEST(Strict, RangesHoldingAnAddressNoDeviceMayHaveAreFoundByTheirFirstSuch) {
  struct range_case {
    std::uint64_t first;
    std::uint64_t last;
    // The lowest refused address of the range; nullopt when each address in it may be a device's.
    std::optional<std::uint64_t> refused;
  };
  // The range from 0x00FFFFFFFFFFFFFF to 0x0200000000000000 shows why testing the ends is not
  // enough: first bytes 00 and 02 both have the group bit clear, yet the whole run with first byte
  // 01 lies between them, and its start is the answer.
  const range_case cases[] = {
      {0x00124B0000000000, 0x00124B00000000FF, std::nullopt},
      {0x0000000000000000, 0x00000000000000FF, 0x0000000000000000},  // all zeros
      {0x0000000000000001, 0x00FFFFFFFFFFFFFF, std::nullopt},        // the largest clear run
      {0x00FFFFFFFFFFFFFF, 0x0200000000000000, 0x0100000000000000},  // across a group run
      {0x01124B0000000000, 0x01124B0000000001, 0x01124B0000000000},  // group bit in all
      {0x02124B0000000000, 0x02124B00000000FF, std::nullopt},        // locally administered
      {0xFEFFFFFFFFFFFFF0, 0xFEFFFFFFFFFFFFFF, std::nullopt},
      {0xFFFFFFFFFFFFFFFE, 0xFFFFFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFE},  // group bit before all ones
  };
  for (const range_case &c : cases) {
    // Names the failing case by its first address, printed in decimal rather than hex.
    SCOPED_TRACE(c.first);
    EXPECT_EQ(first_refused_address(c.first, c.last), c.refused);
  }
  // All ones has the group bit set as well; the more specific reason must win.
  EXPECT_EQ(check_device_address(~std::uint64_t{0}).failure().message, "all ones");
  EXPECT_TRUE(check_device_address(0x00124B0000000001));
  EXPECT_TRUE(locally_administered(0x02124B0000000000));
  EXPECT_FALSE(locally_administered(0x00124B0000000000));
  // The first byte FD has every bit set except 0x02, so this fails if another bit is tested by
  // mistake.
  EXPECT_FALSE(locally_administered(0xFD124B0000000000));
}

// Goes through sh so that a test can redirect standard input and output. The command is parsed by
// the shell, so the caller quotes paths in it.
run_result shell(const temp_dir &dir, const std::string &command) {
  return run_program("/bin/sh", {"-c", command}, dir.path);
}

// Runs one doubtful input leniently, strictly and with --json, and a good one through a pipe, all
// in the same directory. The power of 99 is the single doubt, which lets the test tell a warning
// from a refusal.
TEST(Generate, WritesTheGeneratorsBytesAndRefusesStrictlyWithoutWriting) {
  temp_dir dir;
  const std::string doubtful = PLUG_HEAD + "mac_tx_power = 99\n";
  write_file(dir / "good.txt", PLUG_HEAD);
  write_file(dir / "doubtful.txt", doubtful);
  for (const char *input : {"good.txt", "doubtful.txt"}) {
    // The reference blocks must exist before anything is compared with them, so a failed generator
    // run ends the test here.
    ASSERT_EQ(
        run_program(GENERATOR_PATH, {"-i", input, "-o", std::string(input) + ".ref"}, dir.path)
            .status,
        0);
  }

  const run_result plain = tool(dir, {"generate", "doubtful.txt", "-o", "doubtful.bin"});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_NE(plain.err.find("warning: doubtful.txt:4: mac_tx_power: 99 is outside -37..37"),
            std::string::npos)
      << plain.err;
  // A warning must not alter the output: the block equals the one the generator makes when it
  // clamps 99 itself.
  EXPECT_EQ(read_file(dir / "doubtful.bin"), read_file(dir / "doubtful.txt.ref"));

  // The output exists beforehand, so the refusal has to leave old content untouched, which is a
  // stronger demand than not creating a file.
  write_file(dir / "kept.bin", "an older block");
  const run_result strict = tool(dir, {"generate", "--strict", "doubtful.txt", "-o", "kept.bin"});
  EXPECT_EQ(strict.status, 1);
  EXPECT_NE(strict.err.find("error: doubtful.txt:4: mac_tx_power"), std::string::npos);
  EXPECT_NE(strict.err.find("nothing written"), std::string::npos);
  EXPECT_EQ(read_file(dir / "kept.bin"), "an older block");

  // The dash reads the settings from standard input, and without -o the block goes to standard
  // output. piped.bin is compared byte for byte, so any message printed there would break it. The
  // single quotes keep a tool path with spaces in one piece.
  const run_result piped =
      shell(dir, std::string("'") + TOOL_PATH + "' generate --strict - < good.txt > piped.bin");
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(read_file(dir / "piped.bin"), read_file(dir / "good.txt.ref"));

  const run_result json = tool(dir, {"generate", "doubtful.txt", "-o", "j.bin", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  const auto doc = nlohmann::json::parse(json.out);
  EXPECT_EQ(doc["file"], "j.bin");
  EXPECT_EQ(doc["format"], "bin");
  EXPECT_EQ(doc["valid"], true);
  EXPECT_EQ(doc["fields"]["extended_address"], "00124B00ABCDEF01");
  // The field shows what the block holds, the clamped 37, and not the 99 of the settings.
  EXPECT_EQ(doc["fields"]["mac_tx_power"][0], 37);
  // Asserted before [0] is read, since an index out of range on a const nlohmann array is
  // undefined behaviour.
  ASSERT_EQ(doc["warnings"].size(), 1U);
  EXPECT_EQ(doc["warnings"][0]["line"], 4);
  EXPECT_EQ(doc["warnings"][0]["key"], "mac_tx_power");
  // No temporary file is left beside the outputs.
  for (const auto &entry : std::filesystem::directory_iterator(dir.path)) {
    // Runs after all the commands above, so leftovers of the refused run count as much as those of
    // the successful ones.
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
  }
}

// Wrong words, unreadable inputs and unwritable outputs all end with status 2, apart from the 1
// that a strict refusal gives.
TEST(Generate, CommandLineMistakesAreUsageErrors) {
  temp_dir dir;
  write_file(dir / "good.txt", PLUG_HEAD);
  struct usage_case {
    std::vector<std::string> args;
    const char *err;
  };
  const usage_case cases[] = {
      {.args = {"generate", "good.txt", "--ouput", "x.bin"}, .err = "--ouput"},
      {.args = {"generate", "good.txt", "stray.txt", "-o", "x.bin"}, .err = "stray.txt"},
      {.args = {"generate", "-o", "x.bin"}, .err = "INPUT is required"},
      {.args = {"generate", "absent.txt", "-o", "x.bin"}, .err = "cannot read absent.txt"},
      {.args = {"generate", "good.txt", "-o", "no/such/dir/x.bin"}, .err = "could not write"},
      {.args = {"generate", "good.txt", "--json"}, .err = "give -o FILE"},
      {.args = {"check", "absent.txt"}, .err = "cannot read absent.txt"},
  };
  for (const usage_case &c : cases) {
    const run_result run = tool(dir, c.args);
    // Reads args[1] for the failure text, so each case needs at least two words.
    EXPECT_EQ(run.status, 2) << c.args[1] << " " << run.err;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
  }
  // One look after the loop covers each case that names x.bin, including the misspelled option and
  // the stray second input.
  EXPECT_FALSE(std::filesystem::exists(dir / "x.bin"));
}

// Runs the same kinds of text as COMPLETE and as TEMPLATE, where the rule turns round: a missing
// address or install code is the problem in one, a present one in the other.
TEST(Strict, EveryDeviceNeedsItsOwnAddressAndInstallCode) {
  struct own_case {
    const char *name;
    std::string text;
    strict_input input;
    std::vector<std::string> messages;
  };
  const std::string absent =
      ": not set; every device needs its own (check --template checks a template, which leaves "
      "it out)";
  const std::string set = ": set in a template; every device needs its own";
  // A missing setting has no line of its own and is reported at the type word: the text that
  // starts with an empty line therefore gives s:2, not s:1. A setting that is present is reported
  // where it stands, even on the type word's line.
  const own_case cases[] = {
      {"complete settings with both", PLUG_HEAD, strict_input::COMPLETE, {}},
      {"complete settings without either",
       "\nsmart_plug\nmodel_id = X\n",
       strict_input::COMPLETE,
       {"s:2: extended_address" + absent, "s:2: installcode" + absent}},
      {"complete settings without an install code",
       "smart_plug\nextended_address = 00124B00ABCDEF01\n",
       strict_input::COMPLETE,
       {"s:1: installcode" + absent}},
      {"a template without either", "smart_plug\nmodel_id = X\n", strict_input::TEMPLATE, {}},
      {"a template with both",
       PLUG_HEAD,
       strict_input::TEMPLATE,
       {"s:2: extended_address" + set, "s:3: installcode" + set}},
      {"a line of the type word",
       "smart_plug installcode = C5A8E0F2D11B5E4396F1A7D20C3B8E61\n",
       strict_input::TEMPLATE,
       {"s:1: installcode" + set}},
  };
  for (const own_case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> messages;
    for (const strict_problem &problem : strict_problems(c.text, {}, c.input)) {
      EXPECT_TRUE(problem.device_own);
      messages.push_back(strict_message("s", problem));
    }
    // Compares the whole list, so an extra finding or a changed order, address before install
    // code, fails too.
    EXPECT_EQ(messages, c.messages);
  }
}

TEST(Check, ExitsOneWhenAnyFileHasAProblem) {
  temp_dir dir;
  write_file(dir / "good.txt", PLUG_HEAD);
  write_file(dir / "bad.txt", PLUG_HEAD + "overcurrent_ma = lots\n");
  const run_result good = tool(dir, {"check", "good.txt"});
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_EQ(good.out, "good.txt: OK\n");
  const run_result both = tool(dir, {"check", "good.txt", "bad.txt"});
  EXPECT_EQ(both.status, 1);
  // Verdicts go to standard output in the order of the arguments, while the findings go to
  // standard error. One bad file makes the status 1 although the other passed.
  EXPECT_EQ(both.out, "good.txt: OK\nbad.txt: FAILED, 1 problem\n");
  EXPECT_EQ(both.err,
            "bad.txt:4: overcurrent_ma: \"lots\" is not a whole number; expected decimal "
            "digits\n");
}

}  // namespace

namespace {

TEST(Check, TemplatesAndJsonFindings) {
  temp_dir dir;
  // Lacks both the address and the install code and has a power out of range: three problems as
  // complete settings, one as a template.
  write_file(dir / "template.txt", "smart_plug\nmac_tx_power = 99\n");
  const run_result as_settings = tool(dir, {"check", "template.txt"});
  EXPECT_EQ(as_settings.status, 1);
  EXPECT_EQ(as_settings.out, "template.txt: FAILED, 3 problems\n");
  const run_result as_template = tool(dir, {"check", "--template", "template.txt"});
  EXPECT_EQ(as_template.status, 1);
  EXPECT_EQ(as_template.out, "template.txt: FAILED, 1 problem\n");
  EXPECT_EQ(as_template.err,
            "template.txt:2: mac_tx_power: 99 is outside -37..37; the generator would clamp it\n");

  write_file(dir / "good.txt", PLUG_HEAD);
  // --template applies to each file named, so the settings that passed as complete now fail. The
  // absent file raises the status from 1 to 2 but does not keep the other two from being reported.
  const run_result json =
      tool(dir, {"check", "--json", "--template", "template.txt", "good.txt", "absent.txt"});
  EXPECT_EQ(json.status, 2);
  const nlohmann::json document = nlohmann::json::parse(json.out);
  // Compares parsed values, so spacing and the order of keys in an object do not matter; the order
  // of files and of findings does.
  EXPECT_EQ(document, nlohmann::json::parse(R"({"files": [
      {"file": "template.txt", "verdict": "FAILED", "findings": [
        {"file": "template.txt", "line": 2, "key": "mac_tx_power",
         "message": "99 is outside -37..37; the generator would clamp it"}]},
      {"file": "good.txt", "verdict": "FAILED", "findings": [
        {"file": "good.txt", "line": 2, "key": "extended_address",
         "message": "set in a template; every device needs its own"},
        {"file": "good.txt", "line": 3, "key": "installcode",
         "message": "set in a template; every device needs its own"}]},
      {"file": "absent.txt", "verdict": "UNREADABLE", "error": "No such file or directory"}]})"));
}

}  // namespace
