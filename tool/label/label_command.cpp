// production_config_tool label: checks everything first, then writes each file whole.
#include "label_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "bytes.h"
#include "checks.h"
#include "decode.h"
#include "label_code_check.h"
#include "label_sheet.h"
#include "label_stock.h"
#include "label_zpl.h"
#include "manifest_reader.h"
#include "message_list.h"
#include "progress.h"
#include "publish.h"
#include "status.h"
#include "unique_fd.h"

namespace {

constexpr const char *MODEL_ID_CAPTION = "model_id";

// What the options ask for, once checked.
struct label_plan {
  label_shape shape;  // of each label file and ZPL label
  sheet_layout layout;
};

// The options that need no file: returns false after a message.
bool check_options(const label_options &options, label_plan &plan, FILE *err) {
  const bool zpl = options.format == label_format::ZPL;
  if (zpl && (options.out_path.empty() || !options.out_dir.empty())) {
    std::fprintf(err,
                 "label: --format zpl writes all labels to --out FILE, or --out - for "
                 "standard output, not to --out-dir\n");
    return false;
  }
  if (!zpl && !options.out_path.empty()) {
    std::fprintf(err, "label: --out goes with --format zpl\n");
    return false;
  }
  if (options.out_dir.empty() && options.sheet_path.empty() && options.out_path.empty()) {
    std::fprintf(err, "label: give --out-dir for label files, --sheet for a PDF sheet, or both\n");
    return false;
  }
  if (!options.caption.empty() && options.caption != MODEL_ID_CAPTION &&
      !(options.caption.starts_with("x_") && options.caption.size() > 2)) {
    std::fprintf(err, "label: --caption %s: give model_id or an x_ column of the manifest\n",
                 options.caption.c_str());
    return false;
  }
  if (options.dpi != 0 && options.format == label_format::SVG) {
    std::fprintf(err, "label: --dpi goes with --format png or zpl\n");
    return false;
  }
  plan.shape.dpi = options.dpi != 0 ? options.dpi
                   : zpl            ? DEFAULT_ZPL_DPI
                                    : static_cast<int>(PNG_DOTS_PER_INCH);
  plan.shape.width_mm = options.width_mm;
  plan.shape.height_mm = options.height_mm;
  if (!options.label_size.empty() &&
      !parse_mm_pair(options.label_size, 'x', plan.shape.width_mm, plan.shape.height_mm)) {
    std::fprintf(err, "label: --label \"%s\": give WIDTHxHEIGHT in mm, such as 63.5x38.1\n",
                 options.label_size.c_str());
    return false;
  }
  const bool files = !options.out_dir.empty() || zpl;
  if (!files && options.height_mm != 0) {
    std::fprintf(err, "label: --height goes with --out-dir or --format zpl\n");
    return false;
  }
  const char *width_option = options.label_size.empty() ? "--size" : "--label";
  if (files &&
      !(plan.shape.width_mm >= MIN_LABEL_WIDTH_MM && plan.shape.width_mm <= MAX_LABEL_WIDTH_MM)) {
    std::fprintf(err, "label: %s %g: the label width must be %g to %g mm\n", width_option,
                 plan.shape.width_mm, MIN_LABEL_WIDTH_MM, MAX_LABEL_WIDTH_MM);
    return false;
  }
  if (files && plan.shape.height_mm != 0 &&
      !(plan.shape.height_mm >= MIN_LABEL_HEIGHT_MM &&
        plan.shape.height_mm <= MAX_LABEL_HEIGHT_MM)) {
    std::fprintf(err, "label: %s %g: the label height must be %g to %g mm\n",
                 options.label_size.empty() ? "--height" : "--label", plan.shape.height_mm,
                 MIN_LABEL_HEIGHT_MM, MAX_LABEL_HEIGHT_MM);
    return false;
  }
  if (options.sheet_path.empty()) {
    for (const auto &[name, value] :
         {std::pair{"--stock", &options.stock}, std::pair{"--page", &options.page},
          std::pair{"--margins", &options.margins}, std::pair{"--pitch", &options.pitch},
          std::pair{"--nudge", &options.nudge}}) {
      if (!value->empty()) {
        std::fprintf(err, "label: %s goes with --sheet\n", name);
        return false;
      }
    }
    return true;
  }
  const sheet_request request{options.stock,   options.page,  options.label_size,
                              options.margins, options.pitch, options.nudge};
  if (const result<> made = make_sheet_layout(request, plan.layout); !made) {
    std::fprintf(err, "label: %s\n", made.failure().message.c_str());
    return false;
  }
  return true;
}

// The smallest text of the labels in one output, in points.
struct smallest_text {
  double points = 1e9;
  std::size_t device = 0;
  void add(double size_mm, std::size_t index) {
    if (size_mm * POINTS_PER_MM < points) {
      points = size_mm * POINTS_PER_MM;
      device = index;
    }
  }
};

// Refuses text that would print below MIN_TEXT_POINTS, naming the output and its first device
// with the smallest text, and what to do; false after a message.
bool check_text_sizes(const label_options &options, const label_plan &plan,
                      const std::vector<label_drawing> &drawings,
                      const std::vector<label_record> &records, FILE *err) {
  struct output {
    std::string name;
    smallest_text text;
  };
  std::vector<output> outputs;
  if (!options.out_dir.empty()) {
    output files{"the label files", {}};
    for (std::size_t i = 0; i < drawings.size(); ++i) {
      const label_fit fit = fit_label_file(drawings[i], plan.shape);
      files.text.add(drawings[i].text_size(fit.width, fit.arrangement, fit.text_scale), i);
    }
    outputs.push_back(files);
  }
  if (options.format == label_format::ZPL) {
    output zpl{"the ZPL labels", {}};
    for (std::size_t i = 0; i < drawings.size(); ++i) {
      const zpl_layout layout = layout_zpl(drawings[i], plan.shape);
      if (!layout.fits) {
        std::fprintf(err,
                     "label: the lines of %s do not fit under the QR code on a %g mm high ZPL "
                     "label; give a larger --label or --height\n",
                     records[i].extended_address.c_str(), plan.shape.height_mm);
        return false;
      }
      zpl.text.add(layout.font_height * MM_PER_INCH / plan.shape.dpi, i);
    }
    outputs.push_back(zpl);
  }
  if (!options.sheet_path.empty()) {
    output sheet{"the sheet " + options.sheet_path, {}};
    for (std::size_t i = 0; i < drawings.size(); ++i) {
      const cell_place place = place_in_cell(drawings[i], plan.layout, 0);
      sheet.text.add(
          drawings[i].text_size(place.fit.width, place.fit.arrangement, place.fit.text_scale), i);
    }
    outputs.push_back(sheet);
  }
  for (const output &checked : outputs) {
    if (checked.text.points < MIN_TEXT_POINTS && !options.small_text) {
      std::fprintf(err,
                   "label: the text of %s would print at %.1f pt on %s, below %g pt: give larger "
                   "labels, or --small-text to print it anyway\n",
                   records[checked.text.device].extended_address.c_str(), checked.text.points,
                   checked.name.c_str(), MIN_TEXT_POINTS);
      return false;
    }
  }
  return true;
}

// Opens a directory for writing files in; the error's code is the errno when it cannot be used.
result<unique_fd> open_directory(const std::filesystem::path &dir, bool create) {
  if (create) {
    std::error_code ignored;  // open() below tells what is wrong
    std::filesystem::create_directories(dir, ignored);
  }
  unique_fd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid() || faccessat(fd.get(), ".", W_OK, AT_EACCESS) != 0) {
    return system_error_of(errno);
  }
  return fd;
}

// The open directory of a file to write, and the file's name in it.
struct file_place {
  unique_fd dir;
  std::string name;
};

// Opens the directory of `path` for writing `path` into; the error's code is the errno when it
// cannot be used or `path` names a directory (EISDIR).
result<file_place> open_file_directory(const std::string &path) {
  const std::filesystem::path file(path);
  file_place place{.dir = {}, .name = file.filename().string()};
  const std::filesystem::path parent =
      file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  result<unique_fd> dir = open_directory(parent, false);
  if (!dir) {
    return dir.failure();
  }
  struct stat existing {};
  const std::string &name = place.name;
  if (name.empty() || name == "." || name == ".." ||
      (fstatat(dir->get(), name.c_str(), &existing, 0) == 0 && S_ISDIR(existing.st_mode))) {
    return system_error_of(EISDIR);
  }
  place.dir = std::move(*dir);
  return place;
}

// The model id of the block file at `path`, which must be the block of `address`.
result<std::string> model_id_of(const std::string &path, const std::string &address) {
  const result<file_bytes> file = read_file(path);
  if (!file) {
    return file.failure();
  }
  const decoded_block block = decode_block(file->bytes);
  if (!block.valid) {
    return error_of("not a valid block (" + block.first_failure()->message + ")");
  }
  if (eui64_text(extended_address_of(block)) != address) {
    return error_of("the block of " + eui64_text(extended_address_of(block)) +
                    ", not of the row's " + address);
  }
  for (const field_description &field : section_fields_of(block.type_row)) {
    if (std::string_view(field.key) == MODEL_ID_CAPTION) {
      const auto bytes = field_bytes(block, field);
      return std::string(reinterpret_cast<const char *>(bytes.data()), text_length(bytes));
    }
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
  if (!parse_manifest(text, path, contents, messages)) {
    return {};
  }
  std::optional<std::size_t> caption_column;
  if (caption.starts_with("x_")) {
    const auto found = std::find(contents.extra_names.begin(), contents.extra_names.end(), caption);
    if (found == contents.extra_names.end()) {
      std::string names;
      for (const std::string &name : contents.extra_names) {
        names += (names.empty() ? "" : ", ") + name;
      }
      return error_of(
          "no column " + caption + " for --caption (" +
          (names.empty() ? std::string("it has no x_ columns") : "its x_ columns: " + names) + ")");
    }
    caption_column = static_cast<std::size_t>(found - contents.extra_names.begin());
  }
  records.clear();
  const std::filesystem::path dir = std::filesystem::path(path).parent_path();
  for (manifest_record &device : contents.records) {
    label_record record{device, {}};
    if (caption_column) {
      record.caption = record.extra_values[*caption_column];
      record.extra_values.erase(record.extra_values.begin() +
                                static_cast<std::ptrdiff_t>(*caption_column));
    } else if (caption == MODEL_ID_CAPTION) {
      const std::string block = (dir / device.file_name).string();
      result<std::string> model_id = model_id_of(block, record.extended_address);
      if (model_id) {
        record.caption = std::move(*model_id);
      } else {
        std::string message = path + ": row " + std::to_string(device.row);
        message += ", column file_name: " + block;
        message += ": " + model_id.failure().message;
        messages.push_back(std::move(message));
      }
    }
    records.push_back(std::move(record));
  }
  return {};
}

label_source manifest_source(const std::string &path, const std::string &caption) {
  return {"manifest", path,
          [path, caption](std::vector<label_record> &records, std::vector<std::string> &messages) {
            return labels_from_manifest(path, records, messages, caption);
          }};
}

int run_label(const label_options &options, const label_source &source, FILE *out, FILE *err) {
  const font_caches_release release;  // runs last, when every drawing is done
  label_plan plan;
  if (!check_options(options, plan, err)) {
    return TOOL_USAGE_ERROR;
  }
  // ZPL text is the printer's font; everything cairo draws needs ours, not a stand-in.
  if (std::string found;
      (!options.out_dir.empty() || !options.sheet_path.empty()) && !label_font_available(found)) {
    std::fprintf(err, "label: font \"%s\" not found (%s): install the Debian package %s\n",
                 LABEL_FONT,
                 found.empty() ? "fontconfig has no font at all"
                               : ("fontconfig would use \"" + found + "\" instead").c_str(),
                 LABEL_FONT_PACKAGE);
    return TOOL_USAGE_ERROR;
  }
  std::vector<label_record> records;
  std::vector<std::string> messages;
  if (const result<> read = source.read(records, messages); !read) {
    std::fprintf(err, "Could not read %s %s: %s\n", source.kind.c_str(), source.name.c_str(),
                 read.failure().message.c_str());
    return TOOL_USAGE_ERROR;
  }
  std::vector<label_drawing> drawings(records.size());
  for (std::size_t i = 0; i < records.size() && messages.empty(); ++i) {
    if (const result<> prepared = drawings[i].prepare(records[i]); !prepared) {
      messages.push_back(source.name + ": extended address " + records[i].extended_address + ": " +
                         prepared.failure().message);
    }
  }
  if (!messages.empty()) {
    print_messages(err, messages, messages.size());
    std::fprintf(err, "Labels refused: no file written\n");
    return TOOL_INVALID;
  }
  if (!check_text_sizes(options, plan, drawings, records, err)) {
    return TOOL_USAGE_ERROR;
  }
  if (const result<> printable = check_code_sizes(options, plan.shape, plan.layout, drawings);
      !printable) {
    std::fprintf(err, "label: %s\n", printable.failure().message.c_str());
    return TOOL_USAGE_ERROR;
  }

  // Every place is checked before the first file is written.
  // The directory of an output file, opened before anything is drawn; false after saying why.
  const auto open_place = [err](const std::string &path, const char *what, file_place &place) {
    result<file_place> opened = open_file_directory(path);
    if (!opened) {
      std::fprintf(err, "Could not write %s%s: %s\n", what, path.c_str(),
                   opened.failure().message.c_str());
      return false;
    }
    place = std::move(*opened);
    return true;
  };
  file_place sheet;
  if (!options.sheet_path.empty() && !open_place(options.sheet_path, "sheet ", sheet)) {
    return TOOL_USAGE_ERROR;
  }
  file_place zpl_file;
  const bool zpl_to_out = options.out_path == "-";
  if (!options.out_path.empty() && !zpl_to_out && !open_place(options.out_path, "", zpl_file)) {
    return TOOL_USAGE_ERROR;
  }
  unique_fd label_dir;
  if (!options.out_dir.empty()) {
    result<unique_fd> opened = open_directory(options.out_dir, true);
    if (!opened) {
      std::fprintf(err, "Could not use label directory %s: %s\n", options.out_dir.c_str(),
                   opened.failure().message.c_str());
      return TOOL_USAGE_ERROR;
    }
    label_dir = std::move(*opened);
  }
  const std::size_t files = label_dir.valid() ? records.size() : 0;
  const std::size_t on_sheet = sheet.dir.valid() ? records.size() : 0;
  const std::size_t zpl_labels = options.out_path.empty() ? 0 : records.size();
  progress_line progress(err, isatty(fileno(err)) != 0, "label: drawn",
                         files + on_sheet + zpl_labels);
  for (std::size_t i = 0; i < files; ++i) {
    const std::string name = label_file_name(records[i], options.format);
    result<std::string> content = render_label_file(drawings[i], options.format, plan.shape);
    const result<> written = content
                                 ? publish_file(label_dir.get(), name, *content, true, options.mode)
                                 : content.failure();
    if (!written) {
      progress.finish();
      std::fprintf(err, "Could not write %s: %s\n",
                   (std::filesystem::path(options.out_dir) / name).c_str(),
                   written.failure().message.c_str());
      return TOOL_USAGE_ERROR;
    }
    progress.update(i + 1);
  }
  if (zpl_labels != 0) {
    std::string zpl;
    for (std::size_t i = 0; i < zpl_labels; ++i) {
      zpl += zpl_label(drawings[i], records[i].label, plan.shape);
      progress.update(files + i + 1);
    }
    progress.finish();
    result<> written = done();
    if (!zpl_to_out) {
      written = publish_file(zpl_file.dir.get(), zpl_file.name, zpl, true, options.mode);
    } else if (std::fwrite(zpl.data(), 1, zpl.size(), out) != zpl.size() || std::fflush(out) != 0) {
      written = system_error_of(errno != 0 ? errno : EIO);
    }
    if (!written) {
      std::fprintf(err, "Could not write %s: %s\n",
                   zpl_to_out ? "standard output" : options.out_path.c_str(),
                   std::strerror(written.code()));
      return TOOL_USAGE_ERROR;
    }
  }
  if (on_sheet != 0) {
    std::string pdf;
    const result<> drawn = write_label_sheet(
        drawings, plan.layout,
        [&pdf](std::string_view data) {
          pdf += data;
          return true;
        },
        [&](std::size_t drawn_so_far) { progress.update(files + zpl_labels + drawn_so_far); });
    progress.finish();
    const result<> written =
        drawn ? publish_output(sheet.dir.get(), sheet.name, pdf, options.mode) : drawn;
    if (!written) {
      std::fprintf(err, "Could not write sheet %s: %s\n", options.sheet_path.c_str(),
                   written.failure().message.c_str());
      return TOOL_USAGE_ERROR;
    }
  }
  progress.finish();
  // With ZPL on standard output the summary goes with the messages, out of the printer's way.
  FILE *summary = zpl_to_out ? err : out;
  if (files != 0) {
    std::fprintf(summary, "Wrote %zu %s in %s\n", files, files == 1 ? "label" : "labels",
                 options.out_dir.c_str());
  }
  if (zpl_labels != 0 && !zpl_to_out) {
    std::fprintf(summary, "Wrote %s: %zu ZPL %s\n", options.out_path.c_str(), zpl_labels,
                 zpl_labels == 1 ? "label" : "labels");
  }
  if (on_sheet != 0) {
    const std::size_t pages = sheet_page_count(on_sheet, plan.layout);
    std::fprintf(summary, "Wrote %s: %zu %s on %zu %s\n", options.sheet_path.c_str(), on_sheet,
                 on_sheet == 1 ? "label" : "labels", pages, pages == 1 ? "page" : "pages");
  }
  return TOOL_OK;
}
