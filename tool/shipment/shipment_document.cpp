// The shipment document written and read back, with the checks of every record.
#include "shipment_document.h"

#include <nlohmann/json.hpp>
#include <set>

#include "bytes.h"
#include "device_identity.h"

namespace {

using json = nlohmann::ordered_json;

// The writer and read_device both take the keys of the address, the code and the label from the
// identity's column table, so the two sides agree; renaming a column there changes the document's
// keys too.
std::string column_name(identity_field field) {
  return std::string(identity_column_of(field).name);
}

// The string member `name` of a record, or a problem.
std::string text_member(const json &record, const std::string &name, const std::string &where,
                        std::vector<std::string> &problems) {
  const auto found = record.find(name);
  // A missing member and one of another type are reported alike. The empty text returned then
  // looks like a member that is present but empty, so a caller that must tell them apart looks at
  // the record again.
  if (found == record.end() || !found->is_string()) {
    problems.push_back(where + ": no " + name + " text");
    return {};
  }
  return found->get<std::string>();
}

shipment_device read_device(const json &record, std::size_t index,
                            std::vector<std::string> &problems) {
  std::string where = "device " + std::to_string(index + 1);
  shipment_device device;
  if (!record.is_object()) {
    problems.push_back(where + ": not a JSON object");
    return device;
  }
  // The address joins the record's name before it is checked, so that even a bad one is shown:
  // 00124B in the first record gives "device 1 (00124B)".
  const auto address = record.find(column_name(identity_field::EXTENDED_ADDRESS));
  if (address != record.end() && address->is_string()) {
    where += " (" + address->get<std::string>() + ")";
  }
  // The identity's own column checks: 16 digits, the CRC of the code, the label of both.
  device_identity identity;
  // The order matters: the reads share one identity, and the label comes last because it is
  // checked against the address and the code.
  const identity_field fields[] = {identity_field::EXTENDED_ADDRESS,
                                   identity_field::INSTALLCODE_AND_CRC, identity_field::LABEL};
  for (const identity_field field : fields) {
    const identity_column &column = identity_column_of(field);
    const std::string text = text_member(record, std::string(column.name), where, problems);
    if (const result<> read = column.read(text, identity); !read) {
      problems.push_back(where + ": " + std::string(column.name) + ": " + read.failure().message);
    }
  }
  device.extended_address = identity.extended_address;
  device.installcode_and_crc = identity.installcode_and_crc;
  device.label = identity.label;
  device.device_type = text_member(record, "device_type", where, problems);
  // A device_type left out was already reported by text_member; this adds the one that is there
  // but empty.
  if (device.device_type.empty() && record.contains("device_type")) {
    problems.push_back(where + ": an empty device_type");
  }
  device.shipped_at = text_member(record, "shipped_at", where, problems);
  const auto batch = record.find("batch_id");
  // A batch_id left out or null leaves the optional empty without a problem. The number 7 is
  // taken, while "7" or 7.5 is reported.
  if (batch != record.end() && batch->is_number_integer()) {
    device.batch_id = batch->get<std::int64_t>();
  } else if (batch != record.end() && !batch->is_null()) {
    problems.push_back(where + ": batch_id is neither a number nor null");
  }
  return device;
}

}  // namespace

std::string shipment_document_text(const shipment_header &header,
                                   const std::vector<shipment_device> &devices) {
  json document = json::object();
  document["format"] = SHIPMENT_FORMAT;
  document["version"] = SHIPMENT_VERSION;
  document["shipped_at"] = header.shipped_at;
  document["station"] = header.station;
  document["operator"] = header.operator_name;
  document["chain_head"] = header.chain_head;
  // The reader compares this with the length of the devices array, so the two must come from the
  // same vector.
  document["count"] = devices.size();
  json records = json::array();
  for (const shipment_device &device : devices) {
    json record = json::object();
    record[column_name(identity_field::EXTENDED_ADDRESS)] = device.extended_address;
    record[column_name(identity_field::INSTALLCODE_AND_CRC)] = device.installcode_and_crc;
    record[column_name(identity_field::LABEL)] = device.label;
    record["device_type"] = device.device_type;
    // The key is written even without a batch, as null, so that every record has the same members.
    record["batch_id"] = device.batch_id ? json(*device.batch_id) : json(nullptr);
    record["shipped_at"] = device.shipped_at;
    records.push_back(std::move(record));
  }
  document["devices"] = std::move(records);
  // With the replace handler a byte that is not valid UTF-8 becomes U+FFFD; the library's default
  // would throw here instead.
  return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

// Faults are told in two ways: a text that cannot be taken as this format and version ends with an
// error at once, while faults in the count or the records are gathered in problems, so that one
// reading lists them all.
result<read_shipment> read_shipment_document(std::string_view text) {
  // With exceptions off, text that does not parse comes back as a discarded value, which the next
  // check refuses.
  const json document = json::parse(text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) {
    return error_of("the devices are not a JSON object");
  }
  if (document.value("format", std::string()) != SHIPMENT_FORMAT) {
    return error_of(std::string("the document's format is not \"") + SHIPMENT_FORMAT + "\"");
  }
  const auto version = document.find("version");
  if (version == document.end() || !version->is_number_integer() ||
      version->get<std::int64_t>() != SHIPMENT_VERSION) {
    return error_of("the document's version is not " + std::to_string(SHIPMENT_VERSION) +
                    ", which this program reads");
  }
  const auto devices = document.find("devices");
  if (devices == document.end() || !devices->is_array()) {
    return error_of("the document has no devices array");
  }
  read_shipment shipment;
  // A header text that is left out stays empty and is not counted as a problem.
  shipment.header.shipped_at = document.value("shipped_at", std::string());
  shipment.header.station = document.value("station", std::string());
  shipment.header.operator_name = document.value("operator", std::string());
  shipment.header.chain_head = document.value("chain_head", std::string());
  const auto count = document.find("count");
  // The parser stores a whole number without a minus sign as unsigned, so a negative, fractional
  // or quoted count fails here before it is compared.
  if (count == document.end() || !count->is_number_unsigned() ||
      count->get<std::size_t>() != devices->size()) {
    shipment.problems.push_back("the count does not match the " + std::to_string(devices->size()) +
                                " device records");
  }
  std::set<std::uint64_t> seen;
  for (std::size_t i = 0; i < devices->size(); ++i) {
    shipment_device device = read_device((*devices)[i], i, shipment.problems);
    const auto address = parse_eui64(device.extended_address);
    // Addresses are compared as numbers, so 00124B0000900000 and 00124b0000900000 are the same
    // device. The first record passes and the later one is named; an address that does not parse
    // is left out of the comparison.
    if (address && !seen.insert(*address).second) {
      shipment.problems.push_back("device " + std::to_string(i + 1) + " (" +
                                  device.extended_address +
                                  "): the extended address is listed twice");
    }
    shipment.devices.push_back(std::move(device));
  }
  return shipment;
}
