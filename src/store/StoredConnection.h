#pragma once
// Storing a connection in the local store through the data module's named queries, as the
// connection list does: the alias row, its sort order equal to its id, then the parameter
// rows with the password scrambled. Used by qv_store_tool and by tests.
//
// Thread rules: as TDM (user-interface thread only).

#include "store/DataModule.h"

#include <cstdint>
#include <string>

namespace qv::store {

struct StoredConnection {
    std::string name;
    int64_t kind = 0; // dbms_type_id: 2 PostgreSQL, 4 MySQL, 5 SQLite
    std::string server;
    std::string port;
    std::string database;
    std::string user;
    std::string password; // as typed (UTF-8); stored scrambled
};

// Writes the connection in one store transaction and returns its new id. DATABASE is
// stored for every kind; SERVER, PORT, USERNAME and PASSWORD for kinds 2 and 4 only.
// Throws db::DbError; on failure nothing is written.
int64_t addStoredConnection(TDM& dm, const StoredConnection& c);

// The stored form of a typed password: Windows-1251 bytes ('?' for characters it lacks),
// scrambled with the installation's key.
std::string scramblePassword(const std::string& typed);

} // namespace qv::store
