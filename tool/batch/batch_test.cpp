// Tests of batch. End to end: the built tool turns a template and a devices table into files
// that must equal, byte for byte, what the built generator makes from the equivalent input (the
// template followed by one "key = value" line per column), with a manifest that matches the
// files; every refused batch exits 1 with its messages and writes nothing; --overwrite and
// --random-installcodes; a batch killed while it writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "bytes.h"
#include "decode.h"
#include "link_key.h"
#include "production_config.h"
#include "production_config_secur.h"
#include "run_program.h"

namespace {

namespace fs = std::filesystem;

// The OFFSET_ constants count from the start of the block, so a read from a whole file adds these
// 4 bytes first. Leaving them out would read a field 4 bytes too early.
constexpr std::size_t MAGIC = 4;  // file offset of the block

// The names are relative and fit a run whose working directory is the test's own temporary one.
// Extra options go at the end, after the value of --out-dir, so they cannot split an option from
// its value.
std::vector<std::string> batch_args(const std::vector<std::string> &extra = {}) {
  std::vector<std::string> args = {"batch",       "--template", "template.txt", "--devices",
                                   "devices.csv", "--out-dir",  "out"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// The hex text of bytes.h may hold blanks between bytes, while file names and manifest fields have
// none, so the blanks are taken out before comparing.
std::string hex_digits(std::string_view bytes) {
  std::string text = hex(bytes);
  text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
  return text;
}

// The cast matters where char is signed: 0xFF would otherwise widen to a negative number and spoil
// the shifts and comparisons of the callers. A file too short for the offset makes at() throw
// instead of reading past the end.
std::uint8_t byte_at(const std::string &file, std::size_t offset) {
  return static_cast<std::uint8_t>(file.at(offset));
}

// The extended address of a generator output file, most significant digit first.
std::string file_address(const std::string &file) {
  // The address is stored least significant byte first, so the bytes are reversed before they are
  // printed. Stored as 01 00 00 00 00 4B 12 00, it reads 00124B0000000001.
  std::string bytes = file.substr(MAGIC + OFFSET_EXTENDED_ADDRESS, EXTENDED_ADDRESS_SIZE);
  std::reverse(bytes.begin(), bytes.end());
  return hex_digits(bytes);
}

// The manifest row of an output file, from its bytes.
std::string expected_manifest_row(const std::string &file) {
  const std::string address = file_address(file);
  // Takes the two CRC bytes along with the code, since they follow it directly in the block and
  // the manifest shows both as one field.
  const std::string code =
      hex_digits(file.substr(MAGIC + OFFSET_INSTALLCODE, INSTALLCODE_SIZE + 2));
  std::uint32_t checksum = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    // The checksum is stored low byte first, and byte i moves up by 8 * i bits. The bytes 78 56 34
    // 12 give 0x12345678, whatever the byte order of the machine running the test.
    checksum |= static_cast<std::uint32_t>(byte_at(file, MAGIC + OFFSET_CRC + i)) << (8 * i);
  }
  std::array<char, 9> checksum_text{};
  std::snprintf(checksum_text.data(), checksum_text.size(), "%08X", checksum);
  // The link key is worked out from the code and CRC as bytes, so the hex text is turned back into
  // them. The key in the expected row thus comes from the block and not from the manifest under
  // test.
  std::array<std::uint8_t, INSTALLCODE_AND_CRC_SIZE> code_bytes{};
  EXPECT_TRUE(parse_hex(code, code_bytes));
  return address + ".bin," + address + "," + code + "," + checksum_text.data() + ",Z:" + address +
         "$I:" + code + "," + link_key_text(code_bytes);
}

// Gives the lines without their CRLF. For "a\r\nb\r\n" it gives two lines and start ends at 6, the
// size of the text. A last line that lacks its CRLF is not returned, and the check after the loop
// reports it.
std::vector<std::string> split_crlf(const std::string &text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "text after the last CRLF";
  return lines;
}

// A directory is listed in no particular order, so the names go into a set, which compares equal
// whatever that order was.
std::set<std::string> directory_names(const fs::path &dir) {
  std::set<std::string> names;
  for (const auto &entry : fs::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Runs the generator on `input` (it must take every line without a message) and returns the file.
std::string generate(const temp_dir &dir, const std::string &input) {
  // Both files lie beside out/, not in it, so they do not disturb the check of what out/ holds.
  // Each call replaces them, which is why the result is read before returning.
  write_file(dir / "equivalent.txt", input);
  const run_result run =
      run_program(GENERATOR_PATH, {"-i", "equivalent.txt", "-o", "equivalent.bin"}, dir.path);
  EXPECT_EQ(run.status, 0);
  // The generator reports a line it skips on standard output and may still write a block. Without
  // this check a mistyped case could compare the batch with a block that lacks a value.
  EXPECT_EQ(run.out, "") << input;
  return read_file(dir / "equivalent.bin");
}

// The template followed by one line per column of a row.
std::string equivalent_input(std::string template_text, const std::vector<std::string> &header,
                             const std::vector<std::string> &row) {
  // Without this line end the first column would run into the template's last line. A template
  // ending in "model_id = M" would give "model_id = Minstallcode = 2222..." and lose the code.
  if (!template_text.empty() && template_text.back() != '\n') {
    template_text += '\n';
  }
  for (std::size_t column = 0; column < header.size(); ++column) {
    // Names and values go in as they stand, blanks included, so that trimming is left to the
    // generator. The lines come after the template's, which lets a row's value replace the
    // template's for the same key. A row with fewer values than the header makes at() throw.
    template_text += header[column] + " = " + row.at(column) + "\n";
  }
  return template_text;
}

// out/ holds exactly the given files and manifest.csv, the manifest has one row per file in the
// given order, matching the file's bytes, and `verify` passes every file.
void expect_manifest_and_verify(const temp_dir &dir, const std::vector<std::string> &files) {
  // The names are compared as a whole set, so a lock or temporary file left behind fails the test
  // just as an absent block does.
  std::set<std::string> expected_names(files.begin(), files.end());
  expected_names.insert("manifest.csv");
  EXPECT_EQ(directory_names(dir / "out"), expected_names);

  const std::vector<std::string> lines = split_crlf(read_file(dir / "out/manifest.csv"));
  // One header line and one line per file. The check must be fatal, because the loop below reads
  // lines[i + 1] for each file. It leaves this helper only: the calling test goes on.
  ASSERT_EQ(lines.size(), files.size() + 1);
  EXPECT_EQ(lines[0],
            "file_name,extended_address,installcode_and_crc,block_checksum,label,link_key");
  // All files go to a single verify run, whose output must list them in the order they were given.
  // The arguments and the expected verdicts are therefore built in the same loop.
  std::vector<std::string> verify_args = {"verify"};
  std::string verdicts;
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(lines[i + 1], expected_manifest_row(read_file(dir / "out" / files[i])));
    verify_args.push_back("out/" + files[i]);
    verdicts += "out/" + files[i] + ": OK\n";
  }
  const run_result verified = tool(dir, verify_args);
  EXPECT_EQ(verified.status, 0);
  EXPECT_EQ(verified.out, verdicts);
}

// ---- Batches that are written ----------------------------------------------------------------

struct written_case {
  // One batch that must succeed. The csv is what the tool parses, while header and rows are the
  // same table written out by hand, so an error in the tool's CSV reading cannot hide in the
  // expected values.
  const char *name;
  std::string template_text;
  std::string csv;
  // The table as the test reads it: the keys as written and each row's values.
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> extra_args;
};

// Holds neither an address nor an install code, so these must come from the table or from
// --random-installcodes. It must stay above the case tables: they copy it while they are
// initialised, and objects in one source file are initialised in the order they are defined.
const std::string PLUG_TEMPLATE =
    "smart_plug\n"
    "# shared settings\n"
    "aps_channel_mask = 07FFF800\n"
    "mac_tx_power = -3\n"
    "manufacturer_name = Example Labs\n"
    "manufacturer_code = 1234\n"
    "overcurrent_ma = 16000\n"
    "overvoltage_dv = 2530\n";

// Each case feeds the tool a form of table that is easy to get wrong. For the longest value,
// "model_id = " is 11 characters and 1012 more make 1023. The refused cases hold its counterpart
// with 1013, one character over the limit.
const std::vector<written_case> WRITTEN_CASES = {
    {"plain table, LF line ends",
     PLUG_TEMPLATE,
     "extended_address,installcode,model_id\n"
     "00124B0000000001,C5A8E0F2D11B5E4396F1A7D20C3B8E61,PLUG-EU-16A\n"
     "00124B0000000002,C5A8E0F2D11B5E4396F1A7D20C3B8E62,PLUG-EU-16A\n"
     "00124B0000000003,C5A8E0F2D11B5E4396F1A7D20C3B8E63,PLUG-UK-13A\n",
     {"extended_address", "installcode", "model_id"},
     {{"00124B0000000001", "C5A8E0F2D11B5E4396F1A7D20C3B8E61", "PLUG-EU-16A"},
      {"00124B0000000002", "C5A8E0F2D11B5E4396F1A7D20C3B8E62", "PLUG-EU-16A"},
      {"00124B0000000003", "C5A8E0F2D11B5E4396F1A7D20C3B8E63", "PLUG-UK-13A"}},
     {}},
    {"quoted fields: embedded commas and quotes, CRLF, blank line, byte order mark, no final "
     "line end",
     PLUG_TEMPLATE,
     "\xEF\xBB\xBF"
     "model_id,\"extended_address\",installcode,manufacturer_name\r\n"
     "\"PLUG \"\"EU\"\", 16A\",00124B00000000A1,\"C5A8E0F2D11B5E4396F1A7D20C3B8E61\",\"a,b\"\r\n"
     "\r\n"
     "\"\",00124B00000000A2,C5A8E0F2D11B5E4396F1A7D20C3B8E62,\"\"\"q\"\"\"\r\n"
     "\"x\ry\",00124B00000000A3,C5A8E0F2D11B5E4396F1A7D20C3B8E63,plain",
     {"model_id", "extended_address", "installcode", "manufacturer_name"},
     {{"PLUG \"EU\", 16A", "00124B00000000A1", "C5A8E0F2D11B5E4396F1A7D20C3B8E61", "a,b"},
      {"", "00124B00000000A2", "C5A8E0F2D11B5E4396F1A7D20C3B8E62", "\"q\""},
      {"x\ry", "00124B00000000A3", "C5A8E0F2D11B5E4396F1A7D20C3B8E63", "plain"}},
     {}},
    {"values as the generator reads them: blanks trimmed, lower case, characters behind digits",
     "ias_zone_sensor\nmanufacturer_name = Example Labs\nmodel_id = template value\n",
     " extended_address ,installcode,model_id\n"
     "  00124b00abcdef01  ,c5a8e0f2d11b5e4396f1a7d20c3b8e61 trailing, Door sensor \n"
     "00124B00ABCDEF02xyz,C5A8E0F2D11B5E4396F1A7D20C3B8E62,\t0123456789abcdefTAIL\n",
     {" extended_address ", "installcode", "model_id"},
     {{"  00124b00abcdef01  ", "c5a8e0f2d11b5e4396f1a7d20c3b8e61 trailing", " Door sensor "},
      {"00124B00ABCDEF02xyz", "C5A8E0F2D11B5E4396F1A7D20C3B8E62", "\t0123456789abcdefTAIL"}},
     {}},
    {"generic_device: rows override the template's mask and power",
     "generic_device aps_channel_mask = 00000800\nmac_tx_power = 10\n",
     "extended_address,installcode,aps_channel_mask,mac_tx_power\n"
     "FFFFFFFFFFFFFFFF,00000000000000000000000000000000,0x07FFF800,-100\n"
     "0000000000000000,FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF,,5\n",
     {"extended_address", "installcode", "aps_channel_mask", "mac_tx_power"},
     {{"FFFFFFFFFFFFFFFF", "00000000000000000000000000000000", "0x07FFF800", "-100"},
      {"0000000000000000", "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", "", "5"}},
     {}},
    {"template without a final line end; the template's install code replaced by the rows'",
     "smart_plug\ninstallcode = 11111111111111111111111111111111\nmodel_id = M",
     "installcode,extended_address\n"
     "22222222222222222222222222222222,0000000000000001\n"
     "33333333333333333333333333333333,0000000000000002\n",
     {"installcode", "extended_address"},
     {{"22222222222222222222222222222222", "0000000000000001"},
      {"33333333333333333333333333333333", "0000000000000002"}},
     {}},
    {"the longest value that makes one input line of 1023 characters",
     PLUG_TEMPLATE,
     "extended_address,installcode,model_id\n"
     "0000000000000001,C5A8E0F2D11B5E4396F1A7D20C3B8E61," +
         std::string(1012, 'x') + "\n",
     {"extended_address", "installcode", "model_id"},
     {{"0000000000000001", "C5A8E0F2D11B5E4396F1A7D20C3B8E61", std::string(1012, 'x')}},
     {}},
    {"--random-installcodes leaves an installcode column as it is",
     PLUG_TEMPLATE,
     "extended_address,installcode\n"
     "00124B0000000001,C5A8E0F2D11B5E4396F1A7D20C3B8E61\n",
     {"extended_address", "installcode"},
     {{"00124B0000000001", "C5A8E0F2D11B5E4396F1A7D20C3B8E61"}},
     {"--random-installcodes"}},
};

TEST(BatchWritten, EveryFileEqualsTheGeneratorsOnTheEquivalentInput) {
  for (const written_case &c : WRITTEN_CASES) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    write_file(dir / "template.txt", c.template_text);
    write_file(dir / "devices.csv", c.csv);
    const run_result run = tool(dir, batch_args(c.extra_args));
    EXPECT_EQ(run.status, 0) << run.err;
    // The summary line changes between singular and plural: a table of one row must give "Wrote 1
    // block", one of three rows "Wrote 3 blocks".
    EXPECT_EQ(run.out, "Wrote " + std::to_string(c.rows.size()) +
                           (c.rows.size() == 1 ? " block" : " blocks") + " and out/manifest.csv\n");
    EXPECT_EQ(run.err, "");  // no progress line: standard error is not a terminal

    std::vector<std::string> files;
    for (const std::vector<std::string> &row : c.rows) {
      const std::string expected = generate(dir, equivalent_input(c.template_text, c.header, row));
      // The name comes from the address in the generator's block, not from the table's text, which
      // may be written differently. The field "  00124b00abcdef01  " must end up as
      // 00124B00ABCDEF01.bin.
      const std::string name = file_address(expected) + ".bin";
      files.push_back(name);
      // Fatal, so that a block that was not written is reported by its name before anything tries
      // to read it.
      ASSERT_TRUE(fs::exists(dir / "out" / name)) << name;
      // Both sides are compared as hex text, so that a mismatch prints readable bytes instead of
      // raw binary.
      EXPECT_EQ(hex(read_file(dir / "out" / name)), hex(expected)) << name;
    }
    expect_manifest_and_verify(dir, files);
  }
}

// Enough rows for several writing threads: every file is there and whole, the manifest in row
// order. A sample of the rows is compared with the generator.
TEST(BatchWritten, ALargeBatchWritesEveryRowWithSeveralThreads) {
  constexpr std::size_t rows = 1500;
  temp_dir dir;
  write_file(dir / "template.txt", PLUG_TEMPLATE);
  std::string csv = "extended_address,installcode,model_id\r\n";
  std::vector<std::string> files;
  std::vector<std::vector<std::string>> values;
  for (std::size_t i = 0; i < rows; ++i) {
    std::array<char, 64> address{};
    std::array<char, 64> code{};
    // Addresses fall as the row number rises: row 0 gets 1500 * 977, which is 00124B0000165C9C,
    // and the last row gets 00124B00000003D1. A manifest sorted by address, or one in the order
    // the threads finish, would not match the row order.
    std::snprintf(address.data(), address.size(), "00124B%010zX", (rows - i) * 977);
    // The factor spreads neighbouring rows over many digits, yet each row keeps a code of its own.
    // That is required, since a batch with the same install code in two rows is refused.
    std::snprintf(code.data(), code.size(), "C5A8E0F2D11B5E43%016zX", i * 2654435761U);
    std::string model = "M";
    model += std::to_string(i);
    values.push_back({address.data(), code.data(), model});
    // The line is built from the stored values, so the table and the later call of the generator
    // cannot drift apart.
    csv += values.back()[0] + "," + values.back()[1] + "," + values.back()[2] + "\r\n";
    files.push_back(std::string(address.data()) + ".bin");
  }
  write_file(dir / "devices.csv", csv);
  const run_result run = tool(dir, batch_args());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Wrote 1500 blocks and out/manifest.csv\n");
  EXPECT_EQ(run.err, "");
  expect_manifest_and_verify(dir, files);
  // Each comparison starts the generator once, so only rows 0, 149, 298 and so on up to 1490 are
  // taken, 11 in all. The other rows are still covered by the manifest and verify checks above.
  for (std::size_t i = 0; i < rows; i += 149) {
    SCOPED_TRACE(i);
    const std::string expected =
        generate(dir, equivalent_input(PLUG_TEMPLATE,
                                       {"extended_address", "installcode", "model_id"}, values[i]));
    EXPECT_EQ(hex(read_file(dir / "out" / files[i])), hex(expected));
  }
}

// Each row gets its own code with a valid CRC; apart from the code, the block is the generator's
// on the template and the row.
TEST(BatchWritten, RandomInstallCodesDifferAcrossRowsAndCarryTheirCrc) {
  constexpr std::size_t rows = 40;
  temp_dir dir;
  write_file(dir / "template.txt", PLUG_TEMPLATE);
  std::string csv = "extended_address,model_id\n";
  std::vector<std::string> files;
  for (std::size_t i = 0; i < rows; ++i) {
    std::array<char, 32> address{};
    // Fourteen fixed digits and two from the row make the 16 an address needs. This holds up to
    // row 255; a larger count would need a wider number field.
    std::snprintf(address.data(), address.size(), "00124B00000000%02zX", i);
    csv += std::string(address.data()) + ",M\n";
    files.push_back(std::string(address.data()) + ".bin");
  }
  write_file(dir / "devices.csv", csv);
  const run_result run = tool(dir, batch_args({"--random-installcodes"}));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // Works without knowing the codes beforehand, because the expected manifest rows are derived
  // from the files as written.
  expect_manifest_and_verify(dir, files);

  std::set<std::string> codes;
  for (std::size_t i = 0; i < rows; ++i) {
    const std::string file = read_file(dir / "out" / files[i]);
    const std::string code = file.substr(MAGIC + OFFSET_INSTALLCODE, INSTALLCODE_SIZE);
    // A set keeps one copy of equal codes, so its size after the loop equals the number of rows
    // only if no two rows share a code.
    codes.insert(code);
    const auto *code_bytes = reinterpret_cast<const std::uint8_t *>(code.data());
    const auto crc = installcode_crc(code_bytes);
    // The CRC is stored low byte first: a CRC of 0x1234 must appear as 34 and then 12. It is
    // recomputed from the code here, so the stored bytes are not merely compared with themselves.
    EXPECT_EQ(byte_at(file, MAGIC + OFFSET_INSTALLCODE_CRC), crc & 0xFF);
    EXPECT_EQ(byte_at(file, MAGIC + OFFSET_INSTALLCODE_CRC + 1), crc >> 8);
    // The random code is read back from the block and given to the generator as an ordinary value.
    // The two files can then be compared in full, the checksum included, although the code was not
    // known before the run.
    const std::string expected = generate(
        dir, equivalent_input(PLUG_TEMPLATE, {"extended_address", "model_id", "installcode"},
                              {file_address(file), "M", hex_digits(code)}));
    EXPECT_EQ(hex(file), hex(expected));
  }
  EXPECT_EQ(codes.size(), rows);
}

// ---- Refused batches -------------------------------------------------------------------------

struct refused_case {
  // One batch that must be refused. The err text is compared exactly, so it fixes the wording, the
  // order and the number of messages, and closes with the line saying that no file was written.
  const char *name;
  std::string template_text;
  std::string csv;
  std::vector<std::string> extra_args;
  std::string err;  // all of standard error
};

// Must be defined before REFUSED_CASES, which appends it to the expected messages while it is
// being initialised.
const std::string REFUSED = "Batch refused: no file written\n";

// Rows 1 to 8 of a valid table, with row `bad` (1-based) replaced.
std::string table_with_row(std::size_t bad, const std::string &replacement) {
  // Row 3, for example, gets address 00124B0000000003 and a code ending in E63, so the valid rows
  // share neither. The row number fills a single digit, so the table cannot grow past 9 rows
  // without making addresses too long.
  std::string csv = "extended_address,installcode,model_id\n";
  for (std::size_t row = 1; row <= 8; ++row) {
    // The replacement is given without a line end, as the loop adds one. It may repeat a value of
    // another row: the duplicate cases reuse the address of row 2 and the install code of row 3.
    csv += row == bad ? replacement
                      : "00124B000000000" + std::to_string(row) +
                            ",C5A8E0F2D11B5E4396F1A7D20C3B8E6" + std::to_string(row) + ",M";
    csv += "\n";
  }
  return csv;
}

std::string many_bad_rows(std::size_t count) {
  std::string csv = "extended_address,installcode\n";
  for (std::size_t row = 1; row <= count; ++row) {
    std::array<char, 64> line{};
    // Only the address is bad. The code is 28 fixed digits and four from the row, valid and
    // different each time, so each row gives exactly one message and the count of rows is the
    // count of messages.
    std::snprintf(line.data(), line.size(), "bad,C5A8E0F2D11B5E4396F1A7D20C3B%04zX\n", row);
    csv += line.data();
  }
  return csv;
}

// The output expected for many_bad_rows(shown + more). With 130 bad rows the first 100 are listed
// and the last line reads "... and 30 more".
std::string many_bad_messages(std::size_t shown, std::size_t more) {
  std::string text;
  for (std::size_t row = 1; row <= shown; ++row) {
    text += "devices.csv: row " + std::to_string(row) +
            ", column extended_address: Skipping invalid extended address: bad\n";
  }
  return text + "... and " + std::to_string(more) + " more\n";
}

// Row numbers count the device rows, with the header left out: row 5 is the sixth line of its
// table. A repeated value is reported against the row that gave it first, so an address in rows 1,
// 2 and 4 gives two messages, both naming row 1. A value that came from the template is placed in
// column "(template)".
const std::vector<refused_case> REFUSED_CASES = {
    {"duplicate extended address, one in lower case",
     PLUG_TEMPLATE,
     table_with_row(5, "00124b0000000002,C5A8E0F2D11B5E4396F1A7D20C3B8E65,M"),
     {},
     "devices.csv: row 5, column extended_address: extended address 00124B0000000002 is also "
     "given in row 2\n" +
         REFUSED},
    {"duplicate install code",
     PLUG_TEMPLATE,
     table_with_row(6, "00124B0000000006,C5A8E0F2D11B5E4396F1A7D20C3B8E63,M"),
     {},
     "devices.csv: row 6, column installcode: install code C5A8E0F2D11B5E4396F1A7D20C3B8E63 is "
     "also given in row 3\n" +
         REFUSED},
    {"one address in three rows",
     PLUG_TEMPLATE,
     "extended_address,installcode\n"
     "0000000000000001,C5A8E0F2D11B5E4396F1A7D20C3B8E61\n"
     "0000000000000001,C5A8E0F2D11B5E4396F1A7D20C3B8E62\n"
     "0000000000000002,C5A8E0F2D11B5E4396F1A7D20C3B8E63\n"
     "0000000000000001,C5A8E0F2D11B5E4396F1A7D20C3B8E64\n",
     {},
     "devices.csv: row 2, column extended_address: extended address 0000000000000001 is also "
     "given in row 1\n"
     "devices.csv: row 4, column extended_address: extended address 0000000000000001 is also "
     "given in row 1\n" +
         REFUSED},
    {"invalid extended address in row 7",
     PLUG_TEMPLATE,
     table_with_row(7, "00124B000000000G,C5A8E0F2D11B5E4396F1A7D20C3B8E67,M"),
     {},
     "devices.csv: row 7, column extended_address: Skipping invalid extended address: "
     "00124B000000000G\n" +
         REFUSED},
    {"invalid install code in row 7",
     PLUG_TEMPLATE,
     table_with_row(7, "00124B0000000007,C5A8E0F2D11B5E4396F1A7D20C3B8E6Z,M"),
     {},
     "devices.csv: row 7, column installcode: Skipping invalid install code: "
     "C5A8E0F2D11B5E4396F1A7D20C3B8E6Z\n" +
         REFUSED},
    {"short install code and empty extended address",
     PLUG_TEMPLATE,
     table_with_row(3, ",C5A8E0F2D11B5E4396F1A7D20C3B8E6,M"),
     {},
     "devices.csv: row 3, column extended_address: Skipping invalid extended address: \n"
     "devices.csv: row 3, column installcode: Install key too short\n" +
         REFUSED},
    {"no extended_address column",
     PLUG_TEMPLATE,
     "installcode,model_id\nC5A8E0F2D11B5E4396F1A7D20C3B8E61,M\n",
     {},
     "devices.csv: header: no extended_address column; every device needs its own\n" + REFUSED},
    {"a column the device type has no key for",
     PLUG_TEMPLATE,
     "extended_address,installcode,colour\n"
     "0000000000000001,C5A8E0F2D11B5E4396F1A7D20C3B8E61,red\n"
     "0000000000000002,C5A8E0F2D11B5E4396F1A7D20C3B8E62,blue\n",
     {},
     "devices.csv: row 1, column colour: Skipping unknown key-value pair: colour = red\n"
     "devices.csv: row 2, column colour: Skipping unknown key-value pair: colour = blue\n" +
         REFUSED},
    {"a section key for generic_device",
     "generic_device\n",
     "extended_address,installcode,model_id\n"
     "0000000000000001,C5A8E0F2D11B5E4396F1A7D20C3B8E61,M\n",
     {},
     "devices.csv: row 1, column model_id: Skipping unknown key-value pair: model_id = M\n" +
         REFUSED},
    {"no install code anywhere",
     PLUG_TEMPLATE,
     "extended_address\n0000000000000001\n0000000000000002\n",
     {},
     "devices.csv: row 1: no install code; give an installcode column or --random-installcodes\n"
     "devices.csv: row 2: no install code; give an installcode column or --random-installcodes\n" +
         REFUSED},
    {"the template's install code for every row",
     "smart_plug\ninstallcode = C5A8E0F2D11B5E4396F1A7D20C3B8E61\n",
     "extended_address\n0000000000000001\n0000000000000002\n",
     {},
     "devices.csv: row 2, column (template): install code C5A8E0F2D11B5E4396F1A7D20C3B8E61 is "
     "also given in row 1\n" +
         REFUSED},
    {"a line feed inside a quoted value",
     PLUG_TEMPLATE,
     "extended_address,installcode,model_id\r\n"
     "0000000000000001,C5A8E0F2D11B5E4396F1A7D20C3B8E61,\"two\r\nlines\"\r\n",
     {},
     "devices.csv: row 1, column model_id: a line end inside a value cannot be one input line\n" +
         REFUSED},
    {"a line longer than the generator reads in one piece",
     PLUG_TEMPLATE,
     "extended_address,installcode,model_id\n"
     "0000000000000001,C5A8E0F2D11B5E4396F1A7D20C3B8E61," +
         std::string(1013, 'x') + "\n",
     {},
     "devices.csv: row 1, column model_id: the line \"key = value\" is longer than 1023 "
     "characters\n" +
         REFUSED},
    {"a row with a field too few",
     PLUG_TEMPLATE,
     table_with_row(4, "00124B0000000004,C5A8E0F2D11B5E4396F1A7D20C3B8E64"),
     {},
     "devices.csv: row 4: 2 fields, the header has 3\n" + REFUSED},
    {"a quote inside an unquoted field",
     PLUG_TEMPLATE,
     "extended_address,installcode\n0000000000000001,C5A8E0F2D11B5E4396F1A7D20C3B8E61\n"
     "0000000000000002,C5A8\"E0\n",
     {},
     "devices.csv: row 2: not valid CSV (error parsing data while strict checking enabled)\n" +
         REFUSED},
    {"an unterminated quoted field",
     PLUG_TEMPLATE,
     "extended_address,installcode\n\"0000000000000001,C5A8E0F2D11B5E4396F1A7D20C3B8E61\n",
     {},
     "devices.csv: row 1: not valid CSV (error parsing data while strict checking enabled)\n" +
         REFUSED},
    {"header problems: a column twice, an unnamed column, '=' and '#'",
     PLUG_TEMPLATE,
     "extended_address, ,installcode,a=b,#c, extended_address\n1,2,3,4,5,6\n",
     {},
     "devices.csv: header, column 2: the column has no name\n"
     "devices.csv: header, column 4: a column name cannot hold '='\n"
     "devices.csv: header, column 5: a column name beginning with '#' would make a comment line\n"
     "devices.csv: header, column 6: \" extended_address\" is also column 1\n" +
         REFUSED},
    {"a header and no device rows",
     PLUG_TEMPLATE,
     "extended_address,installcode\r\n",
     {},
     "devices.csv: no device rows under the header\n" + REFUSED},
    {"an empty table", PLUG_TEMPLATE, "", {}, "devices.csv: no header row\n" + REFUSED},
    {"template lines the generator refuses",
     "smart_plug\nfoo\ncolour = red\nextended_address = 12\n",
     "extended_address,installcode\n0000000000000001,C5A8E0F2D11B5E4396F1A7D20C3B8E61\n",
     {},
     "template.txt: Skipping bad line:\tfoo\n"
     "template.txt: Skipping unknown key-value pair: colour = red\n"
     "template.txt: Skipping invalid extended address: 12\n" +
         REFUSED},
    {"template with an unknown type word",
     "smart_socket\n",
     "extended_address,installcode\n0000000000000001,C5A8E0F2D11B5E4396F1A7D20C3B8E61\n",
     {},
     "template.txt: Unknown config type smart_socket\n"
     "template.txt: Could not find application type\n" +
         REFUSED},
    {"more than 100 messages: the first 100 and a count",
     PLUG_TEMPLATE,
     many_bad_rows(130),
     {},
     many_bad_messages(100, 30) + REFUSED},
};

TEST(BatchRefused, ExitsOneWithMessagesNamingRowAndColumnAndWritesNothing) {
  for (const refused_case &c : REFUSED_CASES) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    write_file(dir / "template.txt", c.template_text);
    write_file(dir / "devices.csv", c.csv);
    // The output directory absent: it stays absent.
    const run_result run = tool(dir, batch_args(c.extra_args));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
    // The refusal must come before the output directory is made, or a rejected table would leave
    // an empty directory behind.
    EXPECT_FALSE(fs::exists(dir / "out"));
    // The output directory there and empty: it stays empty.
    fs::create_directory(dir / "out");
    // The second run finds the directory already there. It must give the same messages as the
    // first, so the state of the output directory has no influence on how the input is judged.
    const run_result again = tool(dir, batch_args(c.extra_args));
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, c.err);
    EXPECT_TRUE(fs::is_empty(dir / "out"));
  }
}

// Files that cannot be read or a directory that cannot be used: exit 2, nothing written.
TEST(BatchRefused, UnreadableInputsAndUnusableDirectoryExitTwo) {
  // These runs fail over a file or a directory and not over the content of a table, which is why
  // they exit with 2 where a refused batch exits with 1.
  struct usage_case {
    const char *name;
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<usage_case> cases = {
      {"template missing",
       {"batch", "--template", "none.txt", "--devices", "devices.csv", "--out-dir", "out"},
       "Could not open template none.txt: No such file or directory\n"},
      {"template a directory",
       {"batch", "--template", "folder", "--devices", "devices.csv", "--out-dir", "out"},
       "Could not read template folder: Is a directory\n"},
      {"devices table missing",
       {"batch", "--template", "template.txt", "--devices", "none.csv", "--out-dir", "out"},
       "Could not read devices table none.csv: No such file or directory\n"},
      {"devices table a directory",
       {"batch", "--template", "template.txt", "--devices", "folder", "--out-dir", "out"},
       "Could not read devices table folder: Is a directory\n"},
      {"output directory a file",
       {"batch", "--template", "template.txt", "--devices", "devices.csv", "--out-dir",
        "template.txt"},
       "Could not use output directory template.txt: Not a directory\n"},
  };
  for (const usage_case &c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    write_file(dir / "template.txt", PLUG_TEMPLATE);
    // Template and table are both valid, so the one path that a case changes is the only reason
    // for the run to fail.
    write_file(dir / "devices.csv",
               "extended_address,installcode\n0000000000000001,C5A8E0F2D11B5E4396F1A7D20C3B8E61\n");
    // Stands in as a template and as a devices table. Opening a directory for reading can succeed
    // and only the read fail, so this takes a different path from a name that does not exist.
    fs::create_directory(dir / "folder");
    const run_result run = tool(dir, c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
    EXPECT_FALSE(fs::exists(dir / "out"));
    EXPECT_TRUE(fs::is_empty(dir / "folder"));
  }
  temp_dir dir;
  const run_result no_out_dir =
      tool(dir, {"batch", "--template", "template.txt", "--devices", "devices.csv"});
  EXPECT_EQ(no_out_dir.status, 2);
  // Only part of the message is checked, so the text around it may change without breaking the
  // test.
  EXPECT_NE(no_out_dir.err.find("--out-dir is required"), std::string::npos) << no_out_dir.err;
}

// ---- Existing files --------------------------------------------------------------------------

TEST(BatchOverwrite, FilesOfTheSameNamesAreReplacedOnlyWithOverwrite) {
  temp_dir dir;
  write_file(dir / "template.txt", PLUG_TEMPLATE);
  const std::string first_table =
      "extended_address,installcode,model_id\n"
      "0000000000000001,C5A8E0F2D11B5E4396F1A7D20C3B8E61,first\n"
      "0000000000000002,C5A8E0F2D11B5E4396F1A7D20C3B8E62,first\n";
  write_file(dir / "devices.csv", first_table);
  fs::create_directory(dir / "out");
  write_file(dir / "out/notes.txt", "kept");
  ASSERT_EQ(tool(dir, batch_args()).status, 0);  // other files in the directory do not matter
  // The first block and manifest are kept in memory, to show later that the refused run left their
  // bytes alone and that --overwrite then changed the block.
  const std::string first_block = read_file(dir / "out/0000000000000001.bin");
  const std::string first_manifest = read_file(dir / "out/manifest.csv");

  // The same names again, the model id changed: refused, every clash named, nothing changed.
  write_file(dir / "devices.csv",
             "extended_address,installcode,model_id\n"
             "0000000000000001,C5A8E0F2D11B5E4396F1A7D20C3B8E61,second\n"
             "0000000000000003,C5A8E0F2D11B5E4396F1A7D20C3B8E63,second\n");
  // Row 1 clashes with an existing block, while address 3 is new. One clash refuses the whole
  // batch, so 0000000000000003.bin must not appear in the listing below either.
  const run_result refused_run = tool(dir, batch_args());
  EXPECT_EQ(refused_run.status, 1);
  EXPECT_EQ(refused_run.out, "");
  EXPECT_EQ(refused_run.err,
            "out/0000000000000001.bin exists\n"
            "out/manifest.csv exists\n"
            "Batch refused: give --overwrite to replace existing files\n");
  EXPECT_EQ(directory_names(dir / "out"),
            (std::set<std::string>{"0000000000000001.bin", "0000000000000002.bin", "manifest.csv",
                                   "notes.txt"}));
  EXPECT_EQ(read_file(dir / "out/0000000000000001.bin"), first_block);
  EXPECT_EQ(read_file(dir / "out/manifest.csv"), first_manifest);

  // With --overwrite: the new blocks and manifest replace the old, other files stay.
  const run_result overwritten = tool(dir, batch_args({"--overwrite"}));
  EXPECT_EQ(overwritten.status, 0) << overwritten.err;
  EXPECT_EQ(overwritten.err, "");
  const std::string second_block = read_file(dir / "out/0000000000000001.bin");
  EXPECT_NE(second_block, first_block);
  // Seven bytes are compared: "second" and the zero after it, which shows where the text ends. The
  // explicit length 7 is needed, since a string built from the literal alone would stop before the
  // zero.
  EXPECT_EQ(second_block.substr(MAGIC + OFFSET_APPLICATION_SECTION + SMART_PLUG_MODEL_ID, 7),
            std::string("second\0", 7));
  EXPECT_EQ(read_file(dir / "out/notes.txt"), "kept");
  const std::vector<std::string> manifest = split_crlf(read_file(dir / "out/manifest.csv"));
  // The header and the two rows of the second table. The block of address 2 is still on disk from
  // the first batch, but the new manifest does not list it. Being fatal, the check also guards the
  // two index reads below.
  ASSERT_EQ(manifest.size(), 3U);
  EXPECT_EQ(manifest[1], expected_manifest_row(second_block));
  EXPECT_EQ(manifest[2], expected_manifest_row(read_file(dir / "out/0000000000000003.bin")));
}

// ---- A batch that is killed while it writes ---------------------------------------------------

// Killed once its first files are there, a batch leaves under final names only whole blocks
// that verify, and no manifest: a final name never holds part of a block.
TEST(BatchInterrupted, KilledWhileWritingLeavesOnlyWholeBlocksAndNoManifest) {
  // Large enough that the batch is normally still writing when the kill arrives. With a small
  // table it could finish first, and the test would show nothing about an interrupted one.
  constexpr std::size_t rows = 50000;
  temp_dir dir;
  write_file(dir / "template.txt", PLUG_TEMPLATE);
  std::string csv = "extended_address,installcode\n";
  for (std::size_t i = 0; i < rows; ++i) {
    std::array<char, 64> line{};
    // The row number goes into both the address and the code, so neither is repeated. A duplicate
    // would have the batch refused before it wrote anything.
    std::snprintf(line.data(), line.size(), "00124B%010zX,C5A8E0F2D11B5E43%016zX\n", i, i);
    csv += line.data();
  }
  write_file(dir / "devices.csv", csv);

  // Started with fork instead of the helper, because the test needs the process id while the batch
  // is still running, to kill it in the middle of its work.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    // The arguments below are relative names, so the child must enter the temporary directory
    // before it starts the tool. Its output goes to /dev/null to keep it out of the test's own.
    if (chdir(dir.path.c_str()) != 0 || null < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) {
      _exit(127);
    }
    // The list of arguments must end in a null pointer. The cast makes sure a pointer is passed,
    // as a variadic call does not convert the argument itself.
    execl(TOOL_PATH, TOOL_PATH, "batch", "--template", "template.txt", "--devices", "devices.csv",
          "--out-dir", "out", static_cast<char *>(nullptr));
    // Reached only when execl fails. _exit ends the child without running the exit handlers or
    // flushing the buffers it inherited from the test program, which would otherwise print the
    // parent's pending output a second time.
    _exit(127);
  }
  const fs::path out = dir / "out";
  // Until a block is there under its final name (the lock and the temporary manifest come first).
  for (int waited = 0; waited < 20000; ++waited) {  // at most 20 s
    // The directory may not exist yet, and names come and go while it is read. With an error code
    // such a pass ends quietly and the next one tries again, where the throwing form would end the
    // test.
    std::error_code error;
    bool block_there = false;
    for (fs::directory_iterator it(out, error), end; !error && it != end; it.increment(error)) {
      // extension() gives only the last part of a name. A temporary block such as
      // .00124B0000000001.bin.99999.tmp has the extension .tmp and does not end the wait too
      // early.
      block_there = block_there || it->path().extension() == ".bin";
    }
    if (block_there) {
      break;
    }
    usleep(1000);
  }
  // SIGKILL cannot be caught, so the batch gets no chance to tidy up. If it has already finished,
  // the signal does nothing: the process id stays reserved until waitpid below collects it.
  kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(fs::is_directory(out)) << "the batch wrote nothing before it was killed";

  std::size_t blocks = 0;
  for (const auto &entry : fs::directory_iterator(out)) {
    const std::string name = entry.path().filename().string();
    if (name.front() == '.') {
      continue;  // a temporary name: allowed, it is no final name
    }
    if (name == "manifest.csv") {
      // The kill may come too late, after the batch has ended by itself, and then a manifest is
      // right. It is a failure only when the process was ended by the signal.
      EXPECT_TRUE(WIFEXITED(status)) << "a manifest from a batch that did not finish";
      continue;
    }
    SCOPED_TRACE(name);
    const std::string file = read_file(entry.path());
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(file.data());
    const decoded_block block = decode_block({bytes, file.size()});
    const decode_check *failed = block.first_failure();
    // The message reads through the pointer only when the check fails, that is, when failed is not
    // null. With a valid block the streamed part is not evaluated.
    EXPECT_EQ(failed, nullptr) << failed->name << ": " << failed->message;
    ++blocks;
  }
  // Without this the loop could pass over a directory holding only hidden names and the test would
  // succeed without having checked a single block.
  EXPECT_GT(blocks, 0U);
  // Only a batch ended by the signal must have blocks left to write. One that finished before the
  // kill has rightly written all 50000.
  if (WIFSIGNALED(status)) {
    EXPECT_LT(blocks, rows) << "killed, yet every block is there";
  }
}

}  // namespace
