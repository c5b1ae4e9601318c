// The sealed shipment file of `registry ship --for KEY --sign KEY --out FILE`: the shipped
// devices' document (shipment_document.h), sealed by the module shipment.so, written in the
// ship's transaction before it commits. The file is published whole (0600, never replacing a
// file), and removed again when the transaction does not commit after all, so that the units
// are shipped exactly when their file exists.
#ifndef TOOL_REGISTRY_SHIPMENT_H
#define TOOL_REGISTRY_SHIPMENT_H

#include <memory>
#include <string>
#include <vector>

#include "registry.h"
#include "registry_lifecycle.h"
#include "shipment_module.h"

struct shipment_file_options {
  std::string customer_key;  // --for: the customer's public key file
  std::string factory_key;   // --sign: the factory's secret key file
  std::string path;          // --out
};

class shipment_file {
 public:
  // The file to be written, with the module loaded; the error says why it cannot be.
  static result<std::unique_ptr<shipment_file>> make(const shipment_file_options &options,
                                                     const lifecycle_actor &actor);
  ~shipment_file();
  shipment_file(const shipment_file &) = delete;
  shipment_file &operator=(const shipment_file &) = delete;

  // In the ship's transaction: the document of `shipped` sealed and published. Throws
  // registry_error (TOOL_USAGE_ERROR) naming the key or the file when it cannot be.
  void write(registry &target, const std::vector<device_record> &shipped);
  // The transaction committed: the file stays.
  void keep() { kept_ = true; }
  // "Wrote FILE: N devices, encrypted to FPR, signed by FPR", once written.
  std::string summary() const;

 private:
  shipment_file(shipment_file_options options, lifecycle_actor actor,
                const shipment_module_entries *module)
      : options_(std::move(options)), actor_(std::move(actor)), module_(module) {}
  shipment_file_options options_;
  lifecycle_actor actor_;
  const shipment_module_entries *module_;
  int dir_fd_ = -1;  // the folder of the file once written, for its removal
  std::string name_;
  bool kept_ = false;
  std::size_t count_ = 0;
  std::string customer_fingerprint_;
  std::string factory_fingerprint_;
};

#endif
