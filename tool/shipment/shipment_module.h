// Shipments sealed with OpenPGP: the module shipment.so (module.h) is the one part of the tool
// that loads GPGME, so that every command but `registry ship --out` and `shipment verify` starts
// without it. Each call works in a GnuPG home of its own, made for it and removed after.
#ifndef TOOL_SHIPMENT_MODULE_H
#define TOOL_SHIPMENT_MODULE_H

#include <string>
#include <vector>

#include "result.h"

constexpr const char *SHIPMENT_MODULE = "shipment.so";

// What to seal: the document, encrypted to the customer's key and signed by the factory's.
struct seal_request {
  std::string document;
  std::string customer_key_file;  // a public key, armored or binary (--for)
  std::string factory_key_file;   // a secret key, readable by its owner alone (--sign)
};

struct sealed_shipment {
  std::string text;  // the OpenPGP message, armored
  std::string customer_fingerprint;
  std::string factory_fingerprint;
};

// What to open: a sealed shipment, checked against the signer's public key and, when the
// customer's secret key is given, decrypted.
struct open_request {
  std::string file_name;  // for messages
  std::string text;
  std::string signer_key_file;    // --signer
  std::string customer_key_file;  // --key; empty: not decrypted
};

struct opened_shipment {
  std::string signer_fingerprint;
  std::vector<std::string> recipients;  // the key ids the devices are encrypted to
  bool decrypted = false;
  std::string document;  // when decrypted
};

struct shipment_module_entries {
  result<sealed_shipment> (*seal)(const seal_request &request);
  result<opened_shipment> (*open)(const open_request &request);
};

// The module's entries; the error says which file could not be loaded and why.
result<const shipment_module_entries *> shipment_module();

#endif
