#pragma once
// Column and table names written into SQL for a dialect: the one place where a name is quoted,
// so that a name can never end its quotes early, whatever it holds.
//
// Thread rules: plain functions without state; safe from any thread.
#include "sql/Dialect.h"

#include <string>
#include <string_view>

namespace qv::sql {

// Column name. Quoted: "name" (PostgreSQL, SQLite) or `name` (MySQL), the quote character
// doubled inside. Without `quote` a name stays bare only when bare it names exactly that
// column (see nameNeedsQuotes); any other name is quoted all the same.
void appendIdentifier(std::string& out, std::string_view name, Dialect d, bool quote);
std::string quoteIdentifier(std::string_view name, Dialect d, bool quote);

// True when `name` written bare would not name exactly that column of dialect `d`: empty,
// a character other than ASCII letters, digits and _, a leading digit, a reserved word, and
// for PostgreSQL (which folds bare names to lower case) an upper-case letter.
bool nameNeedsQuotes(std::string_view name, Dialect d);

} // namespace qv::sql
