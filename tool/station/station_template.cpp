// The template a station run issues from: --template's file, or the product's template of the
// work order that --order names, read from the registry with the order's meta (its product,
// firmware and the merged firmware checked against it).
#include "issue_unit.h"
#include "json_refusal.h"
#include "registry_text.h"
#include "station_run.h"
#include "status.h"

result<template_source> read_station_template(registry &target, const station_options &options) {
  if (options.order.empty()) {
    result<std::string> text = read_issue_template(options.template_path);
    if (!text) {
      return text.failure();
    }
    return template_source{std::move(*text), options.template_path, std::nullopt};
  }
  try {
    std::optional<order_record> order = order_of(target, options.order);
    if (!order) {
      return error{.message = "production_config_tool: the registry has no order " +
                              escape_bytes(options.order) + " (registry order list)",
                   .code = 0,
                   .status = TOOL_INVALID,
                   .detail = std::string(refusal_reason::REFUSED)};
    }
    std::string text = order->product.template_text;
    return template_source{std::move(text), "order " + options.order + "'s template",
                           std::move(order)};
  } catch (const registry_error &failure) {
    return registry_failure(failure);
  }
}

result<station_template> prepare_template(const station_run &run) {
  result<template_source> source = read_station_template(run.target, run.options);
  if (!source) {
    return source.failure();
  }
  const template_verdict verdict = check_issue_template(source->text, source->shown,
                                                        /*lenient=*/false);
  if (verdict.refused) {
    std::string message = verdict.text;
    message.pop_back();  // its last line's end, which the caller prints
    return error{.message = std::move(message),
                 .code = 0,
                 .status = TOOL_INVALID,
                 .detail = std::string(refusal_reason::TEMPLATE_REFUSED)};
  }
  if (!source->order) {
    issue_meta meta = issue_meta_of(source->text, run.actor.station);
    return station_template{std::move(source->text), std::move(meta)};
  }
  result<issue_meta> meta =
      order_unit_meta(*source->order, run.actor.station, run.output, merge_name(run));
  if (!meta) {
    return meta.failure();
  }
  return station_template{std::move(source->text), std::move(*meta)};
}
