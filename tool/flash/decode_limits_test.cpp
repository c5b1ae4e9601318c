// decode and verify on files that are not what they seem: endless devices and huge sparse files
// among good ones under a limit on address space, ten thousand files in one JSON document with
// an unreadable one among them, text fields that hold terminal control sequences, standard
// input, and settings files for --against that give nothing to compare with.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "child_run.h"
#include "run_program.h"

namespace {

namespace fs = std::filesystem;

// 4294967296 bytes, one more than 32 bits can hold, so a size cut to 32 bits would show up as 0.
constexpr std::uint64_t FOUR_GIB = 4ULL << 30;

// Generous: the tool's base is a few MiB; reading a 4 GiB file whole took 4.2 GB, and the JSON
// array of 10,000 files built whole about 80 MiB.
constexpr long BOUND_KIB = (UNDER_SANITIZER ? 96L : 24L) * 1024;

// Leaves both the settings (name.txt) and the block (name) in the directory and returns the
// block's bytes. A generator failure is only an EXPECT, so the test goes on with whatever file
// there is.
std::string generate(const temp_dir &dir, const std::string &input, const std::string &name) {
  write_file(dir / (name + ".txt"), input);
  const run_result run = run_program(GENERATOR_PATH, {"-i", name + ".txt", "-o", name}, dir.path);
  EXPECT_EQ(run.status, 0) << run.out;
  return read_file(dir / name);
}

const std::string PLUG_INPUT = read_file(fs::path(EXAMPLES_DIR) / "smart_plug.txt");

// With exec the shell is replaced by the tool, so no shell process stays between the measurement
// and the tool. Callers put a memory limit in front of the text or a redirection after it.
std::string tool_command(const std::vector<std::string> &args) {
  std::string command = "exec " + shell_word(TOOL_PATH);
  for (const std::string &arg : args) {
    command += ' ';
    command += shell_word(arg);
  }
  return command;
}

// Growing a file with resize_file fills it with zero bytes, which a file system with sparse files
// does not store. `start` therefore stands before a long run of 0x00, not of 0xFF as in erased
// flash.
void make_sparse(const fs::path &path, std::uint64_t size, const std::string &start = "") {
  write_file(path, start);
  fs::resize_file(path, size);
}

// Five files go through one process, the good ones first and last, so the last verdict shows that
// the endless and the huge files did not stop the run.
TEST(DecodeLimits, EndlessAndHugeFilesAmongGoodOnesAreReportedWithLittleMemory) {
  temp_dir dir;
  const std::string plug = generate(dir, PLUG_INPUT, "good.bin");
  fs::copy_file(dir / "good.bin", dir / "also_good.bin");
  make_sparse(dir / "sparse.bin", FOUR_GIB);
  // The size is 4294967296 + 98 = 4294967394 bytes, the number the verdict below must give. The
  // rest is zeros, so it does not pass as erased flash.
  make_sparse(dir / "long.bin", FOUR_GIB + plug.size(), plug);  // a good block, then 4 GiB
  const std::vector<std::string> files = {"good.bin", "/dev/zero", "sparse.bin", "long.bin",
                                          "also_good.bin"};
  // Far less than the 4 GiB files, so a run that loaded one whole would fail to allocate instead
  // of just being slow.
  const std::string limit = memory_limit_prefix(256L * 1024);

  std::vector<std::string> args = {"verify"};
  args.insert(args.end(), files.begin(), files.end());
  const finished_child verified = run_measured(limit + tool_command(args), dir.path);
  EXPECT_EQ(verified.result.status, 1) << verified.result.err;
  EXPECT_EQ(verified.result.out,
            "good.bin: OK\n"
            "/dev/zero: INVALID: magic: found 00 00 00 00, expected E7 37 DD F6\n"
            "sparse.bin: INVALID: magic: found 00 00 00 00, expected E7 37 DD F6\n"
            "long.bin: INVALID: file_size: trailing bytes: 4294967394 bytes, len 94 needs 98 "
            "bytes\n"
            "also_good.bin: OK\n");
  // The limit above caps what the tool may ask for; this checks the memory it really had resident,
  // against a much smaller bound.
  EXPECT_LT(verified.max_rss_kib, BOUND_KIB);

  // --against compares the real size, not the bytes read.
  write_file(dir / "plug.txt", PLUG_INPUT);
  // The first 98 bytes of long.bin equal the expected block, so only the size can give a
  // difference, and it must be named as file_size.
  const finished_child against = run_measured(
      limit + tool_command({"verify", "--against", "plug.txt", "long.bin", "good.bin"}), dir.path);
  EXPECT_EQ(against.result.status, 1);
  EXPECT_NE(against.result.out.find("; first difference from plug.txt in file_size\n"
                                    "good.bin: OK, same as plug.txt\n"),
            std::string::npos)
      << against.result.out;

  // The argument list is used again: the command is swapped and --json goes in at index 1, before
  // the file names, whose order stays that of `files`.
  args[0] = "decode";
  args.insert(args.begin() + 1, "--json");
  const finished_child decoded = run_measured(limit + tool_command(args), dir.path);
  EXPECT_EQ(decoded.result.status, 1);
  const nlohmann::json doc = nlohmann::json::parse(decoded.result.out);
  // Fatal, since the loop and the checks after it index the array by file position.
  ASSERT_EQ(doc.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(doc[i]["file"], files[i]);
    EXPECT_EQ(doc[i]["valid"], i == 0 || i + 1 == files.size());
  }
  EXPECT_EQ(doc[2]["file_size"], FOUR_GIB);
  EXPECT_EQ(doc[3]["file_size"], FOUR_GIB + plug.size());
  EXPECT_LT(decoded.max_rss_kib, BOUND_KIB);
}

TEST(DecodeLimits, HugeTextImagesAreRefusedBeforeTheyAreRead) {
  // 4 GiB sparse files that begin as HEX and S-records would be copied whole to libsrecord.
  temp_dir dir;
  make_sparse(dir / "sparse.hex", FOUR_GIB, ":0100000000FF\n");
  make_sparse(dir / "sparse.srec", FOUR_GIB, "S00600004844521B\n");
  const std::string cap = ", longer than 256 MiB, the cap of a HEX or S-record file";
  const finished_child done = run_measured(
      memory_limit_prefix(256L * 1024) + tool_command({"verify", "sparse.hex", "sparse.srec"}),
      dir.path);
  // Being refused for length counts as a file that cannot be read (2), not as an invalid block
  // (1).
  EXPECT_EQ(done.result.status, 2);
  EXPECT_NE(done.result.err.find("sparse.hex: 4294967296 bytes of Intel HEX, longer than 256 MiB"),
            std::string::npos)
      << done.result.err;
  EXPECT_NE(done.result.err.find("sparse.srec: 4294967296 bytes of S-records" + cap),
            std::string::npos)
      << done.result.err;
  EXPECT_LT(done.max_rss_kib, BOUND_KIB);
}

TEST(DecodeLimits, TenThousandFilesMakeOneJsonDocumentAlsoWithAnUnreadableOneAmongThem) {
  constexpr std::size_t count = 10000;
  temp_dir dir;
  const std::string plug = generate(dir, PLUG_INPUT, "plug.bin");
  fs::create_directory(dir / "f");
  std::vector<std::string> args = {"decode", "--json"};
  for (std::size_t i = 0; i < count; ++i) {
    const std::string name = "f/" + std::to_string(i) + ".bin";
    // f/5000.bin is never written, but its name still goes on the command line. It sits in the
    // middle so that array elements are written both before and after the failure.
    if (i != count / 2) {
      write_file(dir / name, plug);
    }
    args.push_back(name);
  }
  for (const char *command : {"decode", "verify"}) {
    SCOPED_TRACE(command);
    // Only the command changes between the rounds; --json and the names stay in place.
    args[0] = command;
    const finished_child done =
        run_measured(memory_limit_prefix(256L * 1024) + tool_command(args), dir.path);
    // The exit status is the highest of all files, so one unreadable file gives 2 although the
    // other 9999 are valid.
    EXPECT_EQ(done.result.status, 2);
    EXPECT_EQ(done.result.err,
              "production_config_tool: cannot read f/5000.bin: No such file or "
              "directory\n");
    // parse() throws on malformed text, so a missing comma or bracket between elements fails the
    // test here.
    const nlohmann::json doc = nlohmann::json::parse(done.result.out);
    ASSERT_EQ(doc.size(), count);
    EXPECT_EQ(doc[count / 2]["error"], "No such file or directory");
    EXPECT_EQ(doc[count / 2]["valid"], false);
    EXPECT_EQ(doc[count - 1]["file"], "f/9999.bin");
    EXPECT_EQ(doc[count - 1]["valid"], true);
    EXPECT_EQ(doc[count - 1]["fields"]["model_id"]["text"], "PLUG-EU-16A");
    EXPECT_LT(done.max_rss_kib, BOUND_KIB);
  }
  // The last file unreadable: the array is closed all the same.
  const run_result last =
      run_program(TOOL_PATH, {"decode", "--json", "plug.bin", "none"}, dir.path);
  EXPECT_EQ(last.status, 2);
  // Two elements: the block of plug.bin and the error entry of the file that does not exist.
  EXPECT_EQ(nlohmann::json::parse(last.out).size(), 2U);
}

TEST(DecodeTerminal, ControlBytesOfTextFieldsAreEscapedOnATerminalOnly) {
  temp_dir dir;
  // A hex escape in a literal runs on while hex digits follow. Here each is followed by a bracket
  // or a backslash, which ends it; a letter from A to F or a digit put there would become part of
  // the escape.
  const std::string title = "\x1B]0;pwned\x07\x1B[2J";  // set the window title, clear the screen
  const std::string input =
      "smart_plug\nextended_address = 00124B00ABCDEF01\ninstallcode = "
      "C5A8E0F2D11B5E4396F1A7D20C3B8E61\nmanufacturer_name = " +
      title + "\nmodel_id = M\n";
  const std::string file = generate(dir, input, "esc.bin");

  // The tool's standard output is a terminal here, so isatty() is true and the text is escaped
  // before it is written.
  const std::string shown = run_on_terminal(TOOL_PATH, {"decode", "esc.bin"}, dir.path).out;
  EXPECT_NE(shown.find("manufacturer_name = \\x1B]0;pwned\\x07\\x1B[2J"), std::string::npos)
      << shown;
  // Finding the escaped form is not enough: the raw bytes must be absent from the whole output,
  // including any other line that shows the field.
  EXPECT_EQ(shown.find('\x1B'), std::string::npos);
  EXPECT_EQ(shown.find('\x07'), std::string::npos);
  const std::string verdict = run_on_terminal(TOOL_PATH, {"verify", "esc.bin"}, dir.path).out;
  // The tool writes only a newline; the terminal's output processing turns it into a carriage
  // return and a newline.
  EXPECT_EQ(verdict, "esc.bin: OK\r\n");

  // To a pipe the bytes stay, and the text goes back through the generator to the same file.
  const run_result piped = run_program(TOOL_PATH, {"decode", "esc.bin"}, dir.path);
  EXPECT_NE(piped.out.find("manufacturer_name = " + title + "\n"), std::string::npos);
  write_file(dir / "again.txt", piped.out);
  const run_result again =
      run_program(GENERATOR_PATH, {"-i", "again.txt", "-o", "again.bin"}, dir.path);
  EXPECT_EQ(again.status, 0);
  // Compared as hex, so that a mismatch prints readable text instead of binary.
  EXPECT_EQ(hex(read_file(dir / "again.bin")), hex(file));
}

TEST(DecodeInput, DashReadsStandardInput) {
  temp_dir dir;
  generate(dir, PLUG_INPUT, "plug.bin");
  // The shell is needed only for the redirection, which it sets up before exec starts the tool.
  const run_result decoded =
      run_program("/bin/sh", {"-c", tool_command({"decode", "-"}) + " < plug.bin"}, dir.path);
  EXPECT_EQ(decoded.status, 0) << decoded.err;
  // 98 bytes are the 4 of the magic and the 94 that len counts.
  EXPECT_TRUE(decoded.out.starts_with("smart_plug\n# -, 98 bytes: valid\n")) << decoded.out;
  // /dev/zero has no end, so this returns only if the tool stops reading standard input once the
  // verdict is clear.
  const run_result verified = run_program(
      "/bin/sh", {"-c", tool_command({"verify", "plug.bin", "-"}) + " < /dev/zero"}, dir.path);
  EXPECT_EQ(verified.status, 1);
  EXPECT_EQ(verified.out,
            "plug.bin: OK\n-: INVALID: magic: found 00 00 00 00, expected E7 37 DD F6\n");
  const run_result json = run_program(
      "/bin/sh", {"-c", tool_command({"verify", "--json", "-"}) + " < plug.bin"}, dir.path);
  EXPECT_EQ(nlohmann::json::parse(json.out)[0]["file"], "-");
}

// The expected block is built before any file is looked at, so a bad settings file ends the run
// even though plug.bin is valid.
TEST(VerifyAgainstFile, ASettingsFileThatGivesNothingToCompareIsAUsageError) {
  struct against_case {
    std::string against;
    std::string err;
  };
  // Each case ends at a different step: no name, a file without bytes, a directory that opens but
  // cannot be read, a name that does not open, and input that goes on past the size cap.
  const std::vector<against_case> cases = {
      {"", "production_config_tool: --against names no settings file\n"},
      {"empty.txt", "production_config_tool: empty.txt is empty\n"},
      {"folder", "production_config_tool: cannot read folder: Is a directory\n"},
      {"missing.txt",
       "production_config_tool: cannot open missing.txt: No such file or directory\n"},
      {"/dev/zero", "production_config_tool: /dev/zero is longer than 1 MiB: no settings file\n"},
  };
  temp_dir dir;
  generate(dir, PLUG_INPUT, "plug.bin");
  write_file(dir / "empty.txt", "");
  fs::create_directory(dir / "folder");
  for (const against_case &c : cases) {
    SCOPED_TRACE(c.against);
    const run_result run =
        run_program(TOOL_PATH, {"verify", "--against", c.against, "plug.bin"}, dir.path);
    EXPECT_EQ(run.status, 2);
    // No verdict for plug.bin: run_verify() returns before it reads the files to check.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
}

}  // namespace
