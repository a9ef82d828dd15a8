// The worker half of a pane's run without a window: on real SQLite files the rows come back in
// a fresh table while the progress counter climbs, and SQLite's interrupt stops a statement; on
// the scripted driver a stop at each moment of a run (before the statement starts, while it
// computes, while rows stream in, never answered) ends it as cancelled, frees what it fetched
// and leaves the connection usable; a rejected statement fails with the database's text. The
// same stop on live PostgreSQL and MariaDB while their rows stream in.
#include "load/PaneLoad.h"

#include "db/Connection.h"
#include "db/ScriptedDriver.h"
#include "store/StoreTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using qv::load::PaneLoad;
using qv::test::DriverScript;
using qv::store::test::RawDb;
using qv::store::test::StoreDir;
using Clock = std::chrono::steady_clock;

namespace {

// Counts to a number that keeps SQLite busy for many seconds before its one row.
const char* const kEndless = "select count(*) as c from (with recursive n(i) as (select 1 union all"
                             " select i + 1 from n where i < 2000000000) select i from n)";

// A stop while rows stream still reads the rows the server sent before it ended the statement
// (the connection must stay usable); the sanitizers make each of those reads several times
// slower, so their build gets more time for it.
#ifdef QV_SANITIZED_BUILD
constexpr long long kStreamStopLimitMs = 3000;
#else
constexpr long long kStreamStopLimitMs = 1000;
#endif

// Stops a run the way the window does: asks, and asks again while it goes on; returns the
// milliseconds until the worker ended.
long long stopMs(PaneLoad& load)
{
    const auto t0 = Clock::now();
    auto asked = t0;
    load.cancel();
    while (!load.done()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (Clock::now() - asked > std::chrono::milliseconds(100)) {
            asked = Clock::now();
            load.cancel();
        }
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

class PaneLoadTest : public ::testing::Test {
protected:
    StoreDir dir;
    qv::db::Connection conn;
    qv::db::Query query{&conn};

    void SetUp() override
    {
        RawDb db(dir.path("t.db"));
        db.exec("create table t (id integer primary key, name text)");
        db.exec("insert into t values (1, 'a'), (2, 'b')");
        conn.params().add("DriverID", "SQLite");
        conn.params().add("Database", dir.path("t.db"));
    }

    // The connection still runs statements after whatever happened to the last one.
    void expectUsable()
    {
        PaneLoad again;
        query.setSql("select name from t order by id");
        ASSERT_EQ(again.runHere(query), PaneLoad::Outcome::Loaded) << again.error();
        EXPECT_EQ(again.result().rowCount(), 2);
        EXPECT_EQ(again.result().fieldText("name"), "a");
    }
};

} // namespace

TEST_F(PaneLoadTest, RowsArriveInAFreshTableWhileTheCounterClimbs)
{
    query.setSql(qv::load::wrapPaneQuery("with recursive n(i) as (select 1 union all select i + 1 from n"
                                        " where i < 1000000) select i, 'row ' || i as name from n",
                                        qv::db::DbKind::SQLite));
    PaneLoad load;
    bool called = false;
    load.start(query, [&] { called = true; });
    EXPECT_TRUE(load.active());
    EXPECT_THROW(load.start(query), std::logic_error); // one run at a time
    int64_t midway = 0;
    while (!load.done()) {
        const int64_t n = load.rowsFetched();
        if (n > 0 && n < 1000000)
            midway = n;
    }
    EXPECT_GT(midway, 0) << "the counter never showed a run in progress";
    ASSERT_EQ(load.finish(), PaneLoad::Outcome::Loaded) << load.error();
    EXPECT_TRUE(called);
    EXPECT_FALSE(load.active());
    const qv::db::MemTable& t = load.result();
    ASSERT_EQ(t.rowCount(), 1000000);
    EXPECT_EQ(t.columnCount(), 4); // i, name, "*", cell_list
    EXPECT_EQ(t.recNo(), 0);
    EXPECT_FALSE(query.rows().isActive()); // the rows moved, never copied
}

// SQLite's own interrupt ends the statement whether it is still computing or its rows
// stream in; the test asks while rows arrive, not after some delay.
TEST_F(PaneLoadTest, SqliteStopsWhileComputingAndWhileRowsStream)
{
    struct Case {
        const char* label;
        const char* sql;
        bool rowsFirst; // stop only once rows are counted
    } cases[] = {
        {"while the database computes", kEndless, false},
        {"while rows stream in",
         "with recursive n(i) as (select 1 union all select i + 1 from n) select i from n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        query.setSql(c.sql);
        PaneLoad load;
        load.start(query);
        while (c.rowsFirst && load.rowsFetched() == 0 && !load.done())
            std::this_thread::yield();
        ASSERT_FALSE(load.done()) << load.error();
        EXPECT_LT(stopMs(load), 1000);
        EXPECT_EQ(load.finish(), PaneLoad::Outcome::Cancelled);
        EXPECT_FALSE(load.result().isActive());
        EXPECT_EQ(load.result().memoryUsage(), 0u);
        EXPECT_FALSE(query.rows().isActive());
        expectUsable();
    }
}

// The moments of a stop, on the scripted driver: the test waits until the statement stands
// where the case needs it rather than sleeping and hoping it got there.
class ScriptedLoadTest : public ::testing::Test {
protected:
    std::shared_ptr<DriverScript> script = qv::test::useScriptedDriver();
    qv::db::Connection conn;
    qv::db::Query query{&conn};

    void SetUp() override
    {
        conn.params().add("DriverID", "Scripted");
        query.setSql("select i");
    }

    void expectStoppedAndUsable(PaneLoad& load)
    {
        EXPECT_EQ(load.finish(), PaneLoad::Outcome::Cancelled);
        EXPECT_FALSE(load.result().isActive());
        EXPECT_EQ(load.result().memoryUsage(), 0u);
        EXPECT_FALSE(query.rows().isActive());
        script->letStart();
        script->letGo();
        script->rowsFirst = 0;
        script->rowsThen = 3;
        PaneLoad again;
        ASSERT_EQ(again.runHere(query), PaneLoad::Outcome::Loaded) << again.error();
        EXPECT_EQ(again.result().rowCount(), 3);
    }
};

TEST_F(ScriptedLoadTest, StopAtAnyMomentEndsCancelledAndFreesTheRows)
{
    enum class At { RightAway, BeforeTheStatement, WhileComputing, WhileRowsStream };
    struct Case {
        const char* label;
        At at;
        int stops;
    } cases[] = {
        {"at the very start", At::RightAway, 1},
        {"before the statement starts (kept for it: it never runs)", At::BeforeTheStatement, 1},
        {"while the server computes", At::WhileComputing, 1},
        {"pressed twice", At::WhileComputing, 2},
        {"while rows stream in", At::WhileRowsStream, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        script = qv::test::useScriptedDriver();
        script->holdAtStart = c.at == At::BeforeTheStatement;
        script->rowsFirst = c.at == At::WhileRowsStream ? 70000 : 0; // more than one block
        conn.close();
        PaneLoad load;
        load.start(query);
        if (c.at == At::BeforeTheStatement) {
            ASSERT_TRUE(script->waitAtStart());
            load.cancel();
            while (script->cancelRequests() == 0)
                std::this_thread::yield();
            script->letStart(); // the request was lost on the way; the armed stop is not
        } else if (c.at != At::RightAway) {
            ASSERT_TRUE(script->waitHeld());
            EXPECT_EQ(load.rowsFetched(), script->rowsFirst);
        }
        for (int i = 1; i < c.stops; ++i)
            load.cancel();
        EXPECT_LT(stopMs(load), 1000);
        expectStoppedAndUsable(load);
    }
}

// A server that never answers the stop: a bounded wait gives up and leaves the run going, its
// stop asked; once the statement ends anyway, the run ends cancelled.
TEST_F(ScriptedLoadTest, AnUnansweredStopLeavesTheRunGoingUntilItEnds)
{
    script->cancelWakes = false;
    script->rowsFirst = 10;
    PaneLoad load;
    load.start(query);
    ASSERT_TRUE(script->waitHeld());
    EXPECT_FALSE(load.abandon(std::chrono::milliseconds(50)));
    EXPECT_TRUE(load.active());
    EXPECT_TRUE(load.cancelRequested());
    EXPECT_GE(script->cancelRequests(), 1);
    script->letGo();
    EXPECT_TRUE(load.abandon(std::chrono::seconds(10)));
    EXPECT_FALSE(load.active());
    EXPECT_FALSE(load.result().isActive());
}

// The stop policy's bounds (short timings here): whatever the server does with the request,
// a stopped run ends within its bound; one that the server keeps going is cut off after the
// grace, and its connection opens again for the next run.
TEST_F(ScriptedLoadTest, EveryStopEndsWithinItsBound)
{
    using ms = std::chrono::milliseconds;
    const qv::db::StatementStop::Times times{ms(40), ms(300), ms(100)};
#ifdef QV_SANITIZED_BUILD
    constexpr long long kSlack = 1500;
#else
    constexpr long long kSlack = 250;
#endif
    enum class At { BeforeTheStatement, DuringASort, WhileRowsStream };
    struct Case {
        const char* label;
        At at;
        bool serverStops;  // the server ends the statement when asked
        bool requestHangs; // the request itself never gets an answer
        long long boundMs;
    } cases[] = {
        {"a stop before the statement starts", At::BeforeTheStatement, true, false, 0},
        {"during a server-side sort (no row yet)", At::DuringASort, true, false, 0},
        {"while rows stream", At::WhileRowsStream, true, false, 0},
        {"a server that never acts on the request", At::WhileRowsStream, false, false, 300},
        {"a stop request that itself hangs", At::DuringASort, false, true, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        script = qv::test::useScriptedDriver();
        script->holdAtStart = c.at == At::BeforeTheStatement;
        script->rowsFirst = c.at == At::WhileRowsStream ? 5000 : 0;
        script->cancelWakes = c.serverStops;
        script->cancelHangs = c.requestHangs;
        conn.close();
        PaneLoad load;
        load.setStopTimes(times);
        load.start(query);
        auto t0 = Clock::now();
        if (c.at == At::BeforeTheStatement) {
            ASSERT_TRUE(script->waitAtStart());
            load.cancel();
            std::this_thread::sleep_for(ms(100)); // the statement is still on its way
            t0 = Clock::now();
            script->letStart();
        } else {
            ASSERT_TRUE(script->waitHeld());
            t0 = Clock::now();
            load.cancel();
        }
        EXPECT_TRUE(load.abandon(ms(c.boundMs + kSlack)));
        const long long took = std::chrono::duration_cast<ms>(Clock::now() - t0).count();
        EXPECT_LE(took, c.boundMs + kSlack);
        if (c.boundMs > 0) {
            EXPECT_GE(took, c.boundMs - 20); // the server was given its grace
            EXPECT_EQ(script->cuts(), 1);
            EXPECT_FALSE(conn.isOpen()); // cut off: the next run opens it again
        } else {
            EXPECT_EQ(script->cuts(), 0);
        }
        if (!c.requestHangs) {
            EXPECT_GE(script->cancelRequests(), c.serverStops ? 1 : 3); // asked again and again
        }
        script->cancelHangs = false;
        script->hold = false;
        script->rowsThen = 2;
        PaneLoad again;
        again.start(query);
        ASSERT_EQ(again.finish(), PaneLoad::Outcome::Loaded) << again.error();
        EXPECT_EQ(again.result().rowCount(), script->rowsFirst + 2);
    }
}

TEST_F(ScriptedLoadTest, AFailureAfterSomeRowsDropsThemAndReportsTheText)
{
    script->hold = false;
    script->rowsFirst = 5;
    script->rowsThen = 5;
    script->failure = "division by zero";
    PaneLoad load;
    load.start(query);
    EXPECT_EQ(load.finish(), PaneLoad::Outcome::Failed);
    EXPECT_EQ(load.error(), "division by zero");
    EXPECT_FALSE(load.result().isActive());
    EXPECT_FALSE(query.rows().isActive());
}

TEST_F(ScriptedLoadTest, DestroyingARunningLoadStopsIt)
{
    {
        PaneLoad load;
        load.start(query);
        ASSERT_TRUE(script->waitHeld());
    } // ends only once the statement has stopped
    EXPECT_GE(script->cancelRequests(), 1);
    script->letGo();
    PaneLoad again;
    EXPECT_EQ(again.runHere(query), PaneLoad::Outcome::Loaded) << again.error();
}

TEST_F(PaneLoadTest, AStopAfterTheLastRowChangesNothing)
{
    query.setSql("select * from t");
    PaneLoad load;
    load.start(query);
    while (!load.done())
        std::this_thread::yield();
    load.cancel(); // too late: the worker has ended
    EXPECT_FALSE(load.cancelRequested());
    ASSERT_EQ(load.finish(), PaneLoad::Outcome::Loaded);
    EXPECT_EQ(load.result().rowCount(), 2);
}

TEST_F(PaneLoadTest, RejectedStatementFailsWithTheDatabaseText)
{
    for (const char* sql : {"select * from nosuch", ""}) {
        SCOPED_TRACE(sql);
        query.setSql(sql);
        PaneLoad load;
        load.start(query);
        EXPECT_EQ(load.finish(), PaneLoad::Outcome::Failed);
        EXPECT_NE(load.error(), "");
        EXPECT_FALSE(load.result().isActive());
        expectUsable();
    }
    query.setSql("select * from nosuch");
    PaneLoad here;
    EXPECT_EQ(here.runHere(query), PaneLoad::Outcome::Failed);
    EXPECT_NE(here.error().find("nosuch"), std::string::npos);
}

// A stop while the rows of a live server stream in: the server ends the statement, what
// arrived is dropped, and the same connection runs the next statement.
TEST(PaneLoadLive, StopWhileServerRowsStreamKeepsTheConnectionUsable)
{
    struct Case {
        const char* prefix;
        const char* driverId;
        const char* sql;
    } cases[] = {
        {"PG", "PG", "select generate_series(1, 200000000) as i"},
        {"MY", "MySQL", "select seq as i from seq_1_to_200000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driverId);
        const auto env = qv::store::test::serverEnv(c.prefix);
        if (!env) {
            if (qv::store::test::serversRequired())
                FAIL() << c.prefix << " server not configured";
            continue;
        }
        qv::db::Connection conn;
        env->fill(conn.params());
        qv::db::Query query(&conn);
        query.setSql(qv::load::wrapPaneQuery(c.sql, env->kind()));
        PaneLoad load;
        load.start(query);
        const auto t0 = Clock::now();
        while (load.rowsFetched() < 10000 && !load.done() && Clock::now() - t0 < std::chrono::seconds(20))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_FALSE(load.done()) << load.error();
        EXPECT_LT(stopMs(load), kStreamStopLimitMs);
        EXPECT_EQ(load.finish(), PaneLoad::Outcome::Cancelled);
        EXPECT_FALSE(load.result().isActive());
        query.setSql("select 1 as a");
        ASSERT_EQ(load.runHere(query), PaneLoad::Outcome::Loaded) << load.error();
        EXPECT_EQ(load.result().fieldText("a"), "1");
    }
}

// MariaDB refuses a derived table with repeated column names: the pane runs the query as
// typed and adds its two columns itself, so the names are those of the other kinds. A text
// that is no query is never sent bare.
TEST(PaneLoadLive, RepeatedColumnNamesLoadOnMariadbAsElsewhere)
{
    const auto env = qv::store::test::serverEnv("MY");
    if (!env) {
        if (qv::store::test::serversRequired())
            FAIL() << "MY server not configured";
        return;
    }
    qv::db::Connection conn;
    env->fill(conn.params());
    qv::db::Query query(&conn);
    query.setSql("drop table if exists qv_pl_rep");
    query.execute();
    query.setSql("create table qv_pl_rep (id int primary key, grp int)");
    query.execute();
    query.setSql("insert into qv_pl_rep values (1, 10), (2, 20)");
    query.execute();

    const std::string join = "select * from qv_pl_rep a join qv_pl_rep b on b.id = a.id order by a.id;";
    query.setSql(qv::load::wrapPaneQuery(join, env->kind()));
    PaneLoad load;
    load.setBareFallback(qv::load::paneBareQuery(join, env->kind()));
    ASSERT_EQ(load.runHere(query), PaneLoad::Outcome::Loaded) << load.error();
    const qv::db::MemTable& t = load.result();
    std::vector<std::string> names;
    for (const auto& c : t.columns())
        names.push_back(c.name);
    EXPECT_EQ(names, (std::vector<std::string>{"id", "grp", "id_1", "grp_1", "*", "cell_list"}));
    ASSERT_EQ(t.rowCount(), 2);
    EXPECT_EQ(t.textAt(t.physAt(1), 3), "20");
    for (int pos = 0; pos < 2; ++pos)
        for (int c : {4, 5}) {
            EXPECT_FALSE(t.isNull(t.physAt(pos), c));
            EXPECT_EQ(t.textAt(t.physAt(pos), c), "");
        }

    // Without the fallback, and for a statement that is no query, the server's refusal stands.
    PaneLoad plain;
    query.setSql(qv::load::wrapPaneQuery(join, env->kind()));
    EXPECT_EQ(plain.runHere(query), PaneLoad::Outcome::Failed);
    EXPECT_NE(plain.error().find("Duplicate column name"), std::string::npos) << plain.error();
    const std::string del = "delete from qv_pl_rep";
    query.setSql(qv::load::wrapPaneQuery(del, env->kind()));
    load.setBareFallback(qv::load::paneBareQuery(del, env->kind()));
    EXPECT_EQ(load.runHere(query), PaneLoad::Outcome::Failed);
    query.setSql("select count(*) as n from qv_pl_rep");
    ASSERT_EQ(plain.runHere(query), PaneLoad::Outcome::Loaded) << plain.error();
    EXPECT_EQ(plain.result().fieldText("n"), "2");
    query.setSql("drop table qv_pl_rep");
    query.execute();
}

// What follows the last statement character is left out of the wrapped text; nothing inside
// a literal or a quoted name counts as a comment or a semicolon.
TEST(QueryBody, TrailingSemicolonsCommentsAndBlanksGoByEachKindsRules)
{
    using qv::db::DbKind;
    using qv::load::queryBody;
    constexpr DbKind PG = DbKind::PostgreSQL, MY = DbKind::MySQL, LITE = DbKind::SQLite;
    struct Case {
        std::vector<DbKind> kinds;
        const char* text;
        const char* body;
    } cases[] = {
        {{PG, MY, LITE}, "select 1 as id; -- c", "select 1 as id"},
        {{PG, MY, LITE}, "select 1 as id; /* c */", "select 1 as id"},
        {{PG, MY, LITE}, "select 1 as id;\r\n-- c\r\n", "select 1 as id"},
        {{PG, MY, LITE}, "select 1 as id -- c;\n;/* a */ /* b */ ;\n\n", "select 1 as id"},
        {{PG, MY, LITE}, "select 1; select 2;", "select 1; select 2"},
        {{PG, MY, LITE}, "select ';' as v;", "select ';' as v"},
        {{PG, MY, LITE}, "select 'a -- b' as v -- c", "select 'a -- b' as v"},
        {{PG, MY, LITE}, "select 'a /* b' as v /* c */", "select 'a /* b' as v"},
        {{PG, MY, LITE}, "select 'it''s; -- x' as v;", "select 'it''s; -- x' as v"},
        {{PG, LITE}, "select 1 as \"a;--\" ; --", "select 1 as \"a;--\""},
        {{MY, LITE}, "select 1 as `a;--` ; --", "select 1 as `a;--`"},
        {{LITE}, "select 1 as [a;--] ; --", "select 1 as [a;--]"},
        // backslashes: MySQL reads them in every literal, PostgreSQL only in E'...'
        {{MY}, "select 'a\\'; -- b' as v; -- c", "select 'a\\'; -- b' as v"},
        {{MY}, "select \"a\\\"; -- b\" as v; -- c", "select \"a\\\"; -- b\" as v"},
        {{PG}, "select E'a\\'; -- b' as v; -- c", "select E'a\\'; -- b' as v"},
        {{PG}, "select 'a\\' as v; -- c", "select 'a\\' as v"},
        {{PG}, "select $$a; -- b$$ as v; -- c", "select $$a; -- b$$ as v"},
        {{PG}, "select $q$a;$$ -- b$q$ as v; /* c */", "select $q$a;$$ -- b$q$ as v"},
        {{PG}, "select 1 as v /* a /* nested */ b */ ;", "select 1 as v"},
        // MySQL: "--" starts a comment only before a blank; "#" starts one; /*! */ is run
        {{MY}, "select 1 as v; # c", "select 1 as v"},
        {{MY}, "select 1--1", "select 1--1"},
        {{MY}, "select 1 as v /*!50000 , 2 as w */;", "select 1 as v /*!50000 , 2 as w */"},
        // unclosed literals and comments stay for the database to report
        {{PG, MY, LITE}, "select 'a; -- b", "select 'a; -- b"},
        {{PG, MY, LITE}, "select 1; /* c", "select 1; /* c"},
        {{PG, MY, LITE}, " ;\n-- only a comment\n", ""},
    };
    for (const Case& c : cases)
        for (DbKind kind : c.kinds)
            EXPECT_EQ(queryBody(c.text, kind), c.body) << c.text << " kind " << static_cast<int>(kind);
}

// The wrapped text of each ending runs on every kind and keeps literals whole.
TEST(QueryBody, EndingsRunOnEveryKind)
{
    StoreDir dir;
    RawDb(dir.path("t.db")).exec("create table t (id integer primary key)");
    struct Kind {
        const char* prefix;
        qv::db::DbKind kind;
    } kinds[] = {{"", qv::db::DbKind::SQLite}, {"PG", qv::db::DbKind::PostgreSQL}, {"MY", qv::db::DbKind::MySQL}};
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.prefix);
        qv::db::Connection conn;
        if (k.kind == qv::db::DbKind::SQLite) {
            conn.params().add("DriverID", "SQLite");
            conn.params().add("Database", dir.path("t.db"));
        } else {
            const auto env = qv::store::test::serverEnv(k.prefix);
            if (!env) {
                if (qv::store::test::serversRequired())
                    FAIL() << k.prefix << " server not configured";
                continue;
            }
            env->fill(conn.params());
        }
        qv::db::Query query(&conn);
        for (const char* ending : {"; -- c", "; /* c */", ";\n-- c", ";\r\n-- c\r\n", " /* c */ ; -- d;"}) {
            SCOPED_TRACE(ending);
            query.setSql(qv::load::wrapPaneQuery(std::string("select 1 as id, 'a; -- b /* c' as v") + ending, k.kind));
            PaneLoad load;
            ASSERT_EQ(load.runHere(query), PaneLoad::Outcome::Loaded) << load.error();
            EXPECT_EQ(load.result().fieldText("v"), "a; -- b /* c");
        }
    }
}
