#pragma once
// The connection file: every stored connection with its parameter rows as one JSON
// document, so connections move between installations. Plain functions over the data
// module, shared by the connection list's export and import and by qv_store_tool.
//
// Text form written: {"connections":[{"connection_name":..,"sort_order":..,"dbms_type_id":..,
// "connection_params":{CODE:VALUE,...}},...]} on one line, every value a string, '/' escaped
// as "\/", then CR LF; encoded in Windows-1251, no byte-order mark. A character that code
// page lacks is written as a JSON escape (\uXXXX, a pair of them past U+FFFF), so the file
// stays Windows-1251 and loses nothing. Passwords travel in their scrambled stored form.
//
// Reading: the file's lines are joined, then parsed as any valid JSON layout; member names
// inside an element are compared without regard to ASCII letter case; kinds and values may
// also be JSON numbers. Every imported connection is new (ids are never carried over); a
// name already taken gains "(Копия<id>)". A kind other than PostgreSQL, MySQL and SQLite
// is refused. Error messages are Russian and name the element and member.
//
// Thread rules: as TDM (user-interface thread, or the one thread of a command-line tool).

#include "store/DataModule.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::connections {

inline constexpr const char* kConnectionFileName = "Quorvantelis.json";

// The file's bytes for every connection of the list qAliases, first to last (the list is
// opened when it is closed). The list's current row ends on its last row. Throws
// db::DbError with the store's message.
std::string connectionFileText(store::TDM& dm);

// Builds the text first and only then writes it, through a temporary file beside `path`
// that is renamed over it: a failure leaves an existing file as it was. Refuses, before
// reading anything, a target that is the open store itself or any other SQLite database
// (found by its header), which the export would destroy. Throws db::DbError.
void exportConnections(store::TDM& dm, const std::string& path);

// One element of a connection file, read and checked.
struct ImportedConnection {
    size_t element = 0; // its number in the file, from 1
    std::string name;
    bool hasName = false; // the element has a "connection_name" (only then is it checked)
    int64_t kind = 0;
    std::vector<std::pair<std::string, std::string>> params; // code and value, in file order
};

// Reads a file's bytes without touching any store. Not JSON, a wrong structure or member
// type, a kind that is not an integer or names no kind the program handles, or a missing
// "dbms_type_id" throw db::DbError naming the element and member.
std::vector<ImportedConnection> readConnectionText(std::string_view fileBytes);
// Reads the file as above; a file that cannot be read throws db::DbError.
std::vector<ImportedConnection> readConnectionFile(const std::string& path);

// Stores read connections in one store transaction, in time linear in their number, and
// returns how many. A kind the store's dbms_types lacks, or a store error, throws
// db::DbError naming the element, and nothing is stored. Does not reopen qAliases.
int storeImportedConnections(store::TDM& dm, const std::vector<ImportedConnection>& connections);

// Reading and storing together.
int importConnectionText(store::TDM& dm, std::string_view fileBytes);
int importConnections(store::TDM& dm, const std::string& path);

} // namespace qv::connections
