// The sealed shipment file of registry ship, written before the ship's transaction commits.
#include "registry_shipment.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "publish.h"
#include "registry_audit.h"
#include "registry_block.h"
#include "registry_events.h"
#include "registry_text.h"
#include "shipment_document.h"
#include "status.h"

namespace {

// The time of the device's latest shipped event: the one this transaction appended.
std::string shipped_time(registry &target, const std::string &address) {
  const std::vector<device_event> events = device_history(target, address);
  // Searched from the newest event back: a unit returned and shipped again has several shipped
  // events, and the first one's time would be wrong here.
  for (auto event = events.rbegin(); event != events.rend(); ++event) {
    if (event->event == event_of(rule_of(transition::SHIP).state)) {
      return event->at;
    }
  }
  // Reached only when the history holds no shipped event, which does not happen once the ship's
  // events are appended.
  return {};
}

}  // namespace

// Loads the module first, so a module that cannot be loaded is reported before there is anything
// to undo. The constructor is private, hence new instead of std::make_unique.
result<std::unique_ptr<shipment_file>> shipment_file::make(const shipment_file_options &options,
                                                           const lifecycle_actor &actor) {
  const result<const shipment_module_entries *> module = shipment_module();
  if (!module) {
    return module.failure();
  }
  return std::unique_ptr<shipment_file>(new shipment_file(options, actor, *module));
}

shipment_file::~shipment_file() {
  if (dir_fd_ >= 0) {
    // name_ is set only after this object published the file, so an earlier file that made write
    // fail is never removed. Removal goes through the folder's descriptor, so it does not depend
    // on the path still leading there.
    if (!name_.empty() && !kept_) {
      unlinkat(dir_fd_, name_.c_str(), 0);
    }
    close(dir_fd_);
  }
}

// Must run after the ship's events are appended, since the times and the chain head are read from
// them. Each failure is thrown, so that the caller's transaction does not commit.
void shipment_file::write(registry &target, const std::vector<device_record> &shipped) {
  std::vector<shipment_device> devices;
  devices.reserve(shipped.size());
  for (const device_record &record : shipped) {
    const device_identity identity = identity_of(record);
    devices.push_back({.extended_address = identity.extended_address,
                       .installcode_and_crc = identity.installcode_and_crc,
                       .label = identity.label,
                       .device_type = record.device_type,
                       .batch_id = record.batch_id,
                       .shipped_at = shipped_time(target, record.extended_address)});
  }
  const std::string document = shipment_document_text(
      {.shipped_at = now_utc(),
       .station = actor_.station,
       .operator_name = actor_.operator_name,
       .chain_head = head_text(current_head(target))},  // the ship's own events included
      devices);
  // Sealed in memory before the folder is opened: a bad key leaves no file behind.
  const result<sealed_shipment> sealed = module_->seal({.document = document,
                                                        .customer_key_file = options_.customer_key,
                                                        .factory_key_file = options_.factory_key});
  if (!sealed) {
    throw registry_error(TOOL_USAGE_ERROR, sealed.failure().message);
  }
  const std::filesystem::path file(options_.path);
  // A bare name such as "a.asc" has no parent path, and an empty path could not be opened.
  const std::filesystem::path dir = file.has_parent_path() ? file.parent_path() : ".";
  dir_fd_ = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A shipment file is never replaced: an earlier shipment's file is the customer's only copy.
  // On disk, name and all, before the units are marked shipped.
  result<> written = dir_fd_ < 0 ? system_error_of(errno)
                                 : publish_file(dir_fd_, file.filename().string(), sealed->text,
                                                {.mode = 0600, .replace = false, .sync = true});
  if (written) {
    // Set before the folder is synced: if that sync fails, the destructor still removes the
    // published file.
    name_ = file.filename().string();
    written = sync_directory(dir_fd_);
  }
  if (!written) {
    throw registry_error(TOOL_USAGE_ERROR, "Could not write " + escape_bytes(options_.path) + ": " +
                                               written.failure().message);
  }
  // Set last, so summary has its count and fingerprints only after a successful write.
  count_ = devices.size();
  customer_fingerprint_ = sealed->customer_fingerprint;
  factory_fingerprint_ = sealed->factory_fingerprint;
}

std::string shipment_file::summary() const {
  return "Wrote " + escape_bytes(options_.path) + ": " + std::to_string(count_) +
         " devices, encrypted to " + customer_fingerprint_ + ", signed by " + factory_fingerprint_;
}
