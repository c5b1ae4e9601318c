// Reading a checked devices table again: the blocks rebuilt row by row for whoever needs them
// (the registry's records, the written files, a dry run's manifest).
#include "batch_passes.h"
#include "bytes.h"
#include "stop_signals.h"

// Streams the table through a new builder, feeding it the codes and addresses kept in the plan so
// that the blocks come out as they were checked, and passes each to `each`. Whether the table is
// the same is known for certain only at the end, so a caller may have handled many rows before
// `changed` is set.
result<rebuilt_rows> rebuild_rows(const batch_options &options, std::string_view template_text,
                                  const table_source &table, const batch_plan &plan,
                                  const rebuilt_row &each) {
  device_row_builder builder(template_text, table.name(), options.random_installcodes,
                             plan.supplied_addresses);
  rebuilt_rows rows;
  // Any message now means that the table is not the one checked.
  const message_sink sink = [&rows](const std::string &) { rows.changed = true; };
  device_block block;
  std::string address_text;
  csv_handlers handlers;
  handlers.header = [&](const std::vector<std::string> &header) {
    // set_header can set `changed` through the sink while this expression is evaluated. Reading it
    // last keeps that mark, which the assignment would otherwise overwrite.
    rows.changed = !builder.set_header(header, sink) ||
                   builder.adds_address() != plan.supplied_addresses || rows.changed;
  };
  handlers.row = [&](std::size_t row, const std::vector<std::string> &fields) {
    if (rows.changed || stop_signals::requested()) {
      return false;
    }
    const installcode *code = nullptr;
    if (builder.adds_random_code()) {
      // Rows count from 0 here: with two codes kept, row 2 means the table has grown.
      if (row >= plan.random_codes.size()) {
        rows.changed = true;
        return false;
      }
      code = &plan.random_codes[row];
    }
    const std::string *address = nullptr;
    if (builder.adds_address()) {
      if (row >= plan.addresses.size()) {
        rows.changed = true;
        return false;
      }
      address_text = eui64_text(plan.addresses[row]);
      address = &address_text;
    }
    bool address_refused = false;
    if (!builder.build(row, fields, address, code, block, address_refused, sink)) {
      return false;
    }
    return each(row, fields, block, builder);
  };
  const result<csv_reading> read = table.read(options.delimiter, handlers, sink);
  if (!read) {
    return read.failure();
  }
  rows.reading = *read;
  // The checksum catches an edit that leaves the row count as it was.
  rows.changed = rows.changed || !rows.reading.valid || rows.reading.rows != plan.rows ||
                 rows.reading.checksum != plan.checksum;
  return rows;
}
