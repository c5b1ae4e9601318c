// Tests of decode and verify: the round trip generator -> decode -> generator, each check on a
// fixture that fails it, the JSON output, --against, and the exit statuses of the tool. The
// end-to-end tests run the built generator and tool; the property tests call the decode API and
// build blocks in this process.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "block_build.h"
#include "checks.h"
#include "compare.h"
#include "decode.h"
#include "production_config.h"
#include "production_config_secur.h"
#include "render.h"
#include "run_program.h"

namespace {

using bytes = std::vector<std::uint8_t>;

constexpr std::size_t MAGIC = 4;  // file offset of the block

// Bytes above 7F keep their bit pattern through the conversion, so the way to a string and back
// loses nothing.
bytes to_bytes(const std::string &text) {
  return {text.begin(), text.end()};
}
std::string to_string(const bytes &data) {
  return {data.begin(), data.end()};
}

// Runs the generator on `input` and returns the output file's bytes.
std::string generate(const temp_dir &dir, const std::string &input, const std::string &name) {
  // The input is left beside the output as name.txt; the --against tests later use plug.bin.txt as
  // the input that plug.bin was built from.
  write_file(dir / (name + ".txt"), input);
  const run_result run = run_program(GENERATOR_PATH, {"-i", name + ".txt", "-o", name}, dir.path);
  // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot stand in a function
  // that returns a string.
  EXPECT_EQ(run.status, 0) << run.out;
  return read_file(dir / name);
}

// generator -> decode -> generator: the second file must equal the first, and the generator must
// take every line of the decoded text without a message.
void expect_round_trip(const std::string &input) {
  temp_dir dir;
  const std::string first = generate(dir, input, "first.bin");
  // Decode's standard output is at once its report and a generator input, so it is stored as it is
  // and fed back below.
  const run_result decoded = tool(dir, {"decode", "first.bin"});
  EXPECT_EQ(decoded.status, 0) << decoded.out;
  EXPECT_EQ(decoded.err, "");
  write_file(dir / "decoded.txt", decoded.out);
  const run_result again =
      run_program(GENERATOR_PATH, {"-i", "decoded.txt", "-o", "second.bin"}, dir.path);
  EXPECT_EQ(again.status, 0);
  // An empty output shows that no line was skipped or refused. Equal files alone would not show
  // it, as a refused line may leave the block unchanged.
  EXPECT_EQ(again.out, "") << decoded.out;
  // Compared as hex, so that a failure prints readable bytes rather than raw ones.
  EXPECT_EQ(hex(read_file(dir / "second.bin")), hex(first)) << decoded.out;
  const run_result verified = tool(dir, {"verify", "first.bin"});
  EXPECT_EQ(verified.status, 0);
  EXPECT_EQ(verified.out, "first.bin: OK\n");
}

// Stores a fresh block checksum, so that a fixture fails only the check it is made for.
void reseal(bytes &file) {
  // len is taken from the file itself, so a changed len must be stored before this call, and the
  // file must hold that many bytes behind the magic.
  const std::uint16_t len = load_le16(&file[MAGIC + OFFSET_LEN]);
  store_le32(&file[MAGIC + OFFSET_CRC],
             zb_calculate_production_config_crc(&file[MAGIC], static_cast<std::uint8_t>(len)));
}

// Keeps the order in which the checks were made, so the first name is also the verdict.
std::vector<std::string> failed_checks(const decoded_block &block) {
  std::vector<std::string> names;
  for (const decode_check &check : block.checks) {
    if (!check.ok) {
      names.push_back(check.name);
    }
  }
  return names;
}

// Read before the tests start. Numbers expected further down, such as the checksum 0x335B13B8, the
// install-code CRC 0x7D6E and the size of 98 bytes, come from this example and change with it.
const std::string SMART_PLUG_INPUT =
    read_file(std::filesystem::path(EXAMPLES_DIR) / "smart_plug.txt");

// ---- Round trip ------------------------------------------------------------------------------

TEST(DecodeRoundTrip, EveryExampleComesBackByteForByte) {
  // Counted because a loop over an empty folder would pass without testing anything.
  int examples = 0;
  for (const auto &entry : std::filesystem::directory_iterator(EXAMPLES_DIR)) {
    SCOPED_TRACE(entry.path().string());
    expect_round_trip(read_file(entry.path()));
    ++examples;
  }
  EXPECT_GE(examples, 3);
}

TEST(DecodeRoundTrip, VariedInputsComeBackByteForByte) {
  // What must come back is the first file, not the input text: a power of -100 returns as the
  // clamped value, and a long text as its first 16 bytes. In "abcdefghijklmno pqr" the cut falls
  // right behind the blank, so the stored text ends in whitespace with no NUL after it. The
  // smart_plug cases tell a section that was never touched from one that was given zeros, which
  // differ in the lead word alone.
  const std::vector<std::pair<const char *, std::string>> cases = {
      {"type word alone: defaults, no install code", "generic_device"},
      {"upper limits, lower-case install code",
       "generic_device\naps_channel_mask = FFFFFFFF\nextended_address = FFFFFFFFFFFFFFFF\n"
       "mac_tx_power = 37\ninstallcode = 83fed3407a939723a5c639b26916d505\n"},
      {"lower limits, zero address, all-zero install code",
       "generic_device\naps_channel_mask = 0\nextended_address = 0000000000000000\n"
       "mac_tx_power = -37\ninstallcode = 00000000000000000000000000000000\n"},
      {"clamped tx power", "generic_device\nmac_tx_power = -100\n"},
      {"ias_zone_sensor without keys", "ias_zone_sensor\n"},
      {"empty text fields", "ias_zone_sensor\nmanufacturer_name =\nmodel_id = \n"},
      {"16-character texts",
       "ias_zone_sensor\nmanufacturer_name = ABCDEFGHIJKLMNOP\n"
       "model_id = 0123456789abcdef\n"},
      {"long texts cut at 16, the 16th byte a blank",
       "ias_zone_sensor\nmanufacturer_name = abcdefghijklmno pqr\n"
       "model_id = tab\there #1 = x, y and z\n"},
      {"bytes that are not ASCII, inner CR, CRLF line ends",
       "ias_zone_sensor\r\nmanufacturer_name = Caf\xE9 \xFF\r\nmodel_id = M\xC3\xBCller\ra\r\n"},
      {"smart_plug without keys: lead_word 0", "smart_plug"},
      {"smart_plug with common keys only", "smart_plug\nmac_tx_power = 5\n"},
      {"smart_plug with a refused section key: lead_word 2, zero section",
       "smart_plug\ncolour = red\n"},
      {"smart_plug with a zero manufacturer code", "smart_plug\nmanufacturer_code = 0\n"},
      {"smart_plug at its limits",
       "smart_plug\nmanufacturer_name = ABCDEFGHIJKLMNO\tXYZ\nmodel_id = 0123456789ABCDE\v\n"
       "manufacturer_code = FFFF\novercurrent_ma = 65535\novervoltage_dv = 65535\n"},
      {"smart_plug with clamped numbers",
       "smart_plug\nmanufacturer_code = 80000000\novercurrent_ma = 70000\n"
       "overvoltage_dv = -5\n"},
  };
  for (const auto &[name, input] : cases) {
    SCOPED_TRACE(name);
    expect_round_trip(input);
  }
}

// A random block that the generator can write: every field within what an input can set, text
// fields of any bytes a value line carries.
bytes random_valid_file(std::mt19937 &rng) {
  // Gives 0 to n - 1. The standard fixes the numbers of mt19937 but not those of its
  // distributions, so a plain remainder yields the same blocks with any library.
  const auto pick = [&rng](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
  // Row 0 is generic_device, 1 is ias_zone_sensor and 2 is smart_plug; the branches on row below
  // rely on this order.
  const std::size_t row = pick(3);
  const std::size_t len = static_cast<std::size_t>(COMMON_PART_SIZE) +
                          static_cast<std::size_t>(application_list[row].section_size);
  // Starts zeroed, and that matters: parts skipped below must read as no install code, as a
  // section without keys or as the NUL bytes behind a text.
  bytes file(MAGIC + len, 0);
  std::copy(production_config_header.begin(), production_config_header.end(), file.begin());
  // Points into the vector, so file must not grow or shrink from here on.
  std::uint8_t *block = &file[MAGIC];
  // Must be in place before reseal, which reads len to know how many bytes to sum.
  store_le16(block + OFFSET_LEN, static_cast<std::uint16_t>(len));
  store_le16(block + OFFSET_VERSION, PRODUCTION_CONFIG_VERSION);
  store_le32(block + OFFSET_APS_CHANNEL_MASK, static_cast<std::uint32_t>(rng()));
  for (std::size_t i = 0; i < EXTENDED_ADDRESS_SIZE; ++i) {
    block[OFFSET_EXTENDED_ADDRESS + i] = static_cast<std::uint8_t>(rng());
  }
  // pick(75) gives 0 to 74, so the power runs from -37 to 37; a negative one is stored as its
  // two's complement byte, -3 as FD.
  const auto power = static_cast<std::uint8_t>(static_cast<int>(pick(75)) - 37);
  // The entries must all be equal, as an input has one power for all of them and the check refuses
  // a mixed set.
  std::fill_n(block + OFFSET_MAC_TX_POWER, MAC_TX_POWER_ENTRIES, power);
  // One block in three keeps its code and CRC at zero, which is how a block without an install
  // code looks.
  if (pick(3) != 0) {
    for (std::size_t i = 0; i < INSTALLCODE_SIZE; ++i) {
      block[OFFSET_INSTALLCODE + i] = static_cast<std::uint8_t>(rng());
    }
    store_le16(block + OFFSET_INSTALLCODE_CRC, installcode_crc(block + OFFSET_INSTALLCODE));
  }
  const auto random_text = [&](std::uint8_t *field) {
    // A quarter of the texts fill the field on purpose. A full field has no NUL and follows other
    // rules for its last byte, and a plain draw from 0 to 16 would seldom reach it.
    const std::size_t n = pick(4) == 0 ? TEXT_FIELD_SIZE : pick(TEXT_FIELD_SIZE + 1);
    for (std::size_t i = 0; i < n; ++i) {
      std::uint8_t b = 0;
      // Draws again until the byte is one a value line can carry at this place. NUL cannot come
      // up, as the draw starts at 1, and a line feed is refused everywhere. Whitespace is refused
      // as the first byte, and as the last byte when NUL bytes follow; at the end of a full field
      // it may stay.
      do {
        // Whitespace often, as it is where a value line gets hard.
        b = pick(4) == 0 ? static_cast<std::uint8_t>(" \t\v\f\r"[pick(5)])
                         : static_cast<std::uint8_t>(1 + pick(255));
      } while (b == '\n' || ((i == 0 || (i + 1 == n && n < TEXT_FIELD_SIZE)) &&
                             (b == ' ' || (b >= '\t' && b <= '\r'))));
      field[i] = b;
    }
  };
  // For row 0 the block has no section, and nothing is written through this pointer.
  std::uint8_t *section = block + OFFSET_APPLICATION_SECTION;
  if (row == 1) {
    random_text(section + IAS_ZONE_MANUFACTURER_NAME);
    random_text(section + IAS_ZONE_MODEL_ID);
  } else if (row == 2 && pick(4) != 0) {
    // One smart plug in four skips this branch and keeps lead word 0 with an all-zero section.
    // Once the lead word is set, the other section fields may hold any value, zero included.
    store_le16(section + SMART_PLUG_LEAD_WORD, SMART_PLUG_LEAD_WORD_VALUE);
    random_text(section + SMART_PLUG_MANUFACTURER_NAME);
    random_text(section + SMART_PLUG_MODEL_ID);
    store_le16(section + SMART_PLUG_MANUFACTURER_CODE, static_cast<std::uint16_t>(rng()));
    store_le16(section + SMART_PLUG_OVERCURRENT_MA, static_cast<std::uint16_t>(rng()));
    store_le16(section + SMART_PLUG_OVERVOLTAGE_DV, static_cast<std::uint16_t>(rng()));
  }
  // Has to be the last step, since the checksum covers the fields written above.
  reseal(file);
  return file;
}

// Decodes, renders and builds the rendered text through the generator's door.
std::optional<bytes> rebuild(const bytes &file) {
  // The file name is left empty, as it appears in a comment line and has no effect on the block
  // that is built.
  const std::string text = render_input_text(decode_block(file), "");
  const block_build built = build_block_from_text(text);
  // A message would mean that decode printed a line the generator does not accept, even if the
  // block came out right.
  EXPECT_TRUE(built.messages.empty()) << text;
  // The text named no device type. An empty optional is unequal to any file, so the caller's
  // comparison fails.
  if (built.type_row < 0) {
    return std::nullopt;
  }
  return built.file;
}

TEST(DecodeRoundTrip, RandomBlocksTheGeneratorCanWriteComeBack) {
  // The seed is constant, so a failing block turns up again at the same turn of the loop.
  std::mt19937 rng(20261231);
  for (int i = 0; i < 2000; ++i) {
    const bytes file = random_valid_file(rng);
    const decoded_block block = decode_block(file);
    // Stops at the first bad block and prints its bytes and its text, which is enough to repeat
    // the case alone.
    ASSERT_TRUE(block.valid) << hex(to_string(file)) << "\n" << render_input_text(block, "");
    ASSERT_EQ(rebuild(file), file) << render_input_text(block, "");
  }
}

// Whatever decode calls valid must come back exactly: a block that a value line cannot give
// must be called invalid.
TEST(DecodeRoundTrip, EveryMutatedBlockCalledValidComesBack) {
  std::mt19937 rng(5);
  // Both outcomes are counted, because the property is tested on the valid blocks alone.
  int still_valid = 0;
  int invalid = 0;
  for (int i = 0; i < 3000; ++i) {
    bytes file = random_valid_file(rng);
    // Picks a byte from the version up to the end of the block. The magic and len stay whole:
    // reseal needs a true len, and without either the block would be invalid at once.
    const std::size_t offset =
        MAGIC + OFFSET_VERSION + rng() % (file.size() - MAGIC - OFFSET_VERSION);
    // Zero is drawn more often than chance would give it, as a NUL in the middle of a text is a
    // case of its own. The new byte may equal the old one, which leaves the block valid.
    file[offset] = static_cast<std::uint8_t>(rng() % 4 == 0 ? 0 : rng());
    // Without a fresh checksum nearly every changed block would fail on that, and the checks of
    // the fields themselves would go untested.
    reseal(file);
    const decoded_block block = decode_block(file);
    // Nothing is asked of an invalid block here, as its text need not build the same file again.
    if (!block.valid) {
      ++invalid;
      continue;
    }
    ++still_valid;
    ASSERT_EQ(rebuild(file), file) << hex(to_string(file)) << "\n" << render_input_text(block, "");
  }
  // Guards the test itself: a decoder that called everything invalid would skip every comparison,
  // and one that refused next to nothing would show that the changes no longer reach the checks.
  EXPECT_GT(still_valid, 100);
  EXPECT_GT(invalid, 100);
}

// Every prefix of a good file and odd lengths around it decode without reading past the bytes
// (the sanitizer build catches that), and only the whole file is valid. The text decode prints
// is generator input whatever the bytes: type word, comments and known key lines only.
TEST(DecodeRobustness, ShortAndLongFilesDecodeWithinTheirBytes) {
  const std::set<std::string> keys = {"aps_channel_mask",  "extended_address",  "mac_tx_power",
                                      "installcode",       "manufacturer_name", "model_id",
                                      "manufacturer_code", "overcurrent_ma",    "overvoltage_dv"};
  std::mt19937 rng(7);
  bytes good = random_valid_file(rng);
  // Draws until the block is a smart plug, the longest type with 94 bytes, so that its prefixes
  // pass through the sizes of the two shorter types as well.
  while (good.size() != MAGIC + 94) {
    good = random_valid_file(rng);
  }
  // Runs from an empty file to 138 bytes, 40 more than the whole 98, well beyond what the decoded
  // block can store.
  for (std::size_t size = 0; size <= good.size() + 40; ++size) {
    bytes file(good.begin(), good.begin() + static_cast<long>(std::min(size, good.size())));
    // Sizes beyond the good file are filled with random bytes, so the bytes behind the block are
    // not all of one value.
    while (file.size() < size) {
      file.push_back(static_cast<std::uint8_t>(rng()));
    }
    const decoded_block block = decode_block(file);
    // A prefix of 58 bytes has the size of a whole generic_device file, yet its len still says 94,
    // so it must not pass as one.
    EXPECT_EQ(block.valid, size == good.size()) << size;
    // dump throws on a string that is not UTF-8, and the random texts often are not, so
    // render_json has to keep such bytes out of its strings.
    EXPECT_NO_THROW((void)render_json(block, "x").dump());
    std::istringstream text(render_input_text(block, "x"));
    std::string line;
    bool first = true;
    while (std::getline(text, line)) {
      // A line without " = " is taken whole, since find then gives npos; it has to be a comment or
      // the type word to pass.
      const std::string key = line.substr(0, line.find(" = "));
      // A type word is accepted on the first line alone. An empty line passes nowhere, and a key
      // outside the list would point to text that leaked out of a field.
      EXPECT_TRUE(line.starts_with("#") || keys.count(key) == 1 ||
                  (first &&
                   (line == "generic_device" || line == "ias_zone_sensor" || line == "smart_plug")))
          << size << ": " << line;
      first = false;
    }
  }
}

// ---- Checks ----------------------------------------------------------------------------------

struct corrupt_case {
  const char *name;
  // Works on a copy of the good file and may also change its size.
  std::function<void(bytes &)> corrupt;
  const char *check;    // the first failed check, named in the verdict
  const char *message;  // a part of its message
  bool alone;           // no other check fails
};

TEST(DecodeChecks, EachCheckFailsOnItsOwnFixture) {
  // Offsets in the file, not in the block, so they include the four bytes of the magic.
  constexpr std::size_t name_at = MAGIC + OFFSET_APPLICATION_SECTION + SMART_PLUG_MANUFACTURER_NAME;
  constexpr std::size_t model_at = MAGIC + OFFSET_APPLICATION_SECTION + SMART_PLUG_MODEL_ID;
  constexpr std::size_t lead_at = MAGIC + OFFSET_APPLICATION_SECTION + SMART_PLUG_LEAD_WORD;
  // The expected numbers follow from the good file. Flipping the top bit of the fourth checksum
  // byte turns 33 into B3, and as that byte is the highest one, 0x335B13B8 is read as 0xB35B13B8.
  // The cases marked false damage something that other checks need too: a file short of one byte
  // also has too few bytes for its checksum. A byte added at the end leaves all but the size
  // intact.
  const std::vector<corrupt_case> cases = {
      {"bad magic", [](bytes &f) { f[0] = 0xE6; }, "magic", "found E6 37 DD F6", true},
      {"empty file", [](bytes &f) { f.clear(); }, "magic", "only 0 bytes", false},
      {"magic alone", [](bytes &f) { f.resize(MAGIC); }, "len", "ends before len", false},
      {"truncated file", [](bytes &f) { f.pop_back(); }, "file_size",
       "truncated: 97 bytes, len 94 needs 98 bytes", false},
      {"trailing byte", [](bytes &f) { f.push_back(0); }, "file_size",
       "trailing bytes: 99 bytes, len 94 needs 98 bytes", true},
      {"wrong len",
       [](bytes &f) {
         // No device type has 60 bytes, so the type is found by the file size instead. Resealing
         // sums the first 60 bytes, which are all there.
         store_le16(&f[MAGIC + OFFSET_LEN], 60);
         reseal(f);
       },
       "len", "60 is not 54, 86 or 94", false},
      {"len of another type", [](bytes &f) { store_le16(&f[MAGIC + OFFSET_LEN], 86); }, "file_size",
       "trailing bytes: 98 bytes, len 86 needs 90 bytes", false},
      {"version 2",
       [](bytes &f) {
         // Resealed, so the checksum holds and the version stands alone as the failure.
         store_le16(&f[MAGIC + OFFSET_VERSION], 2);
         reseal(f);
       },
       "version", "2, expected 1", true},
      {"one flipped bit in the block", [](bytes &f) { f[MAGIC + OFFSET_EXTENDED_ADDRESS] ^= 8; },
       "block_checksum", "stored 0x335B13B8, computed 0x", true},
      {"one flipped bit in the checksum", [](bytes &f) { f[MAGIC + OFFSET_CRC + 3] ^= 0x80; },
       "block_checksum", "stored 0xB35B13B8, computed 0x335B13B8", true},
      {"wrong install-code CRC",
       [](bytes &f) {
         // The CRC is stored low byte first, so this turns 0x7D6E into 0x7D6F.
         f[MAGIC + OFFSET_INSTALLCODE_CRC] ^= 1;
         reseal(f);
       },
       "installcode_crc", "CRC-16/X-25 stored 0x7D6F, computed 0x7D6E", true},
      {"install-code CRC without a code",
       [](bytes &f) {
         // The code is gone but its CRC stays, and those two bytes are enough for the block to
         // count as having an install code. The CRC is therefore still compared rather than passed
         // over.
         std::fill_n(&f[MAGIC + OFFSET_INSTALLCODE], INSTALLCODE_SIZE, 0);
         reseal(f);
       },
       "installcode_crc", "stored 0x7D6E, computed 0x", true},
      {"unequal tx power entries",
       [](bytes &f) {
         // One entry of sixteen is changed to a value within the range, so it is the inequality
         // that fails and not the limit.
         f[MAGIC + OFFSET_MAC_TX_POWER + 5] = 4;
         reseal(f);
       },
       "mac_tx_power", "entries differ: -3 -3 -3 -3 -3 4 -3", true},
      {"tx power outside -37..37",
       [](bytes &f) {
         // All entries are set alike, so they pass as equal and the range is what fails.
         std::fill_n(&f[MAGIC + OFFSET_MAC_TX_POWER], MAC_TX_POWER_ENTRIES, 40);
         reseal(f);
       },
       "mac_tx_power", "40 is outside -37..37", true},
      {"lead_word 3",
       [](bytes &f) {
         // The high byte of the lead word is already 0, so writing the low byte makes the whole
         // word 3.
         f[lead_at] = 3;
         reseal(f);
       },
       "lead_word", "3, expected 0 or 2", true},
      {"section bytes while lead_word is 0",
       [](bytes &f) {
         // The names and numbers of the plug are still in the section, which a lead word of 0 does
         // not allow.
         f[lead_at] = 0;
         reseal(f);
       },
       "lead_word", "0, but section bytes are set", true},
      {"NUL inside a text",
       [](bytes &f) {
         // The text becomes "Exa", a NUL and "ple Labs". Reading stops at the NUL, so the rest
         // could not be written back.
         f[name_at + 3] = 0;
         reseal(f);
       },
       "manufacturer_name", "a NUL byte at offset 3 is followed by other bytes", true},
      {"text beginning with whitespace",
       [](bytes &f) {
         // Blanks in front of a value do not survive a value line, so a text that starts with one
         // could not come back.
         f[name_at] = ' ';
         reseal(f);
       },
       "manufacturer_name", "begins with whitespace", true},
      {"text ending in whitespace before its NUL bytes",
       [](bytes &f) {
         // Offset 11 is the last letter of "Example Labs". NUL bytes follow it, so the tab ends
         // the text, unlike whitespace in the last place of a full field.
         f[name_at + 11] = '\t';
         reseal(f);
       },
       "manufacturer_name", "ends with whitespace", true},
      {"text holding a line end",
       [](bytes &f) {
         // A line feed would end the value line there and turn the rest of the text into a line of
         // its own.
         f[model_at + 2] = '\n';
         reseal(f);
       },
       "model_id", "a line end (0A) at offset 2", true},
  };

  temp_dir dir;
  const std::string good = generate(dir, SMART_PLUG_INPUT, "good.bin");
  for (const corrupt_case &c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so that damage does not add up from one to the next.
    bytes file = to_bytes(good);
    c.corrupt(file);
    write_file(dir / "bad.bin", to_string(file));

    const decoded_block block = decode_block(file);
    ASSERT_FALSE(block.valid);
    // Must hold before the next line follows the pointer.
    ASSERT_NE(block.first_failure(), nullptr);
    EXPECT_EQ(block.first_failure()->name, c.check);
    // Shows that a fixture tests what it claims to: a second failing check could otherwise hide
    // that the intended one went wrong.
    if (c.alone) {
      EXPECT_EQ(failed_checks(block), std::vector<std::string>{c.check});
    }

    // The same bytes go through the built tool, so the printed verdict must agree with what the
    // decoder found in this process.
    const run_result verified = tool(dir, {"verify", "bad.bin"});
    EXPECT_EQ(verified.status, 1);
    EXPECT_TRUE(verified.out.starts_with(std::string("bad.bin: INVALID: ") + c.check + ": "))
        << verified.out;
    EXPECT_NE(verified.out.find(c.message), std::string::npos) << verified.out;

    // An invalid file is still decoded and reported in full; the status is what tells a script.
    const run_result decoded = tool(dir, {"decode", "bad.bin"});
    EXPECT_EQ(decoded.status, 1);
    // The leading line feed ties the match to the start of a line, so the same words inside
    // another comment do not count.
    EXPECT_NE(decoded.out.find(std::string("\n# ") + c.check + ": FAILED: "), std::string::npos)
        << decoded.out;
    EXPECT_NE(decoded.out.find(", " + std::to_string(file.size()) + " bytes: INVALID\n"),
              std::string::npos)
        << decoded.out;
  }
}

TEST(DecodeChecks, TextsThatNoValueLineCarriesAreCommentedOutEscaped) {
  temp_dir dir;
  bytes file = to_bytes(generate(dir, SMART_PLUG_INPUT, "good.bin"));
  const std::string injected = "x\ninstallcode=";  // 14 bytes
  // Copied out unescaped, this model id would become two lines, and the second would read as an
  // install-code line of the input. It covers the whole old text of 11 bytes.
  std::copy(injected.begin(), injected.end(),
            &file[MAGIC + OFFSET_APPLICATION_SECTION + SMART_PLUG_MODEL_ID]);
  file[MAGIC + OFFSET_APPLICATION_SECTION + SMART_PLUG_MODEL_ID + 14] = 0;
  file[MAGIC + OFFSET_APPLICATION_SECTION + SMART_PLUG_MODEL_ID + 15] = 0;
  reseal(file);
  const std::string text = render_input_text(decode_block(file), "bad.bin");
  // The line feed must appear as \x0A within one comment line, so a reader sees the text while the
  // generator passes over it.
  EXPECT_NE(text.find("\n# not written back: model_id = x\\x0Ainstallcode=\n"), std::string::npos)
      << text;
  // Written without blanks around the equals sign, as in the planted text; the block's real
  // install code is printed with blanks and does not match.
  EXPECT_EQ(text.find("\ninstallcode=\n"), std::string::npos);
  // The key must not appear as a live line at all, not even with a shortened value.
  EXPECT_EQ(text.find("\nmodel_id"), std::string::npos);
}

TEST(DecodeChecks, CommentsReportEachCheckOfAGoodFile) {
  temp_dir dir;
  generate(dir, SMART_PLUG_INPUT, "plug.bin");
  const run_result decoded = tool(dir, {"decode", "plug.bin"});
  EXPECT_EQ(decoded.status, 0);
  // The text is compared whole, so any change in the wording, the order of the checks or the order
  // of the keys shows up here. The size is 4 bytes of magic and 94 of block.
  EXPECT_EQ(decoded.out,
            "smart_plug\n"
            "# plug.bin, 98 bytes: valid\n"
            "# magic: ok: E7 37 DD F6\n"
            "# len: ok: 94, smart_plug\n"
            "# file_size: ok: 98 bytes, the magic and len 94\n"
            "# version: ok: 1\n"
            "# block_checksum: ok: 0x335B13B8\n"
            "# installcode_crc: ok: CRC-16/X-25 0x7D6E\n"
            "# mac_tx_power: ok: 16 entries of -3\n"
            "# lead_word: ok: 2: a section key was given\n"
            "# manufacturer_name: ok: 12 bytes\n"
            "# model_id: ok: 11 bytes\n"
            "aps_channel_mask = 07FFF800\n"
            "extended_address = 00124B00ABCDEF01\n"
            "mac_tx_power = -3\n"
            "installcode = C5A8E0F2D11B5E4396F1A7D20C3B8E61\n"
            "manufacturer_name = Example Labs\n"
            "model_id = PLUG-EU-16A\n"
            "manufacturer_code = 1234\n"
            "overcurrent_ma = 16000\n"
            "overvoltage_dv = 2530\n");

  generate(dir, "smart_plug\n", "bare.bin");
  const run_result bare = tool(dir, {"decode", "bare.bin"});
  EXPECT_EQ(bare.status, 0);
  EXPECT_NE(bare.out.find("# installcode_crc: ok: no install code\n"), std::string::npos);
  EXPECT_NE(bare.out.find("# lead_word: ok: 0: no section key was given\n"), std::string::npos);
  // The power must be the last line. Any section key, even one set to zero, would make the
  // generator store lead word 2, and the block would no longer come back the same.
  EXPECT_TRUE(bare.out.ends_with("\nmac_tx_power = 0\n")) << bare.out;
}

// ---- JSON ------------------------------------------------------------------------------------

TEST(DecodeJson, FieldsAndChecksParseBack) {
  temp_dir dir;
  const std::string plug = generate(dir, SMART_PLUG_INPUT, "plug.bin");
  // The first text holds E9 on its own, which is not UTF-8; the second holds a proper two-byte
  // letter and quotes that JSON has to escape.
  generate(dir, "ias_zone_sensor\nmanufacturer_name = Caf\xE9\nmodel_id = M\xC3\xBCller \"1\"\n",
           "latin.bin");
  const run_result run = tool(dir, {"decode", "--json", "plug.bin", "latin.bin"});
  EXPECT_EQ(run.status, 0);
  // Output that is not one whole JSON document makes parse throw, which fails the test.
  const nlohmann::json doc = nlohmann::json::parse(run.out);
  ASSERT_TRUE(doc.is_array());
  ASSERT_EQ(doc.size(), 2U);

  const nlohmann::json &p = doc[0];
  EXPECT_EQ(p["file"], "plug.bin");
  EXPECT_EQ(p["file_size"], 98);
  EXPECT_EQ(p["device_type"], "smart_plug");
  EXPECT_EQ(p["valid"], true);
  const nlohmann::json &f = p["fields"];
  // Checksums, masks and addresses are strings in the hex form of the text output, while plain
  // quantities such as len are JSON numbers.
  EXPECT_EQ(f["crc"], "0x335B13B8");
  EXPECT_EQ(f["len"], 94);
  EXPECT_EQ(f["version"], 1);
  EXPECT_EQ(f["aps_channel_mask"], "07FFF800");
  EXPECT_EQ(f["extended_address"], "00124B00ABCDEF01");
  // The round brackets make sixteen entries of -3; braces would make a list of the two numbers 16
  // and -3.
  EXPECT_EQ(f["mac_tx_power"], nlohmann::json(std::vector<int>(16, -3)));
  EXPECT_EQ(f["installcode"], "C5A8E0F2D11B5E4396F1A7D20C3B8E61");
  EXPECT_EQ(f["installcode_crc"], "0x7D6E");
  EXPECT_EQ(f["lead_word"], 2);
  EXPECT_EQ(f["manufacturer_name"]["text"], "Example Labs");
  // The hex is the whole field of 16 bytes, with four NUL bytes behind the 12 of the text.
  EXPECT_EQ(f["manufacturer_name"]["hex"], "4578616D706C65204C61627300000000");
  EXPECT_EQ(f["model_id"]["text"], "PLUG-EU-16A");
  EXPECT_EQ(f["manufacturer_code"], "1234");
  EXPECT_EQ(f["overcurrent_ma"], 16000);
  EXPECT_EQ(f["overvoltage_dv"], 2530);
  std::vector<std::string> names;
  for (const nlohmann::json &check : p["checks"]) {
    names.push_back(check["name"]);
    EXPECT_EQ(check["ok"], true) << check;
  }
  // The list must match in order as well as in content, since tests here and below pick checks by
  // their index.
  EXPECT_EQ(names, (std::vector<std::string>{"magic", "len", "file_size", "version",
                                             "block_checksum", "installcode_crc", "mac_tx_power",
                                             "lead_word", "manufacturer_name", "model_id"}));
  EXPECT_EQ(p["checks"][4]["message"], "0x335B13B8");
  // The published install code with its CRC gives the published link key.
  generate(dir, "generic_device\ninstallcode = 83FED3407A939723A5C639B26916D505\n", "known.bin");
  // One file still gives an array, so a script can read one result and many in the same way.
  const nlohmann::json known =
      nlohmann::json::parse(tool(dir, {"decode", "--json", "known.bin"}).out);
  EXPECT_EQ(known[0]["link_key"], "66B6900981E1EE3CA4206B6B861C02BB");
  EXPECT_TRUE(doc[1]["link_key"].is_null()) << "no install code, no key";

  const nlohmann::json &l = doc[1];
  EXPECT_EQ(l["device_type"], "ias_zone_sensor");
  // This device type has no lead word, so the key is left out rather than given as null.
  EXPECT_FALSE(l["fields"].contains("lead_word"));
  EXPECT_TRUE(l["fields"]["manufacturer_name"]["text"].is_null());  // E9 alone is not UTF-8
  EXPECT_EQ(l["fields"]["manufacturer_name"]["hex"], "436166E9000000000000000000000000");
  EXPECT_EQ(l["fields"]["model_id"]["text"], "M\xC3\xBCller \"1\"");
  EXPECT_EQ(l["fields"]["model_id"]["hex"], "4DC3BC6C6C6572202231220000000000");
}

TEST(DecodeJson, InvalidAndUnreadableFilesAreInTheArray) {
  temp_dir dir;
  std::string plug = generate(dir, SMART_PLUG_INPUT, "plug.bin");
  // Not resealed, so the checksum fails as well; the version is checked earlier and stays the
  // verdict.
  plug[MAGIC + OFFSET_VERSION] = 2;
  write_file(dir / "bad.bin", plug);
  const run_result run = tool(dir, {"verify", "--json", "bad.bin", "missing.bin"});
  // The file that cannot be read decides the status: 2 wins over the 1 that the invalid file alone
  // would give.
  EXPECT_EQ(run.status, 2);
  const nlohmann::json doc = nlohmann::json::parse(run.out);
  ASSERT_EQ(doc.size(), 2U);
  EXPECT_EQ(doc[0]["valid"], false);
  EXPECT_EQ(doc[0]["checks"][3]["name"], "version");
  EXPECT_EQ(doc[0]["checks"][3]["ok"], false);
  EXPECT_EQ(doc[0]["checks"][3]["message"], "2, expected 1");
  // An unreadable file keeps its place in the array, with an error in place of checks, so results
  // still line up with the arguments.
  EXPECT_EQ(doc[1]["file"], "missing.bin");
  EXPECT_EQ(doc[1]["valid"], false);
  EXPECT_EQ(doc[1]["error"], "No such file or directory");
}

// ---- verify --against ------------------------------------------------------------------------

TEST(VerifyAgainst, NamesTheFirstFieldThatDiffers) {
  temp_dir dir;
  generate(dir, SMART_PLUG_INPUT, "plug.bin");
  std::string other = SMART_PLUG_INPUT;
  // The one digit changes the stored bytes from 80 3E to 81 3E. Were the number gone from the
  // example, replace would throw rather than leave the input as it was.
  other.replace(other.find("16000"), 5, "16001");
  write_file(dir / "other.txt", other);
  write_file(dir / "generic.txt", "generic_device\n");
  // Needs the example to end in a line end, or the bad line would join its last one.
  write_file(dir / "noisy.txt", SMART_PLUG_INPUT + "a bad line\n");

  const run_result same = tool(dir, {"verify", "plug.bin", "--against", "noisy.txt"});
  EXPECT_EQ(same.status, 0);
  EXPECT_EQ(same.out, "plug.bin: OK, same as noisy.txt\n");  // generator messages stay off stdout
  // The skipped line is reported on standard error, and the comparison goes on with the block
  // built from the rest.
  EXPECT_NE(same.err.find("Skipping bad line:\ta bad line"), std::string::npos);

  // The option stands before the file here and behind it above; both orders have to work.
  const run_result differs = tool(dir, {"verify", "--against", "other.txt", "plug.bin"});
  EXPECT_EQ(differs.status, 1);
  // The checksums differ as well, but they are compared last, so the field that was changed is the
  // one named.
  EXPECT_EQ(differs.out,
            "plug.bin: DIFFERENT from other.txt: first difference in overcurrent_ma (file: 80 3E, "
            "other.txt: 81 3E)\n");

  // The lengths are 94 and 54. The difference is found in len, long before the missing section
  // could show it.
  const run_result type = tool(dir, {"verify", "--against", "generic.txt", "plug.bin"});
  EXPECT_EQ(type.status, 1);
  EXPECT_TRUE(
      type.out.starts_with("plug.bin: DIFFERENT from generic.txt: first difference in len "))
      << type.out;

  std::string flipped = read_file(dir / "plug.bin");
  // Left without a new checksum on purpose: the file is then invalid and different at once, and
  // the verdict has to name both.
  flipped[MAGIC + OFFSET_APS_CHANNEL_MASK] ^= 1;
  write_file(dir / "flipped.bin", flipped);
  const run_result invalid = tool(dir, {"verify", "--against", "plug.bin.txt", "flipped.bin"});
  EXPECT_EQ(invalid.status, 1);
  EXPECT_TRUE(invalid.out.starts_with("flipped.bin: INVALID: block_checksum: "));
  EXPECT_TRUE(invalid.out.ends_with("; first difference from plug.bin.txt in aps_channel_mask\n"))
      << invalid.out;

  const run_result json = tool(dir, {"verify", "--json", "--against", "other.txt", "plug.bin"});
  EXPECT_EQ(json.status, 1);
  // The document has one entry for the one file, and the comparison is an object within it.
  const nlohmann::json against = nlohmann::json::parse(json.out)[0]["against"];
  EXPECT_EQ(against["input"], "other.txt");
  EXPECT_EQ(against["same"], false);
  EXPECT_EQ(against["first_difference"]["field"], "overcurrent_ma");
  EXPECT_EQ(against["first_difference"]["file"], "80 3E");
  EXPECT_EQ(against["first_difference"]["input"], "81 3E");
}

TEST(VerifyAgainst, AnInputThatGivesNoBlockIsAnError) {
  temp_dir dir;
  generate(dir, SMART_PLUG_INPUT, "plug.bin");
  write_file(dir / "unknown.txt", "toaster\n");
  const run_result unknown = tool(dir, {"verify", "--against", "unknown.txt", "plug.bin"});
  // Without a block to compare with there is no verdict on plug.bin, although that file is good,
  // so nothing goes to standard output.
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.out, "");
  EXPECT_NE(unknown.err.find("unknown.txt names no device type"), std::string::npos);

  const run_result missing = tool(dir, {"verify", "--against", "missing.txt", "plug.bin"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.out, "");
  EXPECT_NE(missing.err.find("cannot open missing.txt"), std::string::npos);
}

// ---- Exit statuses ---------------------------------------------------------------------------

TEST(DecodeCommandLine, UsageErrorsExitWithTwo) {
  temp_dir dir;
  generate(dir, SMART_PLUG_INPUT, "plug.bin");
  // In order: no command, a command without files twice, an unknown command, an unknown option,
  // and --against without its input.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"decode"},
      {"verify"},
      {"inspect", "plug.bin"},
      {"decode", "--yaml", "plug.bin"},
      {"verify", "plug.bin", "--against"},
  };
  for (const auto &args : cases) {
    const run_result run = tool(dir, args);
    EXPECT_EQ(run.status, 2) << ::testing::PrintToString(args);
    // Standard output stays empty, so a script reading results does not take the usage message for
    // one.
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err, "");
  }
}

TEST(DecodeCommandLine, UnreadableFilesExitWithTwoAndTheOthersAreStillChecked) {
  temp_dir dir;
  generate(dir, SMART_PLUG_INPUT, "plug.bin");
  // A folder exists and may even open on some systems, but its content cannot be read as a file.
  std::filesystem::create_directory(dir / "folder");
  for (const char *command : {"verify", "decode"}) {
    SCOPED_TRACE(command);
    // The good file stands between two that cannot be read, so stopping at the first error would
    // lose its result.
    const run_result run = tool(dir, {command, "missing.bin", "plug.bin", "folder"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("cannot read missing.bin: No such file or directory\n"),
              std::string::npos);
    // The reason behind the colon is not compared here.
    EXPECT_NE(run.err.find("cannot read folder: "), std::string::npos);
    // Nothing may come before the result of plug.bin, although missing.bin was named first.
    EXPECT_TRUE(
        run.out.starts_with(std::string(command) == "verify" ? "plug.bin: OK\n" : "smart_plug\n"));
  }
}

TEST(DecodeCommandLine, AnyInvalidFileMakesTheStatusOne) {
  temp_dir dir;
  std::string plug = generate(dir, SMART_PLUG_INPUT, "plug.bin");
  // One byte more makes 99, while len still asks for 98.
  plug.push_back('\0');
  write_file(dir / "long.bin", plug);
  const run_result run = tool(dir, {"verify", "plug.bin", "long.bin"});
  // The good file does not outweigh the bad one, and both get a line in the order they were named.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "plug.bin: OK\n"
            "long.bin: INVALID: file_size: trailing bytes: 99 bytes, len 94 needs 98 bytes\n");
  const run_result decoded = tool(dir, {"decode", "plug.bin", "long.bin"});
  EXPECT_EQ(decoded.status, 1);
  // One text per file, a blank line between them.
  EXPECT_NE(
      decoded.out.find("overvoltage_dv = 2530\n\nsmart_plug\n# long.bin, 99 bytes: INVALID\n"),
      std::string::npos);
}

}  // namespace

namespace {

// verify's verdict line stays as scripts read it; what no device should ship with is a note on
// standard error and a warning in the JSON.
TEST(Verify, NotesABlockWithoutItsOwnAddressOrInstallCode) {
  temp_dir dir;
  struct note_case {
    const char *input;
    std::vector<std::string> notes;
  };
  // The first case has both an address and a code and must give no note. An address of all ones
  // has the group bit set too, yet just the more telling note is expected. In the last case the
  // first byte is 01, whose lowest bit is the group bit.
  const note_case cases[] = {
      {"smart_plug\nextended_address = 00124B00ABCDEF01\n"
       "installcode = C5A8E0F2D11B5E4396F1A7D20C3B8E61\n",
       {}},
      {"smart_plug\n", {"address all zeros", "no install code"}},
      {"smart_plug\nextended_address = FFFFFFFFFFFFFFFF\n",
       {"address all ones", "no install code"}},
      {"smart_plug\nextended_address = 01124B00ABCDEF01\n"
       "installcode = C5A8E0F2D11B5E4396F1A7D20C3B8E61\n",
       {"address: the group bit (the lowest bit of its first byte) is set"}},
  };
  for (const note_case &c : cases) {
    SCOPED_TRACE(c.input);
    generate(dir, c.input, "plug.bin");
    const run_result text = tool(dir, {"verify", "plug.bin"});
    // A note leaves the file valid: status and verdict line are those of a file without notes.
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.out, "plug.bin: OK\n");
    // Built in full and compared as a whole, so the first case also proves that standard error
    // stays empty.
    std::string err;
    for (const std::string &note : c.notes) {
      err += "plug.bin: note: " + note + "\n";
    }
    EXPECT_EQ(text.err, err);
    const run_result json = tool(dir, {"verify", "--json", "plug.bin"});
    EXPECT_EQ(json.status, 0);
    // The JSON has the notes without the file name in front. at throws when the key is missing, so
    // a block without notes must still carry an empty list.
    EXPECT_EQ(nlohmann::json::parse(json.out).at(0).at("warnings"), nlohmann::json(c.notes));
  }
}

}  // namespace
