// production_config_tool label: checks everything first, then writes each file whole.
#include "label_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "bytes.h"
#include "label_sheet.h"
#include "manifest_reader.h"
#include "progress.h"
#include "publish.h"
#include "status.h"

namespace {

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

// The options that need no file: returns false after a message.
bool check_options(const label_options &options, label_stock &stock, page_size &page, FILE *err) {
  if (options.out_dir.empty() && options.sheet_path.empty()) {
    std::fprintf(err, "label: give --out-dir for label files, --sheet for a PDF sheet, or both\n");
    return false;
  }
  if (!(options.width_mm >= MIN_LABEL_WIDTH_MM && options.width_mm <= MAX_LABEL_WIDTH_MM)) {
    std::fprintf(err, "label: --size %g: the label width must be %g to %g mm\n", options.width_mm,
                 MIN_LABEL_WIDTH_MM, MAX_LABEL_WIDTH_MM);
    return false;
  }
  if (options.sheet_path.empty()) {
    if (!options.stock.empty()) {
      std::fprintf(err, "label: --stock goes with --sheet\n");
      return false;
    }
    return true;
  }
  if (!parse_stock(options.stock, stock)) {
    std::fprintf(err, "label: --stock \"%s\": give ROWSxCOLS, each 1 to %d, such as 7x3\n",
                 options.stock.c_str(), MAX_STOCK_CELLS_ON_A_SIDE);
    return false;
  }
  if (!parse_page(options.page, page)) {
    std::fprintf(err, "label: --page \"%s\": give a4 or letter\n", options.page.c_str());
    return false;
  }
  return true;
}

// Opens a directory for writing files in; -1 with errno set when it cannot be used.
int open_directory(const std::filesystem::path &dir, bool create) {
  if (create) {
    std::error_code ignored;  // open() below tells what is wrong
    std::filesystem::create_directories(dir, ignored);
  }
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0 && faccessat(fd, ".", W_OK, AT_EACCESS) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

struct directory {
  int fd = -1;
  directory() = default;
  directory(const directory &) = delete;
  directory &operator=(const directory &) = delete;
  ~directory() {
    if (fd >= 0) {
      close(fd);
    }
  }
};

}  // namespace

std::string labels_from_manifest(const std::string &path, std::vector<label_record> &records,
                                 std::vector<std::string> &messages) {
  const file_bytes file = read_file_capped(path, MAX_MANIFEST_SIZE, "a manifest");
  if (!file.error.empty()) {
    return file.error;
  }
  const std::string_view text(reinterpret_cast<const char *>(file.bytes.data()), file.bytes.size());
  manifest contents;
  if (!parse_manifest(text, path, contents, messages)) {
    return {};
  }
  records.clear();
  for (manifest_record &device : contents.records) {
    records.push_back({std::move(device.extended_address),
                       std::move(device.installcode_and_crc_text), std::move(device.label),
                       std::move(device.extra_values)});
  }
  return {};
}

label_source manifest_source(const std::string &path) {
  return {"manifest", path,
          [path](std::vector<label_record> &records, std::vector<std::string> &messages) {
            return labels_from_manifest(path, records, messages);
          }};
}

int run_label(const label_options &options, const label_source &source, FILE *out, FILE *err) {
  // Runs last, when every drawing is done.
  struct font_caches_release {
    font_caches_release() = default;
    font_caches_release(const font_caches_release &) = delete;
    font_caches_release &operator=(const font_caches_release &) = delete;
    ~font_caches_release() { release_font_caches(); }
  } const release;
  label_stock stock;
  page_size page{};
  if (!check_options(options, stock, page, err)) {
    return TOOL_USAGE_ERROR;
  }
  std::vector<label_record> records;
  std::vector<std::string> messages;
  if (const std::string error = source.read(records, messages); !error.empty()) {
    std::fprintf(err, "Could not read %s %s: %s\n", source.kind.c_str(), source.name.c_str(),
                 error.c_str());
    return TOOL_USAGE_ERROR;
  }
  std::vector<label_drawing> drawings(records.size());
  for (std::size_t i = 0; i < records.size() && messages.empty(); ++i) {
    std::string why;
    if (!drawings[i].prepare(records[i], why)) {
      messages.push_back(source.name + ": extended address " + records[i].extended_address + ": " +
                         why);
    }
  }
  if (!messages.empty()) {
    print_messages(err, messages);
    std::fprintf(err, "Labels refused: no file written\n");
    return TOOL_INVALID;
  }

  // Every place is checked before the first file is written.
  directory sheet_dir;
  const std::filesystem::path sheet_path(options.sheet_path);
  const std::string sheet_name = sheet_path.filename().string();
  if (!options.sheet_path.empty()) {
    const std::filesystem::path parent =
        sheet_path.has_parent_path() ? sheet_path.parent_path() : std::filesystem::path(".");
    struct stat existing {};
    if ((sheet_dir.fd = open_directory(parent, false)) < 0 || sheet_name.empty() ||
        sheet_name == "." || sheet_name == ".." ||
        (fstatat(sheet_dir.fd, sheet_name.c_str(), &existing, 0) == 0 &&
         S_ISDIR(existing.st_mode))) {
      std::fprintf(err, "Could not write sheet %s: %s\n", options.sheet_path.c_str(),
                   std::strerror(sheet_dir.fd < 0 ? errno : EISDIR));
      return TOOL_USAGE_ERROR;
    }
  }

  directory label_dir;
  if (!options.out_dir.empty() && (label_dir.fd = open_directory(options.out_dir, true)) < 0) {
    std::fprintf(err, "Could not use label directory %s: %s\n", options.out_dir.c_str(),
                 std::strerror(errno));
    return TOOL_USAGE_ERROR;
  }
  const std::size_t files = label_dir.fd >= 0 ? records.size() : 0;
  const std::size_t on_sheet = sheet_dir.fd >= 0 ? records.size() : 0;
  progress_line progress(err, isatty(fileno(err)) != 0, "label: drawn", files + on_sheet);
  std::string content;
  std::string why;
  for (std::size_t i = 0; i < files; ++i) {
    const std::string name = label_file_name(records[i], options.format);
    int error = 0;
    if (!render_label_file(drawings[i], options.format, options.width_mm, content, why) ||
        (error = publish_file(label_dir.fd, name, content, true)) != 0) {
      progress.finish();
      std::fprintf(err, "Could not write %s: %s\n",
                   (std::filesystem::path(options.out_dir) / name).c_str(),
                   error != 0 ? std::strerror(error) : why.c_str());
      return TOOL_USAGE_ERROR;
    }
    progress.update(i + 1);
  }
  if (on_sheet != 0) {
    std::string pdf;
    const bool drawn = write_label_sheet(
        drawings, stock, page,
        [&pdf](std::string_view data) {
          pdf += data;
          return true;
        },
        [&](std::size_t done) { progress.update(files + done); }, why);
    progress.finish();
    const int error = drawn ? publish_output(sheet_dir.fd, sheet_name, pdf) : 0;
    if (!drawn || error != 0) {
      std::fprintf(err, "Could not write sheet %s: %s\n", options.sheet_path.c_str(),
                   drawn ? publish_error_text(error).c_str() : why.c_str());
      return TOOL_USAGE_ERROR;
    }
  }
  progress.finish();
  if (files != 0) {
    std::fprintf(out, "Wrote %zu %s in %s\n", files, files == 1 ? "label" : "labels",
                 options.out_dir.c_str());
  }
  if (on_sheet != 0) {
    const std::size_t pages = sheet_page_count(on_sheet, stock);
    std::fprintf(out, "Wrote %s: %zu %s on %zu %s\n", options.sheet_path.c_str(), on_sheet,
                 on_sheet == 1 ? "label" : "labels", pages, pages == 1 ? "page" : "pages");
  }
  return TOOL_OK;
}
