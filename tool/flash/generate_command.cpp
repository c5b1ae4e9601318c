// generate and check.
#include "generate_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "block_build.h"
#include "bytes.h"
#include "decode.h"
#include "flash_output.h"
#include "json_refusal.h"
#include "publish.h"
#include "render.h"
#include "status.h"
#include "strict.h"
#include "unique_fd.h"

namespace {

// Writes `content` to `path` through a temporary name in its directory, or to standard output
// for "-".
result<> write_output(const std::string &path, std::string_view content, FILE *out) {
  if (path == "-") {
    // Past stdio where there is a descriptor: a failed write then leaves nothing buffered for
    // the program's last flush to fail on (and report) a second time.
    if (std::fflush(out) != 0) {
      return system_error_of(errno);
    }
    // A stream without a descriptor, such as one over memory, gives -1 here and takes the content
    // through stdio below.
    if (fileno(out) >= 0) {
      return write_all(fileno(out), content);
    }
    // A short write skips the flush and returns errno as the failing call left it; a full write
    // still has to be flushed before it counts as done.
    return std::fwrite(content.data(), 1, content.size(), out) == content.size() &&
                   std::fflush(out) == 0
               ? done()
               : system_error_of(errno);
  }
  const std::filesystem::path file(path);
  // A bare name has no parent: "out.bin" is placed in ".", "sub/out.bin" in "sub".
  const std::filesystem::path dir = file.has_parent_path() ? file.parent_path() : ".";
  // O_DIRECTORY makes the open fail when the parent is some other kind of file. The descriptor
  // stays open until publish_output has returned, which gets the last path component as a name
  // within it.
  const unique_fd dir_fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd.valid()) {
    return system_error_of(errno);
  }
  return publish_output(dir_fd.get(), file.filename().string(), content);
}

int generate_block(const generate_options &options, FILE *out, FILE *err, json_refusal &refused) {
  // The block and the JSON document would both go to `out` and mix. This is refused before any
  // input is read.
  if (options.json && options.output == "-") {
    std::fprintf(err,
                 "production_config_tool: --json describes the output on standard output; "
                 "give -o FILE for the block\n");
    return TOOL_USAGE_ERROR;
  }
  // Both are handed to prepare_flash_output; from then on the code works with `request`, for the
  // format and address in effect and for flash_file_for.
  flash_image firmware;
  flash_output request;
  if (const result<> prepared = prepare_flash_output({.format = options.format,
                                                      .address = options.address,
                                                      .merge = options.merge,
                                                      .line_bytes = options.line_bytes,
                                                      .input = options.input,
                                                      .output = options.output,
                                                      .max_image_size = options.max_image_size},
                                                     firmware, request);
      !prepared) {
    // The failure carries the exit status, and the refusal reason follows from it: TOOL_INVALID is
    // a firmware whose content was refused, anything else counts as usage.
    const int status = prepared.failure().status;
    std::fprintf(err, "production_config_tool: %s\n", prepared.failure().message.c_str());
    refused.reason(status == TOOL_INVALID ? refusal_reason::FIRMWARE_REFUSED
                                          : refusal_reason::USAGE);
    return status;
  }
  // Taken from the request and not from the options, where the format may be empty (a merge then
  // keeps the firmware's own) and the address is still text.
  const image_format format = request.format;
  const std::optional<std::uint32_t> address = request.address;
  // The terminal check has to wait for the resolved format. HEX and S-record are text and may go
  // to a terminal; raw bytes may not.
  if (format == image_format::BIN && options.output == "-" && isatty(fileno(out)) != 0) {
    std::fprintf(err,
                 "production_config_tool: will not write a block to a terminal; give -o FILE "
                 "or redirect standard output\n");
    return TOOL_USAGE_ERROR;
  }
  // The cap bounds memory when the input is a pipe or device without end.
  const result<file_bytes> input =
      read_file_capped(options.input, MAX_SETTINGS_SIZE, "a settings file");
  if (!input) {
    std::fprintf(err, "production_config_tool: cannot read %s: %s\n",
                 shown_name(options.input).c_str(), input.failure().message.c_str());
    refused.reason(refusal_reason::UNREADABLE_INPUT);
    return TOOL_USAGE_ERROR;
  }
  const std::string name = options.input == "-" ? "-" : options.input;
  // The block is built whatever the strict rules say; they are then applied to the build and the
  // text together.
  const block_build built = build_block_from_text(as_text(input->bytes));
  const std::vector<strict_problem> problems = strict_problems(built, as_text(input->bytes));
  // The whole list is printed before any decision, so a strict run reports each problem at once
  // and not just the first. Strictness changes only the prefix here.
  for (const strict_problem &problem : problems) {
    std::fprintf(err, "%s: %s\n", options.strict ? "error" : "warning",
                 strict_message(name, problem).c_str());
  }
  // A negative row means the settings gave no device type. That is refused even without --strict,
  // after the problems have been printed.
  if (built.type_row < 0) {
    std::fprintf(err, "production_config_tool: %s names no device type; nothing written\n",
                 shown_name(options.input).c_str());
    refused.reason(refusal_reason::SETTINGS_REFUSED);
    return TOOL_INVALID;
  }
  // Without --strict the same problems stay warnings and the block is still written.
  if (options.strict && !problems.empty()) {
    std::fprintf(err, "production_config_tool: %zu %s in %s; nothing written\n", problems.size(),
                 problems.size() == 1 ? "problem" : "problems", shown_name(options.input).c_str());
    refused.reason(refusal_reason::SETTINGS_REFUSED);
    return TOOL_INVALID;
  }
  // The bytes to write are made in full in memory. A refusal here, such as firmware data where the
  // block goes, therefore comes before the output is opened.
  const result<std::string> content =
      flash_file_for(built.file, request, options.merge ? shown_name(*options.merge) : "");
  if (!content) {
    const int status = content.failure().status;
    std::fprintf(err, "production_config_tool: %s\n", content.failure().message.c_str());
    refused.reason(status == TOOL_INVALID ? refusal_reason::FIRMWARE_REFUSED
                                          : refusal_reason::USAGE);
    return status;
  }
  // Written before the JSON is made, so that the document describes an output that has been
  // written; a failed write returns without it.
  if (const result<> written = write_output(options.output, *content, out); !written) {
    std::fprintf(err, "production_config_tool: could not write %s: %s\n",
                 options.output == "-" ? "standard output" : escape_bytes(options.output).c_str(),
                 written.failure().message.c_str());
    refused.reason(refusal_reason::UNWRITABLE_OUTPUT);
    return TOOL_USAGE_ERROR;
  }
  if (options.json) {
    // The first check ruled out --json with "-", so `out` is free for the document. The report
    // comes from decoding the block just built, not from the settings.
    nlohmann::ordered_json document = render_json(decode_block(built.file), options.output);
    document["format"] = format_name(format);
    // The number is printed anew, so an address given as 134230016 reads 0x08003000 here; without
    // an address the member is null.
    document["address"] =
        address ? nlohmann::ordered_json(address_text(*address)) : nlohmann::ordered_json();
    document["merged"] =
        options.merge ? nlohmann::ordered_json(*options.merge) : nlohmann::ordered_json();
    // Under --strict a problem has already ended the run, so entries here come from a run without
    // it. With no problems the member is an empty array.
    nlohmann::ordered_json warnings = nlohmann::ordered_json::array();
    for (const strict_problem &problem : problems) {
      warnings.push_back(
          {{"line", problem.line}, {"key", problem.key}, {"message", problem.message}});
    }
    document["warnings"] = warnings;
    // The replace handler puts a substitute character for bytes that are not UTF-8, as a path or
    // settings key may hold; the default handler would throw.
    const std::string text =
        document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    std::fwrite(text.data(), 1, text.size(), out);
  }
  return TOOL_OK;
}

}  // namespace

int run_generate(const generate_options &options, FILE *out, FILE *err) {
  // Messages go to the stream that `refused` supplies instead of straight to `err`, and finish
  // gets the status last, once any reason has been recorded.
  json_refusal refused(options.json, out, err);
  return refused.finish(generate_block(options, out, refused.err(), refused));
}

int run_check(const check_options &options, FILE *out, FILE *err) {
  // Holds the worst result so far. Taking the maximum needs TOOL_OK < TOOL_INVALID <
  // TOOL_USAGE_ERROR: one file with problems and one unreadable file give TOOL_USAGE_ERROR in
  // either order.
  int status = TOOL_OK;
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const std::string &path : options.inputs) {
    const result<file_bytes> input = read_file_capped(path, MAX_SETTINGS_SIZE, "a settings file");
    if (!input) {
      const std::string &why = input.failure().message;
      std::fprintf(err, "production_config_tool: cannot read %s: %s\n", shown_name(path).c_str(),
                   why.c_str());
      // An unreadable file gets its own entry and the loop goes on, so one bad path does not hide
      // the verdicts of the others.
      files.push_back({{"file", path}, {"verdict", "UNREADABLE"}, {"error", why}});
      status = std::max(status, TOOL_USAGE_ERROR);
      continue;
    }
    const std::vector<strict_problem> problems =
        strict_problems(as_text(input->bytes), {},
                        options.as_template ? strict_input::TEMPLATE : strict_input::COMPLETE);
    nlohmann::ordered_json findings = nlohmann::ordered_json::array();
    for (const strict_problem &problem : problems) {
      // Findings go to `err` with and without --json; that option changes just what `out`
      // receives.
      std::fprintf(err, "%s\n", strict_message(path, problem).c_str());
      findings.push_back({{"file", path},
                          {"line", problem.line},
                          {"key", problem.key},
                          {"message", problem.message}});
    }
    // This text is for the verdict line, as in "FAILED, 1 problem" or "FAILED, 3 problems". The
    // JSON keeps the bare word, since its findings can be counted.
    const std::string verdict = problems.empty()
                                    ? "OK"
                                    : "FAILED, " + std::to_string(problems.size()) +
                                          (problems.size() == 1 ? " problem" : " problems");
    if (options.json) {
      files.push_back({{"file", path},
                       {"verdict", problems.empty() ? "OK" : "FAILED"},
                       {"findings", findings}});
    } else {
      std::fprintf(out, "%s: %s\n", escape_bytes(path).c_str(), verdict.c_str());
    }
    if (!problems.empty()) {
      status = std::max(status, TOOL_INVALID);
    }
  }
  if (options.json) {
    // One document after the loop, holding the files in the order given; with no inputs its list
    // is empty.
    const nlohmann::ordered_json document = {{"files", files}};
    const std::string text =
        document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    std::fwrite(text.data(), 1, text.size(), out);
  }
  return status;
}
