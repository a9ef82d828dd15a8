/*
 * Writes a column or table name into SQL text, bare or quoted. appendIdentifier makes the choice:
 * with quoting asked for it quotes at once, otherwise nameNeedsQuotes tests the name byte by byte
 * and then against the sorted list of reserved words. quoteIdentifier is the same work into a
 * fresh string. No state is kept between calls.
 */
#include "sql/Identifiers.h"

#include <algorithm>
#include <iterator>
#include <string>

namespace qv::sql {

namespace {

// Words that the three dialects reserve (or give meaning to where a column name stands),
// in lower case and sorted. A name that is one of them is quoted even with quoting off.
constexpr std::string_view kReservedWords[] = {
    "accessible", "add", "all", "alter", "analyse", "analyze", "and", "any", "array", "as", "asc",
    "asensitive", "asymmetric", "authorization", "before", "between", "bigint", "binary", "blob",
    "both", "by", "call", "cascade", "case", "cast", "change", "char", "character", "check", "collate",
    "collation", "column", "concurrently", "condition", "constraint", "continue", "convert", "create",
    "cross", "current", "current_catalog", "current_date", "current_role", "current_schema",
    "current_time", "current_timestamp", "current_user", "cursor", "database", "databases", "day_hour",
    "day_microsecond", "day_minute", "day_second", "dec", "decimal", "declare", "default", "deferrable",
    "delayed", "delete", "desc", "describe", "deterministic", "distinct", "distinctrow", "div", "do",
    "double", "drop", "dual", "each", "else", "elseif", "enclosed", "end", "escape", "escaped",
    "except", "exists", "exit", "explain", "false", "fetch", "float", "float4", "float8", "for",
    "force", "foreign", "freeze", "from", "full", "fulltext", "generated", "get", "glob", "grant",
    "group", "having", "high_priority", "hour_microsecond", "hour_minute", "hour_second", "if",
    "ignore", "ilike", "in", "index", "infile", "initially", "inner", "inout", "insensitive", "insert",
    "int", "int1", "int2", "int3", "int4", "int8", "integer", "intersect", "interval", "into", "is",
    "isnull", "iterate", "join", "key", "keys", "kill", "lateral", "leading", "leave", "left", "like",
    "limit", "linear", "lines", "load", "localtime", "localtimestamp", "lock", "long", "longblob",
    "longtext", "loop", "low_priority", "match", "mediumblob", "mediumint", "mediumtext", "middleint",
    "minute_microsecond", "minute_second", "mod", "modifies", "natural", "no_write_to_binlog", "not",
    "notnull", "null", "numeric", "of", "offset", "on", "only", "optimize", "option", "optionally",
    "or", "order", "out", "outer", "outfile", "over", "overlaps", "partition", "placing", "pragma",
    "precision", "primary", "procedure", "purge", "range", "read", "read_write", "reads", "real",
    "recursive", "references", "regexp", "release", "rename", "repeat", "replace", "require",
    "resignal", "restrict", "return", "returning", "revoke", "right", "rlike", "row", "rows", "schema",
    "schemas", "second_microsecond", "select", "sensitive", "separator", "session_user", "set", "show",
    "signal", "similar", "smallint", "some", "spatial", "specific", "sql", "sql_big_result",
    "sql_calc_found_rows", "sql_small_result", "sqlexception", "sqlstate", "sqlwarning", "ssl",
    "starting", "stored", "straight_join", "symmetric", "system_user", "table", "tablesample",
    "terminated", "then", "tinyblob", "tinyint", "tinytext", "to", "trailing", "trigger", "true",
    "undo", "union", "unique", "unlock", "unsigned", "update", "usage", "use", "user", "using",
    "utc_date", "utc_time", "utc_timestamp", "vacuum", "values", "varbinary", "varchar", "varcharacter",
    "variadic", "varying", "verbose", "view", "virtual", "when", "where", "while", "window", "with",
    "write", "xor", "year_month", "zerofill",
};

// Folds the name to lower case and looks it up by binary search, so the list must stay in plain
// byte order: digits, then '_', then letters. That puts "int8" before "integer" and "read_write"
// before "reads"; a word added out of order can be missed.
bool isReservedWord(std::string_view name)
{
    // The longest word listed has 19 characters, so a longer name skips the copy and the search. A
    // listed word of more than 24 would never match.
    if (name.size() > 24)
        return false;
    std::string lower(name);
    // ASCII folding is enough, and free of the locale: nameNeedsQuotes has already turned away
    // names with other letters.
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return std::binary_search(std::begin(kReservedWords), std::end(kReservedWords), std::string_view(lower));
}

} // namespace

bool nameNeedsQuotes(std::string_view name, Dialect d)
{
    // The empty test comes first because name[0] needs a character. A bare leading digit would
    // read as the start of a number.
    if (name.empty() || (name[0] >= '0' && name[0] <= '9'))
        return true;
    for (char c : name) {
        const bool lower = c >= 'a' && c <= 'z';
        const bool upper = c >= 'A' && c <= 'Z';
        const bool digitOrUnderscore = (c >= '0' && c <= '9') || c == '_';
        // PostgreSQL folds a bare name to lower case: "Val" written bare is column val.
        if (upper && d == Dialect::PostgreSQL)
            return true;
        // Bytes of a multi-byte UTF-8 character fall in none of the ranges, so a Cyrillic name is
        // quoted, as is one with a space, dot, quote or semicolon.
        if (!lower && !upper && !digitOrUnderscore)
            return true;
    }
    // Letters alone do not settle it: "Order" for MySQL passes the loop above, folds to "order"
    // and is quoted as reserved.
    return isReservedWord(name);
}

void appendIdentifier(std::string& out, std::string_view name, Dialect d, bool quote)
{
    // A name comes from a database, not from the user: written bare it must name exactly
    // that column and can never end the statement, so only plain names stay bare.
    if (!quote && !nameNeedsQuotes(name, d)) {
        out += name;
        return;
    }
    const char q = d == Dialect::MySQL ? '`' : '"';
    out += q;
    // Doubling the quote character keeps it part of the name: a"b becomes "a""b" for PostgreSQL,
    // while a backtick there is copied once. Going byte by byte cannot split a UTF-8 character,
    // whose later bytes are all 0x80 or above.
    for (char c : name) {
        if (c == q)
            out += q;
        out += c;
    }
    out += q;
}

// With `quote` false the result can still be quoted, so a caller must not add quotes of its own.
std::string quoteIdentifier(std::string_view name, Dialect d, bool quote)
{
    std::string s;
    appendIdentifier(s, name, d, quote);
    return s;
}

} // namespace qv::sql
