// Loading a PostgreSQL result the way a pane does, against psql copying the same rows out:
//   pg_load_bench --table T [--fill N] [--runs K]
// The connection comes from QV_PG_HOST, QV_PG_PORT, QV_PG_USER, QV_PG_PASSWORD and
// QV_PG_DATABASE. --fill (re)creates T with N generated rows of 8 columns (id, two
// integers, two float8, two texts with quotes and Cyrillic, a timestamp; about 30% of
// `note` NULL). Prints one JSON line:
//   {"rows":..,"load_s":..,"peak_rss_mb":..,"psql_copy_s":..,"ratio":..}
// load_s: Query::open of the wrapped "select * from T" on a PG Connection, each run in a
// fresh child process whose peak RSS (VmHWM) is the load's own. psql_copy_s:
// psql's \copy (select * from T) to /dev/null. Both are medians of K runs (default 3);
// ratio = load_s / psql_copy_s.
#include "BenchSupport.h"
#include "db/Connection.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using qv::bench::Clock;
using qv::bench::median;
using qv::bench::runProcess;
using qv::bench::seconds;

std::string env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

void connect(qv::db::Connection& conn)
{
    auto& p = conn.params();
    p.add("DriverID", "PG");
    p.add("Server", env("QV_PG_HOST"));
    p.add("Port", env("QV_PG_PORT"));
    p.add("Database", env("QV_PG_DATABASE"));
    p.add("User_Name", env("QV_PG_USER"));
    p.add("Password", env("QV_PG_PASSWORD"));
    conn.open();
}

bool plainIdentifier(const std::string& s)
{
    if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_'))
        return false;
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

void fill(const std::string& table, long long rows)
{
    qv::db::Connection conn;
    connect(conn);
    qv::db::Query q(&conn);
    auto exec = [&](const std::string& sql) {
        q.setSql(sql);
        q.execute();
    };
    exec("drop table if exists " + table);
    exec("create table " + table +
         " (id int8 primary key, a int4, b int4, x float8, y float8, name text, note text, ts timestamp)");
    // Values follow from the id alone, so every fill of the same size is the same table.
    exec("insert into " + table +
         " select g, (g * 7919) % 1000000, (g * 104729) % 2001 - 1000,"
         " ((g * 2654435761) % 100000000) / 1000.0 + 0.125, ((g * 40503) % 2000000 - 1000000) / 7.0,"
         " w[1 + g % 16] || ' ' || w[1 + (g / 16) % 16] || ' #' || g,"
         " case when g % 10 < 3 then null else"
         " w[1 + (g / 7) % 16] || ' ' || w[1 + (g / 3) % 16] || ' ' || w[1 + (g / 11) % 16] || ' ' ||"
         " w[1 + (g / 13) % 16] end,"
         " timestamp '2020-01-01' + ((g * 7919) % (5 * 365 * 86400)) * interval '1 second'"
         " from generate_series(1::int8, " +
         std::to_string(rows) +
         ") g, (select array['alpha', 'O''Brien', 'café', 'Ёлка', 'naïve', '\"quoted\"', 'delta', 'Zoë',"
         " 'Москва', 'crème', 'it''s', 'omega', 'Ålborg', 'façade', 'данные', 'x'] as w) words");
    exec("analyze " + table);
}

// The child side: one load, then "seconds rows peak_mb" on stdout.
int loadChild(const std::string& table)
{
    try {
        qv::db::Connection conn;
        connect(conn);
        qv::db::Query q(&conn);
        q.setSql(qv::bench::wrap("select * from " + table));
        const auto t0 = Clock::now();
        q.open();
        const auto t1 = Clock::now();
        qv::bench::printChildResult(seconds(t0, t1), q.recordCount());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pg_load_bench: %s\n", e.what());
        return 1;
    }
}

double psqlCopy(const std::string& table)
{
    // psql takes the connection from the environment; the password never shows in argv.
    const std::vector<std::string> extra = {
        "PGHOST=" + env("QV_PG_HOST"),         "PGPORT=" + env("QV_PG_PORT"),
        "PGUSER=" + env("QV_PG_USER"),         "PGDATABASE=" + env("QV_PG_DATABASE"),
        "PGPASSWORD=" + env("QV_PG_PASSWORD"), "PGCLIENTENCODING=UTF8"};
    std::string out;
    const auto t0 = Clock::now();
    const bool ok = runProcess({"psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-c",
                                "\\copy (select * from " + table + ") to '/dev/null'"},
                               extra, out);
    const auto t1 = Clock::now();
    if (!ok) {
        std::fprintf(stderr, "pg_load_bench: psql \\copy failed\n");
        std::exit(1);
    }
    return seconds(t0, t1);
}

int usage()
{
    std::fprintf(stderr, "usage: pg_load_bench --table T [--fill N] [--runs K]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && !std::strcmp(argv[1], "--child-load"))
        return loadChild(argv[2]);

    std::string table;
    long long fillRows = 0;
    int runs = 3;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--table") && i + 1 < argc)
            table = argv[++i];
        else if (!std::strcmp(argv[i], "--fill") && i + 1 < argc)
            fillRows = std::atoll(argv[++i]);
        else if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else
            return usage();
    }
    if (!plainIdentifier(table))
        return usage();
    if (env("QV_PG_HOST").empty()) {
        std::fprintf(
            stderr,
            "pg_load_bench: set QV_PG_HOST, QV_PG_PORT, QV_PG_USER, QV_PG_PASSWORD, QV_PG_DATABASE\n");
        return 2;
    }
    try {
        if (fillRows > 0)
            fill(table, fillRows);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pg_load_bench: %s\n", e.what());
        return 1;
    }

    std::vector<double> loads, copies;
    double peak = 0;
    long long rows = 0;
    for (int i = 0; i < runs; ++i) {
        std::string out;
        if (!runProcess({"/proc/self/exe", "--child-load", table}, {}, out)) {
            std::fprintf(stderr, "pg_load_bench: the load failed\n");
            return 1;
        }
        qv::bench::ChildResult r;
        if (!qv::bench::parseChildResult(out, r))
            return 1;
        rows = r.rows;
        loads.push_back(r.secs);
        peak = std::max(peak, r.rssMb);
        copies.push_back(psqlCopy(table));
    }
    const double load = median(loads), copy = median(copies);
    std::printf("{\"rows\":%lld,\"load_s\":%.3f,\"peak_rss_mb\":%.1f,\"psql_copy_s\":%.3f,\"ratio\":%.2f}\n",
                rows, load, peak, copy, copy > 0 ? load / copy : 0.0);
    return 0;
}
