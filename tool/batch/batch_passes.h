// The two passes of a batch over its devices table. The first checks every row and keeps only
// what the checks and the second pass need; the second builds the blocks again, writes them and
// appends their manifest rows. So memory stays flat with the table's size, apart from the
// compact duplicate set (and the random install codes, which must not change between passes).
#ifndef TOOL_BATCH_PASSES_H
#define TOOL_BATCH_PASSES_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "batch.h"
#include "batch_messages.h"
#include "csv_table.h"
#include "device_rows.h"
#include "duplicates.h"
#include "manifest.h"
#include "progress.h"
#include "publish.h"
#include "result.h"

struct batch_plan {
  std::size_t rows = 0;
  std::uint64_t checksum = 0;  // of the table's bytes: the second pass must read the same
  std::vector<installcode> random_codes;  // by row, when the rows get random codes
  bool supplied_addresses = false;        // the table has no extended_address column
  std::vector<std::uint64_t> addresses;   // then the supplier's, by row
  duplicate_finder duplicates;
  std::vector<std::string> extra_columns;  // the table's x_ columns, for the manifest's header
};

// REFUSED: the checks gave messages; CHANGED: a later pass found the table not the one checked.
// A table that could not be read, or a file that could not be written, is the pass's error.
enum class pass_result { DONE, REFUSED, CHANGED, STOPPED };

// "Could not read devices table NAME: WHY": the error of a table that could not be read.
error unreadable_table_error(const table_source &table, const std::string &why);

// The first pass: the template, the table's shape, every row through the generator's door, and
// the duplicates. Messages go to `messages`; the error is a table that could not be read. With
// options.row_warnings (and not strict), each row's strict findings go to `warning`.
// With `supplied`, a table without an extended_address column is taken (plan.supplied_addresses),
// its rows checked without addresses; the caller adds the supplier's to the plan.
result<pass_result> check_batch(const batch_options &options, std::string_view template_text,
                                const table_source &table, bool supplied, batch_plan &plan,
                                batch_messages &messages, const message_sink &warning);

// A later reading of the table the first pass checked: each row's block built again as the first
// pass built it (the same random install codes) and handed to `each` with the row's fields, in
// table order; `each` returns false to stop. `changed` is set when a row gives a message, the
// random codes run out, or the table's rows or bytes differ from the plan's. The error is a
// table that could not be read again: the system's reason.
struct rebuilt_rows {
  csv_reading reading;
  bool changed = false;
};
using rebuilt_row =
    std::function<bool(std::size_t row, const std::vector<std::string> &fields,
                       const device_block &block, const device_row_builder &builder)>;
result<rebuilt_rows> rebuild_rows(const batch_options &options, std::string_view template_text,
                                  const table_source &table, const batch_plan &plan,
                                  const rebuilt_row &each);

// The second pass, from the start of the table: each block written in `dir_fd` by a few threads
// (file creation is nearly all kernel work, and several threads get through it faster than one)
// and its row appended to `manifest` in table order. The error is the table that could not be
// read again (unreadable_table_error), or the first file that could not be written: "Could not
// write DIR/NAME: ..." with `dir` the directory as shown, or on a dry run "Could not write the
// manifest to standard output: ...", its errno the error's code.
result<pass_result> write_batch(const batch_options &options, std::string_view template_text,
                                const table_source &table, const batch_plan &plan, int dir_fd,
                                const std::filesystem::path &dir, const publish_settings &settings,
                                manifest_writer &manifest, progress_line &progress);

#endif
