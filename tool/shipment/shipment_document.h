// The document a shipment carries, before it is sealed (docs/shipments.md): one JSON object
// naming its format and version, when, where and by whom it was shipped, and one record per
// device with its address, install code with CRC, label string, device type and ship time.
#ifndef TOOL_SHIPMENT_DOCUMENT_H
#define TOOL_SHIPMENT_DOCUMENT_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

constexpr const char *SHIPMENT_FORMAT = "production-config-shipment";
constexpr int SHIPMENT_VERSION = 1;

struct shipment_device {
  std::string extended_address;     // 16 hex digits
  std::string installcode_and_crc;  // 36 hex digits, the CRC low byte first
  std::string label;                // Z:<address>$I:<install code and CRC>
  std::string device_type;
  std::optional<std::int64_t> batch_id;
  std::string shipped_at;  // ISO-8601 UTC, the time of its shipped event

  bool operator==(const shipment_device &) const = default;
};

struct shipment_header {
  std::string shipped_at;  // when the shipment was made
  std::string station;
  std::string operator_name;
  // The registry's chain head (POSITION:VALUE) once the units were marked shipped: what
  // `registry audit --since` later checks is still in the log. Empty in a file made without it.
  std::string chain_head;
};

// The document's text (JSON, indented, ending in a newline).
std::string shipment_document_text(const shipment_header &header,
                                   const std::vector<shipment_device> &devices);

// A document read back, with what is wrong with its records: each problem names the record (its
// index from 1 and its address) and the field.
struct read_shipment {
  shipment_header header;
  std::vector<shipment_device> devices;
  std::vector<std::string> problems;
};

// The error when the text is no shipment document at all (not JSON, another format or version,
// no devices array); each record's problems otherwise.
result<read_shipment> read_shipment_document(std::string_view text);

#endif
