#pragma once
// Storing connections in the local store through the data module's named queries: the
// alias row, its sort order, then the parameter rows with the password scrambled. The
// connection list, the import, qv_store_tool and the tests all write the store through
// these functions.
//
// Thread rules: as TDM (user-interface thread only).

#include "store/DataModule.h"
#include "store/StoreSchema.h"

#include <cstdint>
#include <string>

namespace qv::store {

struct StoredConnection {
    std::string name;
    int64_t kind = 0; // dbms_type_id as stored (see db/DbKind.h)
    std::string server;
    std::string port;
    std::string database;
    std::string user;
    std::string password; // as typed (UTF-8); stored scrambled
};

// Writes the connection in one store transaction and returns its new id. DATABASE is
// stored for every kind; SERVER, PORT, USERNAME and PASSWORD for the server kinds only.
// Throws db::DbError (a password that cannot be stored included); on failure nothing is
// written.
int64_t addStoredConnection(TDM& dm, const StoredConnection& c);

// Rewrites connection `id` in one store transaction: its name and kind, and every
// parameter row (SERVER, PORT, DATABASE, USERNAME, PASSWORD scrambled), whatever the kind,
// so that switching the kind back finds the values again. Throws db::DbError; on failure
// nothing is written.
void updateStoredConnection(TDM& dm, int64_t id, const StoredConnection& c);

// Copies connection `id` (of kind `kind`) under a new name with its parameter rows as
// stored, in one store transaction, and returns the copy's id; the copy sorts last.
int64_t copyStoredConnection(TDM& dm, int64_t id, const std::string& newName, int64_t kind);

// Deletes connection `id` and its parameter rows in one store transaction.
void deleteStoredConnection(TDM& dm, int64_t id);

// Why a typed password cannot be stored, or "" when it can: the stored form is Windows-1251
// text, so a character that code page lacks would come back as '?', and the connection
// would log in with another password than the one typed (and tested). The message names
// the characters.
std::string passwordNotStorable(const std::string& typed);

// The stored form of a typed password: its Windows-1251 bytes scrambled with the
// installation's key. Throws db::DbError with passwordNotStorable's message for a password
// that cannot be stored.
std::string scramblePassword(const std::string& typed);
// The typed form (UTF-8) of a stored, scrambled password.
std::string unscramblePassword(const std::string& stored);

// Runs `writes` in one store transaction, opening the store when it is closed, and commits:
// after a failure nothing of it stays in the store.
template <class Writes> void writeInTransaction(TDM& dm, Writes&& writes)
{
    if (!dm.FDConnection3.isOpen())
        dm.FDConnection3.open();
    StoreTransaction tx(dm.FDConnection3);
    writes();
    tx.commit();
}

// The single writes of the connection list and the import, each running its named query
// afresh. They open no transaction of their own: callers wrap a whole flow in one.

// Inserts a connection row and returns its new id. Its sort order is its id, or, when the
// store reuses the id of a deleted connection (or the order was moved past it), the lowest
// value above every sort order stored: a new connection always sorts last and never shares
// its sort order with another, which would make moving it do nothing.
int64_t InsertAlias(TDM& dm, const std::string& aliasName, int64_t dbmsTypeId);
// The same for many inserts in one transaction: `nextSortOrder` starts at
// nextSortOrder(dm) and each insert advances it, so the store is not read again per row.
int64_t InsertAlias(TDM& dm, const std::string& aliasName, int64_t dbmsTypeId, int64_t& nextSortOrder);
// The lowest value above every stored sort order (1 for an empty store).
int64_t nextSortOrder(TDM& dm);
void InsertConnParam(TDM& dm, int64_t aliasId, const std::string& paramCode, const std::string& paramValue);
void SetSortOrder(TDM& dm, int64_t aliasId, int64_t sortOrder);
void RenameAlias(TDM& dm, int64_t aliasId, const std::string& aliasName);
// Updates the parameter row of this code, or inserts it when the connection has none
// (or only a null value) for it.
void SaveConnParam(TDM& dm, int64_t aliasId, const std::string& paramCode, const std::string& paramValue);

} // namespace qv::store
