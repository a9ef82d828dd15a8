// Loading one side in the background, as a pane does, against the same load on the calling
// thread:
//   background_load_bench FILE.db --query SQL [--runs N]
// wraps SQL as a pane does and prints one JSON line:
//   {"rows":..,"here_s":..,"background_s":..,"ratio":..}
// here_s: PaneLoad::runHere; background_s: PaneLoad::start on a worker thread and finish()
// once the worker has ended (thread start, the progress counter and the join included).
// Each run starts in a fresh child process, the two taking turns (and the first turn
// alternating), so both pay for fresh memory alike; times are medians of N runs (default 5).
#include "BenchSupport.h"
#include "load/PaneLoad.h"
#include "db/Connection.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using qv::bench::ChildResult;
using qv::bench::Clock;

int child(bool background, const std::string& file, const std::string& sql)
{
    qv::db::Connection conn;
    conn.params().add("DriverID", "SQLite");
    conn.params().add("Database", file);
    conn.open();
    qv::db::Query query(&conn);
    query.setSql(sql);
    qv::load::PaneLoad load;
    const auto t0 = Clock::now();
    qv::load::PaneLoad::Outcome outcome;
    if (background) {
        load.start(query);
        outcome = load.finish();
    } else {
        outcome = load.runHere(query);
    }
    const double secs = qv::bench::seconds(t0, Clock::now());
    if (outcome != qv::load::PaneLoad::Outcome::Loaded) {
        std::fprintf(stderr, "background_load_bench: %s\n", load.error().c_str());
        return 1;
    }
    qv::bench::printChildResult(secs, load.result().rowCount());
    return 0;
}

ChildResult runChild(const char* mode, const std::string& file, const std::string& sql)
{
    std::string out;
    ChildResult r;
    if (!qv::bench::runProcess({"/proc/self/exe", mode, file, sql}, {}, out) ||
        !qv::bench::parseChildResult(out, r)) {
        std::fprintf(stderr, "background_load_bench: the %s run failed\n", mode);
        std::exit(1);
    }
    return r;
}

int usage()
{
    std::fprintf(stderr, "usage: background_load_bench FILE.db --query SQL [--runs N]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && !std::strcmp(argv[1], "--child-here"))
        return child(false, argv[2], argv[3]);
    if (argc == 4 && !std::strcmp(argv[1], "--child-background"))
        return child(true, argv[2], argv[3]);

    std::string file, query;
    int runs = 5;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--query") && i + 1 < argc)
            query = argv[++i];
        else if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::atoi(argv[++i]);
        else if (file.empty() && argv[i][0] != '-')
            file = argv[i];
        else
            return usage();
    }
    if (file.empty() || query.empty() || runs < 1)
        return usage();

    const std::string sql = qv::load::wrapPaneQuery(query, qv::db::DbKind::SQLite);
    std::vector<double> here, background;
    long long rows = -1;
    for (int i = 0; i < runs; ++i) {
        const bool hereFirst = i % 2 == 0;
        const ChildResult a = runChild(hereFirst ? "--child-here" : "--child-background", file, sql);
        const ChildResult b = runChild(hereFirst ? "--child-background" : "--child-here", file, sql);
        const ChildResult& h = hereFirst ? a : b;
        const ChildResult& g = hereFirst ? b : a;
        if (h.rows != g.rows || (rows >= 0 && h.rows != rows)) {
            std::fprintf(stderr, "background_load_bench: %lld rows here, %lld in the background\n", h.rows,
                         g.rows);
            return 1;
        }
        rows = h.rows;
        here.push_back(h.secs);
        background.push_back(g.secs);
    }
    const double hereS = qv::bench::median(here), backgroundS = qv::bench::median(background);
    std::printf("{\"rows\":%lld,\"runs\":%d,\"here_s\":%.3f,\"background_s\":%.3f,\"ratio\":%.3f}\n", rows,
                runs, hereS, backgroundS, backgroundS / hereS);
    return 0;
}
