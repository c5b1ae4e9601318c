// A batch's devices staged on the batch's own connection before the registry's write lock is
// taken: one row a device in a temporary table, which no other connection sees and which takes
// no lock on the registry's tables (SQLite keeps it in the connection's temporary database,
// PostgreSQL in the session's own schema). record_staged_batch (registry_transaction) then
// moves them into the registry with one statement for the devices and one for their events, so
// the part that writes the registry is set work inside the database.
#ifndef TOOL_BATCH_STAGE_H
#define TOOL_BATCH_STAGE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "db_transaction.h"
#include "registry.h"

// The staged table's qualified name on the registry's engine.
std::string stage_table(const registry &target);

class batch_stage {
 public:
  // Makes the table, empty (what an earlier try left is dropped); the rows go in a transaction
  // of its own that writes only the temporary table. Throws registry_error.
  explicit batch_stage(registry &target);
  batch_stage(const batch_stage &) = delete;
  batch_stage &operator=(const batch_stage &) = delete;

  // Stages the next device (its index is the count staged before it) from its block. Refuses
  // (TOOL_INVALID) a block of no known device type.
  void add(std::span<const std::uint8_t> block);
  // Writes what is buffered and ends the stage's own transaction; returns the devices staged.
  std::size_t finish();

 private:
  void flush();

  registry &target_;
  std::string table_;
  std::optional<db_transaction> own_transaction_;  // until finish()
  std::size_t staged_ = 0;
  std::size_t buffered_ = 0;
  std::vector<db_value> params_;
};

#endif
