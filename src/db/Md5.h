#pragma once
// MD5 of a byte string as 32 lower-case hex digits: the row hash of a checksum comparison,
// which PostgreSQL and MySQL compute with their own md5() and SQLite with the function the
// SQLite driver registers on each connection it opens (qv_md5, see SqliteDriver.cpp).
#include <string>
#include <string_view>

namespace qv::db {

std::string md5Hex(std::string_view bytes);

} // namespace qv::db
