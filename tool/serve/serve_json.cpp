#include "serve_json.h"

#include <nlohmann/json.hpp>

namespace {

using ordered_json = nlohmann::ordered_json;

ordered_json counts_json(const std::vector<named_count> &counts) {
  ordered_json object = ordered_json::object();
  for (const named_count &count : counts) {
    object[count.name] = count.count;
  }
  return object;
}

ordered_json batch_object(const batch_view &batch) {
  return {{"id", batch.id},           {"template_sha256", batch.template_sha256},
          {"station", batch.station}, {"created_at", batch.created_at},
          {"count", batch.count},     {"states", counts_json(state_names(batch.states))}};
}

ordered_json device_object(const device_view &device, const view_options &options) {
  const std::string code = device.installcode + device.installcode_crc;
  const std::string key = link_key_of_code(code);
  ordered_json object = {
      {"extended_address", device.extended_address},
      {"installcode", masked(device.installcode, options.show_secrets)},
      {"installcode_crc", device.installcode_crc},
      {"link_key",
       key.empty() ? ordered_json(nullptr) : ordered_json(masked(key, options.show_secrets))},
      {"block_checksum", device.block_checksum},
      {"device_type", device.device_type},
      {"template_sha256", device.template_sha256},
      {"station", device.station},
      {"batch_id", device.batch_id ? ordered_json(*device.batch_id) : ordered_json(nullptr)},
      {"issued_at", device.issued_at},
      {"state", to_text(device.state)},
      {"void_reason", device.void_reason},
      {"masked", !options.show_secrets}};
  return object;
}

std::string dumped(const ordered_json &value) {
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace

std::string status_json(const status_view &status) {
  ordered_json ranges = ordered_json::array();
  for (const range_view &range : status.ranges) {
    ranges.push_back({{"name", range.name},
                      {"first", range.first},
                      {"last", range.last},
                      {"issued", range.issued},
                      {"free", range.size - static_cast<std::uint64_t>(range.issued)},
                      {"locally_administered", range.locally_administered}});
  }
  ordered_json batches = ordered_json::array();
  for (const batch_view &batch : status.batches) {
    batches.push_back(batch_object(batch));
  }
  ordered_json hours = ordered_json::array();
  for (const named_count &hour : status.hours) {
    hours.push_back({{"hour", hour.name}, {"count", hour.count}});
  }
  ordered_json lost = ordered_json::array();
  for (const device_view &device : status.lost) {
    lost.push_back({{"extended_address", device.extended_address},
                    {"station", device.station},
                    {"issued_at", device.issued_at}});
  }
  return dumped({{"now", status.now},
                 {"devices", status.devices},
                 {"states", counts_json(state_names(status.states))},
                 {"stations", counts_json(status.stations)},
                 {"batches", batches},
                 {"ranges", ranges},
                 {"hours", hours},
                 {"stale_hours", status.stale_hours},
                 {"lost_count", status.lost_count},
                 {"lost", lost}});
}

std::string device_json(const found_device &found, const view_options &options) {
  ordered_json object = device_object(found.device, options);
  ordered_json events = ordered_json::array();
  for (const device_event &event : found.events) {
    events.push_back({{"time", event.at},
                      {"event", to_text(event.event)},
                      {"station", event.station},
                      {"operator", event.operator_name},
                      {"detail", event.detail},
                      {"evidence_sha256", event.evidence_sha256},
                      {"synthesised", event.synthesised}});
  }
  object["events"] = events;
  return dumped(object);
}

std::string batches_json(const std::vector<batch_view> &batches) {
  ordered_json list = ordered_json::array();
  for (const batch_view &batch : batches) {
    list.push_back(batch_object(batch));
  }
  return dumped({{"batches", list}});
}

std::string batch_json(const batch_view &batch, const std::vector<device_view> &devices,
                       const view_options &options) {
  ordered_json object = batch_object(batch);
  ordered_json list = ordered_json::array();
  for (const device_view &device : devices) {
    list.push_back(device_object(device, options));
  }
  object["devices"] = list;
  object["next_after"] = static_cast<std::int64_t>(devices.size()) == BATCH_PAGE_SIZE
                             ? ordered_json(devices.back().id)
                             : ordered_json(nullptr);
  return dumped(object);
}

std::string error_json(int status, std::string_view message) {
  return dumped({{"error", {{"status", status}, {"message", std::string(message)}}}});
}
