#pragma once
// The connection file: every stored connection with its parameter rows as one JSON
// document, so connections move between installations. Plain functions over the data
// module, shared by the connection list's export and import and by qv_store_tool.
//
// Text form written: {"connections":[{"connection_name":..,"sort_order":..,"dbms_type_id":..,
// "connection_params":{CODE:VALUE,...}},...]} on one line, every value a string, '/' escaped
// as "\/", then CR LF; encoded in Windows-1251 ('?' for what it cannot hold), no byte-order
// mark. Passwords travel in their scrambled stored form.
//
// Reading: the file's lines are joined, then parsed as any valid JSON layout; member names
// inside an element are compared without regard to ASCII letter case; kinds and values may
// also be JSON numbers. Every imported connection is new (ids are never carried over); a
// name already taken gains "(Копия<id>)".
//
// Thread rules: as TDM (user-interface thread, or the one thread of a command-line tool).

#include "store/DataModule.h"

#include <string>
#include <string_view>

namespace qv::connections {

inline constexpr const char* kConnectionFileName = "Quorvantelis.json";

// The file's bytes for every connection of the list qAliases, first to last (the list is
// opened when it is closed). The list's current row ends on its last row. Throws
// db::DbError with the store's message.
std::string connectionFileText(store::TDM& dm);

// Builds the text first and only then writes it, through a temporary file beside `path`
// that is renamed over it: a failure leaves an existing file as it was. Throws db::DbError.
void exportConnections(store::TDM& dm, const std::string& path);

// Stores the connections of a file's bytes in one store transaction and returns how many.
// Any failure (not JSON, a wrong structure or member type, a kind that is not an integer, a
// missing "dbms_type_id", a store error) throws db::DbError naming the element and member,
// and stores nothing. Does not reopen qAliases.
int importConnectionText(store::TDM& dm, std::string_view fileBytes);

// Reads the file and imports it as above; a file that cannot be read throws db::DbError.
int importConnections(store::TDM& dm, const std::string& path);

} // namespace qv::connections
