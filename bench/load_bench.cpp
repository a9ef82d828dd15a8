// Loading a result the way a pane does, against the cost of merely reading it:
//   load_bench FILE.db --query SQL
// wraps SQL as a pane does ("*" and cell_list columns) and prints one JSON line:
//   {"rows":..,"load_s":..,"floor_s":..,"ratio":..,"peak_rss_mb":..,"file_mb":..}
// floor_s: the same wrapped statement stepped through sqlite3 with every column of every
// row read by the sqlite3_column_* call of its storage class (the file opened as the
// driver opens it: no per-call mutex, the same page cache size).
// load_s: Query::open on a SQLite Connection.
// Each run starts in a fresh child process, floor and load taking turns, so both pay for
// fresh memory alike and noise from other programs falls on both; the load's peak RSS
// (VmHWM) is its own. Times are medians of 3 runs; peak_rss_mb is the largest.
#include "BenchSupport.h"
#include "db/Connection.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using qv::bench::ChildResult;
using qv::bench::Clock;
using qv::bench::median;
using qv::bench::seconds;

// ---- SQLite ------------------------------------------------------------------------

double sqliteFloor(const std::string& file, const std::string& sql, long long& rows)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
        std::fprintf(stderr, "load_bench: %s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
    sqlite3_exec(db, "PRAGMA cache_size=10000", nullptr, nullptr, nullptr);
    const auto t0 = Clock::now();
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "load_bench: %s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
    const int n = sqlite3_column_count(st);
    uint64_t sink = 0;
    rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        ++rows;
        for (int c = 0; c < n; ++c) {
            switch (sqlite3_column_type(st, c)) {
            case SQLITE_INTEGER:
                sink += static_cast<uint64_t>(sqlite3_column_int64(st, c));
                break;
            case SQLITE_FLOAT:
                sink += static_cast<uint64_t>(sqlite3_column_double(st, c));
                break;
            case SQLITE_TEXT:
                sink += reinterpret_cast<uintptr_t>(sqlite3_column_text(st, c));
                sink += static_cast<uint64_t>(sqlite3_column_bytes(st, c));
                break;
            case SQLITE_BLOB:
                sink += reinterpret_cast<uintptr_t>(sqlite3_column_blob(st, c));
                sink += static_cast<uint64_t>(sqlite3_column_bytes(st, c));
                break;
            default:
                break;
            }
        }
    }
    sqlite3_finalize(st);
    const auto t1 = Clock::now();
    sqlite3_close(db);
    if (sink == 42)
        std::fprintf(stderr, " ");
    return seconds(t0, t1);
}

// The child side of a floor run: "seconds rows peak_mb" on stdout.
int sqliteFloorChild(const std::string& file, const std::string& sql)
{
    long long rows = 0;
    const double s = sqliteFloor(file, sql, rows);
    qv::bench::printChildResult(s, rows);
    return 0;
}

// The child side of a load run: "seconds rows peak_mb" on stdout.
int sqliteLoadChild(const std::string& file, const std::string& sql)
{
    try {
        qv::db::Connection conn;
        conn.params().add("DriverID", "SQLite");
        conn.params().add("Database", file);
        qv::db::Query q(&conn);
        q.setSql(sql);
        const auto t0 = Clock::now();
        q.open();
        const auto t1 = Clock::now();
        qv::bench::printChildResult(seconds(t0, t1), q.recordCount());
        if (std::getenv("QV_BENCH_VERBOSE"))
            std::fprintf(stderr, "table memory %.1f MB\n",
                         static_cast<double>(q.rows().memoryUsage()) / 1048576.0);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "load_bench: %s\n", e.what());
        return 1;
    }
}

// Runs this program again as "MODE FILE SQL" (--child-load or --child-floor) so that the
// run starts in a fresh process and its VmHWM is that run's alone.
ChildResult runChild(const char* self, const char* mode, const std::string& file, const std::string& sql)
{
    std::string out;
    ChildResult r;
    if (!qv::bench::runProcess({self, mode, file, sql}, {}, out) || !qv::bench::parseChildResult(out, r)) {
        std::fprintf(stderr, "load_bench: the %s run failed\n", mode + 8);
        std::exit(1);
    }
    return r;
}

int usage()
{
    std::fprintf(stderr, "usage: load_bench FILE.db --query SQL\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && !std::strcmp(argv[1], "--child-load"))
        return sqliteLoadChild(argv[2], argv[3]);
    if (argc == 4 && !std::strcmp(argv[1], "--child-floor"))
        return sqliteFloorChild(argv[2], argv[3]);

    std::string file, query, pgConninfo;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--query") && i + 1 < argc)
            query = argv[++i];
        else if (!std::strcmp(argv[i], "--pg") && i + 1 < argc)
            pgConninfo = argv[++i];
        else if (file.empty() && argv[i][0] != '-')
            file = argv[i];
        else
            return usage();
    }
    if (query.empty())
        return usage();
    if (!pgConninfo.empty()) {
        // PostgreSQL mode: its floor (libpq, every value read) and its load (a PG Connection)
        // plug in here beside the SQLite ones.
        std::fprintf(stderr, "load_bench: --pg is not available in this build\n");
        return 2;
    }
    if (file.empty())
        return usage();

    const std::string sql = qv::bench::wrap(query);
    std::vector<double> floors, loads;
    long long rows = -1;
    double peak = 0;
    for (int i = 0; i < 3; ++i) {
        const ChildResult f = runChild("/proc/self/exe", "--child-floor", file, sql);
        const ChildResult l = runChild("/proc/self/exe", "--child-load", file, sql);
        if (l.rows != f.rows || (rows >= 0 && f.rows != rows)) {
            std::fprintf(stderr, "load_bench: loaded %lld rows, read %lld\n", l.rows, f.rows);
            return 1;
        }
        rows = f.rows;
        floors.push_back(f.secs);
        loads.push_back(l.secs);
        peak = std::max(peak, l.rssMb);
    }
    const double floorS = median(floors), loadS = median(loads);
    const double fileMb = static_cast<double>(std::filesystem::file_size(file)) / (1024.0 * 1024.0);
    std::printf("{\"rows\":%lld,\"load_s\":%.3f,\"floor_s\":%.3f,\"ratio\":%.3f,\"peak_rss_mb\":%.1f,"
                "\"file_mb\":%.1f}\n",
                rows, loadS, floorS, loadS / floorS, peak, fileMb);
    return 0;
}
