#pragma once
// The statements of a checksum comparison: each server hashes its own rows, so that only the
// groups of rows whose hashes differ are looked at further and only the rows of the keys
// that differ travel (session/CompareSession.cpp drives the rounds).
//
// Every row is hashed over a canonical, typed encoding that both kinds of database compute
// alike in SQL: each field is "N" for NULL or "V", its length in bytes, "/" and its text, so
// no value can pass for a NULL and no split between fields can move; the texts are
//   - integers, Booleans (as 1 / 0) and exact decimals: their digits without trailing zeros
//     of the fraction (1.50 and 1.5 alike, as the comparison's rule has them equal);
//   - texts: their UTF-8 bytes, without trailing blanks where a fixed-length text on either
//     side or the option says so, ASCII letters lowered under the case option (the
//     comparison folds more letters than ASCII: a text that differs only there is fetched
//     and found equal on the client, never hidden);
//   - byte strings: their hex digits;
//   - dates and date-times: "YYYY-MM-DD[ HH:MM:SS.ffffff] AD|BC", a date-time with its zone
//     at UTC (the comparison reads it so against an unzoned one, and by its instant against
//     another zoned one);
//   - floating point, times and any other type only between two sides of the same kind, by
//     a text that gives every value its own (PostgreSQL's floats by their bits).
// Every encoding is at least as fine as the comparison's rule: two rows whose encodings are
// equal are equal rows. Where no such encoding exists for a column pair (a float against an
// integer, MySQL's floats, a zoned MySQL TIMESTAMP, SQLite's dates against a server's, a
// text against a byte string), the plan says which column and the comparison is streamed.
//
// A row's key is encoded the same way under the key's rule (no options), and hashed with
// MD5 on both sides (SQLite: the qv_md5 the driver registers). Groups take 32 bits of the
// key's hash modulo a power of two, so no collation can put a key in different groups on the
// two sides; a group's checksum is its row count and the sum modulo 2^64 of the rows' 64-bit
// hashes (the first 16 hex digits of the row's MD5), summed by the servers as two 32-bit
// halves so no integer overflows.
//
// Read-only: every statement is a select over the pane's query as a derived table.
#include "db/DbKind.h"
#include "db/MemTable.h"
#include "engine/CompareOptions.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv::stream {

// How one column of one side is turned into its canonical text.
enum class HashForm {
    Number,   // integers, Booleans, exact decimals
    Text,     // texts, as UTF-8
    Bytes,    // byte strings, as hex
    Date,     // "YYYY-MM-DD AD"
    DateTime, // "YYYY-MM-DD HH:MM:SS.ffffff AD"
    Zoned,    // a PostgreSQL timestamp with time zone at UTC, as DateTime
    Float,    // PostgreSQL: the float8's bits; SQLite: the shortest digits
    Raw,      // the server's own text (same kind and type on both sides)
};

struct HashColumn {
    std::string name; // as the side's result names it
    HashForm form = HashForm::Raw;
    db::FieldType type = db::FieldType::ftUnknown;
    bool trimBlanks = false; // trailing spaces do not count
    bool trimTabs = false;   // trailing tabs do not count either
    bool lowerAscii = false; // ASCII letters compared without case
};

// One side's part of a plan.
struct ChecksumSide {
    db::DbKind kind = db::DbKind::PostgreSQL;
    std::string body;              // the pane's query as a derived table's body
    std::vector<HashColumn> key;   // the key columns in the key's order
    std::vector<HashColumn> row;   // every compared column, in the same order on both sides
    std::vector<std::string> keyNames; // the key columns as the result names them
    std::vector<db::FieldType> keyTypes;

    // The hashed rows: qv_kh (the key's MD5) and qv_rh (the row's MD5).
    std::string hashedRows() const;
    // Groups of the rows whose key hash modulo `parentModulus` is one of `parents` (all rows
    // when `parents` is empty), by the key hash modulo `modulus`: qv_b, qv_c (rows),
    // qv_d (distinct keys when `distinctKeys`, else 0; MySQL: the rows), qv_h and qv_l (the sums of the high
    // and low 32 bits of the row hashes; MySQL: 0 and the sum of the whole 64 bits).
    std::string groups(uint64_t modulus, uint64_t parentModulus, const std::vector<uint64_t>& parents,
                       bool distinctKeys) const;
    // The key's and the row's 64-bit hashes (16 hex digits each) of the rows of those groups:
    // qv_kh, qv_r. (Two keys that share one are taken for a repeated key: the rows are
    // streamed, never matched by it.)
    std::string keyHashes(uint64_t modulus, const std::vector<uint64_t>& groups) const;
    // The pane's query limited to the rows whose 64-bit key hash is one of `keyHashes`, as a text
    // a pane wraps (load::wrapPaneQuery).
    std::string rowsOfKeys(const std::vector<std::string>& keyHashes) const;
};

struct ChecksumPlan {
    ChecksumSide sides[2];
    // Why the rows cannot be hashed alike on both sides (a column pair, say); empty when
    // they can.
    std::string refusal;
};

// The plan for two results whose columns `first` and `second` (a run without rows gives
// them) come from queries of kinds `kinds`; `bodies` are the queries as derived tables'
// bodies. `keyFields` are the key columns as the comparison finds them (by name). Columns
// found on one side only and ignored columns are left out, as the comparison leaves them.
// Throws db::DbError for a key column that a side does not have.
ChecksumPlan planChecksum(const db::MemTable& first, const db::MemTable& second, const db::DbKind kinds[2],
                          const std::string bodies[2], const std::vector<std::string>& keyFields,
                          const engine::CompareOptions& options);

// The sum of a group's row hashes modulo 2^64 from the two 32-bit halves' sums as decimal
// texts (high * 2^32 + low, each taken modulo 2^64); nothing for a text that is not one.
std::optional<uint64_t> combineHalves(const std::string& high, const std::string& low);

} // namespace qv::stream
