// A transaction on a registry database as a scope: begun when made, rolled back when it ends
// without commit(), so that whatever throws inside it leaves the database as it was.
#ifndef TOOL_DB_TRANSACTION_H
#define TOOL_DB_TRANSACTION_H

#include "registry_db.h"

class db_transaction {
 public:
  // Begins; throws db_error.
  explicit db_transaction(registry_db &db) : db_(db) {
    db_.begin();
    open_ = true;
  }
  ~db_transaction() { rollback(); }
  db_transaction(const db_transaction &) = delete;
  db_transaction &operator=(const db_transaction &) = delete;

  bool open() const { return open_; }
  // Throws db_error; the transaction is then still open, and rolled back at the end.
  void commit() {
    db_.commit();
    open_ = false;
  }
  // Ends it now (a failed statement must end before the database is asked anything else).
  void rollback() {
    if (open_) {
      open_ = false;
      db_.rollback();
    }
  }

 private:
  registry_db &db_;
  bool open_ = false;
};

#endif
