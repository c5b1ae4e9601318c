// registry confirm through the built tool, on both engines: a readback in each form verify reads
// marks its device programmed with the block's SHA-256; a changed byte, an unknown address, a
// device in another state and a block of another template are refused, and each attempt is kept
// as an event while the device stays as it was.
#include "registry_confirm_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "registry.h"
#include "registry_block.h"
#include "registry_events.h"
#include "registry_test_engines.h"
#include "registry_text.h"
#include "status.h"
#include "test_programs.h"

namespace {

constexpr std::uint64_t BASE = 0x00124B0000300000ULL;
constexpr std::string_view TEMPLATE = "smart_plug\nmac_tx_power = -3\nmodel_id = PLUG-EU-16A\n";
// Kept as text because it is handed unchanged to two programs: to srec_cat as the place of the
// block, and to the tool as --address.
constexpr const char *IMAGE_ADDRESS = "0x08003000";

// Each test starts with a freshly initialised registry, one range and the template file in its own
// directory. The helpers run the built tool as a separate process there and then open the registry
// anew to see what it stored.
class confirm_test : public registry_engine_test {
 protected:
  void SetUp() override {
    registry_engine_test::SetUp();
    registry target = open_initialised();
    // The range covers BASE to BASE + 0x1F. Tests that need an address the tool has not issued
    // take one above that, such as BASE + 0xE0 or BASE + 0xFF.
    target.add_range(BASE, 32, "line");
    write_file(dir / "template.txt", TEMPLATE);
  }
  // The first argument must be the subcommand, because the registry option is put right after it:
  // {"confirm", "a.bin"} becomes registry confirm --registry URL a.bin.
  run_result tool(std::vector<std::string> args) const {
    args.insert(args.begin(), "registry");
    args.insert(args.begin() + 2, {"--registry", url});
    return run_program(TOOL_PATH, args, dir.path);
  }
  // Issues one device into NAME.bin and returns its address.
  std::string issue(const std::string &name) const {
    const run_result result = run_program(TOOL_PATH,
                                          {"issue", "--registry", url, "--template", "template.txt",
                                           "--out", name + ".bin", "--station", "flash-1"},
                                          dir.path);
    // EXPECT is used because an ASSERT cannot stand in a function that returns a value.
    EXPECT_EQ(result.status, TOOL_OK) << result.err;
    // The output starts with the file name, then one separating character, then the 16 digits of
    // the address. For "good" the offset is 4 + 5 = 9: eight characters of "good.bin" and the
    // separator.
    return result.out.substr(name.size() + 5, 16);
  }
  // The expected hash comes from another program, so an error in the tool's own SHA-256 cannot
  // agree with itself. The first 64 characters of the output are the digest.
  std::string sha256sum(const std::string &name) const {
    return run_tool_program("sha256sum", {name}, dir.path).out.substr(0, 64);
  }
  // The result of find is used unchecked, so the address must be one the registry holds.
  std::string state_of(const std::string &address) const {
    return std::string(to_text(registry::open(url).find(address)->state));
  }
  // Also works for an address without a device record, since refused attempts are kept under
  // whatever address the block names.
  std::vector<device_event> events_of(const std::string &address) const {
    registry target = registry::open(url);
    return device_history(target, address);
  }
};

// The lambdas in the table capture nothing, so they convert to the plain function pointer held
// here.
struct format_case {
  const char *name;
  // Makes the readback `file` from the block file `block` in `dir`.
  void (*make)(const std::filesystem::path &dir, const std::string &block, const std::string &file);
  std::vector<std::string> options;
};

// The ASSERT leaves only this helper, not the calling test; the failure is still recorded.
void srec_cat(const std::filesystem::path &dir, const std::string &block, const std::string &file,
              const char *format) {
  const run_result result = run_program(
      SREC_CAT_PATH, {block, "-binary", "-offset", IMAGE_ADDRESS, "-o", file, format}, dir);
  ASSERT_EQ(result.status, 0) << result.err;
}

const format_case FORMATS[] = {
    {"block",
     [](const auto &dir, const auto &block, const auto &file) {
       write_file(dir / file, read_file(dir / block));
     },
     {}},
    {"padded block",
     [](const auto &dir, const auto &block, const auto &file) {
       // The 4096 bytes of FF stand after the block and must not enter the evidence, which is
       // still compared with the hash of the bare block file.
       write_file(dir / file, read_file(dir / block) + std::string(4096, '\xFF'));
     },
     {}},
    {"raw dump at an offset",
     [](const auto &dir, const auto &block, const auto &file) {
       // The 0x1000 bytes in front match the --offset given below; the filler behind differs from
       // both 00 and FF, so it does not pass for blank padding.
       write_file(dir / file,
                  std::string(0x1000, '\0') + read_file(dir / block) + std::string(300, '\x5A'));
     },
     {"--offset", "0x1000"}},
    {"raw dump scanned",
     [](const auto &dir, const auto &block, const auto &file) {
       // 777 is odd, so the scan has to find the magic at an unaligned place.
       write_file(dir / file,
                  std::string(777, '\0') + read_file(dir / block) + std::string(300, '\0'));
     },
     {"--scan"}},
    {"Intel HEX",
     [](const auto &dir, const auto &block, const auto &file) {
       srec_cat(dir, block, file, "-intel");
     },
     {"--address", IMAGE_ADDRESS}},
    {"S-record",
     [](const auto &dir, const auto &block, const auto &file) {
       srec_cat(dir, block, file, "-motorola");
     },
     {}},
};

// Each form gets a device of its own, because a device already programmed is refused a second
// confirm. The six forms use six of the 32 addresses.
TEST_P(confirm_test, a_readback_in_each_form_marks_its_device_programmed_with_its_hash) {
  int n = 0;
  for (const format_case &c : FORMATS) {
    SCOPED_TRACE(c.name);
    const std::string block = "d" + std::to_string(n++);
    const std::string address = issue(block);
    const std::string file = block + ".readback";
    c.make(dir.path, block + ".bin", file);
    std::vector<std::string> args{"confirm", file, "--station", "test-3", "--operator", "ann"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const run_result result = tool(args);
    ASSERT_EQ(result.status, TOOL_OK) << result.out << result.err;
    // The evidence is the SHA-256 of the block itself, as sha256sum gives it for the block file.
    const std::string hash = sha256sum(block + ".bin");
    // The verdict starts after the file name, so the text looked for begins at the colon and does
    // not depend on how the readback is named.
    std::string verdict = ": ";
    verdict.append(address).append(" programmed (readback ").append(hash).append(")");
    EXPECT_NE(result.out.find(verdict), std::string::npos) << result.out;
    EXPECT_EQ(state_of(address), "programmed");
    EXPECT_EQ(registry::open(url).find(address)->readback_sha256, hash);
    const std::vector<device_event> events = events_of(address);
    // Two events are expected, the issue first and the confirm after it, so index 1 is the one
    // under test.
    ASSERT_EQ(events.size(), 2U);
    EXPECT_EQ(to_text(events[1].event), "programmed");
    EXPECT_EQ(events[1].station, "test-3");
    EXPECT_EQ(events[1].operator_name, "ann");
    EXPECT_EQ(events[1].evidence_sha256, hash);
  }
}

// One run mixes a good readback with four that must be refused, each for another reason. It shows
// that a refusal neither stops the run nor undoes the device confirmed before it, and that the
// status still tells of the refusals.
TEST_P(confirm_test, refused_readbacks_change_no_state_and_are_kept_as_events) {
  const std::string good = issue("good");
  const std::string changed = issue("changed");
  const std::string voided = issue("voided");
  registry::open(url).void_device(voided, "dropped");

  std::string bytes = read_file(dir / "changed.bin");
  // One flipped bit is enough to make the block invalid, while the extended address stays
  // readable, so the attempt can be kept under this device.
  bytes[40] = static_cast<char>(bytes[40] ^ 0x01);  // in the install code
  write_file(dir / "changed.readback", bytes);
  // A valid block for an address the registry never issued.
  write_file(dir / "stranger.txt", std::string(TEMPLATE) +
                                       "extended_address = 00124B00003000FF\n"
                                       "installcode = 00112233445566778899AABBCCDDEEFF\n");
  ASSERT_EQ(
      run_program(TOOL_PATH, {"generate", "stranger.txt", "-o", "stranger.bin"}, dir.path).status,
      TOOL_OK);
  // 64 bytes of FF hold no magic, so this readback names no device and leaves no event.
  write_file(dir / "nothing.readback", std::string(64, '\xFF'));

  const run_result result = tool({"confirm", "good.bin", "changed.readback", "voided.bin",
                                  "stranger.bin", "nothing.readback", "--json"});
  EXPECT_EQ(result.status, TOOL_INVALID) << result.err;
  const nlohmann::json verdicts = nlohmann::json::parse(result.out);
  ASSERT_EQ(verdicts.size(), 5U) << result.out;
  // Same order as the files on the command line. The second text is a fragment to look for in the
  // detail; the empty one is found in any text, so the first row checks the verdict alone.
  const std::pair<const char *, const char *> expected[] = {
      {"programmed", ""},
      {"refused", "the block is invalid: "},
      {"refused", "is void: confirm refused"},
      {"refused", "extended address 00124B00003000FF is not in the registry"},
      {"refused", "magic: found FF FF FF FF"},
  };
  for (std::size_t i = 0; i < verdicts.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(verdicts[i]["verdict"], expected[i].first);
    EXPECT_NE(verdicts[i]["detail"].get<std::string>().find(expected[i].second), std::string::npos)
        << verdicts[i]["detail"];
  }
  EXPECT_EQ(state_of(good), "programmed");
  EXPECT_EQ(state_of(changed), "issued");
  EXPECT_EQ(state_of(voided), "void");
  // The hashes are of the files as read back, so for the changed block it is that of the altered
  // bytes, not of the block issued. The readback without a magic is absent, having no address to
  // look under.
  const std::pair<std::string, std::string> kept[] = {
      {changed, sha256sum("changed.readback")},
      {voided, sha256sum("voided.bin")},
      {"00124B00003000FF", sha256sum("stranger.bin")},
  };
  for (const auto &[address, hash] : kept) {
    const std::vector<device_event> events = events_of(address);
    // ASSERT stops here on an empty history, where back() below would be undefined.
    ASSERT_FALSE(events.empty()) << address;
    EXPECT_EQ(to_text(events.back().event), "confirm-refused") << address;
    EXPECT_EQ(events.back().evidence_sha256, hash) << address;
  }

  // Confirmed twice: the second is refused and kept too.
  const run_result again = tool({"confirm", "good.bin"});
  EXPECT_EQ(again.status, TOOL_INVALID);
  EXPECT_NE(again.out.find("refused: device " + good + " is programmed: confirm refused"),
            std::string::npos)
      << again.out;
  // Issued, programmed and the refusal just made: three events.
  EXPECT_EQ(events_of(good).size(), 3U);
  EXPECT_TRUE(events_of("FFFFFFFFFFFFFFFF").empty());

  // An unreadable readback is a usage error; the others are still confirmed.
  const std::string later = issue("later");
  // The absent file comes first, so the state of the later device shows that the run went on past
  // it.
  const run_result missing = tool({"confirm", "absent.bin", "later.bin"});
  EXPECT_EQ(missing.status, TOOL_USAGE_ERROR);
  EXPECT_NE(missing.err.find("absent.bin"), std::string::npos) << missing.err;
  EXPECT_EQ(state_of(later), "programmed");
}

// Each case leaves the block valid and changes the record instead, so the refusal can come only
// from comparing the two.
struct record_case {
  const char *name;
  void (*change)(device_record &record);  // makes the record differ from the valid block
  // A fragment of the printed line. Where it ends in a newline, nothing may follow the text in the
  // output line.
  const char *message;
};

// One row for each of the three comparisons made on a valid block. The checksum row looks for the
// record's value at the end of the message, the template row for the field's name at its start.
const record_case RECORD_CASES[] = {
    {"another install code",
     [](device_record &record) { record.installcode = std::string(32, 'A'); },
     "refused: install code and CRC are not the record's\n"},
    {"another checksum", [](device_record &record) { record.block_checksum = "01234567"; },
     "is not the record's 01234567\n"},
    {"another template part",
     [](device_record &record) { record.template_block_sha256 = std::string(64, 'a'); },
     "refused: template part (template_block_sha256) "},
};

TEST_P(confirm_test, a_valid_block_that_differs_from_its_record_is_refused_by_the_field) {
  int n = 0;
  for (const record_case &c : RECORD_CASES) {
    SCOPED_TRACE(c.name);
    // A block the generator builds for an address, recorded with one field changed.
    const std::string address = eui64_text(BASE + 0xE0 + static_cast<std::uint64_t>(n));
    const std::string name = "one" + std::to_string(n++);
    // n has already been raised, so the two digits appended are 11, 12 and 13. With the 30 before
    // them they give an install code of 32 digits, different in each case.
    write_file(dir / (name + ".txt"), std::string(TEMPLATE) + "extended_address = " + address +
                                          "\ninstallcode = 0123456789ABCDEF0123456789ABCD" +
                                          std::to_string(10 + n) + "\n");
    ASSERT_EQ(
        run_program(TOOL_PATH, {"generate", name + ".txt", "-o", name + ".bin"}, dir.path).status,
        TOOL_OK);
    const std::string file = read_file(dir / (name + ".bin"));
    // The first 4 bytes of the file are the magic. device_record_of takes the block without it,
    // although the evidence hash covers both.
    const std::vector<std::uint8_t> block(file.begin() + 4, file.end());
    std::vector<device_record> devices{device_record_of(block)};
    c.change(devices[0]);
    {
      // The record is altered before it is stored, and the scope ends this registry object before
      // the tool is run on the same registry.
      registry target = registry::open(url);
      record_batch(target, {"t", "s"}, devices);
    }
    const run_result result = tool({"confirm", name + ".bin"});
    EXPECT_EQ(result.status, TOOL_INVALID);
    EXPECT_NE(result.out.find(c.message), std::string::npos) << result.out;
    // The real install code starts with these 16 digits; a refusal over it may say that it differs
    // but must not print it.
    EXPECT_EQ(result.out.find("0123456789ABCDEF"), std::string::npos) << result.out;
    EXPECT_EQ(state_of(address), "issued");
    EXPECT_EQ(to_text(events_of(address).back().event), "confirm-refused");
  }
}

// A station confirms its own unit only: a readback of another device, issued and waiting for
// its own confirm, is refused and kept under the unit expected, and changes neither.
TEST_P(confirm_test, a_readback_of_another_device_is_refused_for_the_one_expected) {
  // Both devices are issued and could be confirmed, so the only ground for refusal is that the
  // block is not of the device expected.
  const std::string first = issue("first");
  const std::string second = issue("second");
  registry_confirm_options options;
  options.url = url;
  // The command is called in this process, which does not run in the test directory, so the path
  // is given in full; the other tests pass bare names to a program started there.
  options.readbacks = {(dir / "first.bin").string()};
  options.station = "flash-2";
  options.expected_address = second;
  // The verdict line goes to a temporary file and is not read; the test judges by the status and
  // by what the registry holds.
  FILE *out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(run_registry_confirm(options, out, stderr), TOOL_INVALID);
  std::fclose(out);
  EXPECT_EQ(state_of(first), "issued");
  EXPECT_EQ(state_of(second), "issued");
  // Only the issue: the refused attempt is not kept under the device whose block was read.
  EXPECT_EQ(events_of(first).size(), 1U);
  const std::vector<device_event> refused = events_of(second);
  ASSERT_EQ(refused.size(), 2U);
  EXPECT_EQ(to_text(refused[1].event), "confirm-refused");
  EXPECT_EQ(refused[1].detail, "the readback holds " + first + ", not " + second);

  // The same options with the right file now succeed: a refusal leaves the device issued, so it
  // does not bar a later confirm.
  options.readbacks = {(dir / "second.bin").string()};
  out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(run_registry_confirm(options, out, stderr), TOOL_OK);
  std::fclose(out);
  EXPECT_EQ(state_of(second), "programmed");
}

// Each test above runs once on each engine, with engine_name giving the suffix of its name.
INSTANTIATE_TEST_SUITE_P(engines, confirm_test,
                         ::testing::Values(test_engine::SQLITE, test_engine::POSTGRES),
                         engine_name);

}  // namespace
