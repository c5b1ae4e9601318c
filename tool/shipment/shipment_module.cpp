// The shipment module: sealing and opening shipments with GPGME.
#include "shipment_module.h"
#include "shipment_seal.h"

extern "C" {
extern const shipment_module_entries SHIPMENT_MODULE_ENTRIES;
const shipment_module_entries SHIPMENT_MODULE_ENTRIES{seal_shipment, open_shipment};
}
