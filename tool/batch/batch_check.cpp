// The first pass of a batch: every check, no file written.
#include <cerrno>
#include <cstring>

#include "batch_passes.h"
#include "bytes.h"
#include "csv_table.h"
#include "stop_signals.h"

// Runs each check a batch needs before anything is written, filling `plan` for the later pass and
// `messages` with the faults. The template is checked once, then the table streams through two
// handlers that share the builder, the block and the two flags; the header handler must succeed
// before a row is built. The verdict comes from `messages`: if it holds anything the batch is
// refused, while a failed read is returned as an error instead.
error unreadable_table_error(const table_source &table, const std::string &why) {
  return error_of("Could not read devices table " + escape_bytes(table.name()) + ": " + why);
}

result<pass_result> check_batch(const batch_options &options, std::string_view template_text,
                                const table_source &table, bool supplied, batch_plan &plan,
                                batch_messages &messages, const message_sink &warning) {
  const message_sink sink = [&messages](std::string text) { messages.add(std::move(text)); };
  const bool template_ok = check_template(template_text, options.template_path, sink);
  if (options.strict) {
    check_template_strictly(template_text, options.template_path, sink);  // rows checked still
  }
  device_row_builder builder(template_text, table.name(), options.random_installcodes, supplied);
  builder.set_strict(options.strict);
  // These findings go to `warning` and not to `messages`, so they cannot turn the result into
  // REFUSED.
  if (!options.strict && options.row_warnings) {
    builder.set_strict_warnings(warning);
  }
  bool header_ok = false;
  bool random_failed = false;
  device_block block;
  csv_handlers handlers;
  handlers.header = [&](const std::vector<std::string> &header) {
    header_ok = builder.set_header(header, sink);
    plan.supplied_addresses = builder.adds_address();
    for (const std::size_t column : builder.extra_columns()) {
      plan.extra_columns.emplace_back(trimmed(header[column]));
    }
  };
  handlers.row = [&](std::size_t row, const std::vector<std::string> &fields) {
    if (stop_signals::requested()) {
      return false;
    }
    if (!template_ok || !header_ok) {
      return true;  // the table's shape is still checked
    }
    const installcode *code = nullptr;
    // One entry is added for each row built, so the code's index is the row number that
    // rebuild_rows looks it up by. `code` points into the vector and holds only until the next
    // row's emplace_back.
    if (builder.adds_random_code()) {
      plan.random_codes.emplace_back();
      const result<installcode> fresh = random_installcode();
      if (!fresh) {
        sink(row_place(table.name(), row) + ": getrandom failed: " + fresh.failure().message);
        random_failed = true;
        return false;
      }
      plan.random_codes.back() = *fresh;
      code = &plan.random_codes.back();
    }
    bool address_refused = false;
    builder.build(row, fields, nullptr, code, block, address_refused, sink);
    if (!address_refused && !builder.adds_address()) {  // a supplied address is the caller's
      plan.duplicates.add_address(row, block_address_value(block));
    }
    if (holds_installcode(block)) {
      plan.duplicates.add_code(
          row, std::span(block.bytes).subspan(OFFSET_INSTALLCODE, INSTALLCODE_SIZE));
    }
    return true;
  };
  const result<csv_reading> read = table.read(options.delimiter, handlers, sink);
  if (!read) {
    return unreadable_table_error(table, read.failure().message);
  }
  const csv_reading &reading = *read;
  // A stop request ends the reading early, so this comes before the row count and checksum are
  // copied into the plan.
  if (stop_signals::requested()) {
    return pass_result::STOPPED;
  }
  plan.rows = reading.rows;
  plan.checksum = reading.checksum;
  // Duplicates are reported only after a full, valid reading.
  if (template_ok && header_ok && reading.valid && !random_failed) {
    plan.duplicates.report(table.name(), builder.code_column(), sink);
  }
  return messages.empty() ? pass_result::DONE : pass_result::REFUSED;
}
