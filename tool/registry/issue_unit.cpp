// One device issued on an open registry; see issue_unit.h.
#include "issue_unit.h"

#include "block_build.h"
#include "bytes.h"
#include "device_rows.h"
#include "digest.h"
#include "json_refusal.h"
#include "link_key.h"
#include "production_config.h"
#include "registry_block.h"
#include "registry_command.h"
#include "registry_text.h"
#include "status.h"
#include "strict.h"

namespace {

// Turns a template into one issued device, in steps the caller runs in order. The text is read by
// read_issue_template, judged by check_issue_template and hashed into the record's metadata by
// issue_meta_of; issue_unit then draws an install code and has issue_one allocate the address. The
// block can be built only once that address is known, so it is built in a callback that issue_one
// runs before the record is final. Failures leave as error values carrying a status and a reason.
constexpr std::string_view TEMPLATE_DEVICE_KEYS[] = {"extended_address", "installcode"};

// The device's record and file from the block the door built, its file placed by `output`.
issued_unit issued_of(const block_build &built) {
  issued_unit result;
  result.block.assign(
      built.file.begin() + static_cast<std::ptrdiff_t>(production_config_header.size()),
      built.file.end());
  result.record = device_record_of(result.block);
  return result;
}

error issue_failure(int status, std::string message, std::string_view reason = {}) {
  return error{
      .message = std::move(message), .code = 0, .status = status, .detail = std::string(reason)};
}

}  // namespace

// Walks the text by itself instead of asking the generator, so it finds these keys even in a
// template that would not build. A key set twice gives two messages.
std::vector<std::string> template_device_lines(std::string_view text, const std::string &name) {
  std::vector<std::string> found;
  bool type_word_seen = false;
  std::size_t number = 0;
  // The count goes up in the loop's own step, so lines left by continue are numbered too. A last
  // line without a line end puts start one past the size, which ends the loop.
  for (std::size_t start = 0; start < text.size(); ++number) {
    std::size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end;
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // A '#' starts a comment only as the very first character of a line.
    if (!line.empty() && line.front() == '#') {
      continue;
    }
    if (!type_word_seen && !trimmed(line).empty()) {
      // The type word comes first; a "key = value" pair may follow it on its line.
      line = trimmed(line);
      const std::size_t word_end = line.find_first_of(" \t\r\v\f");
      // For "smart_plug installcode = AB" this leaves " installcode = AB", so a pair on the first
      // line is caught as well. A type word alone leaves nothing to search.
      line = word_end == std::string_view::npos ? std::string_view() : line.substr(word_end);
      type_word_seen = true;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      continue;
    }
    const std::string_view key = trimmed(line.substr(0, equals));
    for (const std::string_view device_key : TEMPLATE_DEVICE_KEYS) {
      if (key == device_key) {
        found.push_back(name + ":" + std::to_string(number + 1) + ": the template sets " +
                        std::string(key) + "; every device needs its own");
      }
    }
  }
  return found;
}

template_verdict check_issue_template(std::string_view text, const std::string &name,
                                      bool lenient) {
  std::vector<std::string> refusals = template_device_lines(text, name);
  // Kept apart from the refusals because lenient softens these alone; a refusal stands in either
  // mode.
  std::vector<std::string> strict;
  const block_build checked = build_block_from_text(text);
  for (const build_message *message : checked.problems()) {
    refusals.push_back(name + ":" + std::to_string(message->line) + ": " + message->text);
  }
  // Added only when nothing else was refused, so that a missing type is not reported on top of the
  // message that explains it.
  if (checked.type_row < 0 && refusals.empty()) {
    refusals.push_back(name + ": no device type");
  }
  for (const strict_problem &problem : strict_problems(checked, text, {}, strict_input::TEMPLATE)) {
    // The template's own address or code is refused above, lenient or not.
    if (!problem.from_generator && !problem.device_own) {
      strict.push_back(strict_message(name, problem));
    }
  }
  template_verdict verdict;
  for (const std::string &message : refusals) {
    verdict.text += message + "\n";
  }
  for (const std::string &message : strict) {
    verdict.text += (lenient ? "warning: " : "") + message + "\n";
  }
  // One strict finding and no refusal gives refused = true normally; with lenient it gives a
  // "warning: " line and refused = false.
  verdict.refused = !refusals.empty() || (!strict.empty() && !lenient);
  if (verdict.refused) {
    // With both kinds present the plain wording is used, since --lenient would not get such a
    // template through.
    verdict.text += refusals.empty()
                        ? "Issue refused by the strict rules (--lenient makes them warnings): "
                        : "Issue refused: ";
    verdict.text += "nothing recorded, no file written\n";
  }
  return verdict;
}

result<std::string> read_issue_template(const std::string &path) {
  const result<input_file> opened = open_input(path);
  // A failure to open is carried into the same result as a failure to read, so one branch below
  // reports both.
  result<file_bytes> template_file =
      opened ? read_input(*opened, MAX_SETTINGS_SIZE) : result<file_bytes>(opened.failure());
  // A template that goes on past the cap becomes a failure; its first part is not used as if it
  // were whole.
  if (template_file && template_file->more) {
    template_file = longer_than_cap(MAX_SETTINGS_SIZE, "a template");
  }
  if (!template_file) {
    return issue_failure(TOOL_USAGE_ERROR,
                         std::string("Could not ") + (opened ? "read" : "open") + " template " +
                             escape_bytes(path) + ": " + template_file.failure().message,
                         refusal_reason::UNREADABLE_INPUT);
  }
  return std::string(as_text(template_file->bytes));
}

issue_meta issue_meta_of(std::string_view template_text, const std::string &station) {
  issue_meta meta;
  // The hash covers the text as given, so a changed comment or space makes it another template in
  // the records.
  meta.template_sha256 = sha256_hex(template_text);
  meta.station = station_name(station);
  return meta;
}

// The install code is drawn before the registry is touched, so a failure of getrandom leaves
// nothing to undo.
result<issued_unit> issue_unit(registry &target, const issue_request &request) {
  const result<installcode> code = random_installcode();
  if (!code) {
    return issue_failure(TOOL_USAGE_ERROR, "getrandom failed: " + code.failure().message);
  }
  const std::string code_text = hex_text(*code);
  issued_unit issued;
  try {
    // The callback fills issued with the block and file through its reference; afterwards the
    // record is replaced by the one issue_one returns, which is the record as stored.
    issued.record = issue_one(
        target, request.meta,
        request.extended_address ? std::optional(eui64_text(*request.extended_address))
                                 : std::nullopt,
        [&](const std::string &address) {
          const block_build built = build_block_from_text(
              request.template_text,
              "extended_address = " + address + "\ninstallcode = " + code_text + "\n");
          // The template was checked without an address, so the build can still refuse it with
          // this one. Throwing is the way out of issue_one that stops the record; a returned value
          // would be taken as the device.
          if (built.refused) {
            std::vector<registry_message> problems;
            for (const build_message *message : built.problems()) {
              problems.push_back({std::nullopt, message->text});
            }
            throw registry_error(TOOL_INVALID, std::move(problems))
                .with_reason(refusal_reason::TEMPLATE_REFUSED);
          }
          issued = issued_of(built);
          // Made inside the callback so that firmware which cannot take the block stops the issue
          // while nothing is recorded yet.
          result<std::string> file = flash_file_for(built.file, request.output, request.merge_name);
          if (!file) {
            const error &placed = file.failure();
            throw registry_error(placed.status, "production_config_tool: " + placed.message,
                                 placed.status == TOOL_INVALID ? refusal_reason::FIRMWARE_REFUSED
                                                               : refusal_reason::USAGE);
          }
          issued.file = std::move(file).value();
          return issued.record;
        },
        request.outside_ranges, request.mark);
  } catch (const registry_error &refused) {
    // Only registry_error becomes a result here; other exceptions pass on to the caller.
    return registry_failure(refused);
  }
  return issued;
}

// For use after issue_unit has succeeded: by then the address is spent, and the message has to
// name it. The path is escaped here, so pass it as it is.
error recorded_without_file(const std::string &shown, const error &cause,
                            const std::string &address) {
  return issue_failure(TOOL_USAGE_ERROR,
                       "Could not write " + escape_bytes(shown) + ": " + cause.message +
                           "; device " + address +
                           " is recorded as issued with no file, and its address will not be "
                           "issued again",
                       refusal_reason::RECORDED_WITHOUT_FILE);
}
