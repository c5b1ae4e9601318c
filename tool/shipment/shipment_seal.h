// Sealing and opening a shipment with GPGME, in the module shipment.so.
#ifndef TOOL_SHIPMENT_SEAL_H
#define TOOL_SHIPMENT_SEAL_H

#include "shipment_module.h"

// The document encrypted to the customer's key and signed by the factory's, inside a message
// signed by the factory's key again. The error names the key file and why it cannot be used.
result<sealed_shipment> seal_shipment(const seal_request &request);

// The outer signature checked against the signer's key; with the customer's key, the devices
// decrypted and their own signature checked too. The error says what is wrong: a byte changed,
// another signer, another customer.
result<opened_shipment> open_shipment(const open_request &request);

#endif
