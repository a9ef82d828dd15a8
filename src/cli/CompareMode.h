#pragma once
// How quorvantelis-compare reads the two results: whole into memory, as streams ordered by
// the key (only the differing rows kept), or chosen by the results' estimated size.
#include "db/Connection.h"
#include "db/DbKind.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qv::cli {

enum class CompareMode { Memory, Stream, Auto };

// "memory", "stream", "auto"; nothing for anything else.
std::optional<CompareMode> parseCompareMode(const std::string& text);

// A size such as "512M", "4G", "1.5T" or "1000000" (bytes); suffixes K, M, G, T (powers of
// 1024, upper or lower case, an optional "B" or "iB" after them). Nothing for anything else
// or for zero.
std::optional<uint64_t> parseSize(const std::string& text);

// A quarter of the machine's memory (the default --memory-limit).
uint64_t defaultMemoryLimit();

// What holding the result of `sql` (a pane's statement) in memory would take, from what the
// database knows without running it: PostgreSQL's plan (rows times width), MySQL's plan
// (rows), SQLite's file size (every table of the file counts). Nothing when the database
// gives no estimate. Runs statements on `connection`, which must be open.
std::optional<uint64_t> estimateResultBytes(db::Connection& connection, std::optional<db::DbKind> kind,
                                            const std::string& sql);

} // namespace qv::cli
