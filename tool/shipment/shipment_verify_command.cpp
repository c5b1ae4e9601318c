// shipment verify FILE --signer KEY [--key SECRET_KEY].
#include "shipment_verify_command.h"

#include "bytes.h"
#include "shipment_document.h"
#include "shipment_module.h"
#include "status.h"

namespace {

// Far above any shipment's size: a file larger is no shipment.
constexpr std::size_t MAX_SHIPMENT_SIZE = std::size_t{256} << 20;

std::string joined_keys(const std::vector<std::string> &keys) {
  std::string text;
  for (const std::string &key : keys) {
    text += (text.empty() ? "" : ", ") + key;
  }
  return text;
}

}  // namespace

// Each stage ends the command at its first failure: a module or file that cannot be read is a
// usage error, a shipment that fails its checks is TOOL_INVALID. Results go to out, faults to err.
int run_shipment_verify(const shipment_verify_options &options, FILE *out, FILE *err) {
  const result<const shipment_module_entries *> module = shipment_module();
  if (!module) {
    std::fprintf(err, "production_config_tool: %s\n", module.failure().message.c_str());
    return TOOL_USAGE_ERROR;
  }
  // Escaped once, here, and used in the messages below and in those of the module; the file itself
  // is opened by its unescaped name.
  const std::string name = escape_bytes(options.file);
  // Key files are read by the module (a secret one only when readable by its owner alone).
  const result<file_bytes> read = read_file_capped(options.file, MAX_SHIPMENT_SIZE, "a shipment");
  if (!read) {
    std::fprintf(err, "shipment verify: cannot read %s: %s\n", name.c_str(),
                 read.failure().message.c_str());
    return TOOL_USAGE_ERROR;
  }
  const std::string text(read->bytes.begin(), read->bytes.end());
  // The customer's key may be empty, and the module then checks the outer signature without
  // decrypting.
  const result<opened_shipment> opened =
      (*module)->open({.file_name = name,
                       .text = text,
                       .signer_key_file = options.signer_key,
                       .customer_key_file = options.customer_key});
  if (!opened) {
    std::fprintf(err, "shipment verify: %s\n", opened.failure().message.c_str());
    // A key that cannot be used is the command's fault (its status says so); the rest the file's.
    return opened.failure().status != 0 ? opened.failure().status : TOOL_INVALID;
  }
  std::fprintf(out, "%s: signed by %s, the key of --signer\n", name.c_str(),
               opened->signer_fingerprint.c_str());
  std::fprintf(out, "%s: encrypted to %s\n", name.c_str(), joined_keys(opened->recipients).c_str());
  // Still TOOL_OK: the signature held, and the line tells the user that the records were not
  // looked at.
  if (!opened->decrypted) {
    std::fprintf(out,
                 "%s: the devices are not checked: give --key with the customer's secret "
                 "key to open them\n",
                 name.c_str());
    return TOOL_OK;
  }
  // Good signatures show who made the document, not that its records are right, so they are
  // checked separately.
  const result<read_shipment> shipment = read_shipment_document(opened->document);
  if (!shipment) {
    std::fprintf(err, "shipment verify: %s: %s\n", name.c_str(),
                 shipment.failure().message.c_str());
    return TOOL_INVALID;
  }
  // All problems are printed before the command fails, so that one run shows every record to
  // correct.
  for (const std::string &problem : shipment->problems) {
    std::fprintf(err, "%s: %s\n", name.c_str(), problem.c_str());
  }
  if (!shipment->problems.empty()) {
    // The first number counts problems, not devices: one record can have several, and a wrong
    // count belongs to no record.
    std::fprintf(err, "shipment verify: %s: %zu problems in its %zu device records\n", name.c_str(),
                 shipment->problems.size(), shipment->devices.size());
    return TOOL_INVALID;
  }
  // Reached only with an empty list of problems, which is what lets the line say that every record
  // was checked.
  std::fprintf(out,
               "%s: %zu devices shipped at %s, every record checked (install code CRC, label, "
               "no address twice)\n",
               name.c_str(), shipment->devices.size(), shipment->header.shipped_at.c_str());
  // Empty when the shipment was made without a chain head, and then nothing is said of it. It
  // comes from the document, so it is escaped before it is printed.
  if (!shipment->header.chain_head.empty()) {
    std::fprintf(out, "%s: the factory's registry chain head at shipping: %s\n", name.c_str(),
                 escape_bytes(shipment->header.chain_head).c_str());
  }
  return TOOL_OK;
}
