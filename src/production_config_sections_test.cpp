// End-to-end tests of the device type sections of ias_zone_sensor and smart_plug: an input file
// in; standard output and the block's bytes out.
#include <gtest/gtest.h>

#include "generator_cases.h"

namespace {

using namespace std::string_literals;

constexpr const char *IAS = "ias_zone_sensor\n";
constexpr const char *PLUG = "smart_plug\n";

const field LEAD_WORD = {54, bytes("02 00")};  // smart_plug: the handler has been called

// ---- Text fields ------------------------------------------------------------------------------

std::vector<input_case> text_cases() {
  const std::string s15 = "ABCDEFGHIJKLMNO";
  const std::string s16 = "ABCDEFGHIJKLMNOP";
  const std::string s20 = "ABCDEFGHIJKLMNOPQRST";
  return {
      // The shared fields lie at different offsets in the two records.
      {.name = "IasManufacturerNameAt54",
       .type = device::ias,
       .input = IAS + "manufacturer_name = Example Labs\n"s,
       .verbose = true,
       .out = "Setting manufacturer name to Example Labs\n",
       .fields = {{54, text_field("Example Labs")}}},
      {.name = "IasModelIdAt70",
       .type = device::ias,
       .input = IAS + "model_id = DWS-100\n"s,
       .verbose = true,
       .out = "Setting model id to DWS-100\n",
       .fields = {{70, text_field("DWS-100")}}},
      {.name = "PlugManufacturerNameAt56",
       .type = device::plug,
       .input = PLUG + "manufacturer_name = Example Labs\n"s,
       .verbose = true,
       .out = "Setting manufacturer name to Example Labs\n",
       .fields = {LEAD_WORD, {56, text_field("Example Labs")}}},
      {.name = "PlugModelIdAt72",
       .type = device::plug,
       .input = PLUG + "model_id = DWS-100\n"s,
       .verbose = true,
       .out = "Setting model id to DWS-100\n",
       .fields = {LEAD_WORD, {72, text_field("DWS-100")}}},

      // Values of 0, 15, 16 and 20 characters; all 16 bytes written on every store.
      {.name = "EmptyValueClearsField",
       .type = device::ias,
       .input = IAS + "model_id = DWS-100\nmodel_id =\n"s,
       .verbose = true,
       .out = "Setting model id to DWS-100\nSetting model id to \n",
       .fields = {}},
      {.name = "EmptyValueClearsPlugField",
       .type = device::plug,
       .input = PLUG + "manufacturer_name = Example Labs\nmanufacturer_name = \n"s,
       .verbose = false,
       .out = "",
       .fields = {LEAD_WORD}},
      {.name = "ValueOf15CharactersOneNul",
       .type = device::ias,
       .input = IAS + "model_id = "s + s15 + "\n",
       .verbose = true,
       .out = "Setting model id to " + s15 + "\n",
       .fields = {{70, s15 + '\0'}}},
      {.name = "ValueOf16CharactersNoNul",
       .type = device::ias,
       .input = IAS + "model_id = M\nmanufacturer_name = "s + s16 + "\n",
       .verbose = true,
       .out = "Setting model id to M\nSetting manufacturer name to " + s16 + "\n",
       .fields = {{54, s16}, {70, text_field("M")}}},
      {.name = "ValueOf20CharactersFirst16Stored",
       .type = device::ias,
       .input = IAS + "model_id = M\nmanufacturer_name = "s + s20 + "\n",
       .verbose = true,
       .out = "Setting model id to M\nSetting manufacturer name to " + s20 + "\n",
       .fields = {{54, s16}, {70, text_field("M")}}},
      {.name = "PlugValueOf20CharactersLeavesNextField",
       .type = device::plug,
       .input = PLUG + "manufacturer_code = abcd\nmodel_id = "s + s20 + "\n",
       .verbose = true,
       .out = "Setting manufacturer code to abcd\nSetting model id to " + s20 + "\n",
       .fields = {LEAD_WORD, {72, s16}, {88, bytes("CD AB")}}},
      {.name = "PlugValueOf16CharactersLeavesNextField",
       .type = device::plug,
       .input = PLUG + "model_id = M\nmanufacturer_name = "s + s16 + "\n",
       .verbose = false,
       .out = "",
       .fields = {LEAD_WORD, {56, s16}, {72, text_field("M")}}},
      {.name = "ShorterValueRewritesLonger",
       .type = device::ias,
       .input = IAS + "manufacturer_name = "s + s16 + "\nmanufacturer_name = Short Name\n",
       .verbose = false,
       .out = "",
       .fields = {{54, bytes("53 68 6F 72 74 20 4E 61 6D 65 00 00 00 00 00 00")}}},
      {.name = "BytesStoredUnchanged",
       .type = device::ias,
       .input = IAS + "model_id = \"M\xC3\xBCller\" & Co\n"s,
       .verbose = true,
       .out = "Setting model id to \"M\xC3\xBCller\" & Co\n",
       .fields = {{70, text_field("\"M\xC3\xBCller\" & Co")}}},
  };
}

class TextFields : public testing::TestWithParam<input_case> {};
TEST_P(TextFields, Run) {
  check_input_case(GetParam());
}
INSTANTIATE_TEST_SUITE_P(Generator, TextFields, testing::ValuesIn(text_cases()), case_name());

// ---- The smart plug's numbers -----------------------------------------------------------------

struct number_row {
  const char *name;
  const char *value;
  const char *printed;  // the stored number as the verbose message prints it
  const char *stored;   // its two bytes
};

std::vector<input_case> plug_number_cases(const char *key, std::size_t offset, const char *message,
                                          const std::vector<number_row> &rows) {
  std::vector<input_case> cases;
  cases.reserve(rows.size());
  for (const number_row &r : rows) {
    cases.push_back({r.name,
                     device::plug,
                     PLUG + std::string(key) + " = " + r.value + "\n",
                     true,
                     std::string(message) + r.printed + "\n",
                     {LEAD_WORD, {offset, bytes(r.stored)}}});
  }
  return cases;
}

std::vector<input_case> code_cases() {
  // The 32-bit result read as signed: 0x80000000 to 0xFFFFFFFF give 0, not 0xFFFF.
  return plug_number_cases("manufacturer_code", 88, "Setting manufacturer code to ",
                           {
                               {"Plain", "1234", "1234", "34 12"},
                               {"LowerCasePrefix", "0x1234", "1234", "34 12"},
                               {"UpperCasePrefix", "0X1234", "1234", "34 12"},
                               {"PrintedInLowerCase", "ABCD", "abcd", "CD AB"},
                               {"Zero", "0", "0", "00 00"},
                               {"Highest", "ffff", "ffff", "FF FF"},
                               {"AboveHighest", "10000", "ffff", "FF FF"},
                               {"HighestPositive32Bit", "7FFFFFFF", "ffff", "FF FF"},
                               {"TopBitSet", "80000000", "0", "00 00"},
                               {"AllBits", "FFFFFFFF", "0", "00 00"},
                               {"Beyond32Bits", "100000000", "0", "00 00"},
                               {"Negative", "-5", "0", "00 00"},
                               {"MinusLargest", "-FFFFFFFF", "1", "01 00"},
                               {"MinusTopBit", "-80000000", "0", "00 00"},
                               {"MinusBeyondTopBit", "-80000001", "ffff", "FF FF"},
                               {"MinusBeyond32Bits", "-100000000", "0", "00 00"},
                               {"Empty", "", "0", "00 00"},
                               {"NoDigits", "G1", "0", "00 00"},
                               {"TrailingJunk", "12G4", "12", "12 00"},
                           });
}

class ManufacturerCode : public testing::TestWithParam<input_case> {};
TEST_P(ManufacturerCode, Run) {
  check_input_case(GetParam());
}
INSTANTIATE_TEST_SUITE_P(Generator, ManufacturerCode, testing::ValuesIn(code_cases()), case_name());

std::vector<input_case> current_cases() {
  return plug_number_cases("overcurrent_ma", 90, "Setting overcurrent_ma to ",
                           {
                               {"Plain", "16000", "16000", "80 3E"},
                               {"PlusSign", "+16000", "16000", "80 3E"},
                               {"Zero", "0", "0", "00 00"},
                               {"Highest", "65535", "65535", "FF FF"},
                               {"AboveHighest", "65536", "65535", "FF FF"},
                               {"ReportedAsStored", "70000", "65535", "FF FF"},
                               {"MinusOne", "-1", "0", "00 00"},
                               {"TrailingUnit", "12mA", "12", "0C 00"},
                               {"HexadecimalLooking", "0x10", "0", "00 00"},
                               {"Empty", "", "0", "00 00"},
                               {"Beyond32BitsSigned", "2147483648", "65535", "FF FF"},
                               // 2^32 and 2^32 + 1 and -(2^32 - 1): cut to 32 bits, 0 and 1.
                               {"TwoToThe32", "4294967296", "65535", "FF FF"},
                               {"TwoToThe32PlusOne", "4294967297", "65535", "FF FF"},
                               {"NegativeNotCutTo32Bits", "-4294967295", "0", "00 00"},
                               {"FarBeyond32Bits", "99999999999", "65535", "FF FF"},
                               {"FarBeyond32BitsNegative", "-99999999999", "0", "00 00"},
                           });
}

class OvercurrentMa : public testing::TestWithParam<input_case> {};
TEST_P(OvercurrentMa, Run) {
  check_input_case(GetParam());
}
INSTANTIATE_TEST_SUITE_P(Generator, OvercurrentMa, testing::ValuesIn(current_cases()), case_name());

std::vector<input_case> voltage_cases() {
  return plug_number_cases("overvoltage_dv", 92, "Setting overvoltage_dv to ",
                           {
                               {"Plain", "2300", "2300", "FC 08"},
                               {"DecimalPointEndsNumber", "253.0", "253", "FD 00"},
                               {"Highest", "65535", "65535", "FF FF"},
                               {"AboveHighest", "65536", "65535", "FF FF"},
                               {"LargestSigned32Bit", "2147483647", "65535", "FF FF"},
                               {"MinusOne", "-1", "0", "00 00"},
                               {"SmallestSigned32Bit", "-2147483648", "0", "00 00"},
                               {"Empty", "", "0", "00 00"},
                           });
}

class OvervoltageDv : public testing::TestWithParam<input_case> {};
TEST_P(OvervoltageDv, Run) {
  check_input_case(GetParam());
}
INSTANTIATE_TEST_SUITE_P(Generator, OvervoltageDv, testing::ValuesIn(voltage_cases()), case_name());

// ---- lead_word, refused keys, and keys given twice ---------------------------------------------

std::vector<input_case> section_key_cases() {
  const std::string skip = "Skipping unknown key-value pair: ";
  return {
      // lead_word: 0 while the handler is never called, 2 after any call, a refused key included.
      {.name = "LeadWordZeroWithoutKeys",
       .type = device::plug,
       .input = PLUG,
       .verbose = true,
       .out = "",
       .fields = {}},
      {.name = "LeadWordZeroWithOnlyCommonKeys",
       .type = device::plug,
       .input = PLUG + "mac_tx_power = 4\naps_channel_mask = 1\n"s,
       .verbose = true,
       .out = "Setting tx power to 4\nSetting aps channel mask to 1\n",
       .fields = {{20, std::string(16, '\x04')}, {8, bytes("01 00 00 00")}}},
      {.name = "LeadWordTwoAfterRefusedKeyOnly",
       .type = device::plug,
       .input = PLUG + "colour = red\n"s,
       .verbose = true,
       .out = skip + "colour = red\n",
       .fields = {LEAD_WORD}},
      {.name = "LeadWordTwoAfterTakenKey",
       .type = device::plug,
       .input = PLUG + "overvoltage_dv = 2300\n"s,
       .verbose = false,
       .out = "",
       .fields = {LEAD_WORD, {92, bytes("FC 08")}}},
      {.name = "LeadWordTwoAfterCommonKeyInOtherCase",
       .type = device::plug,
       .input = PLUG + "Mac_tx_power = 5\n"s,
       .verbose = false,
       .out = skip + "Mac_tx_power = 5\n",
       .fields = {LEAD_WORD}},
      {.name = "LeadWordTwoAfterEmptyKey",
       .type = device::plug,
       .input = PLUG + "=\n"s,
       .verbose = false,
       .out = skip + " = \n",
       .fields = {LEAD_WORD}},

      // Keys of the other device type's section, and variants in case and length.
      {.name = "IasRefusesSmartPlugKeys",
       .type = device::ias,
       .input = IAS + "manufacturer_code = 1234\novercurrent_ma = 100\novervoltage_dv = 2300\n"s,
       .verbose = true,
       .out = skip + "manufacturer_code = 1234\n" + skip + "overcurrent_ma = 100\n" + skip +
              "overvoltage_dv = 2300\n",
       .fields = {}},
      {.name = "IasKeyVariantsRefused",
       .type = device::ias,
       .input =
           IAS +
           "Model_ID = A\nmodel = B\nmodel_id2 = C\nMANUFACTURER_NAME = D\nmanufacturer = E\n"s,
       .verbose = false,
       .out = skip + "Model_ID = A\n" + skip + "model = B\n" + skip + "model_id2 = C\n" + skip +
              "MANUFACTURER_NAME = D\n" + skip + "manufacturer = E\n",
       .fields = {}},
      {.name = "PlugKeyVariantsRefused",
       .type = device::plug,
       .input = PLUG + "Manufacturer_code = 1\nmanufacturer_code2 = 2\novercurrent = 3\n"
                       "overcurrent_mA = 4\novervoltage_DV = 5\nmodel_i = 6\n"s,
       .verbose = false,
       .out = skip + "Manufacturer_code = 1\n" + skip + "manufacturer_code2 = 2\n" + skip +
              "overcurrent = 3\n" + skip + "overcurrent_mA = 4\n" + skip + "overvoltage_DV = 5\n" +
              skip + "model_i = 6\n",
       .fields = {LEAD_WORD}},
      {.name = "RefusedKeyBetweenTakenOnes",
       .type = device::plug,
       .input = PLUG + "overcurrent_ma = 100\nmodel = X\novercurrent_ma = 200\n"s,
       .verbose = true,
       .out =
           "Setting overcurrent_ma to 100\n" + skip + "model = X\nSetting overcurrent_ma to 200\n",
       .fields = {LEAD_WORD, {90, bytes("C8 00")}}},
      {.name = "EveryPlugKeyTogether",
       .type = device::plug,
       .input =
           PLUG +
           "manufacturer_name = Example Labs\nmodel_id = PLUG-EU-16A\nmanufacturer_code = 1234\n"
           "overcurrent_ma = 16000\novervoltage_dv = 2530\n"s,
       .verbose = false,
       .out = "",
       .fields = {LEAD_WORD,
                  {56, text_field("Example Labs")},
                  {72, text_field("PLUG-EU-16A")},
                  {88, bytes("34 12 80 3E E2 09")}}},
  };
}

class SectionKeys : public testing::TestWithParam<input_case> {};
TEST_P(SectionKeys, Run) {
  check_input_case(GetParam());
}
INSTANTIATE_TEST_SUITE_P(Generator, SectionKeys, testing::ValuesIn(section_key_cases()),
                         case_name());

}  // namespace
