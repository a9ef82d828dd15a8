#pragma once
// What a target column holds beyond its type class, by its catalog declaration: an integer
// column no fraction and nothing past its range, decimal(p,s) no more than s places and p-s
// digits before the point, a time or timestamp of n fractional digits no finer value, a
// MySQL TIMESTAMP only 1970-01-01 00:00:01 .. 2038-01-19 03:14:07 UTC, and MySQL no date
// before year 0 (1 BC). SQLite's declared types set no limits.
//
// Thread rules: plain functions without state; safe from any thread.
#include "db/MemTable.h"
#include "script/SqlQuote.h"
#include "script/TargetTable.h"

#include <cstdint>
#include <string>

namespace qv::script {

// Whether any value of a source column of type `sourceType` may be refused by `column`
// (nullptr: the catalog does not describe it) of dialect `d`.
bool hasValueLimits(const TargetColumn* column, db::FieldType sourceType, Dialect d);

// Why `column` cannot hold the cell (t, phys, col), in the words of the script's errors;
// "" when it can (a NULL always can).
std::string valueRefusal(const TargetColumn* column, const db::MemTable& t, uint32_t phys, int col,
                         Dialect d);

} // namespace qv::script
