#pragma once
// Loading one side's query the way a pane does: wrapped with the row-mark and marker columns,
// all rows fetched into a fresh table.
#include "db/Connection.h"
#include "db/MemTable.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace qv::cli {

struct SideLoad {
    db::Connection* connection = nullptr;
    int64_t kind = 0;
    std::string query;
    db::MemTable result;
    std::atomic<int64_t> rowsFetched{0};
};

// Runs on a loading thread: opens the connection when it is closed, runs the wrapped query
// and moves its rows into load.result. Throws db::DbError.
void loadSide(SideLoad& load);

// From another thread: asks the statement running in loadSide() to stop; loadSide() then
// throws. Does nothing when nothing runs.
void cancelSide(SideLoad& load);

} // namespace qv::cli
