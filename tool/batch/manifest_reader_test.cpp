// The manifest reader on small hand-written manifests: what it takes (columns in any order,
// link_key and x_ columns, CRLF or LF, a byte order mark, quoted fields), and each refusal
// with its message naming the file, the row and the column.
#include "manifest_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <span>

#include "block_build.h"
#include "bytes.h"
#include "manifest.h"
#include "production_config.h"

namespace {

// Two devices whose install code CRCs and link key are known.
constexpr std::string_view HEADER =
    "file_name,extended_address,installcode_and_crc,block_checksum,label";
// The third field is 32 digits of install code and then the CRC, low byte first: 6E7D stands for
// 0x7D6E. The label repeats the address and this field, so a change to one of them alone makes the
// row refused.
constexpr std::string_view ROW_1 =
    "00124B00ABCDEF01.bin,00124B00ABCDEF01,C5A8E0F2D11B5E4396F1A7D20C3B8E616E7D,335B13B8,"
    "Z:00124B00ABCDEF01$I:C5A8E0F2D11B5E4396F1A7D20C3B8E616E7D";
// Differs from ROW_1 in address and install code, so both rows can stand in one manifest without a
// duplicate.
constexpr std::string_view ROW_2 =
    "00124B00ABCDEF02.bin,00124B00ABCDEF02,83FED3407A939723A5C639B26916D505C3B5,0A1B2C3D,"
    "Z:00124B00ABCDEF02$I:83FED3407A939723A5C639B26916D505C3B5";
// The key derived from ROW_2's install code. It is expected whether or not the text has a link_key
// column, and the refusal test changes its last digit to get a wrong one.
constexpr std::string_view KEY_2 = "66B6900981E1EE3CA4206B6B861C02BB";

// The line end also follows the last row, so a case that needs a last row without one appends that
// row after the call.
std::string lines(std::initializer_list<std::string_view> rows, std::string_view end = "\r\n") {
  std::string text;
  for (const std::string_view row : rows) {
    text += row;
    text += end;
  }
  return text;
}

// Puts nothing between the parts, so callers write the commas themselves, as in ",x_a,x_b" after
// HEADER.
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (const std::string_view part : parts) {
    text += part;
  }
  return text;
}

// The fields compared for each record. The row number is checked from the record's position and
// the link key against KEY_2, so neither is listed here.
struct expected_record {
  std::string address;  // upper case, as the label files are named
  std::string code;     // as written
  std::string label;
  std::vector<std::string> extras = {};
};

// A text that must parse without any message, and what it must give. The defaults let a case leave
// out what a manifest of only the five required columns does not have.
struct accepted_case {
  const char *name;
  std::string text;
  std::vector<std::string> extra_names = {};
  bool has_link_key = false;
  std::vector<expected_record> records;
};

const expected_record RECORD_1 = {"00124B00ABCDEF01", "C5A8E0F2D11B5E4396F1A7D20C3B8E616E7D",
                                  "Z:00124B00ABCDEF01$I:C5A8E0F2D11B5E4396F1A7D20C3B8E616E7D"};
const expected_record RECORD_2 = {"00124B00ABCDEF02", "83FED3407A939723A5C639B26916D505C3B5",
                                  "Z:00124B00ABCDEF02$I:83FED3407A939723A5C639B26916D505C3B5"};

// Works on its own copy, so the shared RECORD_2 stays as it is for the other cases.
expected_record with_extras(expected_record record, std::vector<std::string> extras) {
  record.extras = std::move(extras);
  return record;
}

// Runs each text through parse_manifest with a fresh result and message list, so that no case can
// pass on what an earlier one left behind.
TEST(ManifestReader, ReadsEveryRowWithItsDerivedKeyAndExtraColumns) {
  // The link_key case puts that column between two x_ columns, which shows that the extra names
  // and values skip it and keep their order. In the last case the address comes back in upper case
  // while the code and the label stay as written, and a block checksum of 0 passes because the
  // reader does not hold it to eight digits.
  const std::vector<accepted_case> cases = {
      {.name = "the batch's five columns, CRLF",
       .text = lines({HEADER, ROW_1, ROW_2}),
       .records = {RECORD_1, RECORD_2}},
      {.name = "LF, a byte order mark and no line end after the last row",
       .text = "\xEF\xBB\xBF" + lines({HEADER, ROW_1}, "\n") + std::string(ROW_2),
       .records = {RECORD_1, RECORD_2}},
      {.name = "a link_key column that matches, and x_ columns with a quoted comma",
       .text = lines({cat({HEADER, ",x_serial_number,link_key,x_pcb_id"}),
                      cat({ROW_2, ",SN-0002,", KEY_2, ",\"PCB 7, rev B\""})}),
       .extra_names = {"x_serial_number", "x_pcb_id"},
       .has_link_key = true,
       .records = {with_extras(RECORD_2, {"SN-0002", "PCB 7, rev B"})}},
      {.name = "UTF-8 extra values",
       .text = lines({cat({HEADER, ",x_size"}), cat({ROW_2,
                                                     ",Gr\xC3\xB6\xC3\x9F"
                                                     "e \xE2\x82\xAC"})}),
       .extra_names = {"x_size"},
       .records = {with_extras(RECORD_2, {"Gr\xC3\xB6\xC3\x9F"
                                          "e \xE2\x82\xAC"})}},
      {.name = "columns in another order, an empty extra value",
       .text = lines({"label,extended_address,installcode_and_crc,block_checksum,file_name,x_lot",
                      cat({RECORD_2.label, ",", RECORD_2.address, ",", RECORD_2.code,
                           ",0A1B2C3D,00124B00ABCDEF02.bin,"})}),
       .extra_names = {"x_lot"},
       .records = {with_extras(RECORD_2, {""})}},
      {.name = "lower-case digits, the label written the same way",
       .text = lines({HEADER,
                      "a.bin,00124b00abcdef02,83fed3407a939723a5c639b26916d505c3b5,0,"
                      "Z:00124b00abcdef02$I:83fed3407a939723a5c639b26916d505c3b5"}),
       .records = {{"00124B00ABCDEF02", "83fed3407a939723a5c639b26916d505c3b5",
                    "Z:00124b00abcdef02$I:83fed3407a939723a5c639b26916d505c3b5"}}},
  };
  for (const accepted_case &test : cases) {
    // Names the case in a failure, as all cases share the same checks.
    SCOPED_TRACE(test.name);
    manifest result;
    std::vector<std::string> messages;
    EXPECT_TRUE(parse_manifest(test.text, "m.csv", result, messages));
    // Comparing with an empty list, not testing for emptiness, makes a failure print the messages.
    EXPECT_EQ(messages, std::vector<std::string>{});
    EXPECT_EQ(result.extra_names, test.extra_names);
    EXPECT_EQ(result.has_link_key, test.has_link_key);
    // The loop below indexes the records by the expected count, so a wrong size has to stop the
    // test here.
    ASSERT_EQ(result.records.size(), test.records.size());
    for (std::size_t i = 0; i < test.records.size(); ++i) {
      const manifest_record &record = result.records[i];
      const expected_record &expected = test.records[i];
      // Rows count from 1 under the header: record 0 is row 1. This holds because no row of an
      // accepted text is skipped.
      EXPECT_EQ(record.row, i + 1);
      EXPECT_EQ(record.extended_address, expected.address);
      EXPECT_EQ(record.installcode_and_crc, expected.code);
      EXPECT_EQ(record.label, expected.label);
      EXPECT_EQ(record.extra_values, expected.extras);
      // KEY_2 is the only known key, so the records of the other device are not checked for
      // theirs.
      if (expected.address == RECORD_2.address) {
        EXPECT_EQ(record.link_key, KEY_2);  // derived with or without a link_key column
      }
    }
  }
}

// A text that must be refused. Because the whole list is compared, a case also fails on a message
// too many or on a changed order.
struct refused_case {
  const char *name;
  std::string text;
  std::vector<std::string> messages;  // all of them, in order
};

// ROW_1 with one field replaced.
std::string row_1_with(std::size_t field, std::string_view value) {
  std::vector<std::string> fields;
  std::string row(ROW_1);
  // A plain split at commas is enough because ROW_1 has no quoted field: its four commas give five
  // fields, indexes 0 to 4.
  for (std::size_t start = 0;;) {
    const std::size_t comma = row.find(',', start);
    // For the last field comma is npos, and substr cuts the overlong count at the end of the row.
    fields.push_back(row.substr(start, comma - start));
    if (comma == std::string::npos) {
      break;
    }
    start = comma + 1;
  }
  // at() throws for an index above 4, so a mistyped field number cannot pass unseen.
  fields.at(field) = value;
  std::string out;
  for (const std::string &f : fields) {
    // The comma is left out while the output is empty, which marks the first field; that field
    // must therefore not be replaced by an empty value.
    out += (out.empty() ? "" : ",") + f;
  }
  return out;
}

// The cases cover each stage of the parse: CSV faults and header faults, which stop it, and row
// faults, after which the later rows are still read.
TEST(ManifestReader, RefusesWithMessagesNamingFileRowAndColumn) {
  // ROW_1's code with the last digit D changed to E, so the stored CRC reads 6E7E, not 6E7D. The
  // case that uses it puts the same code in the label, which leaves the CRC as the only fault.
  const std::string code_bad_crc = "C5A8E0F2D11B5E4396F1A7D20C3B8E616E7E";
  // In the unclosed quote case the comma belongs to the quoted text, so the fault is in column 1.
  // The field count case has a good row between two bad ones, and only rows 1 and 3 are named. In
  // the case of wrong lengths the label x gets no message, since it is not compared when the
  // address or the code cannot be read. The header case lists the faults by column first and the
  // missing label last, and its one row is never looked at.
  const std::vector<refused_case> cases = {
      {.name = "a quote inside an unquoted field",
       .text = lines({HEADER, ROW_1, cat({ROW_2.substr(0, ROW_2.find(",Z:")), ",Z:\"x\""})}),
       .messages = {"m.csv: row 2, column 5 (label): not valid CSV (error parsing data while "
                    "strict checking enabled)"}},
      {.name = "a quoted field never closed",
       .text = lines({HEADER, "\"00124B00ABCDEF01.bin,"}),
       .messages = {"m.csv: row 1, column 1 (file_name): not valid CSV (error parsing data "
                    "while strict checking enabled)"}},
      {.name = "a row with a field too few and one with a field too many",
       .text = lines({HEADER, ROW_1.substr(0, ROW_1.rfind(',')), ROW_2, cat({ROW_1, ",x"})}),
       .messages = {"m.csv: row 1: 4 fields, the header has 5",
                    "m.csv: row 3: 6 fields, the header has 5"}},
      {.name = "a label that no longer matches its install code",
       .text = lines({HEADER, row_1_with(4,
                                         "Z:00124B00ABCDEF01$I:C5A8E0F2D11B5E4396F1A7D20C3B8E"
                                         "610000")}),
       .messages = {"m.csv: row 1, column label: \"Z:00124B00ABCDEF01$I:C5A8E0F2D11B5E4396F1A7D2"
                    "0C3B8E610000\" does not match the row's extended address and install code; "
                    "it should be \"Z:00124B00ABCDEF01$I:C5A8E0F2D11B5E4396F1A7D20C3B8E616E7D\""}},
      {.name = "a label for another address",
       .text = lines({HEADER, row_1_with(4,
                                         "Z:00124B00ABCDEF02$I:C5A8E0F2D11B5E4396F1A7D20C3B8E"
                                         "616E7D")}),
       .messages = {"m.csv: row 1, column label: \"Z:00124B00ABCDEF02$I:C5A8E0F2D11B5E4396F1A7D2"
                    "0C3B8E616E7D\" does not match the row's extended address and install code; "
                    "it should be \"Z:00124B00ABCDEF01$I:C5A8E0F2D11B5E4396F1A7D20C3B8E616E7D\""}},
      {.name = "an install code whose CRC is wrong, its label alike",
       .text = lines({HEADER, cat({"a.bin,00124B00ABCDEF01,", code_bad_crc,
                                   ",0,Z:00124B00ABCDEF01$I:", code_bad_crc})}),
       .messages = {"m.csv: row 1, column installcode_and_crc: the CRC digits 6E7E do not match "
                    "the install code, whose CRC-16/X-25 0x7D6E is stored low byte first as "
                    "6E7D"}},
      {.name = "address and install code of other lengths or not hexadecimal",
       .text = lines({HEADER, "a.bin,00124B00ABCDEF0,C5A8E0F2D11B5E4396F1A7D20C3B8E616E7,0,x",
                      "b.bin,00124B00ABCDEFG1,C5A8E0F2D11B5E4396F1A7D20C3B8E616E7X,0,x"}),
       .messages =
           {"m.csv: row 1, column extended_address: \"00124B00ABCDEF0\" is not 16 hexadecimal "
            "digits",
            "m.csv: row 1, column installcode_and_crc: \"C5A8E0F2D11B5E4396F1A7D20C3B8E616E7\" "
            "is not 36 hexadecimal digits",
            "m.csv: row 2, column extended_address: \"00124B00ABCDEFG1\" is not 16 hexadecimal "
            "digits",
            "m.csv: row 2, column installcode_and_crc: \"C5A8E0F2D11B5E4396F1A7D20C3B8E616E7X\" "
            "is not 36 hexadecimal digits"}},
      {.name = "a link key that is not the derived one, and one that is not hexadecimal",
       .text = lines({cat({HEADER, ",link_key"}), cat({ROW_2, ",66B6900981E1EE3CA4206B6B861C02BC"}),
                      cat({ROW_1, ",66B6"})}),
       .messages = {"m.csv: row 1, column link_key: not the link key derived from the row's "
                    "install code",
                    "m.csv: row 2, column link_key: \"66B6\" is not 32 hexadecimal digits"}},
      {.name = "extra values that are not UTF-8 text on one line",
       .text = lines({cat({HEADER, ",x_a,x_b"}), cat({ROW_1, ",\xFF,ok"}),
                      cat({ROW_2, ",caf\xC3,\"two\nlines\""})}),
       .messages = {"m.csv: row 1, column x_a: not UTF-8 text on one line",
                    "m.csv: row 2, column x_a: not UTF-8 text on one line",
                    "m.csv: row 2, column x_b: not UTF-8 text on one line"}},
      {.name = "an extended address given twice",
       .text = lines({HEADER, ROW_1, ROW_2, ROW_1}),
       .messages = {"m.csv: row 3, column extended_address: extended address 00124B00ABCDEF01 "
                    "is also given in row 1"}},
      {.name = "a header without label, with an unknown column, a bare x_ and a repeated one",
       .text = lines({"file_name,extended_address,installcode_and_crc,block_checksum,colour,x_,"
                      "file_name",
                      "a,b,c,d,e,f,g"}),
       .messages = {"m.csv: header, column 5: unknown column \"colour\"; the names of extra "
                    "columns start with x_",
                    "m.csv: header, column 6: unknown column \"x_\"; the names of extra columns "
                    "start with x_",
                    "m.csv: header, column 7: \"file_name\" is also column 1",
                    "m.csv: header: no label column"}},
      {.name = "a header and no device",
       .text = lines({HEADER}),
       .messages = {"m.csv: no device rows under the header"}},
      {.name = "an empty file", .text = "", .messages = {"m.csv: no header row"}},
  };
  for (const refused_case &test : cases) {
    SCOPED_TRACE(test.name);
    manifest result;
    std::vector<std::string> messages;
    // The result is not examined, because rows that passed may remain in it after a refusal.
    EXPECT_FALSE(parse_manifest(test.text, "m.csv", result, messages));
    EXPECT_EQ(messages, test.messages);
  }
}

// What the writer writes the reader reads back as it was: the block's identity, its file name,
// and extra values that a CSV field must quote or guard against a spreadsheet.
TEST(ManifestReader, ReadsBackWhatTheWriterWrote) {
  const result<file_bytes> input = read_file(std::string(EXAMPLES_DIR) + "/smart_plug.txt");
  ASSERT_TRUE(input) << input.failure().message;
  const block_build built = build_block_from_text(as_text(input->bytes));
  ASSERT_FALSE(built.refused);
  // The built file starts with the magic, which the writer does not take. The span points into
  // built.file, so built must outlive it.
  const std::span<const std::uint8_t> block =
      std::span(built.file).subspan(production_config_header.size());
  // One value for each way a cell can change on its way through the file: a leading = that needs
  // the guard, a comma and quotes that need quoting, letters of more than one byte, and nothing at
  // all.
  const std::vector<std::string> extras = {"=1+2", "PCB 7, \"rev B\"",
                                           "Gr\xC3\xB6\xC3\x9F"
                                           "e",
                                           ""};

  // open_memstream allocates the buffer and sets both variables, which hold usable values only
  // after a flush or a close; the caller frees the buffer.
  char *text = nullptr;
  std::size_t size = 0;
  FILE *stream = open_memstream(&text, &size);
  ASSERT_NE(stream, nullptr);
  manifest_writer writer;
  writer.open_stream(stream, {"x_formula", "x_quoted", "x_utf8", "x_empty"});
  EXPECT_TRUE(writer.add(block, "plug.bin", {extras.begin(), extras.end()}));
  // On a stream finish() only flushes, so closing it is left to the test.
  EXPECT_TRUE(writer.finish());
  std::fclose(stream);
  // The size is passed so that the copy does not depend on finding a terminating null. The copy is
  // made before the buffer is freed.
  const std::string written(text, size);
  std::free(text);

  manifest result;
  std::vector<std::string> messages;
  EXPECT_TRUE(parse_manifest(written, "m.csv", result, messages)) << written;
  EXPECT_EQ(messages, std::vector<std::string>{});
  // The writer adds the link_key column itself, so the reader has also compared the written key
  // with the one it derives.
  EXPECT_TRUE(result.has_link_key);
  ASSERT_EQ(result.records.size(), 1U);
  // Taken straight from the block and not through CSV, which makes it an independent expectation.
  // A block carries no extra values, so they are added by hand.
  device_identity expected = identity_of_block(block);
  expected.extra_values = extras;
  // The cast compares the identity alone; the row number and the file name are not part of it.
  EXPECT_EQ(static_cast<const device_identity &>(result.records[0]), expected);
  EXPECT_EQ(result.records[0].file_name, "plug.bin");
}

}  // namespace
