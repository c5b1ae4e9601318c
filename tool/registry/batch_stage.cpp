/*
 * Buffers one row per device block and writes the rows to a temporary table in multi-row inserts.
 * The constructor recreates the table inside a transaction of its own, add() appends a row's
 * values to params_ and flushes a full buffer, and finish() flushes the remainder and commits.
 * staged_ counts the rows already inserted and buffered_ those waiting, so their sum is the next
 * device's seq. A database error ends the transaction first and then leaves as a registry_error.
 */
#include "batch_stage.h"

#include "registry_block.h"
#include "registry_text.h"
#include "status.h"

namespace {

// Rows per INSERT into the stage: a batch of 200,000 devices is 800 statements.
constexpr std::size_t STAGE_ROWS = 250;
constexpr std::size_t STAGE_COLUMNS = 8;

// Placeholders run on across the rows: with two rows the first takes $1 to $8 and the second $9 to
// $16. The column order must match the order in which add() appends values.
std::string stage_insert(const std::string &table, std::size_t rows) {
  std::string sql = "INSERT INTO " + table +
                    " (seq, extended_address, address_key, installcode, installcode_crc,"
                    " block_checksum, device_type, template_block_sha256) VALUES ";
  std::size_t number = 1;
  for (std::size_t row = 0; row < rows; ++row) {
    sql += row == 0 ? "(" : ", (";
    for (std::size_t column = 0; column < STAGE_COLUMNS; ++column) {
      sql += (column == 0 ? "$" : ", $") + std::to_string(number++);
    }
    sql += ')';
  }
  return sql;
}

}  // namespace

std::string stage_table(const registry &target) {
  return target.postgres() ? "pg_temp.batch_stage" : "temp.batch_stage";
}

batch_stage::batch_stage(registry &target) : target_(target), table_(stage_table(target)) {
  registry_db &db = target_.db();
  try {
    own_transaction_.emplace(db, db_transaction::lock::ON_WRITE);
    // seq: the device's index in the batch, from 0; SQLite keeps the rows in its order.
    db.execute("DROP TABLE IF EXISTS " + table_);
    db.execute(std::string("CREATE TEMPORARY TABLE batch_stage (seq ") +
               (target_.postgres() ? "BIGINT" : "INTEGER") +
               " PRIMARY KEY, extended_address TEXT NOT NULL, address_key BIGINT NOT NULL,"
               " installcode TEXT NOT NULL, installcode_crc TEXT NOT NULL,"
               " block_checksum TEXT NOT NULL, device_type TEXT NOT NULL,"
               " template_block_sha256 TEXT NOT NULL)");
  } catch (const db_error &error) {
    own_transaction_.reset();
    throw from_db(error);
  }
  params_.reserve(STAGE_ROWS * STAGE_COLUMNS);
}

void batch_stage::add(std::span<const std::uint8_t> block) {
  device_record record = device_record_of(block);
  if (record.device_type.empty()) {
    throw registry_error(TOOL_INVALID, {{staged_ + buffered_, "no device type"}});
  }
  // Parsed before the list below moves the address text out of the record.
  const std::uint64_t address = parse_eui64(record.extended_address).value_or(0);
  params_.insert(params_.end(), {static_cast<std::int64_t>(staged_ + buffered_),
                                 std::move(record.extended_address), address_key(address),
                                 std::move(record.installcode), std::move(record.installcode_crc),
                                 std::move(record.block_checksum), std::move(record.device_type),
                                 std::move(record.template_block_sha256)});
  if (++buffered_ == STAGE_ROWS) {
    flush();
  }
}

void batch_stage::flush() {
  if (buffered_ == 0) {
    return;
  }
  try {
    target_.db().execute(stage_insert(table_, buffered_), params_);
  } catch (const db_error &error) {
    // PostgreSQL refuses further statements in a failed transaction, so it is rolled back before
    // the error travels on.
    own_transaction_.reset();
    throw from_db(error);
  }
  // Counted only once the insert has succeeded. The sum with buffered_ stays the same, so seq has
  // no gap: after rows 0 to 249 the next is 250 + 0.
  staged_ += buffered_;
  buffered_ = 0;
  params_.clear();
}

std::size_t batch_stage::finish() {
  flush();
  if (own_transaction_) {
    try {
      own_transaction_->commit();
      own_transaction_.reset();
    } catch (const db_error &error) {
      own_transaction_.reset();
      throw from_db(error);
    }
  }
  return staged_;
}
