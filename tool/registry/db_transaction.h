// A transaction on a registry database as a scope: begun when made, committed only by commit(),
// rolled back by the destructor otherwise, so that whatever throws or returns early inside it
// leaves the database as it was. It is the one way the registry holds a transaction: no code
// outside it and the engines calls begin, commit or rollback. Where a failed statement must end
// the transaction before the database is asked anything else (PostgreSQL refuses every
// statement in a failed transaction), the guard is held in a std::optional and reset.
#ifndef TOOL_DB_TRANSACTION_H
#define TOOL_DB_TRANSACTION_H

#include "registry_db.h"

class db_transaction {
 public:
  // How the transaction begins: taking the write lock at once, only when it first writes, or
  // never, reading one snapshot of the database (registry_db::begin_snapshot).
  enum class lock { AT_ONCE, ON_WRITE, READ_SNAPSHOT };

  // Begins; throws db_error.
  explicit db_transaction(registry_db &db, lock when = lock::AT_ONCE) : db_(&db) {
    if (when == lock::AT_ONCE) {
      db.begin();
    } else if (when == lock::ON_WRITE) {
      db.begin_unlocked();
    } else {
      db.begin_snapshot();
    }
  }
  ~db_transaction() {
    if (db_ != nullptr) {
      db_->rollback();
    }
  }
  db_transaction(const db_transaction &) = delete;
  db_transaction &operator=(const db_transaction &) = delete;

  // Throws db_error; the transaction is then still open, and rolled back at the end.
  void commit() {
    db_->commit();
    db_ = nullptr;
  }

 private:
  registry_db *db_;  // null once committed
};

#endif
