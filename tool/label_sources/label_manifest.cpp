// The labels of a batch's manifest, with a caption from its x_ columns or its block files.
#include "label_manifest.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "bytes.h"
#include "checks.h"
#include "decode.h"
#include "manifest_reader.h"

namespace {

// The model id of the block file at `path`, which must be the block of `address`.
result<std::string> model_id_of_file(const std::string &path, const std::string &address) {
  const result<file_bytes> file = read_file(path);
  if (!file) {
    return file.failure();
  }
  const decoded_block block = decode_block(file->bytes);
  if (!block.valid) {
    return error_of("not a valid block (" + block.first_failure()->message + ")");
  }
  // The block must name the same device as the row; otherwise a mixed-up file would put another
  // device's model on this label.
  if (eui64_text(extended_address_of(block)) != address) {
    return error_of("the block of " + eui64_text(extended_address_of(block)) +
                    ", not of the row's " + address);
  }
  if (std::optional<std::string> model_id = model_id_of(block)) {
    return std::move(*model_id);
  }
  return error_of("its device type has no model_id");
}

}  // namespace

result<> labels_from_manifest(const std::string &path, std::vector<label_record> &records,
                              std::vector<std::string> &messages, const std::string &caption) {
  const result<file_bytes> file = read_file_capped(path, MAX_MANIFEST_SIZE, "a manifest");
  if (!file) {
    return file.failure();
  }
  const std::string_view text = as_text(file->bytes);
  manifest contents;
  // A refused manifest returns success with the reasons in `messages`, and `records` is left as it
  // was. Callers must look at both.
  if (!parse_manifest(text, path, contents, messages)) {
    return {};
  }
  std::optional<std::size_t> caption_column;
  if (caption.starts_with("x_")) {
    // The position of a name in extra_names is also the position of its value in each record's
    // extra_values, so the column is looked up once for all the rows.
    const auto found = std::find(contents.extra_names.begin(), contents.extra_names.end(), caption);
    if (found == contents.extra_names.end()) {
      std::string names;
      for (const std::string &name : contents.extra_names) {
        names += (names.empty() ? "" : ", ") + escape_bytes(name);
      }
      return error_of(
          "no column " + escape_bytes(caption) + " for --caption (" +
          (names.empty() ? std::string("it has no x_ columns") : "its x_ columns: " + names) + ")");
    }
    caption_column = static_cast<std::size_t>(found - contents.extra_names.begin());
  }
  // The old records are dropped only here, after the last early return.
  records.clear();
  const std::filesystem::path dir = std::filesystem::path(path).parent_path();
  for (manifest_record &device : contents.records) {
    label_record record{device, {}};
    if (caption_column) {
      // The caption is copied before its value is erased, which moves the later ones down: with
      // values a, b, c and column 1, the caption is b and the extra values are a, c.
      record.caption = record.extra_values[*caption_column];
      record.extra_values.erase(record.extra_values.begin() +
                                static_cast<std::ptrdiff_t>(*caption_column));
    } else if (caption == MODEL_ID_CAPTION) {
      // A relative file name is taken from the manifest's own folder, whatever the working
      // directory.
      const std::string block = (dir / device.file_name).string();
      result<std::string> model_id = model_id_of_file(block, record.extended_address);
      if (model_id) {
        record.caption = std::move(*model_id);
      } else {
        // A row without a model id does not stop the loop: it adds a message and its record goes
        // in with an empty caption, so one run reports every such row.
        std::string message = escape_bytes(path) + ": row " + std::to_string(device.row);
        message += ", column file_name: " + escape_bytes(block);
        message += ": " + model_id.failure().message;
        messages.push_back(std::move(message));
      }
    }
    records.push_back(std::move(record));
  }
  return {};
}

label_source manifest_source(const std::string &path, const std::string &caption) {
  // The function captures copies of its strings because it may run after the arguments are gone.
  // The manifest is read when it is called, not here.
  return {"manifest", path,
          [path, caption](std::vector<label_record> &records, std::vector<std::string> &messages) {
            return labels_from_manifest(path, records, messages, caption);
          }};
}
