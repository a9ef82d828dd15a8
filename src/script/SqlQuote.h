#pragma once
// The one place where SQL literals and identifiers are written for a target database.
//
// Every value and column name that the script generator puts into a statement goes
// through these functions, so that a text can never end a literal early and a name can
// never end its quotes early, whatever it holds (quotes, backslashes, semicolons,
// line breaks).
//
// Value classes (by the column's field type):
//   - quoted: texts of every kind, GUIDs, dates, times, date-times and timestamps:
//     '...' with every ' doubled (and, for MySQL, every \ doubled as well). No CR, LF or
//     NUL ever stands raw inside a literal, so a script reads the same after any
//     conversion of its line ends: MySQL writes them \r \n \0; PostgreSQL writes a
//     text holding CR or LF as an escape string E'..\r\n..' (backslashes doubled inside)
//     and cannot hold NUL in a text at all (DbError); SQLite joins the pieces with
//     char(): 'a' || char(13, 10) || 'b';
//   - timestamps with offset: PostgreSQL '2024-01-31 13:05:00+03'; MySQL and SQLite the
//     UTC wall time (a MySQL script runs in a UTC session, see ScriptGenerator.h);
//   - bare: integers, exact decimals, floating-point numbers (shortest form that reads
//     back to the same double; -0 as '-0' for PostgreSQL, -0e0 otherwise; NaN and
//     infinities PostgreSQL's quoted words, SQLite's 9e999, and a DbError where the
//     target has no such value), Booleans (true/false for PostgreSQL, 1/0 otherwise);
//
// With the target column's type (the form that takes one), a value is written as that
// column reads it: a number or text into a Boolean column as a Boolean (a DbError when it
// is none: 2, 'x'), a Boolean into a number as 1/0, a zoned date-time into an unzoned
// column as its UTC wall time, an unzoned one into a zoned PostgreSQL column with "+00",
// an interval's text into a TIME as the same duration.
//   - binary: X'hex' for MySQL and SQLite, '\xhex'::bytea for PostgreSQL.
// NULL of any type is the word null.
//
// Thread rules: plain functions without state; safe from any thread.

#include "db/MemTable.h"
#include "sql/Dialect.h"
#include "sql/Identifiers.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::script {

// The dialects and identifier quoting live in the SQL-dialect library below this one; the
// script's code names them through here.
using sql::appendIdentifier;
using sql::Dialect;
using sql::nameNeedsQuotes;
using sql::quoteIdentifier;

// '...' literal of a text.
void appendTextLiteral(std::string& out, std::string_view text, Dialect d);

// Literal of a byte string (never null: an empty blob is X'' or '\x'::bytea).
void appendBinaryLiteral(std::string& out, std::string_view bytes, Dialect d);

// Literal of one cell of a table, by its column's type; a NULL cell gives "null".
void appendCellLiteral(std::string& out, const db::MemTable& t, uint32_t phys, int col, Dialect d);
// The same, for a target column of type `target` (ftUnknown: not known).
void appendCellLiteral(std::string& out, const db::MemTable& t, uint32_t phys, int col, Dialect d,
                       db::FieldType target);

// Convenience forms of the above (tests, one-off callers).
std::string cellLiteral(const db::MemTable& t, uint32_t phys, int col, Dialect d);

} // namespace qv::script
