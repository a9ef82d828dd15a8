#pragma once
// The local store's schema and seed rows. A store file that is missing or holds no tables
// gets the six tables, the database kinds and one primary-key statement per kind, all in
// one transaction; a store that has any table is never altered.
//
// Thread rules: as the connection it is given.

#include "db/Connection.h"

namespace qv::store {

// Creates the schema when the (open) store holds no tables. Returns true when it created
// it. Throws db::DbError with SQLite's message; on failure nothing was written.
bool ensureStoreSchema(db::Connection& store);

// Runs `begin immediate` on construction and `rollback` on destruction unless commit() ran,
// so a failing sequence of store writes leaves nothing half-written.
class StoreTransaction {
public:
    explicit StoreTransaction(db::Connection& store);
    ~StoreTransaction();
    StoreTransaction(const StoreTransaction&) = delete;
    StoreTransaction& operator=(const StoreTransaction&) = delete;
    void commit();

private:
    db::Connection& store_;
    bool open_ = false;
};

} // namespace qv::store
