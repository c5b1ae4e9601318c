// issue: allocate, build, record, commit, then write.
#include "issue.h"

#include <fcntl.h>
#include <sys/random.h>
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
#include "link_key.h"
#include "manifest.h"
#include "production_config.h"
#include "publish.h"
#include "registry.h"
#include "registry_block.h"
#include "registry_commands.h"
#include "registry_text.h"
#include "status.h"

namespace {

constexpr std::string_view DEVICE_KEYS[] = {"extended_address", "installcode"};

std::string fresh_installcode() {
  installcode code{};
  if (!random_installcode(code)) {
    throw registry_error(TOOL_USAGE_ERROR,
                         std::string("getrandom failed: ") + std::strerror(errno));
  }
  return hex_text(code);
}

// The device's record and file from the block the door built.
struct issued_block {
  device_record record;
  std::string file;
  std::vector<std::uint8_t> block;
};

issued_block device_of(const block_build &built) {
  issued_block result;
  result.file.assign(built.file.begin(), built.file.end());
  result.block.assign(
      built.file.begin() + static_cast<std::ptrdiff_t>(production_config_header.size()),
      built.file.end());
  result.record = device_record_of(result.block);
  return result;
}

std::string json_row(const device_record &device, const std::string &file_name) {
  const std::string code = device.installcode + device.installcode_crc;
  const nlohmann::ordered_json row = {
      {"file_name", file_name},
      {"extended_address", device.extended_address},
      {"installcode_and_crc", code},
      {"block_checksum", device.block_checksum},
      {"label", label_string(device.extended_address, code)},
      {"link_key", link_key_text(std::string_view(code))},
      {"device_type", device.device_type},
      {"station", device.station},
      {"batch_id", nullptr},
      {"issued_at", device.issued_at},
  };
  return row.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace

std::vector<std::string> template_device_lines(std::string_view text, const std::string &name) {
  std::vector<std::string> found;
  bool type_word_seen = false;
  std::size_t number = 0;
  for (std::size_t start = 0; start < text.size(); ++number) {
    std::size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end;
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.front() == '#') {
      continue;
    }
    if (!type_word_seen && !trimmed(line).empty()) {
      // The type word comes first; a "key = value" pair may follow it on its line.
      line = trimmed(line);
      const std::size_t word_end = line.find_first_of(" \t\r\v\f");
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

int run_issue(const issue_options &options, FILE *out, FILE *err) {
  const std::optional<std::uint64_t> given =
      options.extended_address.empty() ? std::nullopt : parse_eui64(options.extended_address);
  if (!options.extended_address.empty() && !given) {
    std::fprintf(err, "--extended-address: \"%s\" is not an EUI-64 (16 hex digits)\n",
                 escape_bytes(options.extended_address).c_str());
    return TOOL_USAGE_ERROR;
  }
  const file_bytes template_file =
      read_file_capped(options.template_path, MAX_SETTINGS_SIZE, "a template");
  if (!template_file.error.empty()) {
    std::fprintf(err, "Could not %s template %s: %s\n", template_file.opened ? "read" : "open",
                 options.template_path.c_str(), template_file.error.c_str());
    return TOOL_USAGE_ERROR;
  }
  const std::string_view template_text = as_text(template_file.bytes);
  std::vector<std::string> messages = template_device_lines(template_text, options.template_path);
  const block_build checked = build_block_from_text(template_text);
  for (const build_message *message : checked.problems()) {
    messages.push_back(options.template_path + ":" + std::to_string(message->line) + ": " +
                       message->text);
  }
  if (checked.type_row < 0 && messages.empty()) {
    messages.push_back(options.template_path + ": no device type");
  }
  if (!messages.empty()) {
    for (const std::string &message : messages) {
      std::fprintf(err, "%s\n", message.c_str());
    }
    std::fprintf(err, "Issue refused: nothing recorded, no file written\n");
    return TOOL_INVALID;
  }

  // The directory is opened before anything is recorded, so that a record is only ever made
  // for a file that has a place to go.
  const std::filesystem::path file(options.out);
  const std::filesystem::path dir = file.has_parent_path() ? file.parent_path() : ".";
  const int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0 || file.filename().empty()) {
    std::fprintf(err, "Could not use output directory %s: %s\n", dir.c_str(),
                 std::strerror(dir_fd < 0 ? errno : EISDIR));
    if (dir_fd >= 0) {
      close(dir_fd);
    }
    return TOOL_USAGE_ERROR;
  }
  issued_block issued;
  try {
    require_registry_url(options.registry_url);
    registry target = registry::open(options.registry_url);
    const issue_meta meta{sha256_hex(template_text), station_name(options.station)};
    const std::string code = fresh_installcode();
    issued.record = issue_one(
        target, meta, given ? std::optional(eui64_text(*given)) : std::nullopt,
        [&](const std::string &address) {
          const block_build built = build_block_from_text(
              template_text, "extended_address = " + address + "\ninstallcode = " + code + "\n");
          if (built.refused) {
            std::vector<registry_message> problems;
            for (const build_message *message : built.problems()) {
              problems.push_back({std::nullopt, message->text});
            }
            throw registry_error(TOOL_INVALID, std::move(problems));
          }
          issued = device_of(built);
          return issued.record;
        });
  } catch (const registry_error &error) {
    close(dir_fd);
    report_registry_error(error, err);
    std::fprintf(err, "Issue refused: nothing recorded, no file written\n");
    return error.status();
  }
  // The record is on disk; the file comes after it, never before.
  const int error = publish_output(dir_fd, file.filename().string(), issued.file);
  close(dir_fd);
  if (error != 0) {
    std::fprintf(err,
                 "Could not write %s: %s; device %s is recorded as issued and its address will "
                 "not be issued again\n",
                 options.out.c_str(), publish_error_text(error).c_str(),
                 issued.record.extended_address.c_str());
    return TOOL_USAGE_ERROR;
  }
  const std::string name = file.filename().string();
  const std::string text =
      options.json ? json_row(issued.record, name) : manifest_row(issued.block, name);
  std::fwrite(text.data(), 1, text.size(), out);
  return TOOL_OK;
}
