// station --retry: a recorded unit finished with the same address, install code and block, built
// again from its template; refused for a unit with nothing to do or of another identity
// (without --take-over).
#include <cstdint>
#include <optional>
#include <string>

#include "block_build.h"
#include "bytes.h"
#include "digest.h"
#include "json_refusal.h"
#include "production_config.h"
#include "publish.h"
#include "registry_block.h"
#include "registry_text.h"
#include "station_run.h"
#include "status.h"

namespace {

// The reason goes into the error's detail, where print_refusal takes it from; left empty, that
// function picks usage or refused from the status.
error station_failure(int status, std::string message = {}, std::string_view reason = {}) {
  return error{
      .message = std::move(message), .code = 0, .status = status, .detail = std::string(reason)};
}

// The default reason blames the template, so a caller whose failure has another cause, such as an
// unreadable file or a failed write, has to pass its own.
error retry_refusal(std::string message,
                    std::string_view reason = refusal_reason::TEMPLATE_REFUSED) {
  return station_failure(TOOL_INVALID, std::move(message), reason);
}

// The same address and install code, and the same block: refused when the template is not the
// one the unit was issued from.
result<std::string> rebuild_image(station_run &run, const device_record &record) {
  const std::string name = image_name(run, record.extended_address);
  std::string text;
  std::string shown = run.options.template_path;
  // Either branch leaves the template's text in text and the name for messages in shown, so the
  // checks below are the same for a file and for a work order.
  if (run.options.order.empty()) {
    const result<file_bytes> template_file = read_file(run.options.template_path);
    if (!template_file) {
      return retry_refusal("Could not read template " + escape_bytes(run.options.template_path) +
                               ": " + template_file.failure().message,
                           refusal_reason::UNREADABLE_INPUT);
    }
    text = as_text(template_file->bytes);
  } else {
    result<template_source> source = read_station_template(run.target, run.options);
    if (!source) {
      // Passed on as it is, with the status and reason the order's reading gave it.
      return source.failure();
    }
    text = std::move(source->text);
    shown = std::move(source->shown);
  }
  // The hash covers the whole text, so a template with one changed space or comment is refused
  // even if it would build the same block.
  if (sha256_hex(text) != record.template_sha256) {
    return retry_refusal(escape_bytes(shown) + ": " + record.extended_address +
                         " was issued from another template (SHA-256 " + record.template_sha256 +
                         "); give that one");
  }
  // The unit's recorded address and install code are handed to the builder as two more "name =
  // value" lines, so nothing new is drawn for a retry.
  const block_build built =
      build_block_from_text(text, "extended_address = " + record.extended_address +
                                      "\ninstallcode = " + record.installcode + "\n");
  const std::span<const std::uint8_t> block(built.file.data() + production_config_header.size(),
                                            built.file.size() - production_config_header.size());
  const device_record rebuilt = built.refused ? device_record{} : device_record_of(block);
  // An equal template hash does not prove an equal block, since a changed builder can turn the
  // same text into other bytes. The install code's CRC and the block's checksum are therefore
  // compared with the record too.
  if (rebuilt.installcode_crc != record.installcode_crc ||
      rebuilt.block_checksum != record.block_checksum) {
    return retry_refusal(escape_bytes(shown) +
                         ": the block built again is not the one recorded for " +
                         record.extended_address);
  }
  const result<std::string> file = flash_file_for(built.file, run.output, merge_name(run));
  if (!file) {
    return retry_refusal("production_config_tool: " + file.failure().message,
                         refusal_reason::FIRMWARE_REFUSED);
  }
  // The image is built from the unit's install code, so only its owner may read it. An earlier
  // attempt in the same work folder may have left a file of this name, hence replace; a lost image
  // can be built again, so it is not synced.
  const publish_settings secret{.mode = 0600, .replace = true, .sync = false};
  if (const result<> written = publish_file(run.work.fd(), name, *file, secret); !written) {
    return retry_refusal("Could not write the image: " + written.failure().message,
                         refusal_reason::UNWRITABLE_OUTPUT);
  }
  return name;
}

}  // namespace

// Refusals that need only the record come first, then the claim, then the image, and finish_unit
// does the rest. The report is returned unprinted because retry_unit, the placing of a known chip
// and the decision on a set aside unit each handle it themselves.
result<unit_report> retry_address(station_run &run, const std::string &address) {
  const std::optional<std::uint64_t> value = parse_eui64(address);
  // The lookup uses the parsed number written out again, not the operator's own spelling of the
  // address.
  const std::optional<device_record> record =
      value ? run.target.find(eui64_text(*value)) : std::nullopt;
  // An unset value means the text is no address, a usage error; a value without a record means a
  // well-formed address the registry does not hold.
  if (!value || !record) {
    return station_failure(value ? TOOL_INVALID : TOOL_USAGE_ERROR,
                           "--retry: " + escape_bytes(address) + " is " +
                               (value ? "not in the registry" : "not an EUI-64 (16 hex digits)"),
                           value ? refusal_reason::NOT_FOUND : refusal_reason::USAGE);
  }
  const bool programmed = record->state == device_state::PROGRAMMED;
  // A returned unit is programmed again with its identity (rework), confirmed from returned.
  const bool to_program =
      record->state == device_state::ISSUED || record->state == device_state::RETURNED;
  // A programmed unit gets through only when the run makes labels. States other than issued,
  // returned and programmed stop here, with the void reason shown when one is recorded.
  if (!to_program && !(programmed && run.labels())) {
    return station_failure(
        TOOL_INVALID,
        "--retry: " + record->extended_address + " is " + std::string(to_text(record->state)) +
            (record->void_reason.empty() ? "" : " (" + escape_bytes(record->void_reason) + ")") +
            "; nothing to do",
        refusal_reason::NOTHING_TO_RETRY);
  }
  if (const result<> claimed =
          claim_for_retry(run.target, run.actor, *record, run.options.take_over);
      !claimed) {
    return claimed.failure();
  }
  // Left empty, the image tells finish_unit that only the label remains to be made.
  std::string image;
  // A programmed unit whose last test failed is programmed again, from the programmer on.
  if (!programmed || attempts_of(run, record->extended_address).test_failed) {
    result<std::string> rebuilt = rebuild_image(run, *record);
    if (!rebuilt) {
      return rebuilt.failure();
    }
    image = std::move(rebuilt).value();
  }
  return finish_unit(run, *record, image);
}

result<> retry_unit(station_run &run) {
  // Without --chip-id there is no chip to compare, and the address goes straight to retry_address.
  if (!run.chip_id.empty()) {
    const std::optional<std::uint64_t> value = parse_eui64(run.options.retry);
    const std::optional<device_record> record =
        value ? run.target.find(eui64_text(*value)) : std::nullopt;
    if (record) {  // else retry_address says what is wrong with the address
      // This has to come before retry_address, which claims the unit and programs whatever board
      // is on the fixture: a wrong board would otherwise receive this unit's identity.
      if (const result<> same = check_board_chip(run, *record); !same) {
        return same.failure();
      }
    }
  }
  const result<unit_report> report = retry_address(run, run.options.retry);
  if (!report) {
    return report.failure();
  }
  print_report(run, *report);
  // The printed line has already told what failed, so the error carries only the status, with an
  // empty message.
  return report->failed() ? result<>(station_failure(TOOL_INVALID)) : done();
}
