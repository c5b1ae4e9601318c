// End-to-end tests of the line reader and the four common keys: an input file in; standard
// output and the block's bytes out.
#include <gtest/gtest.h>

#include "generator_cases.h"

namespace {

using namespace std::string_literals;

constexpr const char *GENERIC = "generic_device\n";

// An install code, its bytes, and its CRC-16/X-25 (0xB5C3) low byte first.
constexpr const char *CODE = "83FED3407A939723A5C639B26916D505";
const std::string CODE_BYTES = bytes("83 FE D3 40 7A 93 97 23 A5 C6 39 B2 69 16 D5 05");
const std::string CODE_CRC = bytes("C3 B5");

const std::string ADDRESS_BYTES = bytes("EF CD AB 89 67 45 23 01");  // of 0123456789ABCDEF

std::string power(char stored) {
  return std::string(16, stored);
}

// ---- Kinds of line, splitting, trimming, dispatch --------------------------------------------

std::vector<input_case> line_cases() {
  const std::string value1003 = "ABCDEFGHIJKLMNOP" + std::string(987, 'q');  // 20 + 1003 = 1023
  return {
      {"EmptyAndBlankLinesPassedOver",
       device::generic,
       GENERIC + "\n \t\n\v\f\r\n\n"s,
       true,
       "",
       {}},
      {"CommentInColumnOnePassedOver",
       device::generic,
       GENERIC + "#mac_tx_power = 5\n# a note\n#\n"s,
       true,
       "",
       {}},
      {"IndentedCommentIsBadLine",
       device::generic,
       GENERIC + " # a note\n\t#another\n"s,
       false,
       "Skipping bad line:\t # a note\nSkipping bad line:\t\t#another\n",
       {}},
      {"IndentedCommentWithEqualsIsPair",
       device::generic,
       GENERIC + "  # mac_tx_power = 5\n"s,
       false,
       "Skipping unknown key-value pair: # mac_tx_power = 5\n",
       {}},
      {"BadLineKeepsTheRunGoing",
       device::generic,
       GENERIC + "mac_tx_power 5\nmac_tx_power = 6\n"s,
       true,
       "Skipping bad line:\tmac_tx_power 5\nSetting tx power to 6\n",
       {{20, power(6)}}},
      {"BadLastLineWithoutNewline",
       device::generic,
       GENERIC + "mac_tx_power = 6\nno equals"s,
       false,
       "Skipping bad line:\tno equals",
       {{20, power(6)}}},
      {"PairOnLastLineWithoutNewline",
       device::generic,
       GENERIC + "mac_tx_power = 7"s,
       true,
       "Setting tx power to 7\n",
       {{20, power(7)}}},
      {"CrlfLineEnds",
       device::generic,
       "generic_device\r\nmac_tx_power = 5\r\n\r\n#x\r\nextended_address = 0123456789ABCDEF\r\n",
       true,
       "Setting tx power to 5\nSetting extended address to 0123456789ABCDEF\n",
       {{20, power(5)}, {12, ADDRESS_BYTES}}},
      {"CrlfBadLinePrintsItsLineEnd",
       device::generic,
       "generic_device\r\n bad\r\n",
       false,
       "Skipping bad line:\t bad\r\n",
       {}},
      {"NulAtStartOfLinePassedOver",
       device::generic,
       GENERIC + "\0mac_tx_power = 5\n\0no equals\n"s,
       true,
       "",
       {}},
      {"NulInsideLineEndsItsText",
       device::generic,
       GENERIC + "mac_tx_power = 5\0 9\nbad\0=x\n"s,
       true,
       "Setting tx power to 5\nSkipping bad line:\tbad",
       {{20, power(5)}}},

      // The rest of the type word's line is a line of its own.
      {"PairOnTypeWordLine",
       device::generic,
       "generic_device mac_tx_power = 3\n",
       true,
       "Setting tx power to 3\n",
       {{20, power(3)}}},
      {"PairOnTypeWordLineWithoutNewline",
       device::plug,
       "smart_plug\tmodel_id=PLUG",
       true,
       "Setting model id to PLUG\n",
       {{54, bytes("02 00")}, {72, text_field("PLUG")}}},
      {"CommentOnTypeWordLineIsBadLine",
       device::generic,
       "generic_device # note\n",
       false,
       "Skipping bad line:\t # note\n",
       {}},
      {"TypeWordAfterBlankLines",
       device::ias,
       "\n\n \t\n  ias_zone_sensor\nmodel_id = M\n",
       true,
       "Setting model id to M\n",
       {{70, text_field("M")}}},

      // Pieces of at most 1023 characters, each classified alone, never joined.
      {"PairOf1023Characters",
       device::ias,
       "ias_zone_sensor\nmanufacturer_name = " + value1003 + "\nmodel_id = M\n",
       true,
       "Setting manufacturer name to " + value1003 + "\nSetting model id to M\n",
       {{54, text_field(value1003)}, {70, text_field("M")}}},
      {"BadLineOf1023CharactersThenItsNewline",
       device::generic,
       GENERIC + std::string(1023, 'x') + "\nmac_tx_power = 1\n",
       false,
       "Skipping bad line:\t" + std::string(1023, 'x'),
       {{20, power(1)}}},
      {"LineOf1500CharactersInTwoPieces",
       device::ias,
       "ias_zone_sensor\nmanufacturer_name = " + value1003 + std::string(477, 'q') + "\n",
       true,
       "Setting manufacturer name to " + value1003 + "\nSkipping bad line:\t" +
           std::string(477, 'q') + "\n",
       {{54, text_field(value1003)}}},
      {"LongCommentWhoseSecondPieceIsPair",
       device::ias,
       "ias_zone_sensor\n#" + std::string(1022, 'c') + "model_id = M\n",
       true,
       "Setting model id to M\n",
       {{70, text_field("M")}}},
      {"LongCommentWhoseSecondPieceIsBadLine",
       device::generic,
       GENERIC + "#"s + std::string(1499, 'c') + "\n",
       false,
       "Skipping bad line:\t" + std::string(477, 'c') + "\n",
       {}},

      // Split at the first "=", whitespace trimmed around key and value, kept inside.
      {"SplitAtFirstEquals",
       device::ias,
       "ias_zone_sensor\nmanufacturer_name = a=b = c\n",
       true,
       "Setting manufacturer name to a=b = c\n",
       {{54, text_field("a=b = c")}}},
      {"HashInsideValueKept",
       device::ias,
       "ias_zone_sensor\nmodel_id = M-1 # rev b\n",
       true,
       "Setting model id to M-1 # rev b\n",
       {{70, text_field("M-1 # rev b")}}},
      {"NoBlanksAroundEquals",
       device::generic,
       GENERIC + "mac_tx_power=5\n"s,
       true,
       "Setting tx power to 5\n",
       {{20, power(5)}}},
      {"EveryWhitespaceTrimmed",
       device::generic,
       GENERIC + " \t\v\fmac_tx_power \t\v = \f\t-6 \t\v\f\r\n"s,
       true,
       "Setting tx power to -6\n",
       {{20, power(-6)}}},
      {"WhitespaceInsideValueKept",
       device::ias,
       "ias_zone_sensor\nmanufacturer_name =  Example \t Labs  \n",
       true,
       "Setting manufacturer name to Example \t Labs\n",
       {{54, text_field("Example \t Labs")}}},
      {"WhitespaceInsideKeyKept",
       device::generic,
       GENERIC + "mac tx_power = 5\n"s,
       true,
       "Skipping unknown key-value pair: mac tx_power = 5\n",
       {}},
      {"LineThatIsOnlyEquals",
       device::generic,
       GENERIC + "=\n"s,
       false,
       "Skipping unknown key-value pair:  = \n",
       {}},
      {"EmptyKey",
       device::generic,
       GENERIC + "  = value\n"s,
       false,
       "Skipping unknown key-value pair:  = value\n",
       {}},
      {"EmptyValue",
       device::generic,
       GENERIC + "colour = \t\n"s,
       false,
       "Skipping unknown key-value pair: colour = \n",
       {}},

      // Dispatch: common keys for every type; generic_device refuses every other key.
      {"CommonKeysTakenForIas",
       device::ias,
       "ias_zone_sensor\nmac_tx_power = 1\naps_channel_mask = 800\n",
       true,
       "Setting tx power to 1\nSetting aps channel mask to 800\n",
       {{20, power(1)}, {8, bytes("00 08 00 00")}}},
      {"GenericRefusesSectionKeys",
       device::generic,
       GENERIC + "manufacturer_name = X\nmodel_id = Y\nmanufacturer_code = 1\n"s,
       true,
       "Skipping unknown key-value pair: manufacturer_name = X\n"
       "Skipping unknown key-value pair: model_id = Y\n"
       "Skipping unknown key-value pair: manufacturer_code = 1\n",
       {}},
      {"CommonKeyVariantsAreNotCommonKeys",
       device::generic,
       GENERIC + "Mac_tx_power = 5\nINSTALLCODE = "s + CODE +
           "\nextended_addresss = 0123456789ABCDEF\naps_channel = 1\n",
       false,
       "Skipping unknown key-value pair: Mac_tx_power = 5\n"
       "Skipping unknown key-value pair: INSTALLCODE = "s +
           CODE +
           "\n"
           "Skipping unknown key-value pair: extended_addresss = 0123456789ABCDEF\n"
           "Skipping unknown key-value pair: aps_channel = 1\n",
       {}},
      {"KeyGivenTwiceLaterWins",
       device::generic,
       GENERIC + "mac_tx_power = 1\nmac_tx_power = 2\n"
                 "extended_address = 0123456789ABCDEF\nextended_address = FEDCBA9876543210\n"s,
       true,
       "Setting tx power to 1\nSetting tx power to 2\n"
       "Setting extended address to 0123456789ABCDEF\n"
       "Setting extended address to FEDCBA9876543210\n",
       {{20, power(2)}, {12, bytes("10 32 54 76 98 BA DC FE")}}},
  };
}

class Lines : public testing::TestWithParam<input_case> {};
TEST_P(Lines, Run) {
  check_input_case(GetParam());
}
INSTANTIATE_TEST_SUITE_P(Generator, Lines, testing::ValuesIn(line_cases()), case_name());

// ---- aps_channel_mask and mac_tx_power: number parsing ---------------------------------------

struct number_row {
  const char *name;
  const char *value;
  const char *printed;  // as the verbose message prints the stored number
  std::string stored;   // the field's bytes
};

std::vector<input_case> number_cases(const char *key, std::size_t offset, const char *message,
                                     const std::vector<number_row> &rows) {
  std::vector<input_case> cases;
  cases.reserve(rows.size());
  for (const number_row &r : rows) {
    cases.push_back({r.name,
                     device::generic,
                     GENERIC + std::string(key) + " = " + r.value + "\n",
                     true,
                     std::string(message) + r.printed + "\n",
                     {{offset, r.stored}}});
  }
  return cases;
}

std::vector<input_case> mask_cases() {
  const std::string mask = bytes("00 F8 FF 07");
  const std::string ones = bytes("FF FF FF FF");
  const std::string zero = bytes("00 00 00 00");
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

class ApsChannelMask : public testing::TestWithParam<input_case> {};
TEST_P(ApsChannelMask, Run) {
  check_input_case(GetParam());
}
INSTANTIATE_TEST_SUITE_P(Generator, ApsChannelMask, testing::ValuesIn(mask_cases()), case_name());

std::vector<input_case> power_cases() {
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

class MacTxPower : public testing::TestWithParam<input_case> {};
TEST_P(MacTxPower, Run) {
  check_input_case(GetParam());
}
INSTANTIATE_TEST_SUITE_P(Generator, MacTxPower, testing::ValuesIn(power_cases()), case_name());

// ---- extended_address and installcode: hexadecimal pairs -------------------------------------

std::vector<input_case> hex_key_cases() {
  const std::string code_fields = CODE;
  const std::string set_code = "Setting installcode to "s + CODE + "C3B5\n";
  const std::string too_short = "Install key too short\n";
  const std::vector<field> code = {{36, CODE_BYTES}, {52, CODE_CRC}};
  const std::string other = "0123456789ABCDEF0123456789ABCDEF";  // CRC-16/X-25 0xB8E7
  const std::vector<field> other_code = {
      {36, bytes("01 23 45 67 89 AB CD EF 01 23 45 67 89 AB CD EF")}, {52, bytes("E7 B8")}};
  auto line = [](const char *key, const std::string &value) {
    return GENERIC + std::string(key) + " = " + value + "\n";
  };
  auto address = [&](const std::string &value) { return line("extended_address", value); };
  auto install = [&](const std::string &value) { return line("installcode", value); };
  auto bad_address = [](const std::string &value) {
    return "Skipping invalid extended address: " + value + "\n";
  };
  auto bad_code = [](const std::string &value) {
    return "Skipping invalid install code: " + value + "\n";
  };

  return {
      // extended_address: 16 hexadecimal digits, most significant byte first.
      {"AddressUpperCase",
       device::generic,
       address("0123456789ABCDEF"),
       true,
       "Setting extended address to 0123456789ABCDEF\n",
       {{12, ADDRESS_BYTES}}},
      {"AddressLowerCase",
       device::generic,
       address("0123456789abcdef"),
       true,
       "Setting extended address to 0123456789abcdef\n",
       {{12, ADDRESS_BYTES}}},
      {"AddressNotVerbose",
       device::generic,
       address("0123456789ABCDEF"),
       false,
       "",
       {{12, ADDRESS_BYTES}}},
      {"AddressOf18Characters",
       device::generic,
       address("0123456789ABCDEF01"),
       true,
       "Setting extended address to 0123456789ABCDEF01\n",
       {{12, ADDRESS_BYTES}}},
      {"AddressWithJunkBehind",
       device::generic,
       address("0123456789ABCDEF xyz"),
       true,
       "Setting extended address to 0123456789ABCDEF xyz\n",
       {{12, ADDRESS_BYTES}}},
      {"AddressOf15Characters",
       device::generic,
       address("0123456789ABCDE"),
       true,
       bad_address("0123456789ABCDE"),
       {}},
      {"AddressShortNotVerbose", device::generic, address("0123"), false, bad_address("0123"), {}},
      {"AddressEmpty", device::generic, address(""), false, bad_address(""), {}},
      {"AddressNonHexInLastPair",
       device::generic,
       address("0123456789ABCDEG"),
       true,
       bad_address("0123456789ABCDEG"),
       {}},
      {"AddressNonHexFirst",
       device::generic,
       address("x123456789ABCDEF"),
       true,
       bad_address("x123456789ABCDEF"),
       {}},
      {"AddressWithPrefix",
       device::generic,
       address("0x0123456789ABCDEF"),
       true,
       bad_address("0x0123456789ABCDEF"),
       {}},
      {"AddressWithSign",
       device::generic,
       address("+123456789ABCDEF0"),
       true,
       bad_address("+123456789ABCDEF0"),
       {}},
      {"AddressWithSeparators",
       device::generic,
       address("01:23:45:67:89:AB:CD:EF"),
       true,
       bad_address("01:23:45:67:89:AB:CD:EF"),
       {}},
      {"AddressWithBlankInside",
       device::generic,
       address("01234567 89ABCDEF"),
       true,
       bad_address("01234567 89ABCDEF"),
       {}},
      {"InvalidAddressKeepsEarlierOne",
       device::generic,
       address("0123456789ABCDEF") + "extended_address = 0123456789ABCDEZ\n",
       true,
       "Setting extended address to 0123456789ABCDEF\n" + bad_address("0123456789ABCDEZ"),
       {{12, ADDRESS_BYTES}}},

      // installcode: at least 32 characters first, then 32 hexadecimal digits.
      {"InstallcodeTaken", device::generic, install(CODE), true, set_code, code},
      {"InstallcodeLowerCase", device::generic, install("83fed3407a939723a5c639b26916d505"), true,
       "Setting installcode to 83fed3407a939723a5c639b26916d505C3B5\n", code},
      {"InstallcodeNotVerbose", device::generic, install(CODE), false, "", code},
      {"InstallcodeAllZero",
       device::generic,
       install(std::string(32, '0')),
       true,
       "Setting installcode to " + std::string(32, '0') + "A9AF\n",
       {{52, bytes("A9 AF")}}},
      {"InstallcodeOf31Characters",
       device::generic,
       install(code_fields.substr(0, 31)),
       true,
       too_short,
       {}},
      {"InstallcodeTooShortNotVerbose", device::generic, install("83FED340"), false, too_short, {}},
      {"InstallcodeEmpty", device::generic, install(""), false, too_short, {}},
      {"InstallcodeShortRuleBeforeHexRule",
       device::generic,
       install(std::string(31, 'z')),
       false,
       too_short,
       {}},
      {"InstallcodeWithChecksumBehind", device::generic, install(code_fields + "0000"), true,
       "Setting installcode to "s + CODE + "0000C3B5\n", code},
      {"InstallcodeJunkBehind32Digits", device::generic, install(code_fields + "z"), true,
       "Setting installcode to "s + CODE + "zC3B5\n", code},
      {"InstallcodeNonHexInFirst32",
       device::generic,
       install(code_fields.substr(0, 31) + "g"),
       true,
       bad_code(code_fields.substr(0, 31) + "g"),
       {}},
      {"InstallcodeNonHexNotVerbose",
       device::generic,
       install("83FED340-7A939723-A5C639B2-6916D505"),
       false,
       bad_code("83FED340-7A939723-A5C639B2-6916D505"),
       {}},
      {"InstallcodeWithBlankInside",
       device::generic,
       install("83FED3407A939723 A5C639B26916D505"),
       true,
       bad_code("83FED3407A939723 A5C639B26916D505"),
       {}},
      {"InstallcodeWithSignInPair",
       device::generic,
       install("+3FED3407A939723A5C639B26916D505"),
       true,
       bad_code("+3FED3407A939723A5C639B26916D505"),
       {}},
      {"TooShortKeepsEarlierCode", device::generic, install(CODE) + "installcode = 0123\n", true,
       set_code + too_short, code},
      {"InvalidKeepsEarlierCode", device::generic,
       install(CODE) + "installcode = " + std::string(32, 'X') + "\n", false,
       bad_code(std::string(32, 'X')), code},
      {"InstallcodeGivenTwice", device::generic, install(CODE) + "installcode = " + other + "\n",
       true, set_code + "Setting installcode to " + other + "E7B8\n", other_code},
  };
}

class HexKeys : public testing::TestWithParam<input_case> {};
TEST_P(HexKeys, Run) {
  check_input_case(GetParam());
}
INSTANTIATE_TEST_SUITE_P(Generator, HexKeys, testing::ValuesIn(hex_key_cases()), case_name());

}  // namespace
