#pragma once
// The one text of a row's key in messages: "id = 7, code = 'it''s', day = '2024-01-31',
// note = NULL". Numbers and truth values bare, NULL as such, every other value in single
// quotes with its own quotes doubled, so that where a value ends is never in doubt.
#include "db/MemTable.h"
#include "db/Value.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qv::db {

// The key columns `names` with their `values` (as many as both have).
std::string keyText(const std::vector<std::string>& names, const std::vector<Value>& values);

// The key of one row of `table` (a physical row): each of `names` found by name; a column
// the table lacks is shown as "?".
std::string keyText(const MemTable& table, uint32_t phys, const std::vector<std::string>& names);

} // namespace qv::db
