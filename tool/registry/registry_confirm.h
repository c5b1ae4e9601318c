// registry confirm: a readback of a flashed unit is the evidence that it holds the block the
// registry issued to it. Each readback is read as verify reads it; its block is found in the
// registry by its extended address, and its install code and CRC, checksum and template part
// (template_block_sha256) must be the record's. A match moves the device from issued (or returned)
// to programmed with the SHA-256 of the block read back (magic to the end of the block); anything
// else is refused and the attempt kept as a "confirm-refused" event of the address it names.
#ifndef TOOL_REGISTRY_CONFIRM_H
#define TOOL_REGISTRY_CONFIRM_H

#include <string>
#include <vector>

#include "flash_readback.h"
#include "registry.h"
#include "registry_lifecycle.h"
#include "result.h"

// The verdict on one block read back.
struct confirm_verdict {
  std::string name;     // the readback's name, with the block's place when it holds several
  std::string address;  // the device the attempt is kept under; empty when none is named
  bool confirmed = false;
  std::string detail;    // why it was refused
  std::string evidence;  // SHA-256 of the magic and the block as read
};

struct confirm_request {
  std::string path;  // "-": standard input
  readback_options readback;
  lifecycle_actor actor;
  std::string expected_address;  // as registry_confirm_options has it
};

struct readback_verdicts {
  std::vector<confirm_verdict> verdicts;  // a file with no block magic gets one, refused
  result<> read = done();  // the readback could not be read through: the verdicts before
};

// Confirms each block of one readback on the open registry, each in a transaction of its own.
// The error (the registry could not be used) has the registry's messages.
result<readback_verdicts> confirm_readback(registry &target, const confirm_request &request);

#endif
