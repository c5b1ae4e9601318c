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
#include "publish.h"
#include "render.h"
#include "status.h"
#include "strict.h"
#include "unique_fd.h"

namespace {

std::string shown_name(const std::string &path) {
  return path == "-" ? "standard input" : escape_bytes(path);
}

// Writes `content` to `path` through a temporary name in its directory, or to standard output
// for "-". Returns 0 or the errno of the failure.
int write_output(const std::string &path, std::string_view content, FILE *out) {
  if (path == "-") {
    // Past stdio where there is a descriptor: a failed write then leaves nothing buffered for
    // the program's last flush to fail on (and report) a second time.
    if (std::fflush(out) != 0) {
      return errno;
    }
    if (fileno(out) >= 0) {
      return write_all(fileno(out), content);
    }
    return std::fwrite(content.data(), 1, content.size(), out) == content.size() &&
                   std::fflush(out) == 0
               ? 0
               : errno;
  }
  const std::filesystem::path file(path);
  const std::filesystem::path dir = file.has_parent_path() ? file.parent_path() : ".";
  const unique_fd dir_fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd.valid()) {
    return errno;
  }
  return publish_output(dir_fd.get(), file.filename().string(), content);
}

// Whether `path` names the file open as `fd` (standard input read as the firmware, say): the
// same device and inode, whatever links or names lead there.
bool same_file(int fd, const std::string &path) {
  struct stat open_file {};
  struct stat named {};
  return fstat(fd, &open_file) == 0 && stat(path.c_str(), &named) == 0 &&
         open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

}  // namespace

namespace {

// The output's format and address as the options give them, before any file is read. False,
// with the message printed, on a usage error.
bool check_flash_options(const generate_options &options, std::optional<std::uint32_t> &address,
                         FILE *err) {
  std::string problem;
  if (options.address) {
    address = parse_address(*options.address);
    if (!address) {
      std::fprintf(err,
                   "production_config_tool: --address %s: expected 0x and hex digits or decimal "
                   "digits, below 4 GiB (0xFFFFFFFF at most)\n",
                   escape_bytes(*options.address).c_str());
      return false;
    }
  }
  const bool text_format = options.format && *options.format != image_format::BIN;
  if (text_format && !address) {
    problem = "--format " + std::string(format_name(*options.format)) +
              " needs --address ADDR, the flash address of the block's magic";
  } else if (options.merge && !address) {
    problem = "--merge needs --address ADDR, where the block goes in the firmware";
  } else if (address && !text_format && !options.merge) {
    problem =
        "--address places the block in a HEX or S-record file (--format ihex or srec) or "
        "in a firmware image (--merge); a bin file holds the block alone";
  } else if (options.merge == "-" && options.input == "-") {
    problem = "standard input can be INPUT or the firmware (--merge -), not both";
  } else if (options.merge && options.output != "-") {
    std::error_code error;
    if (*options.merge == options.output ||
        (*options.merge == "-"
             ? same_file(STDIN_FILENO, options.output)
             : std::filesystem::equivalent(*options.merge, options.output, error))) {
      problem = "-o names the firmware file; the firmware is never written, give another name";
    }
  }
  if (!problem.empty()) {
    std::fprintf(err, "production_config_tool: %s\n", problem.c_str());
    return false;
  }
  return true;
}

// The firmware to merge into, read by content. TOOL_OK, or the status after the message.
int read_firmware(const std::string &path, std::uint64_t max_image_size, flash_image &image,
                  image_format &format, FILE *err) {
  const file_bytes content =
      read_file_capped(path, static_cast<std::size_t>(TEXT_SIZE_PER_IMAGE_BYTE * max_image_size),
                       "a firmware file (4 times --max-image-size)");
  std::string problem = content.error;
  if (content.opened && detect_format(content.bytes) == image_format::BIN &&
      (content.more || content.bytes.size() > max_image_size)) {
    problem = "a raw firmware longer than the limit of " + size_text(max_image_size) +
              " (--max-image-size raises it)";
  }
  if (!problem.empty()) {
    std::fprintf(err, "production_config_tool: cannot read %s: %s\n", shown_name(path).c_str(),
                 problem.c_str());
    return TOOL_USAGE_ERROR;
  }
  std::string error;
  if (!read_image(content.bytes, escape_bytes(path == "-" ? "standard input" : path), image, format,
                  error)) {
    std::fprintf(err, "production_config_tool: %s; nothing written\n", error.c_str());
    return TOOL_INVALID;
  }
  return TOOL_OK;
}

}  // namespace

int run_generate(const generate_options &options, FILE *out, FILE *err) {
  if (options.json && options.output == "-") {
    std::fprintf(err,
                 "production_config_tool: --json describes the output on standard output; "
                 "give -o FILE for the block\n");
    return TOOL_USAGE_ERROR;
  }
  std::optional<std::uint32_t> address;
  if (!check_flash_options(options, address, err)) {
    return TOOL_USAGE_ERROR;
  }
  flash_image firmware;
  image_format firmware_format = image_format::BIN;
  if (options.merge) {
    if (const int status =
            read_firmware(*options.merge, options.max_image_size, firmware, firmware_format, err)) {
      return status;
    }
  }
  const image_format format = options.format.value_or(firmware_format);
  if (format == image_format::BIN && options.line_bytes) {
    std::fprintf(err,
                 "production_config_tool: --line-bytes sets the lines of a HEX or S-record file; "
                 "this output is a bin file\n");
    return TOOL_USAGE_ERROR;
  }
  if (format == image_format::BIN && options.output == "-" && isatty(fileno(out)) != 0) {
    std::fprintf(err,
                 "production_config_tool: will not write a block to a terminal; give -o FILE "
                 "or redirect standard output\n");
    return TOOL_USAGE_ERROR;
  }
  const file_bytes input = read_file_capped(options.input, MAX_SETTINGS_SIZE, "a settings file");
  if (!input.error.empty()) {
    std::fprintf(err, "production_config_tool: cannot read %s: %s\n",
                 shown_name(options.input).c_str(), input.error.c_str());
    return TOOL_USAGE_ERROR;
  }
  const std::string name = options.input == "-" ? "-" : options.input;
  const block_build built = build_block_from_text(as_text(input.bytes));
  const std::vector<strict_problem> problems = strict_problems(built, as_text(input.bytes));
  for (const strict_problem &problem : problems) {
    std::fprintf(err, "%s: %s\n", options.strict ? "error" : "warning",
                 strict_message(name, problem).c_str());
  }
  if (built.type_row < 0) {
    std::fprintf(err, "production_config_tool: %s names no device type; nothing written\n",
                 shown_name(options.input).c_str());
    return TOOL_INVALID;
  }
  if (options.strict && !problems.empty()) {
    std::fprintf(err, "production_config_tool: %zu %s in %s; nothing written\n", problems.size(),
                 problems.size() == 1 ? "problem" : "problems", shown_name(options.input).c_str());
    return TOOL_INVALID;
  }
  if (address && !fits(*address, built.file.size())) {
    std::fprintf(err,
                 "production_config_tool: --address %s: the block of %zu bytes would end past "
                 "4 GiB; it can begin at %s at most\n",
                 address_text(*address).c_str(), built.file.size(),
                 address_text(ADDRESS_SPACE_END - built.file.size()).c_str());
    return TOOL_USAGE_ERROR;
  }
  std::string error;
  const flash_output request{.format = format,
                             .address = address,
                             .firmware = options.merge ? &firmware : nullptr,
                             .firmware_raw = firmware_format == image_format::BIN,
                             .line_bytes = options.line_bytes.value_or(SHORT_LINE),
                             .max_raw_size = options.max_image_size};
  const std::optional<std::string> content =
      flash_file_text(built.file, request, "production_config", error);
  if (!content) {
    std::fprintf(err, "production_config_tool: cannot place the block in %s: %s; nothing written\n",
                 options.merge ? shown_name(*options.merge).c_str() : "the output", error.c_str());
    return TOOL_INVALID;
  }
  if (const int write_error = write_output(options.output, *content, out)) {
    std::fprintf(err, "production_config_tool: could not write %s: %s\n",
                 options.output == "-" ? "standard output" : escape_bytes(options.output).c_str(),
                 publish_error_text(write_error).c_str());
    return TOOL_USAGE_ERROR;
  }
  if (options.json) {
    nlohmann::ordered_json document = render_json(decode_block(built.file), options.output);
    document["format"] = format_name(format);
    document["address"] =
        address ? nlohmann::ordered_json(address_text(*address)) : nlohmann::ordered_json();
    document["merged"] =
        options.merge ? nlohmann::ordered_json(*options.merge) : nlohmann::ordered_json();
    nlohmann::ordered_json warnings = nlohmann::ordered_json::array();
    for (const strict_problem &problem : problems) {
      warnings.push_back(
          {{"line", problem.line}, {"key", problem.key}, {"message", problem.message}});
    }
    document["warnings"] = warnings;
    const std::string text =
        document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    std::fwrite(text.data(), 1, text.size(), out);
  }
  return TOOL_OK;
}

int run_check(const std::vector<std::string> &inputs, FILE *out, FILE *err) {
  int status = TOOL_OK;
  for (const std::string &path : inputs) {
    const file_bytes input = read_file_capped(path, MAX_SETTINGS_SIZE, "a settings file");
    if (!input.error.empty()) {
      std::fprintf(err, "production_config_tool: cannot read %s: %s\n", shown_name(path).c_str(),
                   input.error.c_str());
      status = std::max(status, TOOL_USAGE_ERROR);
      continue;
    }
    const std::vector<strict_problem> problems = strict_problems(as_text(input.bytes));
    for (const strict_problem &problem : problems) {
      std::fprintf(err, "%s\n", strict_message(path, problem).c_str());
    }
    std::fprintf(out, "%s: %s\n", escape_bytes(path).c_str(),
                 problems.empty() ? "OK"
                                  : ("FAILED, " + std::to_string(problems.size()) +
                                     (problems.size() == 1 ? " problem" : " problems"))
                                        .c_str());
    if (!problems.empty()) {
      status = std::max(status, TOOL_INVALID);
    }
  }
  return status;
}
