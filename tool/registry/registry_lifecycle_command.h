// The registry subcommands of a device's life: history, status, ship, return and upgrade (confirm
// is in registry_confirm.h). Each returns TOOL_OK, TOOL_INVALID (refused, with a message naming the
// device) or TOOL_USAGE_ERROR (a bad value, or a registry that cannot be used); a refused
// command changes nothing.
#ifndef TOOL_REGISTRY_LIFECYCLE_COMMAND_H
#define TOOL_REGISTRY_LIFECYCLE_COMMAND_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "result.h"

struct registry_history_options {
  std::string url;
  std::string extended_address;
  bool json = false;
};

// The environment variable that sets the time `registry status` takes as now (ISO-8601), so
// that a test or an audit can ask what was stale at a given moment.
constexpr const char *REGISTRY_NOW_VARIABLE = "PC_REGISTRY_NOW";
constexpr const char *DEFAULT_STALE_HOURS = "24";

// The batches status lists unless --all-batches: the newest, beside the devices of no batch.
constexpr std::int64_t STATUS_BATCHES = 20;

struct registry_status_options {
  std::string url;
  std::string stale_hours = DEFAULT_STALE_HOURS;  // decimal hours, 0 .. 1000000
  bool json = false;
  bool all_batches = false;  // every batch, not the newest STATUS_BATCHES
};

struct registry_ship_options {
  std::string url;
  std::vector<std::string> addresses;
  std::string batch;  // empty: the addresses
  std::string station;
  std::string operator_name;
  bool json = false;  // the devices shipped as an array of records, a refusal as an error object
  // All three or none: the shipment file sealed for the customer (registry_shipment.h).
  std::string customer_key;  // --for
  std::string factory_key;   // --sign
  std::string out;           // --out
};

// The longest reason a return records, in bytes.
constexpr std::size_t MAX_RETURN_REASON_BYTES = 1024;

struct registry_return_options {
  std::string url;
  std::vector<std::string> addresses;
  std::string reason;         // required: why the units came back
  std::string operator_name;  // empty: the login name
  bool json = false;          // the devices returned as an array of records
};

int run_registry_history(const registry_history_options &options, FILE *out, FILE *err);
int run_registry_status(const registry_status_options &options, FILE *out, FILE *err);
int run_registry_ship(const registry_ship_options &options, FILE *out, FILE *err);
// Moves shipped units to returned, all of them or none, each with a `returned` event whose
// detail is the reason.
int run_registry_return(const registry_return_options &options, FILE *out, FILE *err);
int run_registry_upgrade(const std::string &url, FILE *out, FILE *err);

// The batch id of --batch (a number from 1); the error says why the text is none.
result<std::int64_t> parse_batch_id(const std::string &text);

#endif
