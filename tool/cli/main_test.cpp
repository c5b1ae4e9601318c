// End to end: the tool's face. Unknown subcommands and options are usage errors that list the
// subcommands; help describes the tool or one subcommand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "run_program.h"

namespace {

// Runs the built tool as a child process and compares its exit status and output streams with
// tables of expected values. The first test matches fragments of messages and help. The second
// gathers the subcommand names from the help texts, isolates the closing paragraph of each
// command's help, and holds both against one hand-kept table. The last compares both streams
// exactly. The tests share no state; each makes its own temporary directory.
TEST(ToolCommandLine, MistakesListTheSubcommandsAndHelpDescribesThem) {
  struct line_case {
    std::vector<std::string> args;
    int status;
    std::string out;  // in standard output
    std::string err;  // in standard error
  };
  // Ends in a comma on purpose: it pins the first two names and their order, while later
  // subcommands can be added without touching this test.
  const std::string list = "The subcommands are: decode, verify, ";
  const line_case cases[] = {
      {.args = {"frobnicate"}, .status = 2, .out = "", .err = "unknown subcommand 'frobnicate'"},
      {.args = {"frobnicate"}, .status = 2, .out = "", .err = list},
      {.args = {"--bogus", "decode", "x.bin"},
       .status = 2,
       .out = "",
       .err = "unknown option '--bogus'"},
      {.args = {}, .status = 2, .out = "", .err = "a subcommand is required"},
      {.args = {"help"}, .status = 0, .out = "Subcommands:", .err = ""},
      {.args = {"help"},
       .status = 0,
       .out = "Usage: production_config_tool [OPTIONS] SUBCOMMAND",
       .err = ""},
      {.args = {"help", "decode"},
       .status = 0,
       .out = "Usage: decode [OPTIONS] FILE...",
       .err = ""},
      {.args = {"help", "verify"}, .status = 0, .out = "--against", .err = ""},
      {.args = {"help", "nope"}, .status = 2, .out = "", .err = "unknown subcommand 'nope'"},
      {.args = {"--help"}, .status = 0, .out = "Exit status: 0 done", .err = ""},
      {.args = {"decode", "--help"}, .status = 0, .out = "--json", .err = ""},
      {.args = {"help", "registry", "init"},
       .status = 0,
       .out = "Create the registry's tables\nUsage: init [OPTIONS]",
       .err = ""},
      {.args = {"help", "issue"},
       .status = 0,
       .out = "Exit status: 0 issued and written",
       .err = ""},
      {.args = {"help", "check"},
       .status = 0,
       .out = "Exit status: 0 every file passes",
       .err = ""},
      {.args = {"help", "registry", "void"},
       .status = 0,
       .out = "): the registry as it was; 2 usage error",
       .err = ""},
      {.args = {"help", "registry", "nope"},
       .status = 2,
       .out = "",
       .err = "unknown subcommand 'registry nope'"},
      {.args = {"issue", "--template", "t.txt", "--bogus"},
       .status = 2,
       .out = "",
       .err = "production_config_tool: The following argument was not expected: --bogus\n"},
      {.args = {"batch", "--template", "t.txt", "--out-dir", "o", "--count", "0"},
       .status = 2,
       .out = "",
       .err = "production_config_tool: --count: takes a whole number from 1 up"},
  };
  temp_dir dir;
  for (const line_case &c : cases) {
    const run_result run = run_program(TOOL_PATH, c.args, dir.path);
    std::string shown;
    for (const std::string &a : c.args) {
      shown += a + " ";
    }
    EXPECT_EQ(run.status, c.status) << shown << run.err;
    // An empty expectation is found at position 0 and so passes here; the checks on the exit
    // status below are what demand an empty stream.
    EXPECT_NE(run.out.find(c.out), std::string::npos) << shown << run.out;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << shown << run.err;
    // Success must leave standard error empty, and a mistake must leave standard output empty, so
    // that a script never takes an error text for a result.
    if (c.status == 0) {
      EXPECT_EQ(run.err, "") << shown;
    } else {
      EXPECT_EQ(run.out, "") << shown;
    }
  }
}

// The names a help text lists under "Subcommands:".
std::vector<std::string> listed_subcommands(const std::string &help) {
  std::vector<std::string> names;
  // The leading newline ties the heading to the start of a line; a help text without nested
  // subcommands gives an empty list.
  std::size_t at = help.find("\nSubcommands:\n");
  if (at == std::string::npos) {
    return names;
  }
  at += std::string_view("\nSubcommands:\n").size();
  // Entries are indented by two spaces, so the first line that is not, such as the blank one
  // before the footer, ends the list.
  while (help.compare(at, 2, "  ") == 0) {
    // The name runs to the next space: with at = 0, "  init  Create" has end = 6, and the 4
    // characters from position 2 are "init".
    const std::size_t end = help.find(' ', at + 2);
    names.push_back(help.substr(at + 2, end - at - 2));
    at = help.find('\n', at) + 1;
  }
  return names;
}

// Each subcommand's help ends with the exit statuses it can end with, its own and not the tool's
// or its group's; every subcommand the tool lists is in the table.
TEST(ToolCommandLine, EachSubcommandsHelpEndsWithItsExitStatuses) {
  struct statuses_case {
    std::string command;     // as typed after the program's name
    std::set<int> statuses;  // named in the footer
    std::string says;        // a part of the footer that only fits this command
  };
  const statuses_case cases[] = {
      {"decode", {0, 1, 2}, "1 a file whose block fails a check"},
      {"verify", {0, 1, 2}, "missing or extra"},
      {"generate", {0, 1, 2}, "1 refused (strict findings with --strict"},
      {"check", {0, 1, 2}, "0 every file passes"},
      {"batch", {0, 1, 2}, "another batch in the directory"},
      {"issue", {0, 1, 2}, "0 issued and written"},
      {"label", {0, 1, 2}, "text below 6 pt without --small-text"},
      {"serve", {0, 2}, "0 stopped by SIGINT or SIGTERM"},
      {"station", {0, 1, 2}, "put it back and --retry it"},
      {"help", {0, 2}, "2 no such subcommand"},
      {"registry", {0, 1, 2}, "the registry as it was"},
      {"registry init", {0, 2}, "or there already: nothing changed"},
      {"registry add-range", {0, 1, 2}, "overlaps a range"},
      {"registry ranges", {0, 2}, "0 the ranges listed"},
      {"registry find", {0, 1, 2}, "1 no such device"},
      {"registry void", {0, 1, 2}, "1 refused (an unknown or void device"},
      {"registry export", {0, 2}, "an -o file that cannot be written"},
      {"registry files", {0, 1, 2}, "does not make the recorded blocks"},
      {"registry confirm", {0, 1, 2}, "kept as a confirm-refused event"},
      {"registry audit", {0, 1, 2}, "1 the first broken link or inconsistency"},
      {"registry history", {0, 1, 2}, "1 the address has no event"},
      {"registry status", {0, 2}, "a bad --stale"},
      {"registry ship", {0, 1, 2}, "no device changed"},
      {"registry return", {0, 1, 2}, "1 refused (a device unknown or not shipped"},
      {"registry upgrade", {0, 2}, "at this version already"},
      {"registry product", {0, 1, 2}, "a product refused"},
      {"registry product add", {0, 1, 2}, "an unknown range or one bound to another product"},
      {"registry product list", {0, 2}, "0 the products listed"},
      {"registry order", {0, 1, 2}, "an order refused, or no order of the name"},
      {"registry order add", {0, 1, 2}, "a firmware that is not an image"},
      {"registry order list", {0, 2}, "0 the orders listed"},
      {"registry order show", {0, 1, 2}, "1 no order of that name"},
      {"registry order close", {0, 1, 2}, "or one closed already"},
      {"shipment", {0, 1, 2}, "1 the shipment refused"},
      {"shipment verify", {0, 1, 2}, "encrypted to another customer"},
  };
  const temp_dir dir;
  // Returns the whole help text and its last paragraph, since the callers need the listing from
  // one and the statuses from the other.
  auto footer_of = [&dir](const std::string &command) {
    std::vector<std::string> args;
    // "registry product add" is cut at 8, 16 and 20 into three arguments; the last step sets at to
    // 21, which ends the loop. An empty command gives no words, so the tool's own help is asked
    // for.
    for (std::size_t at = 0; at < command.size();) {
      const std::size_t end = std::min(command.find(' ', at), command.size());
      args.push_back(command.substr(at, end - at));
      at = end + 1;
    }
    args.emplace_back("--help");
    const run_result run = run_program(TOOL_PATH, args, dir.path);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(run.status, 0) << command << run.err;
    std::string text = run.out;
    // Trailing newlines go first, or the search for the last blank line could stop at the very end
    // and yield an empty footer.
    while (!text.empty() && text.back() == '\n') {
      text.pop_back();
    }
    const std::size_t paragraph = text.rfind("\n\n");
    return std::make_pair(run.out,
                          paragraph == std::string::npos ? text : text.substr(paragraph + 2));
  };
  const auto [tool_help, tool_footer] = footer_of("");
  std::set<std::string> commands;
  for (const std::string &name : listed_subcommands(tool_help)) {
    commands.insert(name);
  }
  // These are the commands whose help lists further subcommands. A new group must be added here as
  // well, or its subcommands never enter the comparison at the end.
  for (const std::string group : {"registry", "registry product", "registry order", "shipment"}) {
    for (const std::string &name : listed_subcommands(footer_of(group).first)) {
      // The full path is kept, as in "registry product list", because "list" and "add" occur under
      // more than one group.
      std::string command = group;
      command += ' ';
      command += name;
      commands.insert(command);
    }
  }
  std::set<std::string> in_table;
  // The footer is wrapped over several lines; with newlines turned to spaces, a phrase is found
  // wherever the line breaks fall.
  std::string flat_tool_footer = tool_footer;
  std::replace(flat_tool_footer.begin(), flat_tool_footer.end(), '\n', ' ');
  // Starting with the tool's own footer makes a subcommand that merely inherits it fail the
  // uniqueness check below.
  std::set<std::string> footers{flat_tool_footer};
  for (const statuses_case &c : cases) {
    SCOPED_TRACE(c.command);
    in_table.insert(c.command);
    std::string footer = footer_of(c.command).second;
    std::replace(footer.begin(), footer.end(), '\n', ' ');
    const std::size_t statuses = footer.find("Exit status: ");
    // Fatal, because the offset taken from this position would be meaningless for npos: adding 11
    // wraps round to 10.
    ASSERT_NE(statuses, std::string::npos) << footer;
    EXPECT_NE(footer.find(c.says), std::string::npos) << footer;
    EXPECT_TRUE(footers.insert(footer).second) << "the footer of another command: " << footer;
    // The statuses: each number that begins the footer's list or an entry of it.
    const std::string flat = footer.substr(statuses + std::string_view("Exit status").size());
    // The text still starts with ": ", so the first status is found like the later ones: ": 0
    // issued; 1 refused; 2 usage error" gives 0, 1 and 2.
    std::set<int> named;
    for (const std::string separator : {": ", "; ", ", "}) {
      for (std::size_t at = flat.find(separator); at != std::string::npos;
           at = flat.find(separator, at + 1)) {
        const std::size_t digit = at + separator.size();
        // A status is one digit with a separator before it and a space after it. The 6 in "text
        // below 6 pt" follows a plain space and is passed over, and ", 10 files" fails on its
        // second digit. The cast is needed because isdigit is undefined for negative char values.
        if (digit + 1 < flat.size() && std::isdigit(static_cast<unsigned char>(flat[digit])) != 0 &&
            flat[digit + 1] == ' ') {
          named.insert(flat[digit] - '0');
        }
      }
    }
    // Set equality works both ways: a status missing from the footer fails, and so does one the
    // table does not expect.
    EXPECT_EQ(named, c.statuses) << footer;
  }
  // Catches a listed subcommand without a row in the table, and a row whose subcommand is no
  // longer listed.
  EXPECT_EQ(in_table, commands);
}

// A script that asked for JSON gets a command-line mistake as the same error object as a refusal.
TEST(ToolCommandLine, AUsageErrorWithJsonIsOneErrorObject) {
  temp_dir dir;
  // The required --out-dir is left out, so parsing fails before batch runs; --json alone decides
  // that an object is printed too.
  const run_result run =
      run_program(TOOL_PATH, {"batch", "--json", "--template", "t.txt"}, dir.path);
  EXPECT_EQ(run.status, 2);
  // Compared whole, so any extra text on standard output fails. This is the indented form; main
  // prints station's error on a single line instead.
  EXPECT_EQ(run.out,
            "{\n  \"error\": {\n    \"reason\": \"usage\",\n    \"message\": \"--out-dir is "
            "required\"\n  }\n}\n");
  // The readable message still goes to standard error, so the JSON object comes in addition to it.
  EXPECT_EQ(run.err,
            "production_config_tool: --out-dir is required\nRun with --help for more "
            "information.\n");
}

}  // namespace
