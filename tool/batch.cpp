// batch: check everything first, then write the blocks and the manifest.
#include "batch.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <unordered_set>
#include <vector>

#include "bytes.h"
#include "csv_table.h"
#include "device_rows.h"
#include "manifest.h"
#include "publish.h"
#include "status.h"

namespace {

// Limits what one refusal prints: of 150 messages, 100 are shown, followed by "... and 50 more".
constexpr std::size_t MAX_PRINTED_MESSAGES = 100;

void print_messages(FILE *err, const std::vector<std::string> &messages) {
  const std::size_t shown = std::min(messages.size(), MAX_PRINTED_MESSAGES);
  for (std::size_t i = 0; i < shown; ++i) {
    std::fprintf(err, "%s\n", messages[i].c_str());
  }
  if (messages.size() > shown) {
    std::fprintf(err, "... and %zu more\n", messages.size() - shown);
  }
}

// The view borrows the vector's storage, so it holds only while `bytes` is alive and not resized.
std::string_view as_text(const std::vector<std::uint8_t> &bytes) {
  return {reinterpret_cast<const char *>(bytes.data()), bytes.size()};
}

}  // namespace

// A file that cannot be read ends this at once with TOOL_USAGE_ERROR. Findings about content are
// collected instead: a template with problems does not keep the table from being parsed, so one
// refusal can list the messages of both.
int read_batch_input(const batch_options &options, batch_input &input, FILE *err) {
  std::vector<std::string> messages;
  const file_bytes template_file = read_file(options.template_path);
  if (!template_file.error.empty()) {
    std::fprintf(err, "Could not %s template %s: %s\n", template_file.opened ? "read" : "open",
                 options.template_path.c_str(), template_file.error.c_str());
    return TOOL_USAGE_ERROR;
  }
  input.template_text = as_text(template_file.bytes);
  const bool template_ok = check_template(input.template_text, options.template_path, messages);

  bool table_ok = true;
  if (options.devices_path.empty()) {
    // Without a devices table `options.count` sets the size of the batch: a count of 3 gives three
    // empty rows.
    input.devices.rows.assign(options.count, {});
  } else {
    const file_bytes csv_file = read_file(options.devices_path);
    if (!csv_file.error.empty()) {
      std::fprintf(err, "Could not read devices table %s: %s\n", options.devices_path.c_str(),
                   csv_file.error.c_str());
      return TOOL_USAGE_ERROR;
    }
    table_ok =
        parse_devices_csv(as_text(csv_file.bytes), options.devices_path, input.devices, messages);
  }
  if (!template_ok || !table_ok) {
    return refuse_batch(messages, "Batch refused: no file written", err);
  }
  return TOOL_OK;
}

// The reasons come first and `closing` last, so the verdict ends the output even when the list was
// cut short.
int refuse_batch(const std::vector<std::string> &messages, const char *closing, FILE *err) {
  print_messages(err, messages);
  std::fprintf(err, "%s\n", closing);
  return TOOL_INVALID;
}

// Returns an open descriptor of the output directory, which the caller has to close or hand on, or
// -1 with the reason in `status`. TOOL_INVALID leaves the reasons in `messages` for the caller to
// print; TOOL_USAGE_ERROR has already been explained on `err`.
int build_batch(const batch_options &options, const batch_input &input, bool random_installcodes,
                batch_blocks &result, std::vector<std::string> &messages, int &status, FILE *err) {
  status = TOOL_INVALID;
  const std::string table_name =
      options.devices_path.empty() ? std::string("(allocated)") : options.devices_path;
  // The blocks are built in memory before the directory is touched, so a refused row leaves no new
  // directory behind.
  if (!build_device_blocks(input.template_text, input.devices, table_name, random_installcodes,
                           result.blocks, messages)) {
    return -1;
  }
  const std::filesystem::path dir(options.out_dir);
  std::error_code error;
  // `error` keeps a failure from throwing and is not looked at: without a usable directory the
  // open below fails, and its errno is what gets reported.
  std::filesystem::create_directories(dir, error);
  const int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::unordered_set<std::string> existing;
  if (dir_fd < 0 || !list_directory(dir_fd, existing)) {
    std::fprintf(err, "Could not use output directory %s: %s\n", options.out_dir.c_str(),
                 std::strerror(dir_fd < 0 ? errno : EIO));
    if (dir_fd >= 0) {
      close(dir_fd);
    }
    status = TOOL_USAGE_ERROR;
    return -1;
  }
  result.names.clear();
  result.names.reserve(result.blocks.size());
  // names[i] belongs to blocks[i]: write_batch pairs them by index, for the files and again for
  // the manifest rows.
  for (const device_block &block : result.blocks) {
    result.names.push_back(block_extended_address(block) + ".bin");
  }
  if (!options.overwrite) {
    // Gathers every clash instead of stopping at the first, so one run shows what --overwrite
    // would replace.
    for (const std::string &name : result.names) {
      if (existing.count(name) != 0) {
        messages.push_back((dir / name).string() + " exists");
      }
    }
    if (existing.count(std::string(MANIFEST_NAME)) != 0) {
      messages.push_back((dir / MANIFEST_NAME).string() + " exists");
    }
    if (!messages.empty()) {
      close(dir_fd);
      return -1;
    }
  }
  status = TOOL_OK;
  return dir_fd;
}

// Takes over `dir_fd`: each return closes it, so the caller must not use it afterwards.
int write_batch(const batch_options &options, int dir_fd, const batch_blocks &blocks, FILE *out,
                FILE *err) {
  const std::filesystem::path dir(options.out_dir);
  const std::vector<std::string> &names = blocks.names;
  const std::size_t count = blocks.blocks.size();
  progress_line progress(err, isatty(fileno(err)) != 0, "batch: written", count);
  const auto [failed_index, failure] = publish_files(
      dir_fd, count, [&](std::size_t i) { return names[i]; },
      [&](std::size_t i) { return block_file_content(blocks.blocks[i]); }, options.overwrite,
      progress);
  progress.finish();
  // An index below `count` names the block that failed: with 3 blocks, 1 is the second. The return
  // then comes before the manifest is written.
  if (failed_index < count) {
    std::fprintf(err, "Could not write %s: %s\n", (dir / names[failed_index]).c_str(),
                 std::strerror(failure));
    close(dir_fd);
    return TOOL_USAGE_ERROR;
  }
  std::string manifest(MANIFEST_HEADER);
  for (std::size_t i = 0; i < count; ++i) {
    manifest += manifest_row(blocks.blocks[i].block(), names[i]);
  }
  // The manifest comes last: it is there only when every block is.
  if (const int manifest_failure =
          publish_file(dir_fd, std::string(MANIFEST_NAME), manifest, options.overwrite)) {
    std::fprintf(err, "Could not write %s: %s\n", (dir / MANIFEST_NAME).c_str(),
                 std::strerror(manifest_failure));
    close(dir_fd);
    return TOOL_USAGE_ERROR;
  }
  close(dir_fd);
  std::fprintf(out, "Wrote %zu %s and %s\n", count, count == 1 ? "block" : "blocks",
               (dir / MANIFEST_NAME).c_str());
  return TOOL_OK;
}

int run_batch(const batch_options &options, FILE *out, FILE *err) {
  batch_input input;
  if (const int status = read_batch_input(options, input, err); status != TOOL_OK) {
    return status;
  }
  batch_blocks blocks;
  std::vector<std::string> messages;
  int status = TOOL_OK;
  const int dir_fd =
      build_batch(options, input, options.random_installcodes, blocks, messages, status, err);
  if (dir_fd < 0) {
    if (status != TOOL_INVALID) {
      return status;
    }
    // TOOL_INVALID has two causes in build_batch. The names are filled in only after the rows were
    // built and the directory listed, so names being there means existing files caused the
    // refusal.
    const bool files_exist = !blocks.names.empty();
    return refuse_batch(messages,
                        files_exist ? "Batch refused: give --overwrite to replace existing files"
                                    : "Batch refused: no file written",
                        err);
  }
  return write_batch(options, dir_fd, blocks, out, err);
}
