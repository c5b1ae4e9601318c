// shipment verify: checks that a shipment file is signed by the factory's key and, with the
// customer's secret key, opens it and checks every device record. TOOL_OK when all holds,
// TOOL_INVALID for a file refused (a byte changed, another signer, another customer, a bad
// record), TOOL_USAGE_ERROR for a file or key that cannot be read or a missing module.
#ifndef TOOL_SHIPMENT_VERIFY_COMMAND_H
#define TOOL_SHIPMENT_VERIFY_COMMAND_H

#include <cstdio>
#include <string>

struct shipment_verify_options {
  std::string file;
  std::string signer_key;    // the factory's public key file
  std::string customer_key;  // the customer's secret key file; empty: not decrypted
};

int run_shipment_verify(const shipment_verify_options &options, FILE *out, FILE *err);

#endif
