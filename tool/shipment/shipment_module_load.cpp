// Loads the shipment module for the commands that seal or open a shipment.
#include "module.h"
#include "shipment_module.h"

result<const shipment_module_entries *> shipment_module() {
  const result<const void *> entries = module_symbol(SHIPMENT_MODULE, "SHIPMENT_MODULE_ENTRIES");
  if (!entries) {
    return entries.failure();
  }
  return static_cast<const shipment_module_entries *>(*entries);
}
