// Loads two SQLite results as the panes do, compares them and optionally writes the first
// pane's update script (the second table's data for the first table):
//   compare_bench FIRST.db SECOND.db --query1 SQL --query2 SQL --key COL[,COL...]
//                 [--script FILE] [--quote] [--sequential] [--repeat N]
// The two sides load at the same time, each on a worker thread of its own, as the window's
// two panes do; --sequential loads them one after the other on the calling thread.
// Prints one JSON line (rows1 and rows2 as loaded, before placeholders):
//   {"rows1":..,"rows2":..,"changed":..,"only1":..,"only2":..,"loads":"concurrent",
//    "load1_s":..,"load2_s":..,"loads_s":..,"compare_s":..,"compare_min_s":..,"script_s":..,"peak_rss_mb":..,
//    "tables_mb":..,"files_mb":..}
// load1_s and load2_s are each side's own time, loads_s the time until both were in;
// tables_mb is the memory both loaded tables hold (after the comparison), files_mb the
// size of both database files. With --repeat N the comparison runs N times more, each on
// fresh copies of the loaded tables, and compare_s is the median of all runs (compare_min_s
// their least): a figure that a busy machine disturbs less than one run.
#include "BenchSupport.h"
#include "engine/CompareEngine.h"
#include "load/PaneLoad.h"
#include "db/Connection.h"
#include "script/ScriptGenerator.h"

#include <algorithm>
#include <cstdlib>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using qv::bench::Clock;
using qv::bench::seconds;

// One side: its connection, the pane's wrapped query and the run that loads it.
struct Side {
    qv::db::Connection conn;
    qv::db::Query query{&conn};
    qv::load::PaneLoad load;
    Clock::time_point end;

    Side(const std::string& file, const std::string& sql)
    {
        if (!std::filesystem::exists(file))
            throw qv::db::DbError("No such file: " + file);
        conn.params().add("DriverID", "SQLite");
        conn.params().add("Database", file);
        query.setSql(qv::load::wrapPaneQuery(sql, qv::db::DbKind::SQLite));
    }
    void collect(qv::load::PaneLoad::Outcome outcome, qv::db::MemTable& out)
    {
        if (outcome != qv::load::PaneLoad::Outcome::Loaded)
            throw qv::db::DbError(load.error());
        out.takeFrom(std::move(load.result()));
    }
};

// Loads both sides into t1 and t2; returns {load1, load2, both} in seconds.
std::vector<double> loadBoth(Side& s1, Side& s2, bool sequential, qv::db::MemTable& t1, qv::db::MemTable& t2)
{
    const auto t0 = Clock::now();
    if (sequential) {
        s1.collect(s1.load.runHere(s1.query), t1);
        s1.end = Clock::now();
        s2.collect(s2.load.runHere(s2.query), t2);
        s2.end = Clock::now();
        return {seconds(t0, s1.end), seconds(s1.end, s2.end), seconds(t0, s2.end)};
    }
    s1.load.start(s1.query, [&s1] { s1.end = Clock::now(); });
    s2.load.start(s2.query, [&s2] { s2.end = Clock::now(); });
    s1.collect(s1.load.finish(), t1);
    s2.collect(s2.load.finish(), t2);
    return {seconds(t0, s1.end), seconds(t0, s2.end), seconds(t0, std::max(s1.end, s2.end))};
}

// The table a simple "select ... from NAME ..." reads (the script's target), or "t".
std::string tableOf(const std::string& sql)
{
    std::string lower;
    for (char c : sql)
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    size_t at = 0;
    while ((at = lower.find("from", at)) != std::string::npos) {
        const bool startsWord = at == 0 || !std::isalnum(static_cast<unsigned char>(lower[at - 1]));
        size_t i = at + 4;
        if (startsWord && i < lower.size() && std::isspace(static_cast<unsigned char>(lower[i]))) {
            while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i])))
                ++i;
            size_t end = i;
            while (end < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[end])) ||
                                        sql[end] == '_' || sql[end] == '.' || sql[end] == '"'))
                ++end;
            if (end > i)
                return sql.substr(i, end - i);
        }
        at += 4;
    }
    return "t";
}

std::vector<std::string> splitKeys(const std::string& s)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t comma = s.find(',', start);
        std::string part = s.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!part.empty())
            out.push_back(part);
        if (comma == std::string::npos)
            return out;
        start = comma + 1;
    }
}

int usage()
{
    std::fprintf(stderr,
                 "usage: compare_bench FIRST.db SECOND.db --query1 SQL --query2 SQL --key COL[,COL...] "
                 "[--script FILE] [--quote] [--sequential]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> files;
    std::string query1, query2, keys, scriptFile;
    bool quote = false;
    bool sequential = false;
    int repeat = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string& dst) {
            if (i + 1 >= argc)
                return false;
            dst = argv[++i];
            return true;
        };
        bool ok = true;
        if (a == "--query1")
            ok = value(query1);
        else if (a == "--query2")
            ok = value(query2);
        else if (a == "--key")
            ok = value(keys);
        else if (a == "--script")
            ok = value(scriptFile);
        else if (a == "--quote")
            quote = true;
        else if (a == "--sequential")
            sequential = true;
        else if (a == "--repeat") {
            std::string n;
            ok = value(n) && (repeat = std::atoi(n.c_str())) > 0;
        }
        else if (a.rfind("--", 0) == 0)
            ok = false;
        else
            files.push_back(a);
        if (!ok)
            return usage();
    }
    const std::vector<std::string> keyFields = splitKeys(keys);
    if (files.size() != 2 || query1.empty() || query2.empty() || keyFields.empty())
        return usage();

    try {
        qv::db::MemTable t1, t2;
        Side side1(files[0], query1), side2(files[1], query2);
        const std::vector<double> loads = loadBoth(side1, side2, sequential, t1, t2);
        const int rows1 = t1.rowCount(), rows2 = t2.rowCount();

        std::vector<double> compares;
        for (int i = 0; i < repeat; ++i) {
            qv::db::MemTable c1, c2;
            c1.copyFrom(t1);
            c2.copyFrom(t2);
            const auto c0 = Clock::now();
            qv::engine::compareTables(c1, c2, keyFields);
            compares.push_back(seconds(c0, Clock::now()));
        }
        const auto c0 = Clock::now();
        const qv::engine::CompareResult r = qv::engine::compareTables(t1, t2, keyFields);
        compares.push_back(seconds(c0, Clock::now()));
        std::sort(compares.begin(), compares.end());
        const double compare = compares.size() % 2 ? compares[compares.size() / 2]
                                                   : (compares[compares.size() / 2 - 1] + compares[compares.size() / 2]) / 2;

        double script = 0;
        if (!scriptFile.empty()) {
            qv::script::ScriptOptions opt;
            opt.tableName = tableOf(query1);
            opt.keyColumns = keyFields;
            opt.quoteColumnNames = quote;
            opt.dialect = qv::script::dialectForKind(qv::db::DbKind::SQLite);
            const auto s0 = Clock::now();
            std::ofstream out(scriptFile, std::ios::binary | std::ios::trunc);
            if (!out)
                throw qv::db::DbError("Cannot write " + scriptFile);
            qv::script::GenerateUpdateScript(t2, opt, out);
            out.close();
            if (!out)
                throw qv::db::DbError("Cannot write " + scriptFile);
            script = seconds(s0, Clock::now());
        }

        const double tablesMb = static_cast<double>(t1.memoryUsage() + t2.memoryUsage()) / 1048576.0;
        const double filesMb =
            static_cast<double>(std::filesystem::file_size(files[0]) + std::filesystem::file_size(files[1])) /
            1048576.0;
        std::printf("{\"rows1\":%d,\"rows2\":%d,\"changed\":%d,\"only1\":%d,\"only2\":%d,\"loads\":\"%s\","
                    "\"load1_s\":%.6f,\"load2_s\":%.6f,\"loads_s\":%.6f,\"compare_s\":%.6f,\"compare_min_s\":%.6f,\"script_s\":%.6f,"
                    "\"peak_rss_mb\":%.1f,\"tables_mb\":%.1f,\"files_mb\":%.1f}\n",
                    rows1, rows2, r.changed, r.only1, r.only2, sequential ? "sequential" : "concurrent",
                    loads[0], loads[1], loads[2], compare, compares.front(), script, qv::bench::peakRssMb(), tablesMb, filesMb);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "compare_bench: %s\n", e.what());
        return 1;
    }
}
