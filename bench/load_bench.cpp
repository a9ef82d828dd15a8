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
#include "db/Connection.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

std::string wrap(const std::string& q)
{
    return "select e8z9fc77.*, '' as \"*\", '' as cell_list from (" + q + ") e8z9fc77";
}

double peakRssMb()
{
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return 0;
    char line[256];
    double mb = 0;
    while (std::fgets(line, sizeof line, f))
        if (!std::strncmp(line, "VmHWM:", 6))
            mb = std::atof(line + 6) / 1024.0;
    std::fclose(f);
    return mb;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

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
    std::printf("%.6f %lld %.1f\n", s, rows, peakRssMb());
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
        std::printf("%.6f %d %.1f\n", seconds(t0, t1), q.recordCount(), peakRssMb());
        if (std::getenv("QV_BENCH_VERBOSE"))
            std::fprintf(stderr, "table memory %.1f MB\n",
                         static_cast<double>(q.rows().memoryUsage()) / 1048576.0);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "load_bench: %s\n", e.what());
        return 1;
    }
}

struct ChildResult {
    double secs = 0, rssMb = 0;
    long long rows = 0;
};

// Runs this program again as "MODE FILE SQL" (--child-load or --child-floor) so that the
// run starts in a fresh process and its VmHWM is that run's alone.
ChildResult runChild(const char* self, const char* mode, const std::string& file, const std::string& sql)
{
    int fds[2];
    if (pipe(fds) != 0)
        std::exit(1);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        execl(self, self, mode, file.c_str(), sql.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buf[256];
    ssize_t k;
    while ((k = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(k));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ChildResult r;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(out.c_str(), "%lf %lld %lf", &r.secs, &r.rows, &r.rssMb) != 3) {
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

    const std::string sql = wrap(query);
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
