// The second pass of a batch: the blocks built again in table order on this thread (the door is
// one at a time), written by a few threads through a bounded queue, the manifest rows appended
// here in table order.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "batch_passes.h"
#include "bytes.h"
#include "csv_table.h"
#include "flash_output.h"
#include "stop_signals.h"

namespace {

constexpr std::size_t CHUNK_SIZE = 64;  // blocks handed to a writing thread at once
constexpr std::size_t MAX_CHUNKS = 32;  // chunks waiting: the queue's memory stays fixed
constexpr std::size_t MAX_THREADS = 4;
constexpr std::size_t FILES_PER_THREAD = 256;

struct pending_block {
  std::size_t row;
  device_block block;
};
using chunk = std::vector<pending_block>;

class chunk_queue {
 public:
  void push(chunk &&item) {
    std::unique_lock lock(mutex_);
    not_full_.wait(lock, [&] { return chunks_.size() < MAX_CHUNKS || closed_; });
    chunks_.push_back(std::move(item));
    not_empty_.notify_one();
  }
  bool pop(chunk &item) {
    std::unique_lock lock(mutex_);
    not_empty_.wait(lock, [&] { return !chunks_.empty() || closed_; });
    if (chunks_.empty()) {
      return false;
    }
    item = std::move(chunks_.front());
    chunks_.pop_front();
    not_full_.notify_one();
    return true;
  }
  void close() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    not_empty_.notify_all();
    not_full_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  std::deque<chunk> chunks_;
  bool closed_ = false;
};

// The writing threads and the first failure among them.
class block_writers {
 public:
  block_writers(int dir_fd, const publish_settings &settings, const flash_output &output,
                std::size_t rows)
      : dir_fd_(dir_fd), settings_(settings), output_(output) {
    const std::size_t count = std::clamp<std::size_t>(
        std::min<std::size_t>(std::thread::hardware_concurrency(), rows / FILES_PER_THREAD), 1,
        MAX_THREADS);
    threads_.reserve(count);
    for (std::size_t t = 0; t < count; ++t) {
      try {
        threads_.emplace_back([this] { work(); });
      } catch (const std::system_error &error) {
        // No room for another thread's stack (a memory limit): fewer threads do the work.
        if (threads_.empty()) {
          throw std::runtime_error(std::string("could not start a thread to write the blocks: ") +
                                   error.what());
        }
        break;
      }
    }
  }
  ~block_writers() { finish(); }
  block_writers(const block_writers &) = delete;
  block_writers &operator=(const block_writers &) = delete;

  void push(chunk &&item) { queue_.push(std::move(item)); }
  void finish() {
    queue_.close();
    for (std::thread &thread : threads_) {
      if (thread.joinable()) {
        thread.join();
      }
    }
  }
  bool failed() const { return failed_; }
  // After finish(): what a writing thread threw (running out of memory), to be thrown again on
  // the batch's own thread, or null.
  std::exception_ptr thrown() const { return thrown_; }
  std::size_t written() const { return written_; }
  // After finish(): the failure of the lowest row, if any.
  std::pair<int, std::string> failure() const { return {error_, name_}; }

 private:
  void work() {
    try {
      write_chunks();
    } catch (...) {
      const std::lock_guard lock(mutex_);
      if (!thrown_) {
        thrown_ = std::current_exception();
      }
      failed_ = true;
    }
  }

  void write_chunks() {
    chunk item;
    while (queue_.pop(item)) {
      for (const pending_block &pending : item) {
        if (failed_ || stop_signals::requested()) {
          break;
        }
        const std::string address = block_extended_address(pending.block);
        const std::string name = address + std::string(file_suffix(output_.format));
        const std::string file = block_file_content(pending.block);
        // The address was checked to leave room for the block, so the text is always made.
        result<std::string> text = flash_file_text(
            {reinterpret_cast<const std::uint8_t *>(file.data()), file.size()}, output_, address);
        const std::string content = text ? std::move(text).value() : std::string();
        if (const int error =
                content.empty() ? EINVAL : publish_file(dir_fd_, name, content, settings_).code()) {
          const std::lock_guard lock(mutex_);
          if (!failed_ || pending.row < row_) {
            row_ = pending.row;
            error_ = error;
            name_ = name;
          }
          failed_ = true;
          break;
        }
        ++written_;
      }
    }
  }

  int dir_fd_;
  publish_settings settings_;
  flash_output output_;
  chunk_queue queue_;
  std::vector<std::thread> threads_;
  std::atomic<bool> failed_{false};
  std::atomic<std::size_t> written_{0};
  std::mutex mutex_;
  std::size_t row_ = 0;
  int error_ = 0;
  std::string name_;
  std::exception_ptr thrown_;
};

}  // namespace

result<pass_result> write_batch(const batch_options &options, std::string_view template_text,
                                const table_source &table, const batch_plan &plan, int dir_fd,
                                const std::filesystem::path &dir, const publish_settings &settings,
                                manifest_writer &manifest, progress_line &progress) {
  int manifest_error = 0;
  block_writers writers(dir_fd, settings,
                        {.format = options.format,
                         .address = options.address,
                         .firmware = nullptr,
                         .firmware_raw = false,
                         .line_bytes = options.line_bytes.value_or(SHORT_LINE)},
                        options.dry_run ? 0 : plan.rows);
  chunk pending;
  pending.reserve(CHUNK_SIZE);
  std::vector<std::string_view> extra_values;
  const rebuilt_row each = [&](std::size_t row, const std::vector<std::string> &fields,
                               const device_block &block, const device_row_builder &builder) {
    if (writers.failed()) {
      return false;
    }
    extra_values.clear();
    for (const std::size_t column : builder.extra_columns()) {
      extra_values.emplace_back(fields[column]);
    }
    manifest_error =
        manifest
            .add(block.block(),
                 block_extended_address(block) + std::string(file_suffix(options.format)),
                 extra_values)
            .code();
    if (manifest_error != 0) {
      return false;
    }
    if (options.dry_run) {
      progress.update(row + 1);  // checked and listed, never written
      return true;
    }
    pending.push_back({row, block});
    if (pending.size() == CHUNK_SIZE) {
      writers.push(std::move(pending));
      pending = chunk();
      pending.reserve(CHUNK_SIZE);
      progress.update(writers.written());
    }
    return true;
  };
  const result<rebuilt_rows> rows = rebuild_rows(options, template_text, table, plan, each);
  // A table that could not be read again is not the one checked either: no more blocks.
  const bool changed = !rows || rows->changed;
  if (!changed && manifest_error == 0 && !pending.empty()) {
    writers.push(std::move(pending));
  }
  writers.finish();
  if (const std::exception_ptr thrown = writers.thrown()) {
    std::rethrow_exception(thrown);
  }
  if (!options.dry_run) {
    progress.update(writers.written());
  }
  if (stop_signals::requested()) {
    return pass_result::STOPPED;
  }
  if (!rows) {
    return unreadable_table_error(table, rows.failure().message);
  }
  const auto [code, name] = writers.failed()
                                ? writers.failure()
                                : std::pair(manifest_error, temporary_name(MANIFEST_NAME));
  if (code != 0) {
    const std::string file =
        options.dry_run ? "the manifest to standard output" : escape_bytes((dir / name).string());
    return error{.message = "Could not write " + file + ": " + std::strerror(code),
                 .code = code,
                 .status = 0,
                 .detail = {}};
  }
  return changed ? pass_result::CHANGED : pass_result::DONE;
}
