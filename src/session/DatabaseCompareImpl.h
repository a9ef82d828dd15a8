#pragma once
// The run's state of a DatabaseCompare, shared by its implementation files.
#include "script/TargetTable.h"
#include "session/DatabaseCompare.h"

#include <map>
#include <memory>

namespace qv::session {

struct DatabaseCompare::Impl {
    // A compared pair whose results a combined script needs: its session (which owns both
    // results) and, per direction kept, the target table's catalog.
    struct Kept {
        std::unique_ptr<CompareSession> session;
        script::TargetTable table[2];
        bool described[2] = {false, false};
        std::string tableName[2]; // as the scripts name each side's table
    };
    std::map<size_t, Kept> kept; // by index into results_
    // Sessions left behind on a server that did not stop: never destroyed.
    std::vector<CompareSession*> leftBehind;
    // With a snapshot: each PostgreSQL side's transaction that exported it, open while the
    // pairs read.
    std::unique_ptr<SessionSide> exporter[2];
};

// The table as a statement names it on a side: PostgreSQL schema-qualified, both parts
// quoted; MySQL and SQLite the quoted name (the connection's own database).
std::string qualifiedTableName(db::DbKind kind, const std::string& schema, const std::string& table);

} // namespace qv::session
