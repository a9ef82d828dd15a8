#pragma once
// The table a query reads, as the script and key dialogs propose it, and whether a query
// plainly reads one table (the only case in which a script may name it unasked).
//
// A query is read as a list of top-level tokens: blanks and comments (-- to the line end,
// /* ... */) separate them, '...' literals are single tokens, a parenthesised part (a
// subquery, a function's arguments) is one token, and a word runs on through letters,
// digits, _, $, ".", any non-ASCII byte and quoted parts ("..", `..`, [..]), so that
// public."Order Lines" is one word. Keywords match without regard to letter case.
// The text is UTF-8; every character looked at is ASCII.
#include <string>
#include <string_view>

namespace qv::script {

// The word after the first top-level "from"; "" when there is none or when what follows
// is not a name (a subquery, say). The name is returned as the query spells it.
std::string extractTableName(std::string_view queryText);

// True for "select ... from NAME [where ...] [order by ...] [limit ...]" with an optional
// trailing ";": one top-level from, no alias, join, comma list, set operation or grouping.
bool isPlainOneTableQuery(std::string_view queryText);

} // namespace qv::script
