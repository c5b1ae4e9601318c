// The identity's column table: each column read back from the text it writes gives the same
// identity, for the blocks of the examples; the derived label and link key against known values;
// and the JSON object in column order.
#include "device_identity.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "block_build.h"
#include "bytes.h"
#include "production_config.h"

namespace {

std::vector<std::uint8_t> example_block(const std::string &name) {
  const result<file_bytes> input = read_file(std::string(EXAMPLES_DIR) + "/" + name);
  EXPECT_TRUE(input) << input.failure().message;
  if (!input) {
    return {};
  }
  const block_build built = build_block_from_text(as_text(input->bytes));
  EXPECT_FALSE(built.refused);
  return {built.file.begin() + static_cast<std::ptrdiff_t>(production_config_header.size()),
          built.file.end()};
}

TEST(DeviceIdentity, EveryColumnReadsBackWhatItWrites) {
  for (const char *name : {"smart_plug.txt", "generic_device.txt", "ias_zone_sensor.txt"}) {
    SCOPED_TRACE(name);
    const device_identity written = identity_of_block(example_block(name));
    // Derived from the texts the same way the registry's records are.
    EXPECT_EQ(written, make_identity(written.extended_address, written.installcode_and_crc,
                                     written.block_checksum));
    device_identity read;
    for (const identity_column &column : IDENTITY_COLUMNS) {
      const result<> got = column.read(written.*column.field, read);
      EXPECT_TRUE(got) << column.name << ": " << got.failure().message;
    }
    EXPECT_EQ(read, written);
  }
}

TEST(DeviceIdentity, DerivesTheLabelAndTheLinkKey) {
  const device_identity device =
      make_identity("00124B00ABCDEF02", "83FED3407A939723A5C639B26916D505C3B5", "0A1B2C3D");
  EXPECT_EQ(device.label, "Z:00124B00ABCDEF02$I:83FED3407A939723A5C639B26916D505C3B5");
  EXPECT_EQ(device.link_key, "66B6900981E1EE3CA4206B6B861C02BB");
  // No key for what is not 36 hexadecimal digits.
  EXPECT_EQ(make_identity("00124B00ABCDEF02", "83FED3", "0").link_key, "");
}

TEST(DeviceIdentity, ReadingAColumnChecksItAgainstTheEarlierOnes) {
  const device_identity good =
      make_identity("00124B00ABCDEF02", "83FED3407A939723A5C639B26916D505C3B5", "0A1B2C3D");
  const auto read_all = [](const device_identity &given) {
    device_identity read;
    std::vector<std::string> why;
    why.reserve(IDENTITY_COLUMNS.size());
    for (const identity_column &column : IDENTITY_COLUMNS) {
      const result<> got = column.read(given.*column.field, read);
      why.push_back(got ? "" : got.failure().message);
    }
    return why;
  };
  const auto with = [&good](std::string device_identity::*field, std::string text) {
    device_identity changed = good;
    changed.*field = std::move(text);
    return changed;
  };
  struct refused_case {
    const char *name;
    device_identity given;
    identity_field refused;  // the one column that refuses it
  };
  const std::vector<refused_case> cases = {
      // Its label is not compared with an address that is no address.
      {"an address of 15 digits", with(&device_identity::extended_address, "00124B00ABCDEF0"),
       identity_field::EXTENDED_ADDRESS},
      // Nor is its link key compared with the key of a code whose CRC is wrong.
      {"a CRC that is not the code's",
       make_identity("00124B00ABCDEF02", "83FED3407A939723A5C639B26916D505C3B6", "0A1B2C3D"),
       identity_field::INSTALLCODE_AND_CRC},
      {"a label of another address",
       with(&device_identity::label, "Z:00124B00ABCDEF03$I:83FED3407A939723A5C639B26916D505C3B5"),
       identity_field::LABEL},
      {"a link key of another code",
       with(&device_identity::link_key, "66B6900981E1EE3CA4206B6B861C02BC"),
       identity_field::LINK_KEY},
  };
  for (const refused_case &test : cases) {
    SCOPED_TRACE(test.name);
    const std::vector<std::string> why = read_all(test.given);
    for (std::size_t i = 0; i < why.size(); ++i) {
      EXPECT_EQ(why[i].empty(), i != static_cast<std::size_t>(test.refused)) << why[i];
    }
  }
}

TEST(DeviceIdentity, JsonHasTheColumnsInOrderButTheOneLeftOut) {
  const device_identity device =
      make_identity("00124B00ABCDEF02", "83FED3407A939723A5C639B26916D505C3B5", "0A1B2C3D");
  nlohmann::ordered_json all = nlohmann::ordered_json::object();
  add_identity_json(all, device);
  EXPECT_EQ(all.dump(), R"({"extended_address":"00124B00ABCDEF02",)"
                        R"("installcode_and_crc":"83FED3407A939723A5C639B26916D505C3B5",)"
                        R"("block_checksum":"0A1B2C3D",)"
                        R"("label":"Z:00124B00ABCDEF02$I:83FED3407A939723A5C639B26916D505C3B5",)"
                        R"("link_key":"66B6900981E1EE3CA4206B6B861C02BB"})");
  nlohmann::ordered_json keyless = {{"file_name", "a.bin"}};
  add_identity_json(keyless, device, identity_field::LINK_KEY);
  EXPECT_EQ(keyless.size(), 5U);
  EXPECT_EQ(keyless.begin().key(), "file_name");
  EXPECT_FALSE(keyless.contains("link_key"));
}

}  // namespace
