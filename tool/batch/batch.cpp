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
#include "unique_fd.h"

namespace {

// A settings file is a few hundred bytes; anything this long is no template.
constexpr std::size_t MAX_TEMPLATE_SIZE = 1 << 20;

bool batch_temporary(std::string_view final_name) {
  return final_name == MANIFEST_NAME || is_block_name(final_name);
}

// A batch's failure: the status to end with and the line to show; an empty line where a hook
// has said why. The batch's messages (batch_messages) are shown before it.
error failure(int status, std::string message) {
  return error{.message = std::move(message), .code = 0, .status = status, .detail = {}};
}

// A hook's status as a failure it has said, or done() for TOOL_OK.
result<> hook_status(int status) {
  return status == TOOL_OK ? done() : result<>{failure(status, "")};
}

// One batch in its output directory, step by step. Each step returns the failure to end with,
// which run() shows, or done() to go on.
class batch_run {
 public:
  batch_run(const batch_options &options, const table_source &table, FILE *out, FILE *err,
            const batch_hooks &hooks)
      : options_(options), table_(table), out_(out), err_(err), hooks_(hooks) {}

  int run() {
    result<> ended = done();
    for (const auto step :
         {&batch_run::read_template, &batch_run::check_table_file,
          &batch_run::lock_existing_directory, &batch_run::check_rows, &batch_run::supply_addresses,
          &batch_run::supply_installcodes, &batch_run::prepare_directory,
          &batch_run::call_before_writing, &batch_run::rewind_table}) {
      ended = (this->*step)();
      if (!ended) {
        break;
      }
    }
    if (ended) {
      ended = options_.dry_run ? list() : write();
    }
    if (ended) {
      return TOOL_OK;
    }
    if (ended.failure().status == TOOL_INVALID) {
      messages_.print(err_);  // the reasons of a refusal, before it
    }
    if (!ended.failure().message.empty()) {
      std::fprintf(err_, "%s\n", ended.failure().message.c_str());
    }
    return ended.failure().status;
  }

 private:
  result<> read_template() {
    if (options_.template_text) {
      template_file_.bytes.assign(options_.template_text->begin(), options_.template_text->end());
      template_text_ = as_text(template_file_.bytes);
      return done();
    }
    const result<input_file> opened = open_input(options_.template_path);
    result<file_bytes> read =
        opened ? read_input(*opened, MAX_TEMPLATE_SIZE) : result<file_bytes>(opened.failure());
    if (!read || read->more) {
      return failure(TOOL_USAGE_ERROR, std::string("Could not ") + (opened ? "read" : "open") +
                                           " template " + escape_bytes(options_.template_path) +
                                           ": " +
                                           (read ? "longer than 1 MiB" : read.failure().message));
    }
    template_file_ = std::move(*read);
    template_text_ = as_text(template_file_.bytes);
    return done();
  }

  result<> check_table_file() {
    if (const result<> &usable = table_.usable(); !usable) {
      return unreadable_table(usable.failure().message);
    }
    return done();
  }

  // An existing directory is locked before anything else, so that a second batch stops at once.
  // A dry run only looks: it takes no lock, since the lock is a file.
  result<> lock_existing_directory() {
    dir_.reset(open(options_.out_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir_.valid() && errno != ENOENT) {
      return directory_error("use", errno);
    }
    if (!dir_.valid() || options_.dry_run) {
      return done();
    }
    const int error = lock_.take(dir_.get()).code();
    return error == EWOULDBLOCK ? refuse_locked() : directory_error("lock", error);
  }

  result<> check_rows() {
    const message_sink warning = [this](const std::string &text) {
      std::fprintf(err_, "warning: %s\n", text.c_str());
    };
    if (!options_.strict && build_block_from_text(template_text_).problems().empty()) {
      // As generate without --strict: the template's strict findings, once each, as warnings (a
      // template the generator has messages about refuses the batch, and they would repeat them).
      check_template_strictly(template_text_, options_.template_path, warning);
    }
    const result<pass_result> checked =
        check_batch(options_, template_text_, table_, static_cast<bool>(hooks_.addresses), plan_,
                    messages_, warning);
    if (!checked) {
      return failure(TOOL_USAGE_ERROR, checked.failure().message);
    }
    switch (*checked) {
      case pass_result::DONE:
      case pass_result::CHANGED:  // only a later pass finds the table changed
        break;
      case pass_result::REFUSED:
        return failure(TOOL_INVALID, "Batch refused: no file written");
      case pass_result::STOPPED:
        return failure(TOOL_USAGE_ERROR, "Batch stopped by signal " +
                                             std::to_string(stop_signals::number()) +
                                             ": no file written");
    }
    return done();
  }

  result<> supply_addresses() {
    if (!plan_.supplied_addresses) {
      return done();
    }
    const int status = hooks_.addresses(plan_.rows, plan_.addresses, err_);
    if (status == TOOL_OK) {
      plan_.duplicates.add_supplied_addresses(plan_.addresses);
    }
    return hook_status(status);
  }

  result<> supply_installcodes() {
    return hook_status(hooks_.installcodes && !plan_.random_codes.empty()
                           ? hooks_.installcodes(plan_.random_codes, err_)
                           : TOOL_OK);
  }

  // The directory made and locked when it was not there; stale temporary files removed; files
  // of the batch that are there already refused without --overwrite.
  result<> prepare_directory() {
    if (!dir_.valid() && !options_.dry_run) {
      if (const result<> made = make_directories(options_.out_dir, directory_mode(options_.mode));
          !made) {
        return directory_error("make", made.code());
      }
      dir_.reset(open(options_.out_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      const int error = dir_.valid() ? lock_.take(dir_.get()).code() : errno;
      if (error != 0) {
        return error == EWOULDBLOCK ? refuse_locked() : directory_error("use", error);
      }
    }
    std::size_t removed = 0;
    // A dry run removes nothing: a stale temporary file is passed over by the real run as well.
    if (!options_.dry_run) {
      const result<std::size_t> swept = remove_stale_temporaries(dir_.get(), batch_temporary);
      if (!swept) {
        return directory_error("use", swept.code());
      }
      removed = swept.value();
    }
    if (removed > 0) {
      std::fprintf(err_, "batch: removed %zu stale temporary %s from %s\n", removed,
                   removed == 1 ? "file" : "files", escape_bytes(options_.out_dir).c_str());
    }
    if (options_.overwrite || !dir_.valid()) {
      return done();
    }
    if (const result<> found = find_existing_files(dir_.get(), dir_path(), plan_.duplicates,
                                                   file_suffix(options_.format), messages_);
        !found) {
      return directory_error("use", found.code());
    }
    if (!messages_.empty()) {
      return failure(TOOL_INVALID, "Batch refused: give --overwrite to replace existing files");
    }
    return done();
  }

  result<> call_before_writing() {
    if (!hooks_.on_checked) {
      return done();
    }
    if (result<> rewound = rewind_table(); !rewound) {
      return rewound;
    }
    return hook_status(hooks_.on_checked(plan_, template_text_, table_, err_));
  }

  // A dry run's second pass: every block built again, its manifest row to `out`.
  result<> list() {
    manifest_writer manifest;
    manifest.open_stream(out_, plan_.extra_columns);
    progress_line progress(err_, isatty(fileno(err_)) != 0, "batch: listed", plan_.rows);
    const result<pass_result> listed = write_batch(options_, template_text_, table_, plan_, -1,
                                                   dir_path(), {}, manifest, progress);
    progress.finish();
    if (!listed) {
      if (listed.code() != 0) {
        std::clearerr(out_);  // said once, here
      }
      return failure(TOOL_USAGE_ERROR, listed.failure().message);
    }
    switch (*listed) {
      case pass_result::STOPPED:
        return failure(TOOL_USAGE_ERROR, "Batch stopped by signal " +
                                             std::to_string(stop_signals::number()) +
                                             ": nothing written");
      case pass_result::CHANGED:
      case pass_result::REFUSED:
        return failure(TOOL_USAGE_ERROR, "Devices table " + escape_bytes(table_.name()) +
                                             " changed during the dry run");
      case pass_result::DONE:
        break;
    }
    if (const int error = manifest.finish().code(); error != 0) {
      std::clearerr(out_);  // said once, here
      return failure(
          TOOL_USAGE_ERROR,
          std::string("Could not write the manifest to standard output: ") + std::strerror(error));
    }
    std::fprintf(err_, "Dry run: %zu %s checked, nothing written%s\n", plan_.rows,
                 plan_.rows == 1 ? "block" : "blocks", options_.recorded ? " or recorded" : "");
    return done();
  }

  // The second pass: the blocks, then the manifest, last and only once every block (and its
  // name) is on disk.
  result<> write() {
    const publish_settings settings{options_.mode, options_.overwrite, options_.sync};
    manifest_writer manifest;
    if (const result<> opened = manifest.open(dir_.get(), settings, plan_.extra_columns); !opened) {
      return file_error(temporary_name(MANIFEST_NAME), opened.code());
    }
    if (result<> removed = remove_old_manifest(); !removed) {
      return removed;
    }
    progress_line progress(err_, isatty(fileno(err_)) != 0, "batch: written", plan_.rows);
    const result<pass_result> written =
        write_batch(options_, template_text_, table_, plan_, dir_.get(), dir_path(), settings,
                    manifest, progress);
    progress.finish();
    if (!written) {
      return failure(TOOL_USAGE_ERROR, written.failure().message);
    }
    switch (*written) {
      case pass_result::STOPPED:
        return failure(TOOL_USAGE_ERROR, "Batch stopped by signal " +
                                             std::to_string(stop_signals::number()) +
                                             ": temporary files removed, no manifest written");
      case pass_result::CHANGED:
      case pass_result::REFUSED:
        return failure(TOOL_USAGE_ERROR, "Devices table " + escape_bytes(table_.name()) +
                                             " changed during the batch: no manifest written");
      case pass_result::DONE:
        break;
    }
    int error = options_.sync ? sync_directory(dir_.get()).code() : 0;
    error = error != 0 ? error : manifest.finish().code();
    error = error != 0 || !options_.sync ? error : sync_directory(dir_.get()).code();
    if (error != 0) {
      return file_error(std::string(MANIFEST_NAME), error);
    }
    std::fprintf(out_, "Wrote %zu %s and %s\n", plan_.rows, plan_.rows == 1 ? "block" : "blocks",
                 escape_bytes((dir_path() / MANIFEST_NAME).string()).c_str());
    return done();
  }

  // Blocks are about to change: an old manifest must not outlive them and describe blocks that
  // are no longer there, should the batch be stopped or the power fail.
  result<> remove_old_manifest() const {
    if (!options_.overwrite) {
      return done();
    }
    const std::string name(MANIFEST_NAME);
    int error = unlinkat(dir_.get(), name.c_str(), 0) == 0 ? 0 : errno;
    if (error == 0 && options_.sync) {
      error = sync_directory(dir_.get()).code();
    }
    if (error != 0 && error != ENOENT) {
      return failure(TOOL_USAGE_ERROR, "Could not remove " +
                                           escape_bytes((dir_path() / name).string()) + ": " +
                                           std::strerror(error));
    }
    return done();
  }

  // Back to the table's start for the next pass.
  result<> rewind_table() {
    const result<> rewound = table_.rewind();
    return rewound ? done() : unreadable_table(rewound.failure().message);
  }

  result<> unreadable_table(const std::string &why) const {
    return failure(TOOL_USAGE_ERROR, unreadable_table_error(table_, why).message);
  }

  // "Could not use output directory out: ..."; done() for no error.
  result<> directory_error(const char *verb, int error) const {
    if (error == 0) {
      return done();
    }
    return failure(TOOL_USAGE_ERROR, std::string("Could not ") + verb + " output directory " +
                                         escape_bytes(options_.out_dir) + ": " +
                                         std::strerror(error));
  }

  result<> file_error(const std::string &name, int error) const {
    return failure(TOOL_USAGE_ERROR, "Could not write " +
                                         escape_bytes((dir_path() / name).string()) + ": " +
                                         std::strerror(error));
  }

  result<> refuse_locked() const {
    return failure(TOOL_INVALID, "Batch refused: another batch is writing into " +
                                     escape_bytes(options_.out_dir));
  }

  std::filesystem::path dir_path() const { return options_.out_dir; }

  const batch_options &options_;
  const table_source &table_;
  FILE *out_;
  FILE *err_;
  const batch_hooks &hooks_;
  file_bytes template_file_;
  std::string_view template_text_;
  unique_fd dir_;
  dir_lock lock_;  // after `dir_`: released while the directory is still open
  batch_plan plan_;
  batch_messages messages_;
};

}  // namespace

mode_t directory_mode(mode_t mode) {
  return mode | ((mode & 0444) >> 2);
}

int run_batch(const batch_options &options, const table_source &table, FILE *out, FILE *err,
              const batch_hooks &hooks) {
  if (const result<> usable = check_batch_options(options); !usable) {
    std::fprintf(err, "batch: %s\n", usable.failure().message.c_str());
    return TOOL_USAGE_ERROR;
  }
  (void)process_umask();  // read while there is one thread
  int status = TOOL_USAGE_ERROR;
  try {
    const stop_signals signals;
    status = batch_run(options, table, out, err, hooks).run();
  } catch (...) {
    if (hooks.on_ended) {
      hooks.on_ended(TOOL_USAGE_ERROR, err);  // running out of memory, said by the caller
    }
    throw;
  }
  if (hooks.on_ended) {
    hooks.on_ended(status, err);
  }
  // Every temporary file and the lock are gone: end the way the signal would have.
  stop_signals::raise_again();
  return status;
}
