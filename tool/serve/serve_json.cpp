#include "serve_json.h"

#include <nlohmann/json.hpp>

#include "registry_command.h"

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

// The record as registry find --json gives it, its secrets masked unless shown, and the link key.
ordered_json device_object(const device_view &device, const view_options &options) {
  const bool show = options.show_secrets;
  const std::string code = device.installcode + device.installcode_crc;
  ordered_json object = device_record_json(device);
  object["installcode_and_crc"] = masked(code, show);
  object["block_checksum"] = hidden(device.block_checksum, show);
  object["label"] = "Z:" + device.extended_address + "$I:" + masked(code, show);
  const std::string key = link_key_of_code(code);
  object["link_key"] = key.empty() ? ordered_json(nullptr) : ordered_json(hidden(key, show));
  object["masked"] = !show;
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
                 {"station_count", status.station_count},
                 {"batches", batches},
                 {"ranges", ranges},
                 {"range_count", status.range_count},
                 {"hours", hours},
                 {"stale_hours", status.stale_hours},
                 {"lost_count", status.lost_count},
                 {"lost", lost}});
}

std::string device_json(const found_device &found, const view_options &options) {
  ordered_json object = device_object(found.device, options);
  object["label_matches"] =
      found.label_matches ? ordered_json(*found.label_matches) : ordered_json(nullptr);
  object["events"] = events_json(found.events);
  object["events_next_after"] = static_cast<std::int64_t>(found.events.size()) == EVENT_PAGE_SIZE
                                    ? ordered_json(found.events.back().id)
                                    : ordered_json(nullptr);
  return dumped(object);
}

std::string batches_json(const std::vector<batch_view> &batches) {
  ordered_json list = ordered_json::array();
  for (const batch_view &batch : batches) {
    list.push_back(batch_object(batch));
  }
  return dumped({{"batches", list},
                 {"next_before", static_cast<std::int64_t>(batches.size()) == BATCHES_PAGE_SIZE
                                     ? ordered_json(batches.back().id)
                                     : ordered_json(nullptr)}});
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

std::string error_json(int status, std::string_view reason, std::string_view message) {
  return dumped(
      {{"error",
        {{"reason", std::string(reason)}, {"message", std::string(message)}, {"status", status}}}});
}
