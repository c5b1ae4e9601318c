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
                                                   const export_filter &filter) {
  // Registry calls throw, while the callers here work with results. Every message is kept, joined
  // with "; ", along with the status, and the registry is opened read-only.
  try {
    require_registry_url(url);
    return registry::open_read_only(url).export_devices(filter);
  } catch (const registry_error &refused) {
    std::string text;
    for (const registry_message &message : refused.messages()) {
      text += (text.empty() ? "" : "; ") + message.text;
    }
    return error{.message = text, .code = 0, .status = refused.status(), .detail = {}};
  }
}

// The addresses given, upper-cased; a message for each that is not 16 hex digits.
std::set<std::string> given_addresses(const std::vector<std::string> &addresses,
                                      std::vector<std::string> &messages) {
  std::set<std::string> given;
  for (const std::string &address : addresses) {
    if (!is_hex(address, 16)) {
      messages.push_back("label: " + escape_bytes(address) +
                         " is no extended address (16 hex digits)");
    }
    // An address that failed the check goes in too, which does no harm, as read_registry stops on
    // its message. The set merges an address given twice, also in different case.
    given.insert(upper_case(address));
  }
  return given;
}

result<> read_registry(const std::string &url, const registry_selection &selection,
                       std::vector<std::string> &drawn, std::vector<label_record> &records,
                       std::vector<std::string> &messages) {
  const std::string shown = escape_bytes(mask_password(url));
  const device_state state = selection.state;
  // `messages` should arrive empty: anything in it, even from before this call, ends the read
  // here, before the registry is contacted.
  std::set<std::string> wanted = given_addresses(selection.addresses, messages);
  if (!messages.empty()) {
    return {};
  }
  const result<std::vector<device_record>> exported =
      export_registry(url, {.batch_id = selection.batch_id, .station = selection.station});
  if (!exported) {
    return exported.failure();
  }
  const std::vector<device_record> &devices = exported.value();
  records.clear();
  drawn.clear();
  std::set<std::string> other_states;
  for (const device_record &device : devices) {
    // The erase both tests whether the device was asked for and crosses it off, so what is left in
    // `wanted` at the end was not found. It comes before the state check, so that a device in the
    // wrong state is not reported as missing as well. Without given addresses, every exported
    // device goes on.
    if (!selection.addresses.empty() && wanted.erase(upper_case(device.extended_address)) == 0) {
      continue;
    }
    // A device asked for by address gets a message when its state is wrong. One picked up by
    // batch, station or no filter is passed over, and its state is kept for the message about an
    // empty selection.
    if (device.state != state) {
      if (!selection.addresses.empty()) {
        messages.push_back(shown + ": device " + escape_bytes(device.extended_address) + " is " +
                           std::string(to_text(device.state)) + ", not " +
                           std::string(to_text(state)));
      }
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
    // The order matters: `bytes` must be filled by parse_hex before the CRC is read from it. The
    // low byte comes first, so code text ending in 3412 is compared as 0x1234.
    if (!parse_hex(code, bytes) ||
        load_le16(&bytes[INSTALLCODE_SIZE]) != installcode_crc(bytes.data())) {
      text += ": install code " + escape_bytes(code);
      text += " does not end in its CRC-16/X-25, low byte first";
      messages.push_back(std::move(text));
      continue;
    }
    records.push_back({identity_of(device), {}});
    // `drawn` grows in step with `records`, so the same index means the same device. The address
    // is kept as the registry spells it, not upper-cased.
    drawn.push_back(device.extended_address);
  }
  for (const std::string &address : wanted) {
    std::string text = shown;
    text += ": no selected device " + address;
    if (selection.batch_id || selection.station) {
      text += " (of the batch or station given)";
    }
    messages.push_back(std::move(text));
  }
  // This is reached only when no addresses were given, since each of those has by now led to a
  // record or a message. It explains an otherwise silent empty result, such as "batch 12 has no
  // device".
  if (records.empty() && messages.empty()) {
    std::string text = shown + ": ";
    if (selection.batch_id) {
      text += "batch " + std::to_string(*selection.batch_id) + " has ";
    }
    if (selection.station) {
      text += "station " + escape_bytes(*selection.station) + " has ";
    }
    if (other_states.empty()) {
      text += "no device";
    } else {
      text += "no " + std::string(to_text(state)) + " device, only ";
      // The set has removed repeated states and sorted the rest, so the wording does not depend on
      // the order of the export.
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

label_source registry_source(const std::string &url, const registry_selection &selection,
                             std::shared_ptr<std::vector<std::string>> drawn) {
  // The name to show has its password masked, while the function keeps the full URL to connect
  // with. `drawn` is shared so that the caller sees the addresses once the function has run; it
  // must not be null.
  return {"registry", mask_password(url),
          [url, selection, drawn = std::move(drawn)](std::vector<label_record> &records,
                                                     std::vector<std::string> &messages) {
            return read_registry(url, selection, *drawn, records, messages);
          }};
}

label_source manifest_source_less_void(const std::string &path, const std::string &url, FILE *err,
                                       const std::string &caption) {
  return {"manifest", path,
          [path, url, err, caption](std::vector<label_record> &records,
                                    std::vector<std::string> &messages) -> result<> {
            // Any failure or message from the manifest is returned before the registry is
            // contacted.
            if (result<> read = labels_from_manifest(path, records, messages, caption);
                !read || !messages.empty()) {
              return read;
            }
            // The empty filter exports every device, because the manifest's rows are not tied here
            // to one batch or station. If the export fails, the call fails too, so no label is
            // drawn with its void state unchecked.
            const result<std::vector<device_record>> exported = export_registry(url, {});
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
            // Only devices the registry lists as void go. One that the registry does not know
            // stays, and the order of the rest is unchanged.
            std::erase_if(records, [&void_devices](const label_record &record) {
              return void_devices.count(record.extended_address) != 0;
            });
            const std::size_t left_out = before - records.size();
            // Nothing left to draw becomes a message, while leaving out some devices is only noted
            // on `err`: from five records with two void, three remain and the call succeeds
            // without messages.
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
  // Devices selected as already labelled need no transition, and an empty list has nothing to
  // change. In both cases the registry is not opened for writing.
  if (state == device_state::LABELLED || drawn.empty()) {
    return done();
  }
  try {
    registry target = registry::open(url);
    // All the addresses go in one call, and the error text below relies on it changing either all
    // of them or none.
    change_states(target, drawn, transition::LABEL, {station_name(""), ""}, {"", ""});
    return done();
  } catch (const registry_error &refused) {
    std::string text;
    for (const registry_message &message : refused.messages()) {
      text += message.text + "\n";
    }
    // The labels already exist when this runs, so the error says so: the drawing succeeded and
    // only the registry is behind.
    text += "The labels are written, but no device is marked labelled";
    return error{.message = text, .code = 0, .status = refused.status(), .detail = {}};
  }
}
