// batch: the lock, the two passes, then the manifest.
#include "batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "batch_passes.h"
#include "block_build.h"
#include "bytes.h"
#include "decode.h"
#include "dir_lock.h"
#include "existing_files.h"
#include "flash_output.h"
#include "status.h"
#include "stop_signals.h"

namespace {

// A settings file is a few hundred bytes; anything this long is no template.
constexpr std::size_t MAX_TEMPLATE_SIZE = 1 << 20;

std::string_view as_text(const std::vector<std::uint8_t> &bytes) {
  return {reinterpret_cast<const char *>(bytes.data()), bytes.size()};
}

// An open file descriptor, closed at the end of its scope.
struct unique_fd {
  int fd = -1;
  explicit unique_fd(int value) : fd(value) {}
  ~unique_fd() {
    if (fd > STDERR_FILENO) {
      close(fd);
    }
  }
  unique_fd(const unique_fd &) = delete;
  unique_fd &operator=(const unique_fd &) = delete;
};

bool batch_temporary(std::string_view final_name) {
  return final_name == MANIFEST_NAME || is_block_name(final_name);
}

int refuse_locked(const batch_options &options, FILE *err) {
  std::fprintf(err, "Batch refused: another batch is writing into %s\n", options.out_dir.c_str());
  return TOOL_INVALID;
}

// A dry run's second pass: every block built again, its manifest row to `out`.
int list_batch(const batch_options &options, std::string_view template_text, int table_fd,
               const batch_plan &plan, FILE *out, FILE *err) {
  manifest_writer manifest;
  manifest.open_stream(out, plan.extra_columns);
  progress_line progress(err, isatty(fileno(err)) != 0, "batch: listed", plan.rows);
  write_failure failure;
  const pass_result listed =
      write_batch(options, template_text, table_fd, plan, -1, {}, manifest, progress, failure);
  progress.finish();
  if (listed == pass_result::STOPPED) {
    std::fprintf(err, "Batch stopped by signal %d: nothing written\n", stop_signals::number());
    return TOOL_USAGE_ERROR;
  }
  int error = listed == pass_result::DONE ? manifest.finish() : failure.error;
  if (error != 0) {
    std::fprintf(err, "Could not write the manifest to standard output: %s\n",
                 std::strerror(error));
    std::clearerr(out);  // said once, here
    return TOOL_USAGE_ERROR;
  }
  if (!failure.read_error.empty()) {
    std::fprintf(err, "Could not read devices table %s: %s\n", options.devices_path.c_str(),
                 failure.read_error.c_str());
    return TOOL_USAGE_ERROR;
  }
  if (listed != pass_result::DONE) {
    std::fprintf(err, "Devices table %s changed during the dry run\n",
                 options.devices_path.c_str());
    return TOOL_USAGE_ERROR;
  }
  std::fprintf(err, "Dry run: %zu %s checked, nothing written%s\n", plan.rows,
               plan.rows == 1 ? "block" : "blocks",
               options.registry_url.empty() ? "" : " or recorded");
  return TOOL_OK;
}

// Everything after the options were found sound; signals are caught meanwhile.
int batch_in_directory(const batch_options &options, FILE *out, FILE *err,
                       const before_writing &hook) {
  const file_bytes template_file = read_file(options.template_path, MAX_TEMPLATE_SIZE);
  if (!template_file.error.empty() || template_file.more) {
    std::fprintf(err, "Could not %s template %s: %s\n", template_file.opened ? "read" : "open",
                 options.template_path.c_str(),
                 template_file.more ? "longer than 1 MiB" : template_file.error.c_str());
    return TOOL_USAGE_ERROR;
  }
  const std::string_view template_text = as_text(template_file.bytes);
  const unique_fd table(options.devices_path == "-"
                            ? STDIN_FILENO
                            : open(options.devices_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (table.fd < 0) {
    std::fprintf(err, "Could not read devices table %s: %s\n", options.devices_path.c_str(),
                 std::strerror(errno));
    return TOOL_USAGE_ERROR;
  }
  const off_t table_start = lseek(table.fd, 0, SEEK_CUR);
  if (table_start < 0) {
    std::fprintf(err, "Could not read devices table %s: %s (it is read twice: give a file)\n",
                 options.devices_path.c_str(), std::strerror(errno));
    return TOOL_USAGE_ERROR;
  }

  // An existing directory is locked before anything else, so that a second batch stops at once.
  // A dry run only looks: it takes no lock, since the lock is a file.
  unique_fd dir(open(options.out_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  dir_lock lock;  // after `dir`: released while the directory is still open
  if (dir.fd < 0 && errno != ENOENT) {
    std::fprintf(err, "Could not use output directory %s: %s\n", options.out_dir.c_str(),
                 std::strerror(errno));
    return TOOL_USAGE_ERROR;
  }
  if (dir.fd >= 0 && !options.dry_run) {
    if (const int error = lock.take(dir.fd)) {
      if (error == EWOULDBLOCK) {
        return refuse_locked(options, err);
      }
      std::fprintf(err, "Could not lock output directory %s: %s\n", options.out_dir.c_str(),
                   std::strerror(error));
      return TOOL_USAGE_ERROR;
    }
  }

  if (!options.strict && build_block_from_text(template_text).problems().empty()) {
    // As generate without --strict: the template's strict findings, once each, as warnings (a
    // template the generator has messages about refuses the batch, and they would repeat them).
    check_template_strictly(template_text, options.template_path, [err](const std::string &text) {
      std::fprintf(err, "warning: %s\n", text.c_str());
    });
  }
  batch_plan plan;
  batch_messages messages;
  std::string read_error;
  switch (check_batch(options, template_text, table.fd, plan, messages, read_error)) {
    case pass_result::UNREADABLE:
      std::fprintf(err, "Could not read devices table %s: %s\n", options.devices_path.c_str(),
                   read_error.c_str());
      return TOOL_USAGE_ERROR;
    case pass_result::REFUSED:
      messages.print(err);
      std::fprintf(err, "Batch refused: no file written\n");
      return TOOL_INVALID;
    case pass_result::STOPPED:
      std::fprintf(err, "Batch stopped by signal %d: no file written\n", stop_signals::number());
      return TOOL_USAGE_ERROR;
    case pass_result::DONE:
      break;
  }

  if (dir.fd < 0 && !options.dry_run) {
    if (const int error = make_directories(options.out_dir, directory_mode(options.mode))) {
      std::fprintf(err, "Could not make output directory %s: %s\n", options.out_dir.c_str(),
                   std::strerror(error));
      return TOOL_USAGE_ERROR;
    }
    dir.fd = open(options.out_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int error = dir.fd < 0 ? errno : lock.take(dir.fd);
    if (error == EWOULDBLOCK) {
      return refuse_locked(options, err);
    }
    if (error != 0) {
      std::fprintf(err, "Could not use output directory %s: %s\n", options.out_dir.c_str(),
                   std::strerror(error));
      return TOOL_USAGE_ERROR;
    }
  }
  const std::filesystem::path dir_path(options.out_dir);
  std::size_t removed = 0;
  if (options.dry_run) {
    // Nothing is removed: a stale temporary file is passed over by the real run as well.
  } else if (const int error = remove_stale_temporaries(dir.fd, batch_temporary, removed)) {
    std::fprintf(err, "Could not use output directory %s: %s\n", options.out_dir.c_str(),
                 std::strerror(error));
    return TOOL_USAGE_ERROR;
  }
  if (removed > 0) {
    std::fprintf(err, "batch: removed %zu stale temporary %s from %s\n", removed,
                 removed == 1 ? "file" : "files", options.out_dir.c_str());
  }
  if (!options.overwrite && dir.fd >= 0) {
    if (const int error = find_existing_files(dir.fd, dir_path, plan.duplicates,
                                              file_suffix(options.format), messages)) {
      std::fprintf(err, "Could not use output directory %s: %s\n", options.out_dir.c_str(),
                   std::strerror(error));
      return TOOL_USAGE_ERROR;
    }
    if (!messages.empty()) {
      messages.print(err);
      std::fprintf(err, "Batch refused: give --overwrite to replace existing files\n");
      return TOOL_INVALID;
    }
  }

  if (hook) {
    if (lseek(table.fd, table_start, SEEK_SET) < 0) {
      std::fprintf(err, "Could not read devices table %s: %s\n", options.devices_path.c_str(),
                   std::strerror(errno));
      return TOOL_USAGE_ERROR;
    }
    if (const int status = hook(plan, template_text, table.fd, err); status != TOOL_OK) {
      return status;
    }
  }
  const publish_settings settings{options.mode, options.overwrite, options.sync};
  manifest_writer manifest;
  if (options.dry_run) {
    if (lseek(table.fd, table_start, SEEK_SET) < 0) {
      std::fprintf(err, "Could not read devices table %s: %s\n", options.devices_path.c_str(),
                   std::strerror(errno));
      return TOOL_USAGE_ERROR;
    }
    return list_batch(options, template_text, table.fd, plan, out, err);
  }
  if (const int error = manifest.open(dir.fd, settings, plan.extra_columns)) {
    std::fprintf(err, "Could not write %s: %s\n",
                 (dir_path / temporary_name(MANIFEST_NAME)).c_str(), std::strerror(error));
    return TOOL_USAGE_ERROR;
  }
  // Blocks are about to change: an old manifest must not outlive them and describe blocks that
  // are no longer there, should the batch be stopped or the power fail.
  if (options.overwrite) {
    const std::string name(MANIFEST_NAME);
    int error = unlinkat(dir.fd, name.c_str(), 0) == 0 ? 0 : errno;
    if (error == 0 && options.sync) {
      error = sync_directory(dir.fd);
    }
    if (error != 0 && error != ENOENT) {
      std::fprintf(err, "Could not remove %s: %s\n", (dir_path / MANIFEST_NAME).c_str(),
                   std::strerror(error));
      return TOOL_USAGE_ERROR;
    }
  }
  if (lseek(table.fd, table_start, SEEK_SET) < 0) {
    std::fprintf(err, "Could not read devices table %s: %s\n", options.devices_path.c_str(),
                 std::strerror(errno));
    return TOOL_USAGE_ERROR;
  }
  progress_line progress(err, isatty(fileno(err)) != 0, "batch: written", plan.rows);
  write_failure failure;
  const pass_result written = write_batch(options, template_text, table.fd, plan, dir.fd, settings,
                                          manifest, progress, failure);
  progress.finish();
  if (written == pass_result::STOPPED) {
    std::fprintf(err, "Batch stopped by signal %d: temporary files removed, no manifest written\n",
                 stop_signals::number());
    return TOOL_USAGE_ERROR;
  }
  if (written != pass_result::DONE) {
    if (failure.error != 0) {
      std::fprintf(err, "Could not write %s: %s\n", (dir_path / failure.name).c_str(),
                   std::strerror(failure.error));
    } else if (!failure.read_error.empty()) {
      std::fprintf(err, "Could not read devices table %s: %s\n", options.devices_path.c_str(),
                   failure.read_error.c_str());
    } else {
      std::fprintf(err, "Devices table %s changed during the batch: no manifest written\n",
                   options.devices_path.c_str());
    }
    return TOOL_USAGE_ERROR;
  }
  // The manifest comes last and only once every block (and its name) is on disk.
  int error = options.sync ? sync_directory(dir.fd) : 0;
  error = error != 0 ? error : manifest.finish();
  error = error != 0 || !options.sync ? error : sync_directory(dir.fd);
  if (error != 0) {
    std::fprintf(err, "Could not write %s: %s\n", (dir_path / MANIFEST_NAME).c_str(),
                 std::strerror(error));
    return TOOL_USAGE_ERROR;
  }
  std::fprintf(out, "Wrote %zu %s and %s\n", plan.rows, plan.rows == 1 ? "block" : "blocks",
               (dir_path / MANIFEST_NAME).c_str());
  return TOOL_OK;
}

}  // namespace

mode_t directory_mode(mode_t mode) {
  return mode | ((mode & 0444) >> 2);
}

int run_batch(const batch_options &options, FILE *out, FILE *err, const before_writing &hook) {
  if (options.delimiter == '"' || options.delimiter == '\r' || options.delimiter == '\n' ||
      options.delimiter == '\0') {
    std::fprintf(err, "batch: --delimiter cannot be a quote, a line end or a NUL byte\n");
    return TOOL_USAGE_ERROR;
  }
  if ((options.mode & ~static_cast<mode_t>(07777)) != 0) {
    std::fprintf(err, "batch: --mode takes permission bits, 0 to 7777 in octal\n");
    return TOOL_USAGE_ERROR;
  }
  if (options.format != image_format::BIN && !options.address) {
    std::fprintf(err, "batch: --format %s needs --address ADDR, the flash address of the magic\n",
                 std::string(format_name(options.format)).c_str());
    return TOOL_USAGE_ERROR;
  }
  if (options.format == image_format::BIN && options.line_bytes) {
    std::fprintf(err,
                 "batch: --line-bytes sets the lines of HEX and S-record files; give "
                 "--format ihex or srec\n");
    return TOOL_USAGE_ERROR;
  }
  if (options.format == image_format::BIN && options.address) {
    std::fprintf(err,
                 "batch: --address places the blocks in HEX or S-record files; give --format "
                 "ihex or srec\n");
    return TOOL_USAGE_ERROR;
  }
  // Every block of a batch has its template's size; the largest device type's must fit.
  std::size_t largest = 0;
  for (std::size_t row = 0; row < APPLICATION_COUNT; ++row) {
    largest = std::max(largest, MAGIC_SIZE + block_length_of(static_cast<int>(row)));
  }
  if (options.address && !fits(*options.address, largest)) {
    std::fprintf(err, "batch: --address %s leaves no room for a block below 4 GiB; %s at most\n",
                 address_text(*options.address).c_str(),
                 address_text(ADDRESS_SPACE_END - largest).c_str());
    return TOOL_USAGE_ERROR;
  }
  (void)process_umask();  // read while there is one thread
  int status = TOOL_USAGE_ERROR;
  {
    const stop_signals signals;
    status = batch_in_directory(options, out, err, hook);
  }
  // Every temporary file and the lock are gone: end the way the signal would have.
  stop_signals::raise_again();
  return status;
}
