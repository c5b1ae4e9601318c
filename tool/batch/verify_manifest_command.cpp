// verify --manifest; see verify_manifest_command.h.
#include "verify_manifest_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <unordered_map>
#include <vector>

#include "bytes.h"
#include "decode.h"
#include "flash_readback.h"
#include "manifest_reader.h"
#include "manifest_verify_report.h"
#include "production_config.h"
#include "status.h"

namespace {

// What a batch names its block files.
bool block_file_name(std::string_view name) {
  return !name.starts_with(".") &&
         (name.ends_with(".bin") || name.ends_with(".hex") || name.ends_with(".srec"));
}

// A name of a file in the manifest's directory itself: no path, nothing hidden.
bool plain_file_name(std::string_view name) {
  return !name.empty() && !name.starts_with(".") &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// The first of the row's fields that the block does not hold, or nothing when all match.
std::optional<field_difference> row_difference(const decoded_block &d, const manifest_record &row) {
  // The label and the link key are the reader's to check against these.
  const device_identity held = stored_identity_of_block({d.block.data(), d.block_size});
  for (const identity_field field :
       {identity_field::EXTENDED_ADDRESS, identity_field::INSTALLCODE_AND_CRC,
        identity_field::BLOCK_CHECKSUM}) {
    const identity_column &column = identity_column_of(field);
    const std::string &in_file = held.*column.field;
    const std::string &written = row.*column.field;
    // The manifest's hex digits in either case.
    std::string expected = written;
    std::transform(expected.begin(), expected.end(), expected.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (in_file != expected) {
      return field_difference{std::string(column.name), in_file, written};
    }
  }
  return std::nullopt;
}

// One row's file. A file that cannot be read is also said on `err`; `status` rises to what the
// file calls for.
file_result check_row(const std::filesystem::path &dir, const manifest_record &row, FILE *err,
                      int &status) {
  file_result result{
      .name = row.file_name, .row = row.row, .found = verdict::OK, .detail = {}, .difference = {}};
  const std::string path = (dir / row.file_name).string();
  struct stat entry {};
  if (lstat(path.c_str(), &entry) != 0 && errno == ENOENT) {
    result.found = verdict::MISSING;
    status = std::max(status, TOOL_INVALID);
    return result;
  }
  std::optional<decoded_block> decoded;
  std::size_t count = 0;
  // Only the regular files a batch writes: a link planted under a block's name is not
  // followed (to a secret file, say), and a FIFO is not waited on.
  readback_options options;
  options.regular_only = true;
  const ::result<> read = read_back(
      path, options,
      [&](readback_candidate &&c) { decoded = decode_block(c.head, c.size, c.trailing); }, count);
  if (!read || !decoded) {
    result.found = verdict::INVALID;
    result.detail = !read ? read.failure().message : "no block";
    if (!read && read.failure().status == TOOL_USAGE_ERROR) {
      std::fprintf(err, "production_config_tool: %s\n", result.detail.c_str());
    }
    status = std::max(status, !read ? read.failure().status : TOOL_INVALID);
    return result;
  }
  if (const decode_check *failed = decoded->first_failure()) {
    result.found = verdict::INVALID;
    result.detail = failed->name + ": " + failed->message;
    status = std::max(status, TOOL_INVALID);
    return result;
  }
  if ((result.difference = row_difference(*decoded, row))) {
    result.found = verdict::DIFFERENT;
    status = std::max(status, TOOL_INVALID);
  }
  return result;
}

}  // namespace

int run_verify_manifest(const std::string &manifest_path, bool json, FILE *out, FILE *err) {
  const std::string shown = escape_bytes(manifest_path);
  const result<file_bytes> content = read_file(manifest_path, MAX_MANIFEST_SIZE);
  if (!content || content->more) {
    std::fprintf(err, "production_config_tool: cannot read %s: %s\n", shown.c_str(),
                 content ? "longer than 1 GiB, no manifest" : content.failure().message.c_str());
    return TOOL_USAGE_ERROR;
  }
  manifest parsed;
  std::vector<std::string> messages;
  const std::string_view text = as_text(content->bytes);
  bool ok = parse_manifest(text, manifest_path, parsed, messages);
  std::unordered_map<std::string, std::size_t> rows_by_name;
  for (const manifest_record &row : parsed.records) {
    if (!plain_file_name(row.file_name)) {
      messages.push_back(shown + ": row " + std::to_string(row.row) + ", column file_name: \"" +
                         escape_bytes(row.file_name) +
                         "\" is not the name of a file beside the manifest");
      ok = false;
    } else if (const auto [it, added] = rows_by_name.emplace(row.file_name, row.row); !added) {
      messages.push_back(shown + ": row " + std::to_string(row.row) +
                         ", column file_name: " + escape_bytes(row.file_name) +
                         " is also named in row " + std::to_string(it->second));
      ok = false;
    }
  }
  if (!ok) {
    for (const std::string &message : messages) {
      std::fprintf(err, "%s\n", message.c_str());
    }
    std::fprintf(err, "production_config_tool: %s: not a manifest to check files against\n",
                 shown.c_str());
    return TOOL_INVALID;
  }

  const std::filesystem::path file(manifest_path);
  const std::filesystem::path dir = file.has_parent_path() ? file.parent_path() : ".";
  // The directory is listed first, so that a directory that cannot be read is said before any
  // verdict is printed.
  std::error_code error;
  std::vector<std::string> extra;
  for (auto it = std::filesystem::directory_iterator(dir, error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (block_file_name(name) && !rows_by_name.contains(name)) {
      extra.push_back(name);
    }
  }
  if (error) {
    std::fprintf(err, "production_config_tool: cannot list %s: %s\n",
                 escape_bytes(dir.string()).c_str(), error.message().c_str());
    return TOOL_USAGE_ERROR;
  }
  std::sort(extra.begin(), extra.end());
  int status = TOOL_OK;
  manifest_report verdicts(out, json, manifest_path, dir.string());
  for (const manifest_record &row : parsed.records) {
    verdicts.add(check_row(dir, row, err, status));
  }
  for (const std::string &name : extra) {
    verdicts.add({.name = name,
                  .row = std::nullopt,
                  .found = verdict::EXTRA,
                  .detail = {},
                  .difference = {}});
  }
  if (!extra.empty()) {
    status = std::max(status, TOOL_INVALID);
  }
  verdicts.finish();
  return status;
}
