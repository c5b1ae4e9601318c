// issue: the template checked, the output prepared, then issue_unit (issue_unit.h) records the
// device, and the file is written after it.
#include "issue_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "bytes.h"
#include "issue_unit.h"
#include "json_refusal.h"
#include "manifest.h"
#include "publish.h"
#include "registry.h"
#include "registry_command.h"
#include "registry_orders.h"
#include "registry_text.h"
#include "status.h"
#include "unique_fd.h"

namespace {

// Issues one device: issue_device checks the options, opens the output directory, prepares the
// flash format and reads the template, and only then opens the registry and calls issue_unit.
// Failures travel as an error value or a registry_error, are printed through print_issue_failure
// or directly, and end as the returned exit status, with a reason noted in the shared
// json_refusal. The order matters: a failure before issue_unit succeeds leaves no record, while
// one after it leaves a record without a file and is reported differently.
std::string json_row(const device_record &device, const std::string &file_name) {
  // One device is in no batch: its batch id is null.
  nlohmann::ordered_json row = {{"file_name", file_name}};
  row.update(record_json(device));
  row["outside_ranges"] = device.outside_ranges;
  return row.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// Where the file goes: the directory opened before anything is recorded, so that a record is
// only ever made for a file that has a place to go; standard output when `out` is "-".
struct issue_target {
  unique_fd dir_fd;
  std::string name;  // the file's name in the directory; empty: named by the address
  // When set, dir_fd and name keep their defaults, so write_block_file tests this flag before it
  // uses either.
  bool standard_output = false;
};

error issue_usage_error(std::string message) {
  return error{.message = std::move(message), .code = 0, .status = TOOL_USAGE_ERROR, .detail = {}};
}

// The target of the options, or the usage error's message.
result<issue_target> open_target(const issue_options &options) {
  // Equal emptiness means both or neither were given, so exactly one passes: "a.bin" with no
  // directory compares false with true and goes on.
  if (options.out.empty() == options.out_dir.empty()) {
    return issue_usage_error("production_config_tool: give either --out FILE or --out-dir DIR");
  }
  issue_target target;
  // The block itself goes to standard output here, so a JSON row on the same stream would be mixed
  // into it.
  if (options.out == "-") {
    if (options.json) {
      return issue_usage_error(
          "production_config_tool: --json describes the device on standard output; give --out "
          "FILE or --out-dir DIR for the block");
    }
    target.standard_output = true;
    return target;
  }
  const std::filesystem::path file(options.out);
  // For --out the directory is the file's parent: "x/a.bin" gives "x", and a bare "a.bin" gives
  // ".".
  const std::filesystem::path dir = !options.out_dir.empty()
                                        ? std::filesystem::path(options.out_dir)
                                    : file.has_parent_path() ? file.parent_path()
                                                             : ".";
  if (!options.out_dir.empty()) {
    std::error_code ignored;                            // open() below tells what is wrong
    std::filesystem::create_directories(dir, ignored);  // as label and station make theirs
  }
  // O_DIRECTORY makes the open fail when the path is an ordinary file, so the mistake shows up
  // here and not at the write.
  target.dir_fd.reset(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // errno is kept at once, because building the message below may change it.
  const int error = target.dir_fd.valid() ? 0 : errno;
  // An --out such as "x/" opens its directory but leaves no file name; errno is then 0 and EISDIR
  // supplies the text.
  if (error != 0 || (options.out_dir.empty() && file.filename().empty())) {
    return issue_usage_error("Could not use output directory " + escape_bytes(dir.string()) + ": " +
                             std::strerror(error != 0 ? error : EISDIR));
  }
  target.name = options.out_dir.empty() ? file.filename().string() : "";
  // A directory (or a link to one) at --out would be found only after the device is recorded.
  struct stat status {};
  // Flag 0 follows symbolic links, so a link to a directory is refused too. A failed fstatat, as
  // for a file that does not exist yet, lets the issue go on.
  if (!target.name.empty() && fstatat(target.dir_fd.get(), target.name.c_str(), &status, 0) == 0 &&
      S_ISDIR(status.st_mode)) {
    return issue_usage_error(
        "Could not write " + escape_bytes(options.out) +
        ": it is a directory (--out-dir DIR names the file by its address)\nIssue "
        "refused: nothing recorded, no file written");
  }
  return target;
}

result<> write_block_file(const issue_target &target, const std::string &name,
                          const std::string &content, mode_t mode, FILE *out) {
  if (target.standard_output) {
    // The flush is part of the test: fwrite may only fill the buffer, and a full disk or closed
    // pipe would otherwise go unnoticed until after success was returned.
    return std::fwrite(content.data(), 1, content.size(), out) == content.size() &&
                   std::fflush(out) == 0
               ? done()
               : result<>(system_error_of(errno));
  }
  // The record is durable already; the file and its name become so before issue returns.
  return publish_output(target.dir_fd.get(), name, content, mode, true);
}

// Prints the error's message, a line, and returns its status with its reason.
int print_issue_failure(const error &failure, FILE *err, json_refusal &refusal) {
  if (!failure.message.empty()) {
    std::fprintf(err, "%s\n", failure.message.c_str());
  }
  // An empty detail leaves the refusal's reason as it was, which is what issue_usage_error relies
  // on.
  if (!failure.detail.empty()) {
    refusal.reason(failure.detail);
  }
  return failure.status;
}

// The template's findings printed; false (its reason set) when they refuse it.
bool template_accepted(std::string_view text, const std::string &name, const issue_options &options,
                       FILE *err, json_refusal &refusal) {
  // The findings are printed whether or not they refuse the template, so with --lenient they still
  // reach the user as warnings.
  const template_verdict verdict = check_issue_template(text, name, options.lenient);
  std::fputs(verdict.text.c_str(), err);
  if (verdict.refused) {
    refusal.reason(refusal_reason::TEMPLATE_REFUSED);
  }
  return !verdict.refused;
}

int issue_device(const issue_options &options, FILE *out, FILE *err, json_refusal &refusal) {
  const std::optional<std::uint64_t> given =
      options.extended_address.empty() ? std::nullopt : parse_eui64(options.extended_address);
  // given is empty both when no address was asked for and when parsing failed; only the second is
  // an error. Without this test a mistyped address would silently become the next free one.
  if (!options.extended_address.empty() && !given) {
    std::fprintf(err, "--extended-address: \"%s\" is not an EUI-64 (16 hex digits)\n",
                 escape_bytes(options.extended_address).c_str());
    return TOOL_USAGE_ERROR;
  }
  result<issue_target> target = open_target(options);
  if (!target) {
    return print_issue_failure(target.failure(), err, refusal);
  }
  if (options.template_path.empty() == options.order.empty()) {
    std::fprintf(err, "production_config_tool: give either --template FILE or --order NAME\n");
    return TOOL_USAGE_ERROR;
  }
  // A copy, since the input and output paths are replaced by those of this command while format,
  // address and merge stay as given.
  flash_file_options flash = options.flash;
  flash.input = options.order.empty() ? options.template_path : "";
  flash.output = options.out.empty() ? std::string() : options.out;
  flash.output_option = "--out";
  flash_image firmware;
  flash_output output;
  // Runs ahead of the registry, so a firmware that cannot take the block is refused with nothing
  // recorded. The filled output later gives issue_unit the format and the file name its suffix.
  if (const result<> prepared = prepare_flash_output(flash, firmware, output); !prepared) {
    const int status = prepared.failure().status;
    std::fprintf(err, "production_config_tool: %s\n", prepared.failure().message.c_str());
    refusal.reason(status == TOOL_INVALID ? refusal_reason::FIRMWARE_REFUSED
                                          : refusal_reason::USAGE);
    return status;
  }
  if (target->standard_output && output.format == image_format::BIN && isatty(fileno(out)) != 0) {
    std::fprintf(err,
                 "production_config_tool: will not write a block to a terminal; give --out FILE "
                 "or redirect standard output\n");
    return TOOL_USAGE_ERROR;
  }
  // A --template is read and checked before the registry is opened; an order's comes from it.
  result<std::string> template_text = std::string();
  if (options.order.empty()) {
    template_text = read_issue_template(options.template_path);
    if (!template_text) {
      return print_issue_failure(template_text.failure(), err, refusal);
    }
    if (!template_accepted(*template_text, options.template_path, options, err, refusal)) {
      return TOOL_INVALID;
    }
  }

  // The unit's meta holds "no serial" as an empty string, so an empty --serial would pass for none
  // if it were let through.
  if (options.serial && options.serial->empty()) {
    std::fprintf(err, "--serial: empty; give the unit's serial, or no --serial\n");
    return TOOL_USAGE_ERROR;
  }

  // A placeholder failure, replaced on every path that reaches the test after the try block.
  result<issued_unit> issued = error_of("");
  try {
    require_registry_url(options.registry_url);
    registry target_registry = registry::open(options.registry_url);
    const std::string merge_name = flash.merge ? escape_bytes(*flash.merge) : "";
    // With --order the template text is still empty here; this value is replaced by
    // order_unit_meta once the order has been read.
    result<issue_meta> meta = issue_meta_of(*template_text, options.station);
    if (!options.order.empty()) {
      std::optional<order_record> order = order_of(target_registry, options.order);
      if (!order) {
        // Thrown so that an unknown order takes the same way out as the registry's own errors,
        // through the catch below.
        throw registry_error(
            TOOL_INVALID, "the registry has no order named \"" + escape_bytes(options.order) + "\"",
            refusal_reason::NOT_FOUND);
      }
      template_text = order->product.template_text;
      // An order's template passes the same check as a --template file. The direct return skips
      // the general "Issue refused" line, as it does for a file.
      if (!template_accepted(*template_text, "order " + order->name + "'s template", options, err,
                             refusal)) {
        return TOOL_INVALID;
      }
      meta = order_unit_meta(*order, options.station, output, merge_name);
    }
    if (meta) {
      meta->serial = options.serial.value_or("");
    }
    // A failed meta is passed on without calling issue_unit. The mark is a pointer into options,
    // which outlives the call.
    issued = !meta ? result<issued_unit>(meta.failure())
                   : issue_unit(target_registry, {.template_text = *template_text,
                                                  .meta = *meta,
                                                  .extended_address = given,
                                                  .output = output,
                                                  .merge_name = merge_name,
                                                  .outside_ranges = options.outside_ranges,
                                                  .mark = options.mark ? &*options.mark : nullptr});
  } catch (const registry_error &error) {
    issued = registry_failure(error);
  }
  if (!issued) {
    const int status = print_issue_failure(issued.failure(), err, refusal);
    std::fprintf(err, "Issue refused: nothing recorded, no file written\n");
    return status;
  }
  // The record is on disk; the file comes after it, never before.
  const device_record &record = issued->record;
  // With --out-dir the name is known only now, from the recorded address: 00124B0000200000 in
  // Intel HEX becomes 00124B0000200000.hex.
  const std::string name = target->standard_output ? "-"
                           : target->name.empty()
                               ? record.extended_address + std::string(file_suffix(output.format))
                               : target->name;
  // The record cannot be taken back at this point, so the message carries the address along with
  // the path and does not claim that nothing was recorded.
  if (const result<> written = write_block_file(*target, name, issued->file, options.mode, out);
      !written) {
    const std::string shown = target->standard_output ? "standard output"
                              : options.out_dir.empty()
                                  ? options.out
                                  : (std::filesystem::path(options.out_dir) / name).string();
    return print_issue_failure(
        recorded_without_file(shown, written.failure(), record.extended_address), err, refusal);
  }
  // Standard output already holds the block, so the confirmation goes to err.
  if (target->standard_output) {
    std::fprintf(err, "Issued %s\n", record.extended_address.c_str());
    return TOOL_OK;
  }
  const std::string text =
      options.json ? json_row(record, name) : manifest_row(issued->block, name);
  std::fwrite(text.data(), 1, text.size(), out);
  return TOOL_OK;
}

}  // namespace

int run_issue(const issue_options &options, FILE *out, FILE *err) {
  // Messages must go through refusal.err(), not err, so that the refusal can put them in the error
  // object that --json prints.
  json_refusal refusal(options.json, out, err);
  return refusal.finish(issue_device(options, out, refusal.err(), refusal));
}
