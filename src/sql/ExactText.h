#pragma once
// Texts compared and ordered by their bytes, whatever the column's collation: the one spelling
// per dialect that both the script's key guards and the streamed comparison's ordering use.
// A collation may ignore case, accents or trailing blanks; these forms never do.
//
//   PostgreSQL  name::text collate "C"                       (every text type through text)
//   MySQL       cast(convert(name using utf8mb4) as binary)  (the column's own character set
//               converted first, so a latin1 column compares with a UTF-8 literal; a binary
//               string has no blank padding, unlike utf8mb4_bin)
//   SQLite      name collate binary (in an equality: name = literal collate binary)
//
// Thread rules: plain functions without state; safe from any thread.
#include "sql/Dialect.h"

#include <string>
#include <string_view>

namespace qv::sql {

// The byte-ordered form of an expression (a quoted column name, say), for order by.
void appendExactTextTerm(std::string& out, std::string_view expr, Dialect d);

// "<expr's byte form> = <literal's byte form>": true exactly when the bytes are equal.
// `literal` is a complete text literal of dialect `d`.
void appendExactTextEquals(std::string& out, std::string_view expr, std::string_view literal, Dialect d);

} // namespace qv::sql
