// A staged batch (batch_stage.h) moved into the registry, and the devices it holds already.
#include <algorithm>
#include <ctime>

#include "json_refusal.h"
#include "registry.h"
#include "registry_events.h"
#include "registry_issue_parts.h"
#include "registry_text.h"
#include "status.h"

using namespace registry_issue_parts;  // NOLINT(google-build-using-namespace)

namespace {

// After a UNIQUE constraint refused the staged devices: which of them the registry holds
// already, by two joins (the staged rows were checked against each other before).
std::vector<registry_message> staged_conflicts(registry_db &db, const std::string &stage,
                                               const std::string &fallback) {
  std::vector<std::pair<std::int64_t, std::string>> found;
  for (const db_row &row :
       db.execute("SELECT s.seq, s.extended_address, s.installcode, d.installcode, d.issued_at,"
                  " d.batch_id, d.state FROM " +
                  stage + " s JOIN devices d ON d.extended_address = s.extended_address")) {
    const std::string address = row.at(1).value_or("");
    const std::string when = issued_note(row, 4);
    std::string text = "extended address " + address;
    text += " was issued before";
    text += when;
    found.emplace_back(number(row.at(0)), std::move(text));
    if (row.at(2) == row.at(3)) {
      text = "install code " + row.at(2).value_or("");
      text += " was issued before, to ";
      text += address;
      text += when;
      found.emplace_back(number(row.at(0)), std::move(text));
    }
  }
  for (const db_row &row : db.execute(
           "SELECT s.seq, s.installcode, d.extended_address, d.issued_at, d.batch_id, d.state"
           " FROM " +
           stage +
           " s JOIN devices d ON d.installcode = s.installcode"
           " AND d.extended_address <> s.extended_address")) {
    found.emplace_back(number(row.at(0)), "install code " + row.at(1).value_or("") +
                                              " was issued before, to " + row.at(2).value_or("") +
                                              issued_note(row, 3));
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const auto &a, const auto &b) { return a.first < b.first; });
  std::vector<registry_message> messages;
  messages.reserve(found.size() + 1);
  for (auto &[device, text] : found) {
    messages.push_back({static_cast<std::size_t>(device), std::move(text)});
  }
  if (messages.empty() && !fallback.empty()) {
    messages.push_back({std::nullopt, fallback});
  }
  return messages;
}

// The issued event of each staged device, in the order of the batch, a page at a time: each
// with its chain value, which the database cannot compute, so they are appended from here.
void append_staged_events(registry_db &db, const std::string &stage, const issue_meta &meta,
                          std::int64_t batch, const std::string &now, std::int64_t first_event) {
  constexpr std::size_t page_rows = 1000;
  std::vector<device_event> events;
  db.each_page("SELECT seq, extended_address FROM " + stage + " ORDER BY seq", {}, page_rows,
               [&](const std::vector<db_row> &rows) {
                 events.clear();
                 for (const db_row &row : rows) {
                   events.push_back({.id = 0,
                                     .at = now,
                                     .extended_address = row.at(1).value_or(""),
                                     .event = event_kind::ISSUED,
                                     .station = meta.station,
                                     .operator_name = "",
                                     .detail = "batch " + std::to_string(batch),
                                     .evidence_sha256 = meta.template_sha256,
                                     .synthesised = false});
                 }
                 append_events_from(db, events, first_event + number(rows.front().at(0)));
                 return true;
               });
}

}  // namespace

void check_staged_batch(registry &target, const std::string &stage) {
  std::vector<registry_message> messages;
  try {
    messages = staged_conflicts(target.db(), stage, "");
  } catch (const db_error &error) {
    throw from_db(error);
  }
  if (!messages.empty()) {
    throw issued_before(std::move(messages));
  }
}

std::int64_t registry_transaction::record_staged_batch(const issue_meta &meta, std::size_t count,
                                                       const std::string &stage,
                                                       const batch_ids &ids) {
  const std::int64_t id = new_batch(meta, count, ids.batch);
  guarded(transaction_, [&] {
    registry_db &db = registry_.db();
    const std::string now = iso8601_utc(std::time(nullptr));
    if (!registry_.postgres()) {
      // 64 MiB of page cache (SQLite's default is 2 MB) for the pages the move's indexes write:
      // stations wait for the one write lock a quarter to a half less long. The memory is taken
      // only as pages are read.
      db.execute("PRAGMA cache_size = -65536");
    }
    // A refusal rolls back to here, so that the staged rows can still name its cause.
    db.execute("SAVEPOINT staged_batch");
    try {
      db.execute(
          "INSERT INTO devices (id, extended_address, address_key, installcode, installcode_crc,"
          " block_checksum, device_type, template_sha256, station, batch_id, issued_at,"
          " template_block_sha256, outside_ranges, work_order, product, firmware_sha256, state)"
          " SELECT CAST($1 AS BIGINT) + seq, extended_address, address_key, installcode,"
          " installcode_crc, block_checksum, device_type, CAST($2 AS TEXT), CAST($3 AS TEXT),"
          " CAST($4 AS BIGINT), CAST($5 AS TEXT), template_block_sha256, 0, CAST($6 AS TEXT),"
          " CAST($7 AS TEXT), CAST($8 AS TEXT), 'issued' FROM " +
              stage + " ORDER BY seq",
          {ids.first_device, meta.template_sha256, meta.station, id, now,
           meta.work_order.empty() ? db_value{} : db_value{meta.work_order},
           meta.product.empty() ? db_value{} : db_value{meta.product},
           meta.firmware_sha256.empty() ? db_value{} : db_value{meta.firmware_sha256}});
      append_staged_events(db, stage, meta, id, now, ids.first_event);
    } catch (const db_error &error) {
      if (error.failure() != db_failure::UNIQUE) {
        throw;
      }
      std::vector<registry_message> messages;
      try {
        db.execute("ROLLBACK TO SAVEPOINT staged_batch");
        messages = staged_conflicts(db, stage, error.what());
      } catch (const db_error &) {
        messages = {{std::nullopt, error.what()}};
      }
      transaction_.reset();
      throw issued_before(std::move(messages));
    }
  });
  return id;
}
