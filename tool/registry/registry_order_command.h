// registry product add|list and registry order add|list|show|close: the products and work
// orders of registry_orders.h on the command line. Each returns TOOL_OK, TOOL_INVALID (refused,
// the registry as it was) or TOOL_USAGE_ERROR (a bad value, an unreadable file, a registry that
// cannot be used); with `json`, the result or the refusal as one object on `out`.
#ifndef TOOL_REGISTRY_ORDER_COMMAND_H
#define TOOL_REGISTRY_ORDER_COMMAND_H

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "registry_orders.h"
#include "result.h"

struct registry_product_add_options {
  std::string url;
  std::string name;
  std::string template_path;
  std::vector<std::string> ranges;
  bool json = false;
};

struct registry_order_add_options {
  std::string url;
  std::string name;
  std::string product;
  std::string count;     // decimal, 1 .. MAX_ORDER_UNITS
  std::string firmware;  // empty: none
  std::string due;       // ISO-8601 (parse_iso8601_utc); empty: none
  bool json = false;
};

// list (name empty), show and close of orders; list and the product list take no name.
struct registry_order_options {
  std::string url;
  std::string name;
  bool json = false;
};

int run_registry_product_add(const registry_product_add_options &options, FILE *out, FILE *err);
int run_registry_product_list(const registry_order_options &options, FILE *out, FILE *err);
int run_registry_order_add(const registry_order_add_options &options, FILE *out, FILE *err);
int run_registry_order_list(const registry_order_options &options, FILE *out, FILE *err);
int run_registry_order_show(const registry_order_options &options, FILE *out, FILE *err);
int run_registry_order_close(const registry_order_options &options, FILE *out, FILE *err);

// The firmware file at `path` as an order records it: read as issue's --merge reads one (at most
// 4 times the default --max-image-size, a raw one at most that size) and read as an image; the
// error's message names the file, its status TOOL_USAGE_ERROR (unreadable, too long) or
// TOOL_INVALID (not an image).
result<firmware_fact> read_firmware_fact(const std::string &path);

// "ranges a, b", or "the ranges bound to no product", as the texts name a product's ranges.
std::string product_ranges_text(const product_record &product);

// The JSON objects of a product and an order, as list and show print them.
nlohmann::ordered_json product_json(const product_record &product);
nlohmann::ordered_json order_json(const order_record &order);
// `value` as the registry's commands print JSON: indented by 2, a line end after it.
void print_order_json(const nlohmann::ordered_json &value, FILE *out);
// An order's JSON with its units per state, units and remaining, as show prints it.
nlohmann::ordered_json order_progress_json(const order_progress &progress);

#endif
