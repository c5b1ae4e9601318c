// Tests of verify --manifest on a directory the built tool's batch wrote, then changed: a file
// removed, one added, one damaged, one replaced by another device's block, and readbacks of the
// same blocks (erased flash after one, one as Intel HEX) that must still pass.
#include "verify_manifest_command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>

#include "flash_formats.h"
#include "run_program.h"
#include "status.h"

namespace {

// These tests drive run_verify_manifest against directories that a real batch run has filled. Each
// test calls run_batch in a temp_dir of its own, changes files or the manifest under out, and then
// compares the status, the verdict lines and the messages. verify() calls the command in this
// process and collects its two streams through temporary files; the test with links and FIFOs
// starts the built tool instead, so that a hang can be ended from outside. The expected texts
// depend on the addresses and the row order of DEVICES.
const std::string PLUG_TEMPLATE =
    "smart_plug\n"
    "aps_channel_mask = 07FFF800\n"
    "mac_tx_power = -3\n"
    "manufacturer_name = Example Labs\n"
    "model_id = PLUG-EU-16A\n";

// The tests count on this order: rows are numbered from 1 after the header, and each block file is
// named after its address, so the address ending in 03 is row 3 and the file 00124B00ABCDEF03.bin.
const std::string DEVICES =
    "extended_address,installcode\n"
    "00124B00ABCDEF01,C5A8E0F2D11B5E4396F1A7D20C3B8E61\n"
    "00124B00ABCDEF02,D5A8E0F2D11B5E4396F1A7D20C3B8E62\n"
    "00124B00ABCDEF03,E5A8E0F2D11B5E4396F1A7D20C3B8E63\n"
    "00124B00ABCDEF04,F5A8E0F2D11B5E4396F1A7D20C3B8E64\n";

// A batch's output in `dir`/out.
void run_batch(const temp_dir &dir) {
  write_file(dir / "plug.txt", PLUG_TEMPLATE);
  write_file(dir / "devices.csv", DEVICES);
  // The arguments are relative paths, so they hold only with dir.path as the working directory.
  const run_result run = run_program(
      TOOL_PATH,
      {"batch", "--template", "plug.txt", "--devices", "devices.csv", "--out-dir", "out"},
      dir.path);
  // ASSERT_EQ returns from the function it stands in, which is why this helper returns void and
  // hands nothing back.
  ASSERT_EQ(run.status, 0) << run.err;
}

struct verify_run {
  int status;
  std::string out;
  std::string err;
};

// Takes over the stream: it goes back to the start, because the writer left the position at the
// end, and closes the file after reading, so a stream can be passed here only once.
std::string read_stream(FILE *file) {
  std::rewind(file);
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
    text.append(buffer, n);
  }
  std::fclose(file);
  return text;
}

// The command has to finish before either stream is read, so its status is taken into a variable
// first.
verify_run verify(const std::filesystem::path &manifest, bool json = false) {
  FILE *out = std::tmpfile();
  FILE *err = std::tmpfile();
  const int status = run_verify_manifest(manifest.string(), json, out, err);
  return {status, read_stream(out), read_stream(err)};
}

TEST(VerifyManifest, AWholeBatchPassesAndReadbacksOfItsBlocksToo) {
  temp_dir dir;
  run_batch(dir);
  verify_run run = verify(dir / "out/manifest.csv");
  EXPECT_EQ(run.status, TOOL_OK) << run.out << run.err;
  EXPECT_EQ(run.out,
            "00124B00ABCDEF01.bin: OK\n00124B00ABCDEF02.bin: OK\n00124B00ABCDEF03.bin: OK\n"
            "00124B00ABCDEF04.bin: OK\n" +
                (dir / "out/manifest.csv").string() +
                ": 4 files OK, 0 missing, 0 extra, 0 invalid, 0 different\n");
  EXPECT_EQ(run.err, "");

  // Read back from flash: erased bytes after one block, another as Intel HEX under its name;
  // files that are no block files (a note) are not extra.
  const std::string first = read_file(dir / "out/00124B00ABCDEF01.bin");
  // Fills the file up to 4096 bytes in total with 0xFF, the value check_file_size accepts after a
  // block as erased flash.
  write_file(dir / "out/00124B00ABCDEF01.bin", first + std::string(4096 - first.size(), '\xFF'));
  const std::string second = read_file(dir / "out/00124B00ABCDEF02.bin");
  flash_image image;
  ASSERT_EQ(image.place(0x08003000,
                        {reinterpret_cast<const std::uint8_t *>(second.data()), second.size()}),
            std::nullopt);
  // The name still ends in .bin while the content is now text, so a pass shows that the format is
  // recognised by content and not by the file name.
  write_file(dir / "out/00124B00ABCDEF02.bin", write_ihex(image, SHORT_LINE));
  write_file(dir / "out/notes.txt", "line 3\n");
  run = verify(dir / "out/manifest.csv");
  EXPECT_EQ(run.status, TOOL_OK) << run.out << run.err;
}

// One directory holds one case of every verdict: row 1 has no file, row 2 is untouched, row 3 is
// damaged, row 4 holds another device's block, and a file ending in 09 has no row.
TEST(VerifyManifest, MissingExtraAndChangedFilesAreEachReported) {
  temp_dir dir;
  run_batch(dir);
  const std::filesystem::path out = dir / "out";
  std::filesystem::remove(out / "00124B00ABCDEF01.bin");
  std::filesystem::copy_file(out / "00124B00ABCDEF02.bin", out / "00124B00ABCDEF09.bin");
  std::string damaged = read_file(out / "00124B00ABCDEF03.bin");
  // Flipping a single bit leaves the size as it was, so the damage shows up as a checksum that no
  // longer matches.
  damaged[40] = static_cast<char>(damaged[40] ^ 0x01);
  write_file(out / "00124B00ABCDEF03.bin", damaged);
  // A whole, valid block of another device under the fourth name.
  std::filesystem::copy_file(out / "00124B00ABCDEF02.bin", out / "00124B00ABCDEF04.bin",
                             std::filesystem::copy_options::overwrite_existing);

  const verify_run run = verify(out / "manifest.csv");
  EXPECT_EQ(run.status, TOOL_INVALID);
  // The two checksums are not known beforehand, so their eight digits are cut out of the output
  // itself: "stored 0x" is 9 characters long and "computed 0x" 11, hence the offsets. The text
  // around them is still compared exactly. For row 4 only the address is named, since
  // row_difference stops at the first field that differs.
  EXPECT_EQ(run.out,
            "00124B00ABCDEF01.bin: MISSING: row 1 of the manifest\n"
            "00124B00ABCDEF02.bin: OK\n"
            "00124B00ABCDEF03.bin: INVALID: block_checksum: stored 0x" +
                run.out.substr(run.out.find("stored 0x") + 9, 8) + ", computed 0x" +
                run.out.substr(run.out.find("computed 0x") + 11, 8) +
                "\n"
                "00124B00ABCDEF04.bin: DIFFERENT from row 4 of the manifest: extended_address "
                "(file: 00124B00ABCDEF02, manifest: 00124B00ABCDEF04)\n"
                "00124B00ABCDEF09.bin: EXTRA: in " +
                out.string() + ", named by no row of the manifest\n" +
                (out / "manifest.csv").string() +
                ": 1 file OK, 1 missing, 1 extra, 1 invalid, 1 different\n");
  EXPECT_NE(run.out.find("stored 0x"), std::string::npos);

  // The same as one JSON document: an element per file in the same order, then the summary.
  const verify_run json = verify(out / "manifest.csv", true);
  EXPECT_EQ(json.status, TOOL_INVALID);
  EXPECT_EQ(json.err, "");
  const auto doc = nlohmann::json::parse(json.out);
  EXPECT_EQ(doc["manifest"], (out / "manifest.csv").string());
  struct element_case {
    const char *file;
    nlohmann::json row;
    const char *verdict;
  };
  // The extra file comes last and its row is JSON null, because no manifest row names it.
  const element_case elements[] = {
      {"00124B00ABCDEF01.bin", 1, "MISSING"},     {"00124B00ABCDEF02.bin", 2, "OK"},
      {"00124B00ABCDEF03.bin", 3, "INVALID"},     {"00124B00ABCDEF04.bin", 4, "DIFFERENT"},
      {"00124B00ABCDEF09.bin", nullptr, "EXTRA"},
  };
  // A wrong count ends the test here, before the loop indexes elements that are not there.
  ASSERT_EQ(doc["files"].size(), std::size(elements));
  for (std::size_t i = 0; i < std::size(elements); ++i) {
    SCOPED_TRACE(elements[i].file);
    EXPECT_EQ(doc["files"][i]["file"], elements[i].file);
    EXPECT_EQ(doc["files"][i]["row"], elements[i].row);
    EXPECT_EQ(doc["files"][i]["verdict"], elements[i].verdict);
  }
  // rfind with position 0 can match only at the start, so this asks whether the detail begins with
  // that text.
  EXPECT_EQ(doc["files"][2]["detail"].get<std::string>().rfind("block_checksum: stored 0x", 0), 0U);
  EXPECT_EQ(doc["files"][3]["field"], "extended_address");
  EXPECT_EQ(doc["files"][3]["in_file"], "00124B00ABCDEF02");
  EXPECT_EQ(doc["files"][3]["in_manifest"], "00124B00ABCDEF04");
  EXPECT_EQ(doc["summary"], nlohmann::json::parse(R"({"ok": 1, "missing": 1, "extra": 1,
                                                      "invalid": 1, "different": 1})"));
}

// Each of the four names holds something other than a regular file, and all must come out as
// INVALID, not as MISSING: lstat finds the entry itself, whatever a link points to.
TEST(VerifyManifest, LinksFifosAndDevicesUnderBlockNamesAreRefusedUnread) {
  temp_dir dir;
  run_batch(dir);
  const std::filesystem::path out = dir / "out";
  write_file(dir / "secret", "root:x:0:0:root:/root:/bin/sh\n");
  std::filesystem::copy_file(out / "00124B00ABCDEF02.bin", dir / "copy.bin");
  std::filesystem::remove(out / "00124B00ABCDEF01.bin");
  std::filesystem::create_symlink(dir / "secret", out / "00124B00ABCDEF01.bin");
  std::filesystem::remove(out / "00124B00ABCDEF02.bin");
  // This link leads to a whole, valid block, so only its being a link can make it fail. The target
  // is relative to out, where the link lies, and so reaches copy.bin one level up.
  std::filesystem::create_symlink("../copy.bin", out / "00124B00ABCDEF02.bin");
  std::filesystem::remove(out / "00124B00ABCDEF03.bin");
  ASSERT_EQ(mkfifo((out / "00124B00ABCDEF03.bin").c_str(), 0600), 0);
  std::filesystem::remove(out / "00124B00ABCDEF04.bin");
  // Creating a device node takes privileges on Linux; without them the test fails at this line.
  ASSERT_EQ(mknod((out / "00124B00ABCDEF04.bin").c_str(), S_IFCHR | 0600, makedev(1, 5)), 0)
      << "a throwaway node giving zeros";
  // Through the built tool, bounded in time: a FIFO opened for reading would wait for ever.
  const run_result run = run_program(
      "/usr/bin/timeout",
      {"-s", "KILL", "20", TOOL_PATH, "verify", "--manifest", "out/manifest.csv"}, dir.path);
  EXPECT_EQ(run.status, TOOL_INVALID) << run.err;
  const std::string expected[] = {
      "00124B00ABCDEF01.bin: INVALID: out/00124B00ABCDEF01.bin"
      " is a symbolic link, not a regular file: not followed",
      "00124B00ABCDEF02.bin: INVALID: out/00124B00ABCDEF02.bin"
      " is a symbolic link",
      "00124B00ABCDEF03.bin: INVALID: out/00124B00ABCDEF03.bin"
      " is not a regular file (a FIFO): not read",
      "00124B00ABCDEF04.bin: INVALID: out/00124B00ABCDEF04.bin"
      " is not a regular file (a character device): not read",
  };
  for (const std::string &line : expected) {
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
  }
  // check_magic quotes the bytes it found in hex, so a secret file that had been read would show
  // its first word, root, as these four bytes.
  EXPECT_EQ(run.out.find("72 6F 6F 74"), std::string::npos) << "the secret file was read";
  EXPECT_EQ(run.err.find("72 6F 6F 74"), std::string::npos);
  EXPECT_NE(run.out.find("0 files OK, 0 missing, 0 extra, 4 invalid"), std::string::npos)
      << run.out;
}

TEST(VerifyManifest, AManifestThatNamesFilesElsewhereOrTwiceIsRefused) {
  temp_dir dir;
  run_batch(dir);
  const std::string manifest = read_file(dir / "out/manifest.csv");
  struct bad_manifest_case {
    std::string from;  // replaced in the manifest's text by `to`
    std::string to;
    std::string err;
  };
  // The first case names a file that does exist one level up, so it is refused for its path and
  // not for being absent. In the third the file names stay plain and distinct, so the message
  // about row 3 can come only from parse_manifest.
  const bad_manifest_case cases[] = {
      {.from = "00124B00ABCDEF01.bin,",
       .to = "../devices.csv,",
       .err = "row 1, column file_name: \"../devices.csv\" is not the name of a file beside the "
              "manifest"},
      {.from = "00124B00ABCDEF02.bin,",
       .to = "00124B00ABCDEF01.bin,",
       .err = "row 2, column file_name: 00124B00ABCDEF01.bin is also named in row 1"},
      {.from = "00124B00ABCDEF03,E5A8", .to = "00124B00ABCDEF03,E5A9", .err = "row 3"},
  };
  for (const bad_manifest_case &c : cases) {
    SCOPED_TRACE(c.to);
    std::string text = manifest;
    text.replace(text.find(c.from), c.from.size(), c.to);
    write_file(dir / "out/bad.csv", text);
    const verify_run run = verify(dir / "out/bad.csv");
    EXPECT_EQ(run.status, TOOL_INVALID);
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("not a manifest to check files against"), std::string::npos);
    // The manifest is refused before any verdict is printed, so the output stays empty.
    EXPECT_EQ(run.out, "");
  }
  // A manifest that cannot be read is a usage error, unlike one that is read and then refused.
  const verify_run absent = verify(dir / "out/absent.csv");
  EXPECT_EQ(absent.status, TOOL_USAGE_ERROR);
  EXPECT_NE(absent.err.find("cannot read"), std::string::npos);
}

}  // namespace
