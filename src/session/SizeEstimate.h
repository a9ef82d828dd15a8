#pragma once
// How large a result would be in memory, asked of the database before the query runs: what
// --mode auto decides on.
#include "db/Connection.h"
#include "db/DbKind.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qv::session {

// The memory a comparison may assume when not told (db/Defaults.h: a share of the machine's).
uint64_t defaultMemoryLimit();

// What holding the result of `sql` (a pane's statement) in memory would take, from what the
// database knows without running it: PostgreSQL's plan (rows times width), MySQL's plan
// (rows), SQLite's file size (every table of the file counts). Nothing when the database
// gives no estimate. Runs statements on `connection`, which must be open; it waits on the
// server, so a session runs it on a worker (ServerCall).
std::optional<uint64_t> estimateResultBytes(db::Connection& connection, std::optional<db::DbKind> kind,
                                            const std::string& sql);

} // namespace qv::session
