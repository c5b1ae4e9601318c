// End-to-end tests of the line reader and the four common keys: an input file in; standard
// output and the block's bytes out.
#include <gtest/gtest.h>

#include "generator_cases.h"

namespace {

using namespace std::string_literals;

// Feeds small configuration texts through the reader and compares the printed text and the stored
// bytes with tables of expected results. Functions build vectors of input_case rows: some write
// each row in full, while number_cases expands short rows for the two numeric keys. Each table
// goes to its own parameterized suite, whose single test body passes one row at a time to
// check_input_case. A row holds the device type, the whole input, the verbose flag, the exact
// output and a list of byte offsets with the bytes expected there. Rows share only constants, so
// their order within a table carries no meaning.
constexpr const char *GENERIC = "generic_device\n";

// An install code, its bytes, and its CRC-16/X-25 (0xB5C3) low byte first.
constexpr const char *CODE = "83FED3407A939723A5C639B26916D505";
// Kept in typed order, first pair first, unlike the address bytes below, which are reversed. CODE,
// these bytes and CODE_CRC describe one value, so a change to one calls for a change to all three.
const std::string CODE_BYTES = bytes("83 FE D3 40 7A 93 97 23 A5 C6 39 B2 69 16 D5 05");
// Printed in this same order too: the verbose message appends C3B5 to the code as it was typed.
const std::string CODE_CRC = bytes("C3 B5");

// The last typed pair, EF, is stored first and the first pair, 01, last, so a reader that kept the
// typed order would fail the address rows.
const std::string ADDRESS_BYTES = bytes("EF CD AB 89 67 45 23 01");  // of 0123456789ABCDEF

// Expected contents of the power field: the one value repeated in 16 bytes. With the field at
// offset 20 it fills bytes 20 to 35 and ends just before the install code at 36. Negative values
// become their two's complement byte, so -6 is stored as FA.
std::string power(char stored) {
  return std::string(16, stored);
}

// ---- Kinds of line, splitting, trimming, dispatch --------------------------------------------

std::vector<input_case> line_cases() {
  // Sized so that "manufacturer_name = ", which is 20 characters, and this value fill one piece of
  // 1023 exactly. The first 16 characters differ from one another and from the filler, so a field
  // taken from the wrong place in the value would show up.
  const std::string value1003 = "ABCDEFGHIJKLMNOP" + std::string(987, 'q');  // 20 + 1003 = 1023
  // GENERIC is a plain pointer, so the text joined to it has to be a std::string, hence the s
  // suffixes. The suffix also keeps embedded NUL characters, which a plain literal would lose at
  // conversion. "Setting" messages are expected only in verbose rows, while "Skipping" messages
  // are expected either way. A bad line is echoed raw with whatever line end its piece held: a
  // piece of exactly 1023 characters prints none, and its newline is then read as a blank line. In
  // the 1500-character rows the second piece is the remaining 1500 - 1023 = 477 characters.
  return {
      {.name = "EmptyAndBlankLinesPassedOver",
       .type = device::generic,
       .input = GENERIC + "\n \t\n\v\f\r\n\n"s,
       .verbose = true,
       .out = "",
       .fields = {}},
      {.name = "CommentInColumnOnePassedOver",
       .type = device::generic,
       .input = GENERIC + "#mac_tx_power = 5\n# a note\n#\n"s,
       .verbose = true,
       .out = "",
       .fields = {}},
      {.name = "IndentedCommentIsBadLine",
       .type = device::generic,
       .input = GENERIC + " # a note\n\t#another\n"s,
       .verbose = false,
       .out = "Skipping bad line:\t # a note\nSkipping bad line:\t\t#another\n",
       .fields = {}},
      {.name = "IndentedCommentWithEqualsIsPair",
       .type = device::generic,
       .input = GENERIC + "  # mac_tx_power = 5\n"s,
       .verbose = false,
       .out = "Skipping unknown key-value pair: # mac_tx_power = 5\n",
       .fields = {}},
      {.name = "BadLineKeepsTheRunGoing",
       .type = device::generic,
       .input = GENERIC + "mac_tx_power 5\nmac_tx_power = 6\n"s,
       .verbose = true,
       .out = "Skipping bad line:\tmac_tx_power 5\nSetting tx power to 6\n",
       .fields = {{20, power(6)}}},
      {.name = "BadLastLineWithoutNewline",
       .type = device::generic,
       .input = GENERIC + "mac_tx_power = 6\nno equals"s,
       .verbose = false,
       .out = "Skipping bad line:\tno equals",
       .fields = {{20, power(6)}}},
      {.name = "PairOnLastLineWithoutNewline",
       .type = device::generic,
       .input = GENERIC + "mac_tx_power = 7"s,
       .verbose = true,
       .out = "Setting tx power to 7\n",
       .fields = {{20, power(7)}}},
      {.name = "CrlfLineEnds",
       .type = device::generic,
       .input = "generic_device\r\nmac_tx_power = 5\r\n\r\n#x\r\nextended_address = "
                "0123456789ABCDEF\r\n",
       .verbose = true,
       .out = "Setting tx power to 5\nSetting extended address to 0123456789ABCDEF\n",
       .fields = {{20, power(5)}, {12, ADDRESS_BYTES}}},
      {.name = "CrlfBadLinePrintsItsLineEnd",
       .type = device::generic,
       .input = "generic_device\r\n bad\r\n",
       .verbose = false,
       .out = "Skipping bad line:\t bad\r\n",
       .fields = {}},
      {.name = "NulAtStartOfLinePassedOver",
       .type = device::generic,
       .input = GENERIC + "\0mac_tx_power = 5\n\0no equals\n"s,
       .verbose = true,
       .out = "",
       .fields = {}},
      {.name = "NulInsideLineEndsItsText",
       .type = device::generic,
       .input = GENERIC + "mac_tx_power = 5\0 9\nbad\0=x\n"s,
       .verbose = true,
       .out = "Setting tx power to 5\nSkipping bad line:\tbad",
       .fields = {{20, power(5)}}},

      // The rest of the type word's line is a line of its own.
      {.name = "PairOnTypeWordLine",
       .type = device::generic,
       .input = "generic_device mac_tx_power = 3\n",
       .verbose = true,
       .out = "Setting tx power to 3\n",
       .fields = {{20, power(3)}}},
      {.name = "PairOnTypeWordLineWithoutNewline",
       .type = device::plug,
       .input = "smart_plug\tmodel_id=PLUG",
       .verbose = true,
       .out = "Setting model id to PLUG\n",
       .fields = {{54, bytes("02 00")}, {72, text_field("PLUG")}}},
      {.name = "CommentOnTypeWordLineIsBadLine",
       .type = device::generic,
       .input = "generic_device # note\n",
       .verbose = false,
       .out = "Skipping bad line:\t # note\n",
       .fields = {}},
      {.name = "TypeWordAfterBlankLines",
       .type = device::ias,
       .input = "\n\n \t\n  ias_zone_sensor\nmodel_id = M\n",
       .verbose = true,
       .out = "Setting model id to M\n",
       .fields = {{70, text_field("M")}}},

      // Pieces of at most 1023 characters, each classified alone, never joined.
      {.name = "PairOf1023Characters",
       .type = device::ias,
       .input = "ias_zone_sensor\nmanufacturer_name = " + value1003 + "\nmodel_id = M\n",
       .verbose = true,
       .out = "Setting manufacturer name to " + value1003 + "\nSetting model id to M\n",
       .fields = {{54, text_field(value1003)}, {70, text_field("M")}}},
      {.name = "BadLineOf1023CharactersThenItsNewline",
       .type = device::generic,
       .input = GENERIC + std::string(1023, 'x') + "\nmac_tx_power = 1\n",
       .verbose = false,
       .out = "Skipping bad line:\t" + std::string(1023, 'x'),
       .fields = {{20, power(1)}}},
      {.name = "LineOf1500CharactersInTwoPieces",
       .type = device::ias,
       .input = "ias_zone_sensor\nmanufacturer_name = " + value1003 + std::string(477, 'q') + "\n",
       .verbose = true,
       .out = "Setting manufacturer name to " + value1003 + "\nSkipping bad line:\t" +
              std::string(477, 'q') + "\n",
       .fields = {{54, text_field(value1003)}}},
      {.name = "LongCommentWhoseSecondPieceIsPair",
       .type = device::ias,
       .input = "ias_zone_sensor\n#" + std::string(1022, 'c') + "model_id = M\n",
       .verbose = true,
       .out = "Setting model id to M\n",
       .fields = {{70, text_field("M")}}},
      {.name = "LongCommentWhoseSecondPieceIsBadLine",
       .type = device::generic,
       .input = GENERIC + "#"s + std::string(1499, 'c') + "\n",
       .verbose = false,
       .out = "Skipping bad line:\t" + std::string(477, 'c') + "\n",
       .fields = {}},

      // Split at the first "=", whitespace trimmed around key and value, kept inside.
      {.name = "SplitAtFirstEquals",
       .type = device::ias,
       .input = "ias_zone_sensor\nmanufacturer_name = a=b = c\n",
       .verbose = true,
       .out = "Setting manufacturer name to a=b = c\n",
       .fields = {{54, text_field("a=b = c")}}},
      {.name = "HashInsideValueKept",
       .type = device::ias,
       .input = "ias_zone_sensor\nmodel_id = M-1 # rev b\n",
       .verbose = true,
       .out = "Setting model id to M-1 # rev b\n",
       .fields = {{70, text_field("M-1 # rev b")}}},
      {.name = "NoBlanksAroundEquals",
       .type = device::generic,
       .input = GENERIC + "mac_tx_power=5\n"s,
       .verbose = true,
       .out = "Setting tx power to 5\n",
       .fields = {{20, power(5)}}},
      {.name = "EveryWhitespaceTrimmed",
       .type = device::generic,
       .input = GENERIC + " \t\v\fmac_tx_power \t\v = \f\t-6 \t\v\f\r\n"s,
       .verbose = true,
       .out = "Setting tx power to -6\n",
       .fields = {{20, power(-6)}}},
      {.name = "WhitespaceInsideValueKept",
       .type = device::ias,
       .input = "ias_zone_sensor\nmanufacturer_name =  Example \t Labs  \n",
       .verbose = true,
       .out = "Setting manufacturer name to Example \t Labs\n",
       .fields = {{54, text_field("Example \t Labs")}}},
      {.name = "WhitespaceInsideKeyKept",
       .type = device::generic,
       .input = GENERIC + "mac tx_power = 5\n"s,
       .verbose = true,
       .out = "Skipping unknown key-value pair: mac tx_power = 5\n",
       .fields = {}},
      {.name = "LineThatIsOnlyEquals",
       .type = device::generic,
       .input = GENERIC + "=\n"s,
       .verbose = false,
       .out = "Skipping unknown key-value pair:  = \n",
       .fields = {}},
      {.name = "EmptyKey",
       .type = device::generic,
       .input = GENERIC + "  = value\n"s,
       .verbose = false,
       .out = "Skipping unknown key-value pair:  = value\n",
       .fields = {}},
      {.name = "EmptyValue",
       .type = device::generic,
       .input = GENERIC + "colour = \t\n"s,
       .verbose = false,
       .out = "Skipping unknown key-value pair: colour = \n",
       .fields = {}},

      // Dispatch: common keys for every type; generic_device refuses every other key.
      {.name = "CommonKeysTakenForIas",
       .type = device::ias,
       .input = "ias_zone_sensor\nmac_tx_power = 1\naps_channel_mask = 800\n",
       .verbose = true,
       .out = "Setting tx power to 1\nSetting aps channel mask to 800\n",
       .fields = {{20, power(1)}, {8, bytes("00 08 00 00")}}},
      {.name = "GenericRefusesSectionKeys",
       .type = device::generic,
       .input = GENERIC + "manufacturer_name = X\nmodel_id = Y\nmanufacturer_code = 1\n"s,
       .verbose = true,
       .out = "Skipping unknown key-value pair: manufacturer_name = X\n"
              "Skipping unknown key-value pair: model_id = Y\n"
              "Skipping unknown key-value pair: manufacturer_code = 1\n",
       .fields = {}},
      {.name = "CommonKeyVariantsAreNotCommonKeys",
       .type = device::generic,
       .input = GENERIC + "Mac_tx_power = 5\nINSTALLCODE = "s + CODE +
                "\nextended_addresss = 0123456789ABCDEF\naps_channel = 1\n",
       .verbose = false,
       .out = "Skipping unknown key-value pair: Mac_tx_power = 5\n"
              "Skipping unknown key-value pair: INSTALLCODE = "s +
              CODE +
              "\n"
              "Skipping unknown key-value pair: extended_addresss = 0123456789ABCDEF\n"
              "Skipping unknown key-value pair: aps_channel = 1\n",
       .fields = {}},
      {.name = "KeyGivenTwiceLaterWins",
       .type = device::generic,
       .input = GENERIC +
                "mac_tx_power = 1\nmac_tx_power = 2\n"
                "extended_address = 0123456789ABCDEF\nextended_address = FEDCBA9876543210\n"s,
       .verbose = true,
       .out = "Setting tx power to 1\nSetting tx power to 2\n"
              "Setting extended address to 0123456789ABCDEF\n"
              "Setting extended address to FEDCBA9876543210\n",
       .fields = {{20, power(2)}, {12, bytes("10 32 54 76 98 BA DC FE")}}},
  };
}

// Adds nothing to the GoogleTest base. It exists to give this table a suite name of its own, since
// TEST_P and the instantiation below find each other through the class name.
class Lines : public testing::TestWithParam<input_case> {};
// Runs once for each row, so a failure names the row and does not stop the others. Whatever is
// particular to a case belongs in the table, not here.
TEST_P(Lines, Run) {
  check_input_case(GetParam());
}
// ValuesIn copies the rows out of the temporary vector. GoogleTest requires the names it gets from
// case_name() to be unique within the suite and made of letters, digits and underscores, which is
// why the rows are named in CamelCase without spaces.
INSTANTIATE_TEST_SUITE_P(Generator, Lines, testing::ValuesIn(line_cases()), case_name());

// ---- aps_channel_mask and mac_tx_power: number parsing ---------------------------------------

struct number_row {
  // The three pointers in a row refer to string literals, which live as long as the program, so
  // they outlast the temporary vector of rows passed to number_cases.
  const char *name;
  // Text put after "key = " exactly as given. It may be empty, which leaves a line with a key, an
  // equals sign and no value.
  const char *value;
  // Often differs from the input: the mask typed as 0x07fff800 is printed as 7FFF800, in upper
  // case with neither prefix nor leading zero, and a power of 38 is printed as 37.
  const char *printed;  // as the verbose message prints the stored number
  // A std::string rather than a pointer, because the bytes may include zeros, which would end a C
  // string early.
  std::string stored;   // the field's bytes
};

// Expands each row into a full generic_device case. With key "mac_tx_power", offset 20 and a row
// of value "38", printed "37", the input becomes the type word line plus "mac_tx_power = 38", the
// output "Setting tx power to 37", and the field the row's bytes at offset 20. The message
// argument must end in a blank, since the number is joined straight to it.
std::vector<input_case> number_cases(const char *key, std::size_t offset, const char *message,
                                     const std::vector<number_row> &rows) {
  std::vector<input_case> cases;
  cases.reserve(rows.size());
  for (const number_row &r : rows) {
    // Filled by position, so the order must follow the members of input_case: name, type, input,
    // verbose, output, fields. Verbose is on for every number row because the printed number is
    // half of what is checked. Even input without a usable digit is expected to print and store 0
    // rather than be refused.
    cases.push_back({r.name,
                     device::generic,
                     GENERIC + std::string(key) + " = " + r.value + "\n",
                     true,
                     std::string(message) + r.printed + "\n",
                     {{offset, r.stored}}});
  }
  return cases;
}

// Rows for the mask, a 32-bit number read as hexadecimal with or without a prefix and stored low
// byte first.
std::vector<input_case> mask_cases() {
  // 07FFF800 with its lowest byte first. The first three rows spell this one number in different
  // ways and must all give these bytes.
  const std::string mask = bytes("00 F8 FF 07");
  const std::string ones = bytes("FF FF FF FF");
  const std::string zero = bytes("00 00 00 00");
  // A minus sign negates modulo 2^32: -0x10 gives 2^32 - 16 = FFFFFFF0, and -FFFFFFFF gives 1.
  // Magnitudes above FFFFFFFF become FFFFFFFF whatever the sign, so -100000000 must not be clamped
  // first and then negated, which would give 1. The row 100000005 tells clamping from cutting, as
  // keeping the low 32 bits would leave 5. Size is judged by value, not by digit count: 18 digits
  // with leading zeros still fit. Reading stops at the first character that is not a hexadecimal
  // digit, so 12G4 gives 12 and a prefix without digits gives 0.
  return number_cases(
      "aps_channel_mask", 8, "Setting aps channel mask to ",
      {
          {"LowerCasePrefix", "0x07fff800", "7FFF800", mask},
          {"NoPrefix", "07FFF800", "7FFF800", mask},
          {"NoLeadingZero", "7fff800", "7FFF800", mask},
          {"UpperCasePrefix", "0X1", "1", bytes("01 00 00 00")},
          {"PlusSign", "+1f", "1F", bytes("1F 00 00 00")},
          {"AllBits", "FFFFFFFF", "FFFFFFFF", ones},
          {"NineDigits", "100000000", "FFFFFFFF", ones},
          {"NineDigitsNotCut", "100000005", "FFFFFFFF", ones},
          {"LeadingZerosFit", "000000000012345678", "12345678", bytes("78 56 34 12")},
          {"MinusOne", "-1", "FFFFFFFF", ones},
          {"MinusWithPrefix", "-0x10", "FFFFFFF0", bytes("F0 FF FF FF")},
          {"MinusLargest", "-FFFFFFFF", "1", bytes("01 00 00 00")},
          {"MinusOverflow", "-100000000", "FFFFFFFF", ones},
          {"Empty", "", "0", zero},
          {"LetterBeyondF", "g1", "0", zero},
          {"TrailingJunk", "12G4", "12", bytes("12 00 00 00")},
          {"JunkAfterBlank", "1F 2", "1F", bytes("1F 00 00 00")},
          {"PrefixWithoutDigits", "0x", "0", zero},
          {"PrefixThenNoHexDigit", "0xg1", "0", zero},
          {"TwoSigns", "+-1", "0", zero},
      });
}

// A separate suite, so the mask rows can be filtered and run apart from the power rows, and both
// tables may reuse row names such as PlusSign and Empty.
class ApsChannelMask : public testing::TestWithParam<input_case> {};
TEST_P(ApsChannelMask, Run) {
  check_input_case(GetParam());
}
INSTANTIATE_TEST_SUITE_P(Generator, ApsChannelMask, testing::ValuesIn(mask_cases()), case_name());

// Rows for the power, a signed decimal number held to the range -37 to 37 and stored as a single
// repeated byte.
std::vector<input_case> power_cases() {
  // DB is 219, which is 256 - 37, so it is the byte for -37; hexadecimal 25 is 37. Values out of
  // range move to the nearer limit: 38 becomes 37 and -38 becomes -37. The limit has to be applied
  // to the full number, before any narrowing, or huge input could wrap round into the valid range.
  // Reading is decimal and stops at the first other character, so 8dBm gives 8, while 0x10 gives
  // the 0 before the x. A blank after the sign leaves no number, and the result is 0.
  return number_cases("mac_tx_power", 20, "Setting tx power to ",
                      {
                          {"LowestStands", "-37", "-37", power('\xDB')},
                          {"HighestStands", "37", "37", power('\x25')},
                          {"BelowLowest", "-38", "-37", power('\xDB')},
                          {"AboveHighest", "38", "37", power('\x25')},
                          {"Zero", "0", "0", power(0)},
                          {"PlusSign", "+5", "5", power(5)},
                          {"TrailingLetters", "8dBm", "8", power(8)},
                          {"Empty", "", "0", power(0)},
                          {"HexadecimalLooking", "0x10", "0", power(0)},
                          {"SignThenBlank", "- 5", "0", power(0)},
                          {"Beyond32BitsPositive", "2147483648", "37", power('\x25')},
                          {"FarBeyond32Bits", "99999999999", "37", power('\x25')},
                          {"FarBeyond32BitsNegative", "-99999999999", "-37", power('\xDB')},
                          // 2^32 + 5 and -(2^32 - 5): cut to 32 bits they would read 5.
                          {"NotCutTo32Bits", "4294967301", "37", power('\x25')},
                          {"NegativeNotCutTo32Bits", "-4294967291", "-37", power('\xDB')},
                      });
}

// Takes the same row type as the mask suite, because number_cases has already turned the number
// rows into complete inputs.
class MacTxPower : public testing::TestWithParam<input_case> {};
TEST_P(MacTxPower, Run) {
  check_input_case(GetParam());
}
INSTANTIATE_TEST_SUITE_P(Generator, MacTxPower, testing::ValuesIn(power_cases()), case_name());

// ---- extended_address and installcode: hexadecimal pairs -------------------------------------

std::vector<input_case> hex_key_cases() {
  // A std::string copy of CODE, so that rows can cut it with substr and append to it with +.
  const std::string code_fields = CODE;
  // The message shows the code as typed and then the computed checksum, low byte first. Rows with
  // lower-case digits or extra characters spell out their own text, because the typed part
  // differs.
  const std::string set_code = "Setting installcode to "s + CODE + "C3B5\n";
  // Unlike the two "Skipping invalid" messages, this one does not repeat the value, so every short
  // code gives the same text, whether verbose or not.
  const std::string too_short = "Install key too short\n";
  // A stored code touches two places: its 16 bytes at offset 36 and the checksum right behind them
  // at 36 + 16 = 52. A row that accepts a code must expect both.
  const std::vector<field> code = {{36, CODE_BYTES}, {52, CODE_CRC}};
  // A second valid code with a different checksum. InstallcodeGivenTwice uses it to show that a
  // later code replaces the checksum together with the bytes.
  const std::string other = "0123456789ABCDEF0123456789ABCDEF";  // CRC-16/X-25 0xB8E7
  const std::vector<field> other_code = {
      {36, bytes("01 23 45 67 89 AB CD EF 01 23 45 67 89 AB CD EF")}, {52, bytes("E7 B8")}};
  // Returns a complete input, type word line included, not just the key's line. Rows with a second
  // key therefore append it as plain text; calling this twice would put another type word in the
  // middle of the input.
  auto line = [](const char *key, const std::string &value) {
    return GENERIC + std::string(key) + " = " + value + "\n";
  };
  auto address = [&](const std::string &value) { return line("extended_address", value); };
  auto install = [&](const std::string &value) { return line("installcode", value); };
  // The whole value is echoed, including anything past the 16 characters that are converted, as in
  // the rows with a prefix or separators.
  auto bad_address = [](const std::string &value) {
    return "Skipping invalid extended address: " + value + "\n";
  };
  // Applies only to values of 32 characters or more, since shorter ones are turned away earlier
  // with the other message.
  auto bad_code = [](const std::string &value) {
    return "Skipping invalid install code: " + value + "\n";
  };

  // Only the leading digits are converted, 16 for an address and 32 for a code. Later characters
  // are ignored but still printed, so a code followed by z shows as the code, z, then C3B5, and a
  // checksum typed behind the code does not replace the computed one. Both characters of a pair
  // must be hexadecimal digits. The sign and blank rows matter because C number parsing would
  // accept "+1" or " 8" as a pair. Length comes before digits for install codes: 31 z characters
  // are too short, not invalid. A refused value leaves an earlier accepted one in place.
  return {
      // extended_address: 16 hexadecimal digits, most significant byte first.
      {.name = "AddressUpperCase",
       .type = device::generic,
       .input = address("0123456789ABCDEF"),
       .verbose = true,
       .out = "Setting extended address to 0123456789ABCDEF\n",
       .fields = {{12, ADDRESS_BYTES}}},
      {.name = "AddressLowerCase",
       .type = device::generic,
       .input = address("0123456789abcdef"),
       .verbose = true,
       .out = "Setting extended address to 0123456789abcdef\n",
       .fields = {{12, ADDRESS_BYTES}}},
      {.name = "AddressNotVerbose",
       .type = device::generic,
       .input = address("0123456789ABCDEF"),
       .verbose = false,
       .out = "",
       .fields = {{12, ADDRESS_BYTES}}},
      {.name = "AddressOf18Characters",
       .type = device::generic,
       .input = address("0123456789ABCDEF01"),
       .verbose = true,
       .out = "Setting extended address to 0123456789ABCDEF01\n",
       .fields = {{12, ADDRESS_BYTES}}},
      {.name = "AddressWithJunkBehind",
       .type = device::generic,
       .input = address("0123456789ABCDEF xyz"),
       .verbose = true,
       .out = "Setting extended address to 0123456789ABCDEF xyz\n",
       .fields = {{12, ADDRESS_BYTES}}},
      {.name = "AddressOf15Characters",
       .type = device::generic,
       .input = address("0123456789ABCDE"),
       .verbose = true,
       .out = bad_address("0123456789ABCDE"),
       .fields = {}},
      {.name = "AddressShortNotVerbose",
       .type = device::generic,
       .input = address("0123"),
       .verbose = false,
       .out = bad_address("0123"),
       .fields = {}},
      {.name = "AddressEmpty",
       .type = device::generic,
       .input = address(""),
       .verbose = false,
       .out = bad_address(""),
       .fields = {}},
      {.name = "AddressNonHexInLastPair",
       .type = device::generic,
       .input = address("0123456789ABCDEG"),
       .verbose = true,
       .out = bad_address("0123456789ABCDEG"),
       .fields = {}},
      {.name = "AddressNonHexFirst",
       .type = device::generic,
       .input = address("x123456789ABCDEF"),
       .verbose = true,
       .out = bad_address("x123456789ABCDEF"),
       .fields = {}},
      {.name = "AddressWithPrefix",
       .type = device::generic,
       .input = address("0x0123456789ABCDEF"),
       .verbose = true,
       .out = bad_address("0x0123456789ABCDEF"),
       .fields = {}},
      {.name = "AddressWithSign",
       .type = device::generic,
       .input = address("+123456789ABCDEF0"),
       .verbose = true,
       .out = bad_address("+123456789ABCDEF0"),
       .fields = {}},
      {.name = "AddressWithSeparators",
       .type = device::generic,
       .input = address("01:23:45:67:89:AB:CD:EF"),
       .verbose = true,
       .out = bad_address("01:23:45:67:89:AB:CD:EF"),
       .fields = {}},
      {.name = "AddressWithBlankInside",
       .type = device::generic,
       .input = address("01234567 89ABCDEF"),
       .verbose = true,
       .out = bad_address("01234567 89ABCDEF"),
       .fields = {}},
      {.name = "InvalidAddressKeepsEarlierOne",
       .type = device::generic,
       .input = address("0123456789ABCDEF") + "extended_address = 0123456789ABCDEZ\n",
       .verbose = true,
       .out = "Setting extended address to 0123456789ABCDEF\n" + bad_address("0123456789ABCDEZ"),
       .fields = {{12, ADDRESS_BYTES}}},

      // installcode: at least 32 characters first, then 32 hexadecimal digits.
      {.name = "InstallcodeTaken",
       .type = device::generic,
       .input = install(CODE),
       .verbose = true,
       .out = set_code,
       .fields = code},
      {.name = "InstallcodeLowerCase",
       .type = device::generic,
       .input = install("83fed3407a939723a5c639b26916d505"),
       .verbose = true,
       .out = "Setting installcode to 83fed3407a939723a5c639b26916d505C3B5\n",
       .fields = code},
      {.name = "InstallcodeNotVerbose",
       .type = device::generic,
       .input = install(CODE),
       .verbose = false,
       .out = "",
       .fields = code},
      {.name = "InstallcodeAllZero",
       .type = device::generic,
       .input = install(std::string(32, '0')),
       .verbose = true,
       .out = "Setting installcode to " + std::string(32, '0') + "A9AF\n",
       .fields = {{52, bytes("A9 AF")}}},
      {.name = "InstallcodeOf31Characters",
       .type = device::generic,
       .input = install(code_fields.substr(0, 31)),
       .verbose = true,
       .out = too_short,
       .fields = {}},
      {.name = "InstallcodeTooShortNotVerbose",
       .type = device::generic,
       .input = install("83FED340"),
       .verbose = false,
       .out = too_short,
       .fields = {}},
      {.name = "InstallcodeEmpty",
       .type = device::generic,
       .input = install(""),
       .verbose = false,
       .out = too_short,
       .fields = {}},
      {.name = "InstallcodeShortRuleBeforeHexRule",
       .type = device::generic,
       .input = install(std::string(31, 'z')),
       .verbose = false,
       .out = too_short,
       .fields = {}},
      {.name = "InstallcodeWithChecksumBehind",
       .type = device::generic,
       .input = install(code_fields + "0000"),
       .verbose = true,
       .out = "Setting installcode to "s + CODE + "0000C3B5\n",
       .fields = code},
      {.name = "InstallcodeJunkBehind32Digits",
       .type = device::generic,
       .input = install(code_fields + "z"),
       .verbose = true,
       .out = "Setting installcode to "s + CODE + "zC3B5\n",
       .fields = code},
      {.name = "InstallcodeNonHexInFirst32",
       .type = device::generic,
       .input = install(code_fields.substr(0, 31) + "g"),
       .verbose = true,
       .out = bad_code(code_fields.substr(0, 31) + "g"),
       .fields = {}},
      {.name = "InstallcodeNonHexNotVerbose",
       .type = device::generic,
       .input = install("83FED340-7A939723-A5C639B2-6916D505"),
       .verbose = false,
       .out = bad_code("83FED340-7A939723-A5C639B2-6916D505"),
       .fields = {}},
      {.name = "InstallcodeWithBlankInside",
       .type = device::generic,
       .input = install("83FED3407A939723 A5C639B26916D505"),
       .verbose = true,
       .out = bad_code("83FED3407A939723 A5C639B26916D505"),
       .fields = {}},
      {.name = "InstallcodeWithSignInPair",
       .type = device::generic,
       .input = install("+3FED3407A939723A5C639B26916D505"),
       .verbose = true,
       .out = bad_code("+3FED3407A939723A5C639B26916D505"),
       .fields = {}},
      {.name = "TooShortKeepsEarlierCode",
       .type = device::generic,
       .input = install(CODE) + "installcode = 0123\n",
       .verbose = true,
       .out = set_code + too_short,
       .fields = code},
      {.name = "InvalidKeepsEarlierCode",
       .type = device::generic,
       .input = install(CODE) + "installcode = " + std::string(32, 'X') + "\n",
       .verbose = false,
       .out = bad_code(std::string(32, 'X')),
       .fields = code},
      {.name = "InstallcodeGivenTwice",
       .type = device::generic,
       .input = install(CODE) + "installcode = " + other + "\n",
       .verbose = true,
       .out = set_code + "Setting installcode to " + other + "E7B8\n",
       .fields = other_code},
  };
}

// Address and install code rows share this suite, so each row name begins with or mentions its key
// to stay unique and to tell the two apart in the test report.
class HexKeys : public testing::TestWithParam<input_case> {};
TEST_P(HexKeys, Run) {
  check_input_case(GetParam());
}
// The table is built by a function, not held in a global, so the helper lambdas and shared
// expected strings stay local to hex_key_cases and only finished rows reach GoogleTest.
INSTANTIATE_TEST_SUITE_P(Generator, HexKeys, testing::ValuesIn(hex_key_cases()), case_name());

}  // namespace
