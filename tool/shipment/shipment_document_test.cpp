// The shipment document: what it writes reads back the same, and each wrong record is named.
#include "shipment_document.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

// The label repeats the address and the code digit for digit, so a test that changes one of them
// has to change the label as well to stay with a single fault.
const shipment_device PLUG{.extended_address = "00124B0000900000",
                           .installcode_and_crc = "5375EF74C3B27A51B58A1C07F4B61675C6CC",
                           .label = "Z:00124B0000900000$I:5375EF74C3B27A51B58A1C07F4B61675C6CC",
                           .device_type = "smart_plug",
                           .batch_id = 7,
                           .shipped_at = "2027-01-04T17:22:43Z"};
// Without a batch, unlike PLUG, so that the round trip also covers a batch_id written as null.
const shipment_device BULB{.extended_address = "00124B0000900001",
                           .installcode_and_crc = "33632B838B2AC1F19992DF36A178AA5A1446",
                           .label = "Z:00124B0000900001$I:33632B838B2AC1F19992DF36A178AA5A1446",
                           .device_type = "smart_bulb",
                           .batch_id = std::nullopt,
                           .shipped_at = "2027-01-04T17:22:44Z"};
const shipment_header HEADER{
    .shipped_at = "2027-01-04T17:22:45Z",
    .station = "pack-1",
    .operator_name = "ann",
    .chain_head = "12:8c0f3a41e0f2f3d2b7cbb0b8d1d3a9f1e7e2a7c6c9b5d4e3f2a1b0c9d8e7f6a5"};

TEST(shipment_document_test, what_is_written_reads_back_the_same_without_a_problem) {
  // Two devices, one with a batch and one without, go through the writer and straight into the
  // reader.
  const result<read_shipment> read =
      read_shipment_document(shipment_document_text(HEADER, {PLUG, BULB}));
  ASSERT_TRUE(read) << read.failure().message;
  // The defaulted comparison of shipment_device covers all its fields, so a field added to the
  // struct but not to the writer and the reader fails here once a sample sets it.
  EXPECT_EQ(read->devices, (std::vector<shipment_device>{PLUG, BULB}));
  EXPECT_EQ(read->header.station, "pack-1");
  EXPECT_EQ(read->header.operator_name, "ann");
  EXPECT_EQ(read->header.shipped_at, HEADER.shipped_at);
  EXPECT_EQ(read->header.chain_head, HEADER.chain_head);
  // The message after << is evaluated only when the expectation fails, so front() is not called on
  // an empty vector.
  EXPECT_TRUE(read->problems.empty()) << read->problems.front();
}

// One way to spoil a good document. The change is a plain function pointer, so its lambda can
// capture nothing; it may still use PLUG, which has static storage.
struct record_case {
  const char *name;
  void (*change)(nlohmann::json &document);
  std::string problem;  // a part of the one problem reported
};

// Must stay below PLUG: the label case builds its expected text from PLUG.label when this array is
// initialized, and within one file initialization follows the order of definition.
const record_case RECORD_CASES[] = {
    {.name = "crc_wrong",
     .change =
         [](nlohmann::json &document) {
           // Only the last digit of the CRC changes, C6CC to C6CD, and the label is changed with
           // it so that the two still agree and the CRC is the only fault.
           document["devices"][0]["installcode_and_crc"] = "5375EF74C3B27A51B58A1C07F4B61675C6CD";
           document["devices"][0]["label"] =
               "Z:00124B0000900000$I:5375EF74C3B27A51B58A1C07F4B61675C6CD";
         },
     .problem = "device 1 (00124B0000900000): installcode_and_crc: the CRC digits C6CD"},
    {.name = "label_of_another_device",
     .change = [](nlohmann::json &document) { document["devices"][1]["label"] = PLUG.label; },
     .problem = "device 2 (00124B0000900001): label: \"" + PLUG.label + "\" does not match"},
    {.name = "address_twice",
     .change =
         [](nlohmann::json &document) {
           // The second record becomes a copy of the first with the B of its address in lower
           // case. As text the two addresses differ, as numbers they are equal, so this holds the
           // reader to comparing numbers. The label follows the new spelling, and the count of 2
           // still holds.
           document["devices"][1] = document["devices"][0];
           document["devices"][1]["extended_address"] = "00124b0000900000";
           document["devices"][1]["label"] =
               "Z:00124b0000900000$I:5375EF74C3B27A51B58A1C07F4B61675C6CC";
         },
     .problem = "device 2 (00124b0000900000): the extended address is listed twice"},
    {.name = "address_short",
     .change =
         [](nlohmann::json &document) { document["devices"][0]["extended_address"] = "00124B"; },
     .problem = "device 1 (00124B): extended_address: \"00124B\" is not 16 hexadecimal digits"},
    {.name = "no_device_type",
     .change = [](nlohmann::json &document) { document["devices"][1].erase("device_type"); },
     .problem = "device 2 (00124B0000900001): no device_type text"},
    {.name = "count_wrong",
     .change = [](nlohmann::json &document) { document["count"] = 3; },
     .problem = "the count does not match the 2 device records"},
    {.name = "batch_id_text",
     .change = [](nlohmann::json &document) { document["devices"][0]["batch_id"] = "7"; },
     .problem = "device 1 (00124B0000900000): batch_id is neither a number nor null"},
};

TEST(shipment_document_test, each_wrong_record_is_one_problem_naming_it) {
  for (const record_case &each : RECORD_CASES) {
    SCOPED_TRACE(each.name);
    // Parsed afresh for each case, so that one case's change does not reach the next. This json
    // type sorts its keys, unlike the writer's, so the reader is also shown not to depend on the
    // order of members.
    nlohmann::json document = nlohmann::json::parse(shipment_document_text(HEADER, {PLUG, BULB}));
    each.change(document);
    const result<read_shipment> read = read_shipment_document(document.dump());
    ASSERT_TRUE(read) << read.failure().message;
    // Exactly one: a change that sets off a second problem fails here, so a new case must keep the
    // rest of its record consistent.
    ASSERT_EQ(read->problems.size(), 1U) << ::testing::PrintToString(read->problems);
    EXPECT_NE(read->problems[0].find(each.problem), std::string::npos) << read->problems[0];
  }
}

TEST(shipment_document_test, a_text_that_is_no_shipment_document_is_refused_saying_why) {
  // Each text passes the checks before the one it is meant for: the third has the right format and
  // a wrong version, the fourth has both right and lacks only the devices.
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"not json", "the devices are not a JSON object"},
      {R"({"format": "other", "version": 1, "devices": []})", "format is not"},
      {R"({"format": "production-config-shipment", "version": 2, "devices": []})",
       "version is not 1"},
      {R"({"format": "production-config-shipment", "version": 1})", "no devices array"},
  };
  for (const auto &each : cases) {
    const result<read_shipment> read = read_shipment_document(each.text);
    ASSERT_FALSE(read) << each.text;
    EXPECT_NE(read.failure().message.find(each.message), std::string::npos)
        << read.failure().message;
  }
}

}  // namespace
