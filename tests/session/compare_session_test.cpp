// A comparison session driven as a front end drives it: the owner fills both sides, adds the
// outputs, starts, and only polls or is told. On SQLite files it compares and writes its
// script; against a server that accepts and never answers, the connect timeout fails it and a
// stop ends it at once, each within its bound and with no output written.
#include "SilentListener.h"

#include "session/CompareSession.h"
#include "store/ConnectionParams.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <unistd.h>

namespace {

using qv::session::CompareSession;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// The directory name carries the process id, so test processes running at once do not share files.
// Both tests here build the same path, which works because each removes the directory when its
// scope ends. Declare it before the session, so the session is destroyed before its files are
// deleted.
struct TempDir {
    fs::path path = fs::temp_directory_path() / ("qv_session_" + std::to_string(::getpid()));
    TempDir() { fs::create_directories(path); }
    ~TempDir() { fs::remove_all(path); }
    std::string file(const char* name) const { return (path / name).string(); }
};

// Returns nothing because the ASSERT macros need a void function. A failed one leaves only this
// helper, and the calling test carries on.
void makeDb(const std::string& file, const char* sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// Only fills in the side and opens nothing: the session connects once it is started. For SQLite
// the file path goes in the database slot, and host, port, user and password stay empty.
void sqliteSide(qv::session::SessionSide& side, const std::string& file, const char* query)
{
    side.label = file;
    side.kind = qv::db::DbKind::SQLite;
    side.queryText = query;
    qv::store::fillConnectionParams(side.connection().params(), qv::db::DbKind::SQLite, {"", "", file, "", ""});
}

void silentSide(qv::session::SessionSide& side, const std::string& port)
{
    side.label = "silent";
    side.kind = qv::db::DbKind::PostgreSQL;
    side.queryText = "select 1 as id";
    qv::store::fillConnectionParams(side.connection().params(), qv::db::DbKind::PostgreSQL,
                                    {"127.0.0.1", port, "db", "user", "secret"});
}

// Measured on the steady clock, so a change of the system time cannot upset the bounds checked
// below.
long long msSince(Clock::time_point t0)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

} // namespace

TEST(CompareSession, ComparesTwoSqliteFilesAndWritesTheScriptItWasGiven)
{
    TempDir dir;
    makeDb(dir.file("a.db"), "create table t (id integer primary key, v text);"
                             "insert into t values (1, 'x'), (2, 'y'), (3, 'z');");
    makeDb(dir.file("b.db"), "create table t (id integer primary key, v text);"
                             "insert into t values (1, 'x'), (2, 'Y'), (4, 'w');");
    qv::session::CompareSettings settings;
    settings.keys = {"id"};
    CompareSession s(settings);
    sqliteSide(s.side(0), dir.file("a.db"), "select * from t");
    sqliteSide(s.side(1), dir.file("b.db"), "select * from t");
    // No table name is given here, yet the script is expected to address t, the table the query
    // reads.
    s.addScript(0, dir.file("first.sql"), "--script1", "");
    // Atomic because the callback may run on another thread than the one that reads the flag.
    std::atomic<bool> told{false};
    s.start([&] { told = true; });
    ASSERT_TRUE(s.wait(std::chrono::seconds(20)));
    ASSERT_EQ(s.finish(), CompareSession::Outcome::Done);
    EXPECT_TRUE(told);
    const qv::session::SessionResults& r = s.results();
    EXPECT_FALSE(r.streamed);
    // By id: 1 is equal, 2 differs ('y' against 'Y', so case counts), 3 is only in the first file
    // and 4 only in the second.
    EXPECT_EQ(r.result.changed, 1);
    EXPECT_EQ(r.result.only1, 1);
    EXPECT_EQ(r.result.only2, 1);
    EXPECT_FALSE(r.equal);
    EXPECT_EQ(r.rows[0], 3);
    EXPECT_EQ(r.rows[1], 3);
    std::ifstream script(dir.file("first.sql"));
    std::stringstream text;
    text << script.rdbuf();
    EXPECT_NE(text.str().find("update t"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("delete from t"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("insert into t"), std::string::npos) << text.str();
}

TEST(CompareSession, SilentServerEndsTheSessionAtTheConnectTimeoutOrAtOnceOnAStop)
{
    qv::test::SilentListener server;
    TempDir dir;
    makeDb(dir.file("a.db"), "create table t (id integer primary key);");
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "stopped" : "timed out");
        qv::session::CompareSettings settings;
        settings.keys = {"id"};
        // The stop pass gets 30 s so that the timeout cannot be what ends it within the 2 s wait
        // below.
        settings.connectTimeout = std::chrono::seconds(stopped ? 30 : 1);
        CompareSession s(settings);
        sqliteSide(s.side(0), dir.file("a.db"), "select * from t");
        silentSide(s.side(1), server.port());
        s.addScript(0, dir.file("out.sql"), "--script1", "t");
        // Both passes share one listener, so the count is taken before the start: a connection
        // from the first pass must not pass for one of the second.
        const int before = server.accepted();
        const auto t0 = Clock::now();
        s.start();
        if (stopped) {
            // The stop should hit an attempt already under way, so wait until the listener has
            // accepted it. The 5 s limit keeps the test from hanging if no connection arrives.
            while (server.accepted() == before && msSince(t0) < 5000)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const auto stopAt = Clock::now();
            s.stop();
            ASSERT_TRUE(s.wait(std::chrono::seconds(2)));
            EXPECT_LT(msSince(stopAt), 500);
            EXPECT_EQ(s.finish(), CompareSession::Outcome::Stopped);
        } else {
            ASSERT_TRUE(s.wait(std::chrono::seconds(4)));
            // The lower bound shows that the session really waited for its 1 s timeout instead of
            // failing at once; 100 ms are left as slack.
            EXPECT_GE(msSince(t0), 900);
            ASSERT_EQ(s.finish(), CompareSession::Outcome::Failed);
            // The outcome tells only that the session failed; rethrowing brings out the error
            // itself. Its text combines the side (index 1 is "second"), that side's label and the
            // timeout set above.
            try {
                s.rethrow();
            } catch (const qv::db::DbError& e) {
                EXPECT_STREQ(e.what(), "second connection silent: no answer within 1 s");
            }
        }
        EXPECT_EQ(s.progress().stage, qv::session::SessionProgress::Stage::Ended);
        EXPECT_FALSE(s.abandoned());
        EXPECT_FALSE(fs::exists(dir.file("out.sql")));
        // The given-up attempt's thread ends by itself: nothing of the session outlives it.
        EXPECT_TRUE(qv::db::ConnectAttempt::waitForAll(std::chrono::milliseconds(1000)));
    }
}
