// registry confirm, the command (registry_confirm_command.h).
#include "registry_confirm_command.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include "bytes.h"
#include "db_transaction.h"
#include "decode.h"
#include "digest.h"
#include "json_refusal.h"
#include "production_config.h"
#include "registry.h"
#include "registry_block.h"
#include "registry_command.h"
#include "registry_events.h"
#include "registry_lifecycle.h"
#include "registry_text.h"
#include "status.h"

namespace {

// The name and the detail are escaped because they can hold text from the command line; the
// address and the hash are printed as they are.
void print_verdict(const confirm_verdict &verdict, FILE *out) {
  if (verdict.confirmed) {
    std::fprintf(out, "%s: %s programmed (readback %s)\n", escape_bytes(verdict.name).c_str(),
                 verdict.address.c_str(), verdict.evidence.c_str());
  } else {
    std::fprintf(out, "%s: refused: %s\n", escape_bytes(verdict.name).c_str(),
                 escape_bytes(verdict.detail).c_str());
  }
}

// Each verdict has the same keys whatever its outcome. An attempt that names no device has a null
// address, not an empty string, and a confirmed one has an empty detail.
nlohmann::ordered_json verdict_json(const confirm_verdict &verdict) {
  return {
      {"file", verdict.name},
      {"extended_address", verdict.address.empty() ? nlohmann::ordered_json()
                                                   : nlohmann::ordered_json(verdict.address)},
      {"verdict", verdict.confirmed ? to_text(device_state::PROGRAMMED) : "refused"},
      {"detail", verdict.detail},
      {"readback_sha256", verdict.evidence},
  };
}

}  // namespace

int run_registry_confirm(const registry_confirm_options &options, FILE *out, FILE *err) {
  int status = TOOL_OK;
  nlohmann::ordered_json verdicts = nlohmann::ordered_json::array();
  result<> failed = done();
  try {
    require_registry_url(options.url);
    registry target = registry::open(options.url);
    // The upgrade comes before the first confirm, and an error from it leaves the loop unentered,
    // so no readback is judged.
    target.upgrade();
    const lifecycle_actor actor{station_name(options.station), options.operator_name};
    for (const std::string &path : options.readbacks) {
      const result<readback_verdicts> found =
          confirm_readback(target, {.path = path,
                                    .readback = options.readback,
                                    .actor = actor,
                                    .expected_address = options.expected_address});
      // Failures come in two kinds. One of the registry ends the loop, since the next readback
      // would need the same registry; one of reading a single file, below, is reported and the
      // loop goes on.
      if (!found) {
        failed = found.failure();
        break;
      }
      // Verdicts reached before the reading broke off are still in found->verdicts and are printed
      // below.
      if (!found->read) {
        std::fprintf(err, "production_config_tool: %s\n", found->read.failure().message.c_str());
        // std::max keeps the highest status seen, so a later readback that succeeds cannot hide an
        // earlier failure.
        status = std::max(status, found->read.failure().status);
      }
      for (const confirm_verdict &verdict : found->verdicts) {
        status = std::max(status, verdict.confirmed ? TOOL_OK : TOOL_INVALID);
        if (options.json) {
          verdicts.push_back(verdict_json(verdict));
        } else {
          print_verdict(verdict, out);
        }
      }
    }
  } catch (const registry_error &error) {
    failed = registry_failure(error);
  }
  // A registry failure replaces the status gathered so far, whatever the verdicts were.
  if (!failed) {
    const error &refused = failed.failure();
    status = refused.status;
    if (!refused.message.empty()) {
      std::fprintf(err, "%s\n", refused.message.c_str());
    }
    // With verdicts already gathered, the array is still written further down, since those
    // attempts are recorded in the registry; the failure then shows only on err and in the status.
    if (options.json && verdicts.empty()) {
      // Nothing was confirmed: the refusal is the document, one error object as the other
      // registry commands give it.
      const std::string object =
          json_error_text(!refused.detail.empty()      ? std::string_view(refused.detail)
                          : status == TOOL_USAGE_ERROR ? refusal_reason::USAGE
                                                       : refusal_reason::REFUSED,
                          refused.message);
      std::fwrite(object.data(), 1, object.size(), out);
      // Returning here keeps the output to one JSON document: without it an empty array would
      // follow the error object.
      return status;
    }
  }
  if (options.json) {
    // A file name need not be valid UTF-8, and dump would throw on such bytes by default; the
    // replace handler writes the replacement character instead.
    const std::string text =
        verdicts.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    std::fwrite(text.data(), 1, text.size(), out);
  }
  return status;
}
