// The labels of a registry's devices, from its export.
#include "label_registry.h"

#include <array>
#include <set>
#include <utility>

#include "bytes.h"
#include "link_key.h"
#include "production_config_secur.h"
#include "registry.h"
#include "registry_block.h"
#include "registry_command.h"
#include "registry_db.h"
#include "registry_lifecycle.h"
#include "registry_text.h"
#include "status.h"

namespace {

// The registry's devices, or why it cannot be read.
result<std::vector<device_record>> export_registry(const std::string &url,
                                                   std::optional<std::int64_t> batch_id) {
  try {
    require_registry_url(url);
    return registry::open_read_only(url).export_devices({.batch_id = batch_id});
  } catch (const registry_error &refused) {
    std::string text;
    for (const registry_message &message : refused.messages()) {
      text += (text.empty() ? "" : "; ") + message.text;
    }
    return error{.message = text, .code = 0, .status = refused.status(), .detail = {}};
  }
}

result<> read_registry(const std::string &url, std::optional<std::int64_t> batch_id,
                       device_state state, std::vector<std::string> &drawn,
                       std::vector<label_record> &records, std::vector<std::string> &messages) {
  const std::string shown = escape_bytes(mask_password(url));
  const result<std::vector<device_record>> exported = export_registry(url, batch_id);
  if (!exported) {
    return exported.failure();
  }
  const std::vector<device_record> &devices = exported.value();
  records.clear();
  drawn.clear();
  std::set<std::string> other_states;
  for (const device_record &device : devices) {
    if (device.state != state) {
      other_states.insert(std::string(to_text(device.state)));
      continue;
    }
    const std::string code = device.installcode + device.installcode_crc;
    std::array<std::uint8_t, INSTALLCODE_AND_CRC_SIZE> bytes{};
    std::string text = shown;
    text += ": device " + escape_bytes(device.extended_address);
    if (!is_hex(device.extended_address, 16)) {
      messages.push_back(text + ": the extended address is not 16 hex digits");
      continue;
    }
    if (!parse_hex(code, bytes) ||
        load_le16(&bytes[INSTALLCODE_SIZE]) != installcode_crc(bytes.data())) {
      text += ": install code " + escape_bytes(code);
      text += " does not end in its CRC-16/X-25, low byte first";
      messages.push_back(std::move(text));
      continue;
    }
    records.push_back({identity_of(device), {}});
    drawn.push_back(device.extended_address);
  }
  if (records.empty() && messages.empty()) {
    std::string text = shown + ": ";
    if (batch_id) {
      text += "batch " + std::to_string(*batch_id) + " has ";
    }
    if (other_states.empty()) {
      text += "no device";
    } else {
      text += "no " + std::string(to_text(state)) + " device, only ";
      for (const std::string &other : other_states) {
        text += (other == *other_states.begin() ? "" : ", ") + other;
      }
      text += " ones";
    }
    messages.push_back(std::move(text));
  }
  return {};
}

}  // namespace

label_source registry_source(const std::string &url, std::optional<std::int64_t> batch_id,
                             device_state state, std::shared_ptr<std::vector<std::string>> drawn) {
  return {"registry", mask_password(url),
          [url, batch_id, state, drawn = std::move(drawn)](std::vector<label_record> &records,
                                                           std::vector<std::string> &messages) {
            return read_registry(url, batch_id, state, *drawn, records, messages);
          }};
}

label_source manifest_source_less_void(const std::string &path, const std::string &url, FILE *err,
                                       const std::string &caption) {
  return {"manifest", path,
          [path, url, err, caption](std::vector<label_record> &records,
                                    std::vector<std::string> &messages) -> result<> {
            if (result<> read = labels_from_manifest(path, records, messages, caption);
                !read || !messages.empty()) {
              return read;
            }
            const result<std::vector<device_record>> exported = export_registry(url, std::nullopt);
            if (!exported) {
              return error{.message = "registry " + escape_bytes(mask_password(url)) + ": " +
                                      exported.failure().message,
                           .code = 0,
                           .status = exported.failure().status,
                           .detail = {}};
            }
            std::set<std::string> void_devices;
            for (const device_record &device : exported.value()) {
              if (device.state == device_state::VOID) {
                void_devices.insert(device.extended_address);
              }
            }
            const std::size_t before = records.size();
            std::erase_if(records, [&void_devices](const label_record &record) {
              return void_devices.count(record.extended_address) != 0;
            });
            const std::size_t left_out = before - records.size();
            if (records.empty()) {
              messages.push_back(escape_bytes(path) + ": every device is void in the registry " +
                                 escape_bytes(mask_password(url)));
            } else if (left_out != 0) {
              std::fprintf(err, "label: left out %zu %s that the registry %s voided\n", left_out,
                           left_out == 1 ? "device" : "devices",
                           escape_bytes(mask_password(url)).c_str());
            }
            return {};
          }};
}

result<> mark_labelled(const std::string &url, const std::vector<std::string> &drawn,
                       device_state state) {
  if (state == device_state::LABELLED || drawn.empty()) {
    return done();
  }
  try {
    registry target = registry::open(url);
    change_states(target, drawn, transition::LABEL, {station_name(""), ""}, {"", ""});
    return done();
  } catch (const registry_error &refused) {
    std::string text;
    for (const registry_message &message : refused.messages()) {
      text += message.text + "\n";
    }
    text += "The labels are written, but no device is marked labelled";
    return error{.message = text, .code = 0, .status = refused.status(), .detail = {}};
  }
}
