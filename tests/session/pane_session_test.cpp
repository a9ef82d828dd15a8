// A window pane's session without the window: every piece of work borrows the pane's client
// and gives it back when it ends, so the pane's connection is open between them and closed
// while work has it; a connect to a server that never answers runs out of time and leaves
// the connection closed with no attempt thread behind.
#include "SilentListener.h"

#include "db/ConnectAttempt.h"
#include "session/PaneSession.h"
#include "store/ConnectionParams.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <unistd.h>

namespace {

using qv::session::PaneSession;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

template <class Pred> bool waitFor(Pred done, std::chrono::milliseconds bound = std::chrono::seconds(10))
{
    const auto end = Clock::now() + bound;
    while (!done()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace

TEST(PaneSession, EveryWorkBorrowsThePaneClientAndGivesItBack)
{
    const fs::path file = fs::temp_directory_path() / ("qv_pane_session_" + std::to_string(::getpid()) + ".db");
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "create table t (id integer primary key, v text); insert into t values (1, 'a'), (2, 'b');",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    qv::db::Connection home;
    qv::store::fillConnectionParams(home.params(), qv::db::DbKind::SQLite, {"", "", file.string(), "", ""});
    const qv::db::ParamList params = home.params();
    PaneSession pane("first", home);

    pane.startConnect(params, std::chrono::seconds(5));
    ASSERT_TRUE(waitFor([&] { return pane.connectDone(); }));
    EXPECT_FALSE(pane.connectOutOfTime());
    pane.finishConnect();
    ASSERT_TRUE(home.isOpen());
    EXPECT_EQ(home.params().value("Database"), file.string()); // its own list, unchanged

    // A run: the client is the run's until it is collected.
    pane.startRun("select * from t order by id", {}, {});
    EXPECT_FALSE(home.isOpen());
    ASSERT_TRUE(waitFor([&] { return pane.run()->done(); }));
    qv::load::PaneLoad::Outcome outcome{};
    const auto run = pane.finishRun(&outcome);
    EXPECT_EQ(outcome, qv::load::PaneLoad::Outcome::Loaded) << run->side.load().error();
    EXPECT_EQ(run->side.load().result().rowCount(), 2);
    EXPECT_TRUE(home.isOpen());
    EXPECT_EQ(pane.run(), nullptr);

    // Calls: one that succeeds and one that throws both give the client back; what the work
    // threw comes out of finish().
    int rows = 0;
    auto call = pane.startCall(
        [&rows](qv::db::Connection& c) {
            qv::db::Query q(&c);
            q.setSql("select count(*) as n from t");
            q.open();
            rows = static_cast<int>(q.rows().rowCount());
        },
        std::chrono::seconds(5));
    EXPECT_FALSE(home.isOpen());
    ASSERT_TRUE(waitFor([&] { return call->done(); }));
    EXPECT_EQ(call->finish(), qv::session::ServerCall::Outcome::Done);
    EXPECT_EQ(rows, 1);
    EXPECT_TRUE(home.isOpen());
    call = pane.startCall([](qv::db::Connection&) { throw std::runtime_error("refused"); }, std::chrono::seconds(5));
    ASSERT_TRUE(waitFor([&] { return call->done(); }));
    EXPECT_THROW(call->finish(), std::runtime_error);
    EXPECT_TRUE(home.isOpen());
    EXPECT_FALSE(call->overdue());
    EXPECT_EQ(pane.leftBehind(), 0);
    fs::remove(file);
}

TEST(PaneSession, AConnectToASilentServerRunsOutOfTimeAndLeavesNoThread)
{
    qv::test::SilentListener server;
    qv::db::Connection home;
    qv::store::fillConnectionParams(home.params(), qv::db::DbKind::PostgreSQL,
                                    {"127.0.0.1", server.port(), "db", "user", "secret"});
    PaneSession pane("first", home);
    const auto t0 = Clock::now();
    pane.startConnect(home.params(), std::chrono::milliseconds(300));
    ASSERT_TRUE(waitFor([&] { return pane.connectDone(); }, std::chrono::seconds(5)));
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
    EXPECT_TRUE(pane.connectOutOfTime());
    pane.stopConnect();
    EXPECT_FALSE(pane.connecting());
    EXPECT_FALSE(home.isOpen());
    EXPECT_TRUE(qv::db::ConnectAttempt::waitForAll(std::chrono::seconds(2)));
}
