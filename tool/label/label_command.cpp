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
#include "label_code_check.h"
#include "label_plan.h"
#include "label_sheet.h"
#include "label_zpl.h"
#include "message_list.h"
#include "progress.h"
#include "publish.h"
#include "status.h"
#include "unique_fd.h"

namespace {

// Opens a directory for writing files in; the error's code is the errno when it cannot be used.
result<unique_fd> open_directory(const std::filesystem::path &dir, bool create) {
  // Only the label directory is made when missing. A directory that exists already is no error to
  // create_directories().
  if (create) {
    std::error_code ignored;  // open() below tells what is wrong
    std::filesystem::create_directories(dir, ignored);
  }
  // O_DIRECTORY makes open() fail on anything but a directory. The descriptor is kept, so later
  // writes go to the very directory checked here, even if its path is renamed meanwhile.
  unique_fd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Tests "." relative to the descriptor, and with AT_EACCESS for the effective user, whose rights
  // the writes will use. The second call runs only when the first worked, so errno belongs to the
  // one that failed.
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
  // A bare name such as "labels.zpl" has no parent path, and an empty path cannot be opened.
  const std::filesystem::path parent =
      file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  // The parent of a single file must exist already; it is not created.
  result<unique_fd> dir = open_directory(parent, false);
  if (!dir) {
    return dir.failure();
  }
  struct stat existing {};
  const std::string &name = place.name;
  // "labels/" has an empty file name, so it is refused as a directory. fstatat() follows links, so
  // a link to a directory is refused too. When it fails, as for a file still to be made, the name
  // is accepted.
  if (name.empty() || name == "." || name == ".." ||
      (fstatat(dir->get(), name.c_str(), &existing, 0) == 0 && S_ISDIR(existing.st_mode))) {
    return system_error_of(EISDIR);
  }
  place.dir = std::move(*dir);
  return place;
}

// Every output's place, opened before anything is drawn.
struct label_places {
  // A place whose directory is not valid belongs to an output that was not asked for; run_label()
  // counts the label files and the sheet by this.
  file_place sheet;
  file_place zpl_file;  // none for ZPL on `out`
  unique_fd label_dir;
};

// Opens the places of the options' outputs; the error is the whole message.
result<label_places> open_places(const label_options &options) {
  label_places places;
  // `what` goes before the path in the message: "sheet " for the sheet, nothing for the ZPL file.
  const auto open_place = [](const std::string &path, const char *what,
                             file_place &place) -> result<> {
    result<file_place> opened = open_file_directory(path);
    if (!opened) {
      return error_of(std::string("Could not write ") + what + escape_bytes(path) + ": " +
                      opened.failure().message);
    }
    place = std::move(*opened);
    return done();
  };
  if (!options.sheet_path.empty()) {
    if (result<> opened = open_place(options.sheet_path, "sheet ", places.sheet); !opened) {
      return opened.failure();
    }
  }
  // "-" is standard output, which has no directory to open.
  if (!options.out_path.empty() && options.out_path != "-") {
    if (result<> opened = open_place(options.out_path, "", places.zpl_file); !opened) {
      return opened.failure();
    }
  }
  if (!options.out_dir.empty()) {
    // Last, because it may create the directory: when the sheet or the ZPL file cannot be written,
    // no new directory is left behind.
    result<unique_fd> opened = open_directory(options.out_dir, true);
    if (!opened) {
      return error_of("Could not use label directory " + escape_bytes(options.out_dir) + ": " +
                      opened.failure().message);
    }
    places.label_dir = std::move(*opened);
  }
  return places;
}

// Writes the label files, each whole; the error is the whole message.
result<> write_label_files(const label_options &options, const label_plan &plan,
                           const std::vector<label_drawing> &drawings,
                           const std::vector<label_record> &records, int dir,
                           progress_line &progress) {
  // `drawings` and `records` go by the same index. The first failure ends the loop, and the files
  // written before it stay.
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::string name = label_file_name(records[i], options.format);
    result<std::string> content = render_label_file(drawings[i], options.format, plan.shape);
    // A label that could not be rendered carries its error on to the same message as a failed
    // write, and nothing is published for it.
    const result<> written =
        content ? publish_file(dir, name, *content, true, options.mode) : content.failure();
    if (!written) {
      return error_of("Could not write " +
                      escape_bytes((std::filesystem::path(options.out_dir) / name).string()) +
                      ": " + written.failure().message);
    }
    progress.update(i + 1);
  }
  return done();
}

// Writes the ZPL labels to their file, whole, or to `out`; the error is the whole message.
result<> write_zpl(const label_options &options, const label_plan &plan,
                   const std::vector<label_drawing> &drawings,
                   const std::vector<label_record> &records, const file_place &file, FILE *out,
                   progress_line &progress, std::size_t before) {
  // All labels are gathered before any is written, so a file is published in one piece.
  std::string zpl;
  for (std::size_t i = 0; i < records.size(); ++i) {
    zpl += zpl_label(drawings[i], records[i].label, plan.shape);
    // `before` is how many labels earlier outputs drew: after 10 label files the first ZPL label
    // counts as 11.
    progress.update(before + i + 1);
  }
  // Ends the progress line before the ZPL goes out, as both may be on the same terminal.
  // run_label() calls finish() again later.
  progress.finish();
  const bool to_out = options.out_path == "-";
  result<> written = done();
  if (!to_out) {
    written = publish_file(file.dir.get(), file.name, zpl, true, options.mode);
  } else if (std::fwrite(zpl.data(), 1, zpl.size(), out) != zpl.size() || std::fflush(out) != 0) {
    // A failed write need not set errno, and an error code of 0 would be reported as success.
    written = system_error_of(errno != 0 ? errno : EIO);
  }
  if (!written) {
    return error_of("Could not write " +
                    (to_out ? std::string("standard output") : escape_bytes(options.out_path)) +
                    ": " + std::strerror(written.code()));
  }
  return done();
}

// Writes the PDF sheet, whole; the error is the whole message.
result<> write_sheet(const label_options &options, const label_plan &plan,
                     const std::vector<label_drawing> &drawings, const file_place &sheet,
                     progress_line &progress, std::size_t before) {
  // The PDF is built in memory and published only once it is complete, so a drawing that fails
  // leaves no part of a sheet.
  std::string pdf;
  const result<> drawn = write_label_sheet(
      drawings, plan.layout,
      [&pdf](std::string_view data) {
        pdf += data;
        return true;
      },
      [&](std::size_t drawn_so_far) { progress.update(before + drawn_so_far); });
  progress.finish();
  // When the drawing failed, its error goes on to the message below and publish_output() is not
  // called.
  const result<> written =
      drawn ? publish_output(sheet.dir.get(), sheet.name, pdf, options.mode) : drawn;
  if (!written) {
    return error_of("Could not write sheet " + escape_bytes(options.sheet_path) + ": " +
                    written.failure().message);
  }
  return done();
}

}  // namespace

// Plans, reads the records, prepares each drawing and checks the sizes, then opens the places and
// writes the label files, the ZPL and the sheet. The order matters: the size checks need prepared
// drawings, and open_places() may create a directory, so it must come after every refusal.
// TOOL_INVALID is for labels that the records do not allow; the other failures return
// TOOL_USAGE_ERROR.
int run_label(const label_options &options, const label_source &source, FILE *out, FILE *err) {
  const font_caches_release release;  // runs last, when every drawing is done
  const result<label_plan> planned = plan_labels(options);
  if (!planned) {
    std::fprintf(err, "label: %s\n", planned.failure().message.c_str());
    return TOOL_USAGE_ERROR;
  }
  const label_plan &plan = *planned;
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
  // Fails in two ways: the result says that the source could not be read, while `messages` tells
  // what is wrong with its contents and is dealt with below.
  if (const result<> read = source.read(records, messages); !read) {
    std::fprintf(err, "Could not read %s %s: %s\n", source.kind.c_str(),
                 escape_bytes(source.name).c_str(), read.failure().message.c_str());
    return TOOL_USAGE_ERROR;
  }
  // One drawing for each record at the same index, which the checks and writers rely on.
  std::vector<label_drawing> drawings(records.size());
  // The loop also ends once there is a message: no label is prepared when the source had
  // complaints, and only the first that fails to prepare is reported.
  for (std::size_t i = 0; i < records.size() && messages.empty(); ++i) {
    if (const result<> prepared = drawings[i].prepare(records[i]); !prepared) {
      messages.push_back(escape_bytes(source.name) + ": extended address " +
                         escape_bytes(records[i].extended_address) + ": " +
                         prepared.failure().message);
    }
  }
  if (!messages.empty()) {
    print_messages(err, messages, messages.size());
    std::fprintf(err, "Labels refused: no file written\n");
    return TOOL_INVALID;
  }
  if (const result<> sized = check_text_sizes(options, plan, drawings, records); !sized) {
    std::fprintf(err, "label: %s\n", sized.failure().message.c_str());
    return TOOL_USAGE_ERROR;
  }
  if (const result<> printable = check_code_sizes(options, plan.shape, plan.layout, drawings);
      !printable) {
    std::fprintf(err, "label: %s\n", printable.failure().message.c_str());
    return TOOL_USAGE_ERROR;
  }

  // Every place is checked before the first file is written.
  const result<label_places> places = open_places(options);
  if (!places) {
    std::fprintf(err, "%s\n", places.failure().message.c_str());
    return TOOL_USAGE_ERROR;
  }
  const bool zpl_to_out = options.out_path == "-";
  // 0 for an output not asked for, which is then neither written nor summed up.
  const std::size_t files = places->label_dir.valid() ? records.size() : 0;
  const std::size_t on_sheet = places->sheet.dir.valid() ? records.size() : 0;
  // Counts ZPL for a file and for standard output alike, as both draw every label.
  const std::size_t zpl_labels = options.out_path.empty() ? 0 : records.size();
  // The total runs over all outputs: 10 devices as files and on a sheet make 20. Whether `err` is
  // a terminal is passed on, since a line that updates in place suits no log file.
  progress_line progress(err, isatty(fileno(err)) != 0, "label: drawn",
                         files + on_sheet + zpl_labels);
  // The outputs are written one after another, and each is skipped once an earlier one failed. The
  // last argument of the later two is the number of labels already drawn, so the count goes on
  // instead of starting again.
  result<> written = done();
  if (files != 0) {
    written =
        write_label_files(options, plan, drawings, records, places->label_dir.get(), progress);
  }
  if (written && zpl_labels != 0) {
    written = write_zpl(options, plan, drawings, records, places->zpl_file, out, progress, files);
  }
  if (written && on_sheet != 0) {
    written = write_sheet(options, plan, drawings, places->sheet, progress, files + zpl_labels);
  }
  // Also reached after a failure, so that the message below starts on a line of its own.
  progress.finish();
  if (!written) {
    std::fprintf(err, "%s\n", written.failure().message.c_str());
    return TOOL_USAGE_ERROR;
  }
  // With ZPL on standard output the summary goes with the messages, out of the printer's way.
  FILE *summary = zpl_to_out ? err : out;
  if (files != 0) {
    std::fprintf(summary, "Wrote %zu %s in %s\n", files, files == 1 ? "label" : "labels",
                 escape_bytes(options.out_dir).c_str());
  }
  // ZPL on standard output has no file to name, so it gets no summary line.
  if (zpl_labels != 0 && !zpl_to_out) {
    std::fprintf(summary, "Wrote %s: %zu ZPL %s\n", escape_bytes(options.out_path).c_str(),
                 zpl_labels, zpl_labels == 1 ? "label" : "labels");
  }
  if (on_sheet != 0) {
    const std::size_t pages = sheet_page_count(on_sheet, plan.layout);
    std::fprintf(summary, "Wrote %s: %zu %s on %zu %s\n", escape_bytes(options.sheet_path).c_str(),
                 on_sheet, on_sheet == 1 ? "label" : "labels", pages,
                 pages == 1 ? "page" : "pages");
  }
  return TOOL_OK;
}
