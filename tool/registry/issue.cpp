// issue: allocate, build, record, commit, then write.
#include "issue.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "block_build.h"
#include "bytes.h"
#include "device_rows.h"
#include "digest.h"
#include "json_refusal.h"
#include "link_key.h"
#include "manifest.h"
#include "production_config.h"
#include "publish.h"
#include "registry.h"
#include "registry_block.h"
#include "registry_commands.h"
#include "registry_text.h"
#include "status.h"
#include "strict.h"
#include "unique_fd.h"

namespace {

constexpr std::string_view DEVICE_KEYS[] = {"extended_address", "installcode"};

// Throws instead of returning an empty code, so issue_device stops before issue_one is called.
std::string fresh_installcode() {
  const result<installcode> code = random_installcode();
  if (!code) {
    throw registry_error(TOOL_USAGE_ERROR, "getrandom failed: " + code.failure().message);
  }
  return hex_text(*code);
}

// The device's record and file from the block the door built.
struct issued_block {
  device_record record;
  std::string file;
  std::vector<std::uint8_t> block;
};

// Splits the built file into its header and the block after it, then reads the record back from
// the block's own bytes, so the record describes what the file holds. The file must be at least as
// long as the header, which is why the caller rejects a refused build first.
issued_block issued_of(const block_build &built) {
  issued_block result;
  result.file.assign(built.file.begin(), built.file.end());
  result.block.assign(
      built.file.begin() + static_cast<std::ptrdiff_t>(production_config_header.size()),
      built.file.end());
  result.record = device_record_of(result.block);
  return result;
}

std::string json_row(const device_record &device, const std::string &file_name) {
  // One device is in no batch: its batch id is null.
  nlohmann::ordered_json row = {{"file_name", file_name}};
  // ordered_json keeps insertion order, so file_name stays in front of the record's fields.
  row.update(record_json(device));
  row["outside_ranges"] = device.outside_ranges;
  // Bytes that are not valid UTF-8, as a file name may hold, are replaced instead of making dump()
  // throw. By now the device is recorded and its file written, so an exception here would hide a
  // success.
  return row.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace

// Scans the raw template for keys that belong to a single device and returns one message for each
// such line, empty when there are none. For the name "t" and the lines "# note", "TYPE",
// "installcode = AB" it reports "t:3:".
std::vector<std::string> template_device_lines(std::string_view text, const std::string &name) {
  std::vector<std::string> found;
  bool type_word_seen = false;
  std::size_t number = 0;
  // number advances in the loop header, so lines skipped by continue are still counted and the
  // reported positions match the text.
  for (std::size_t start = 0; start < text.size(); ++number) {
    std::size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end;
    std::string_view line = text.substr(start, end - start);
    // A last line without a newline puts start past the end of the text, which ends the loop; a
    // final newline adds no empty line.
    start = end + 1;
    // Only a # in the first column makes a comment here; an indented one is handled as an ordinary
    // line.
    if (!line.empty() && line.front() == '#') {
      continue;
    }
    if (!type_word_seen && !trimmed(line).empty()) {
      // The type word comes first; a "key = value" pair may follow it on its line.
      line = trimmed(line);
      const std::size_t word_end = line.find_first_of(" \t\r\v\f");
      // "TYPE installcode = AB" leaves " installcode = AB", which is then checked like any other
      // pair. A type word alone leaves an empty view, in which no equals sign is found.
      line = word_end == std::string_view::npos ? std::string_view() : line.substr(word_end);
      type_word_seen = true;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      continue;
    }
    const std::string_view key = trimmed(line.substr(0, equals));
    for (const std::string_view device_key : DEVICE_KEYS) {
      if (key == device_key) {
        found.push_back(name + ":" + std::to_string(number + 1) + ": the template sets " +
                        std::string(key) + "; every device needs its own");
      }
    }
  }
  return found;
}

namespace {

// The template's findings: refusals (its own address or code, the generator's refusals, no
// device type) and the strict rules' findings, which refuse too unless lenient.
struct template_findings {
  std::vector<std::string> refusals;
  std::vector<std::string> strict;
};

// Builds the template by itself, before any address or code is added, so its faults show without
// touching the registry.
template_findings check_issue_template(std::string_view text, const std::string &name) {
  template_findings found{template_device_lines(text, name), {}};
  const block_build checked = build_block_from_text(text);
  for (const build_message *message : checked.problems()) {
    found.refusals.push_back(name + ":" + std::to_string(message->line) + ": " + message->text);
  }
  // Added only when nothing else was refused, so a template with other errors gets no extra line
  // about its type.
  if (checked.type_row < 0 && found.refusals.empty()) {
    found.refusals.push_back(name + ": no device type");
  }
  // The generator's own problems are already among the refusals through checked.problems(), so
  // they are left out here and not printed twice.
  for (const strict_problem &problem : strict_problems(checked, text, {}, strict_input::TEMPLATE)) {
    // The template's own address or code is refused above, lenient or not.
    if (!problem.from_generator && !problem.device_own) {
      found.strict.push_back(strict_message(name, problem));
    }
  }
  return found;
}

// Where the file goes: the directory opened before anything is recorded, so that a record is
// only ever made for a file that has a place to go; standard output when `out` is "-".
struct issue_target {
  // Kept open until the file is written, so the file lands in the directory that was checked even
  // if its path is renamed meanwhile. Unset for standard output.
  unique_fd dir_fd;
  std::string name;  // the file's name in the directory; empty: named by the address
  bool standard_output = false;
};

// Opens the target of the options; false after the message on a usage error.
bool open_target(const issue_options &options, issue_target &target, FILE *err) {
  // Equal means that both options are missing or both are given; exactly one must be set.
  if (options.out.empty() == options.out_dir.empty()) {
    std::fprintf(err, "production_config_tool: give either --out FILE or --out-dir DIR\n");
    return false;
  }
  if (options.out == "-") {
    if (options.json) {
      std::fprintf(err,
                   "production_config_tool: --json describes the device on standard output; "
                   "give --out FILE or --out-dir DIR for the block\n");
      return false;
    }
    target.standard_output = true;
    return true;
  }
  const std::filesystem::path file(options.out);
  // "a/b.bin" gives directory "a" and name "b.bin", while a bare "b.bin" gives ".". With --out-dir
  // the name stays empty, because the address is not known yet.
  const std::filesystem::path dir = !options.out_dir.empty()
                                        ? std::filesystem::path(options.out_dir)
                                    : file.has_parent_path() ? file.parent_path()
                                                             : ".";
  target.dir_fd.reset(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const int error = target.dir_fd.valid() ? 0 : errno;
  // "a/" opens as a directory but has no file name, so it is refused too; errno holds nothing for
  // that case and EISDIR stands in for it.
  if (error != 0 || (options.out_dir.empty() && file.filename().empty())) {
    std::fprintf(err, "Could not use output directory %s: %s\n", dir.c_str(),
                 std::strerror(error != 0 ? error : EISDIR));
    return false;
  }
  target.name = options.out_dir.empty() ? file.filename().string() : "";
  // A directory (or a link to one) at --out would be found only after the device is recorded.
  struct stat status {};
  // Flag 0 follows links, so a link to a directory is caught as well. A failed stat is no refusal:
  // the file usually does not exist yet.
  if (!target.name.empty() && fstatat(target.dir_fd.get(), target.name.c_str(), &status, 0) == 0 &&
      S_ISDIR(status.st_mode)) {
    std::fprintf(err,
                 "Could not write %s: it is a directory (--out-dir DIR names the file by its "
                 "address)\nIssue refused: nothing recorded, no file written\n",
                 escape_bytes(options.out).c_str());
    return false;
  }
  return true;
}

// Returns 0 or an error number. For standard output the flush matters: a full disk may show only
// then, and the caller must learn of it while it can still report the device as recorded without a
// file.
int write_block_file(const issue_target &target, const std::string &name,
                     const std::string &content, mode_t mode, FILE *out) {
  if (target.standard_output) {
    return std::fwrite(content.data(), 1, content.size(), out) == content.size() &&
                   std::fflush(out) == 0
               ? 0
               : errno;
  }
  // The record is durable already; the file and its name become so before issue returns.
  return publish_output(target.dir_fd.get(), name, content, mode, true).code();
}

// Checks the address, output place, firmware options and template first, since none of these needs
// the registry. issue_one then calls back with an address, and the callback builds the block and
// the complete file content in memory. The file is written only after issue_one has returned, so a
// failure up to that point leaves no file, and one after it leaves a record without a file.
int issue_device(const issue_options &options, FILE *out, FILE *err, json_refusal &refusal) {
  const std::optional<std::uint64_t> given =
      options.extended_address.empty() ? std::nullopt : parse_eui64(options.extended_address);
  if (!options.extended_address.empty() && !given) {
    std::fprintf(err, "--extended-address: \"%s\" is not an EUI-64 (16 hex digits)\n",
                 escape_bytes(options.extended_address).c_str());
    return TOOL_USAGE_ERROR;
  }
  issue_target target;
  if (!open_target(options, target, err)) {
    return TOOL_USAGE_ERROR;
  }
  flash_file_options flash = options.flash;
  flash.input = options.template_path;
  // Empty with --out-dir, where the file's name is made from the address later.
  flash.output = options.out.empty() ? std::string() : options.out;
  flash.output_option = "--out";
  flash_image firmware;
  flash_output output;
  if (const result<> prepared = prepare_flash_output(flash, firmware, output); !prepared) {
    const int status = prepared.failure().status;
    std::fprintf(err, "production_config_tool: %s\n", prepared.failure().message.c_str());
    refusal.reason(status == TOOL_INVALID ? refusal_reason::FIRMWARE_REFUSED
                                          : refusal_reason::USAGE);
    return status;
  }
  // Only the binary format is refused on a terminal; other formats go through.
  if (target.standard_output && output.format == image_format::BIN && isatty(fileno(out)) != 0) {
    std::fprintf(err,
                 "production_config_tool: will not write a block to a terminal; give --out FILE "
                 "or redirect standard output\n");
    return TOOL_USAGE_ERROR;
  }
  const result<input_file> opened = open_input(options.template_path);
  // A failed open is carried into template_file, and an oversized template is turned into a
  // failure below, so one branch reports all three cases.
  result<file_bytes> template_file =
      opened ? read_input(*opened, MAX_SETTINGS_SIZE) : result<file_bytes>(opened.failure());
  if (template_file && template_file->more) {
    template_file = longer_than_cap(MAX_SETTINGS_SIZE, "a template");
  }
  if (!template_file) {
    std::fprintf(err, "Could not %s template %s: %s\n", opened ? "read" : "open",
                 options.template_path.c_str(), template_file.failure().message.c_str());
    refusal.reason(refusal_reason::UNREADABLE_INPUT);
    return TOOL_USAGE_ERROR;
  }
  // A view into template_file's bytes, which must stay alive and unchanged until the callback has
  // built the block.
  const std::string_view template_text = as_text(template_file->bytes);
  const template_findings findings = check_issue_template(template_text, options.template_path);
  for (const std::string &message : findings.refusals) {
    std::fprintf(err, "%s\n", message.c_str());
  }
  for (const std::string &message : findings.strict) {
    std::fprintf(err, "%s%s\n", options.lenient ? "warning: " : "", message.c_str());
  }
  // All findings are printed before this decision, so one run shows them together. --lenient lets
  // strict findings pass but has no effect on refusals.
  if (!findings.refusals.empty() || (!findings.strict.empty() && !options.lenient)) {
    if (findings.refusals.empty()) {
      std::fprintf(err, "Issue refused by the strict rules (--lenient makes them warnings): ");
    } else {
      std::fprintf(err, "Issue refused: ");
    }
    std::fprintf(err, "nothing recorded, no file written\n");
    refusal.reason(refusal_reason::TEMPLATE_REFUSED);
    return TOOL_INVALID;
  }

  issued_block issued;
  std::string content;
  try {
    require_registry_url(options.registry_url);
    registry target_registry = registry::open(options.registry_url);
    // The digest covers the template as read, without the address and code added later, so devices
    // issued from the same template share it.
    const issue_meta meta{sha256_hex(template_text), station_name(options.station)};
    const std::string code = fresh_installcode();
    // The callback must throw to refuse: the exception leaves through issue_one to the handler
    // below. It also fills issued and content as a side effect; issued.record is then replaced by
    // the record issue_one returns, while the block stays as built.
    issued.record = issue_one(
        target_registry, meta, given ? std::optional(eui64_text(*given)) : std::nullopt,
        [&](const std::string &address) {
          const block_build built = build_block_from_text(
              template_text, "extended_address = " + address + "\ninstallcode = " + code + "\n");
          // The template passed its check without an address and code, but the build with them can
          // still be refused.
          if (built.refused) {
            std::vector<registry_message> problems;
            for (const build_message *message : built.problems()) {
              problems.push_back({std::nullopt, message->text});
            }
            throw registry_error(TOOL_INVALID, std::move(problems))
                .with_reason(refusal_reason::TEMPLATE_REFUSED);
          }
          issued = issued_of(built);
          result<std::string> file =
              flash_file_for(built.file, output, flash.merge ? escape_bytes(*flash.merge) : "");
          if (!file) {
            const error &placed = file.failure();
            throw registry_error(placed.status, "production_config_tool: " + placed.message,
                                 placed.status == TOOL_INVALID ? refusal_reason::FIRMWARE_REFUSED
                                                               : refusal_reason::USAGE);
          }
          content = std::move(file).value();
          return issued.record;
        },
        options.outside_ranges, options.mark ? &*options.mark : nullptr);
  } catch (const registry_error &error) {
    report_registry_error(error, err);
    std::fprintf(err, "Issue refused: nothing recorded, no file written\n");
    if (!error.reason().empty()) {
      refusal.reason(error.reason());
    }
    return error.status();
  }
  // The record is on disk; the file comes after it, never before.
  const std::string name = target.standard_output ? "-"
                           : target.name.empty()  ? issued.record.extended_address +
                                                       std::string(file_suffix(output.format))
                                                 : target.name;
  // From here the device exists in the registry, so a failure gets its own reason: running the
  // command again would not simply repeat this issue.
  if (const int error = write_block_file(target, name, content, options.mode, out)) {
    const std::string shown = target.standard_output ? "standard output"
                              : options.out_dir.empty()
                                  ? options.out
                                  : (std::filesystem::path(options.out_dir) / name).string();
    std::fprintf(err,
                 "Could not write %s: %s; device %s is recorded as issued with no file, and its "
                 "address will not be issued again\n",
                 escape_bytes(shown).c_str(), publish_error_text(error).c_str(),
                 issued.record.extended_address.c_str());
    refusal.reason(refusal_reason::RECORDED_WITHOUT_FILE);
    return TOOL_USAGE_ERROR;
  }
  // Standard output already carries the block, so the confirmation goes to err to keep it out of
  // the data. open_target has ruled out --json here.
  if (target.standard_output) {
    std::fprintf(err, "Issued %s\n", issued.record.extended_address.c_str());
    return TOOL_OK;
  }
  const std::string text =
      options.json ? json_row(issued.record, name) : manifest_row(issued.block, name);
  std::fwrite(text.data(), 1, text.size(), out);
  return TOOL_OK;
}

}  // namespace

// Messages go to refusal.err() instead of err, and the status passes through finish(), so each
// return path of issue_device ends in the refusal object.
int run_issue(const issue_options &options, FILE *out, FILE *err) {
  json_refusal refusal(options.json, out, err);
  return refusal.finish(issue_device(options, out, refusal.err(), refusal));
}
