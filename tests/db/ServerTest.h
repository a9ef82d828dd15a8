#pragma once
// The fixture of the driver tests on a live server: an open connection to the server of
// one kind, a query to load rows with, and the checks that follow a failed statement.
#include "ServerEnv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>

namespace qv::test {

// The text of the DbError that run() throws; a failure of the test, and "", when it throws none.
template <class Run> std::string dbErrorOf(Run run)
{
    try {
        run();
        ADD_FAILURE() << "no error";
    } catch (const db::DbError& e) {
        return e.what();
    }
    return {};
}

class ServerTest : public testing::Test {
protected:
    explicit ServerTest(ServerEnv server) : env(std::move(server)) {}

    void SetUp() override
    {
        QV_NEED_SERVER(env);
        env.fill(conn.params());
        conn.open();
    }

    void exec(const std::string& sql)
    {
        db::Query e(&conn);
        e.setSql(sql);
        e.execute();
    }

    db::MemTable& select(const std::string& sql)
    {
        q.close();
        q.setSql(sql);
        q.open();
        return q.rows();
    }

    // The error of a select that must fail.
    std::string selectError(const std::string& sql)
    {
        q.close();
        q.setSql(sql);
        return dbErrorOf([&] { q.open(); });
    }

    // After a failed statement q holds no rows and the connection, still open, runs the next one.
    void expectUsableAfterError()
    {
        EXPECT_FALSE(q.rows().isActive());
        EXPECT_TRUE(conn.isOpen());
        EXPECT_EQ(select("select 1 as one").rowCount(), 1);
    }

    // The error of opening a connection with the test's user and these settings; the
    // connection stays closed.
    std::string connectError(const std::string& port, const std::string& password,
                             const std::string& database)
    {
        db::Connection bad;
        ServerEnv e = env;
        e.port = port;
        e.fill(bad.params(), env.user, password, database);
        const std::string msg = dbErrorOf([&] { bad.open(); });
        EXPECT_FALSE(bad.isOpen());
        return msg;
    }

    // Runs sql on a connection of its own once a fetch on this test's connection has
    // received 1,000 rows (or after 20 s); an error it meets lands in error.
    std::thread execWhileFetching(std::string sql, std::string& error)
    {
        return std::thread([this, sql = std::move(sql), &error] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (conn.rowsFetched() < 1000 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            try { // an exception must not escape the thread
                db::Connection admin;
                env.fill(admin.params());
                admin.open();
                db::Query k(&admin);
                k.setSql(sql);
                k.execute();
            } catch (const std::exception& e) {
                error = e.what();
            }
        });
    }

    ServerEnv env;
    db::Connection conn;
    db::Query q{&conn};
};

} // namespace qv::test
