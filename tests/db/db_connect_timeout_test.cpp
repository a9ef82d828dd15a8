// The ConnectTimeout line of a parameter list against a server that accepts connections
// and never answers: both server drivers give up after about that many seconds with an
// error, and an attempt on another thread can be walked away from at once.
#include "SilentListener.h"
#include "db/ConnectAttempt.h"
#include "db/Connection.h"
#include "db/DbKind.h"
#include "store/ConnectionParams.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using qv::db::Connection;
using qv::db::DbKind;
using qv::db::ParamList;

namespace {

using Clock = std::chrono::steady_clock;

ParamList silentServer(const char* driver, const std::string& port, const char* timeout)
{
    ParamList p;
    qv::store::fillConnectionParams(p, std::string_view(driver) == "MySQL" ? DbKind::MySQL : DbKind::PostgreSQL,
                                    {"127.0.0.1", port, "db", "user", "secret"});
    if (timeout)
        p.add("ConnectTimeout", timeout);
    return p;
}

} // namespace

TEST(ConnectTimeout, ServerThatNeverAnswersFailsAfterTheTimeout)
{
    qv::test::SilentListener server;
    for (const char* driver : {"PG", "MySQL"}) {
        Connection c;
        c.params() = silentServer(driver, server.port(), "2");
        const auto t0 = Clock::now();
        EXPECT_THROW(c.open(), qv::db::DbError) << driver;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
        EXPECT_GE(ms, 1800) << driver;
        EXPECT_LT(ms, 6000) << driver;
        EXPECT_FALSE(c.isOpen()) << driver;
    }
}

TEST(ConnectTimeout, ValuesOfTheLine)
{
    ParamList p;
    EXPECT_EQ(qv::db::connectTimeoutSeconds(p), 0u);
    p.add("ConnectTimeout", "");
    EXPECT_EQ(qv::db::connectTimeoutSeconds(p), 0u);
    for (const char* bad : {"-1", "1.5", "x", "99999999999"}) {
        ParamList q;
        q.add("ConnectTimeout", bad);
        EXPECT_THROW(qv::db::connectTimeoutSeconds(q), qv::db::DbError) << bad;
    }
    ParamList q;
    q.add("connecttimeout", "15");
    EXPECT_EQ(qv::db::connectTimeoutSeconds(q), 15u);
    // A driver refuses a bad value before it reaches the network.
    for (const char* driver : {"PG", "MySQL"}) {
        Connection c;
        c.params() = silentServer(driver, "1", "soon");
        try {
            c.open();
            ADD_FAILURE() << driver;
        } catch (const qv::db::DbError& e) {
            EXPECT_NE(std::string(e.what()).find("Invalid connect timeout 'soon'"), std::string::npos)
                << driver << ": " << e.what();
        }
    }
}

// An abandoned attempt is given up at once: its thread ends within moments while the server
// still holds the connection silently, with a long timeout line or none at all; so does one
// still going at the end of the program (abortAll).
TEST(ConnectAttempt, AbandonedAttemptEndsItsThreadAtOnce)
{
    qv::test::SilentListener server;
    for (const char* timeout : {"30", static_cast<const char*>(nullptr)}) {
        for (const char* driver : {"PG", "MySQL"}) {
            SCOPED_TRACE(std::string(driver) + (timeout ? ", 30 s" : ", no timeout"));
            const int before = server.accepted();
            {
                qv::db::ConnectAttempt attempt(silentServer(driver, server.port(), timeout));
                while (server.accepted() == before)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                EXPECT_FALSE(attempt.wait(std::chrono::milliseconds(50))); // its bound, not forever
                EXPECT_FALSE(attempt.done());
                const auto t0 = Clock::now();
                attempt.abandon();
                EXPECT_TRUE(qv::db::ConnectAttempt::waitForAll(std::chrono::milliseconds(500)));
                EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(500));
            }
            qv::db::ConnectAttempt going(silentServer(driver, server.port(), timeout));
            while (server.accepted() == before + 1)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_TRUE(qv::db::ConnectAttempt::abortAll(std::chrono::milliseconds(500)));
            EXPECT_TRUE(going.done());
        }
    }
}

TEST(ConnectAttempt, CollectedAttemptGivesItsClientOrItsError)
{
    ParamList p;
    p.add("DriverID", "SQLite");
    p.add("Database", ::testing::TempDir() + "/no-such-file.db");
    {
        qv::db::ConnectAttempt missing(p); // no such file: a compared file must exist
        // The wait ends with the attempt, long before its bound.
        const auto t0 = Clock::now();
        ASSERT_TRUE(missing.wait(std::chrono::seconds(20)));
        EXPECT_LT(Clock::now() - t0, std::chrono::seconds(10));
        EXPECT_TRUE(missing.done());
        Connection target;
        EXPECT_THROW(missing.collectInto(target), qv::db::DbError);
        EXPECT_FALSE(target.isOpen());
    }
    ParamList memory;
    memory.add("DriverID", "SQLite");
    memory.add("Database", ":memory:");
    qv::db::ConnectAttempt opened(memory);
    ASSERT_TRUE(opened.wait(std::chrono::seconds(20)));
    EXPECT_TRUE(opened.wait(std::chrono::milliseconds(0))); // ended: at once
    Connection target;
    target.params().add("DriverID", "SQLite"); // the target keeps its own list
    opened.collectInto(target);
    ASSERT_TRUE(target.isOpen());
    EXPECT_EQ(target.params().texts(), std::vector<std::string>({"DriverID=SQLite"}));
    qv::db::Query q(&target);
    q.setSql("select 41 + 1 as n");
    q.open();
    EXPECT_EQ(q.fieldInt("n"), 42);
}
