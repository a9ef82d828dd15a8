// The test relay that other tests use to freeze a server mid-conversation: through it a
// connection works as it does directly, and once the chosen statement has been sent nothing
// comes back until the relay is released.
#include "ServerEnv.h"
#include "TcpRelay.h"

#include "db/Connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace {

using qv::test::ServerEnv;
using qv::test::TcpRelay;

class RelayTest : public testing::TestWithParam<ServerEnv (*)()> {};

TEST_P(RelayTest, ForwardsUntilTheChosenStatementThenHoldsEverythingUntilReleased)
{
    ServerEnv env = GetParam()();
    QV_NEED_SERVER(env);
    TcpRelay relay(env.host, std::stoi(env.port));
    env.port = relay.portText();
    qv::db::Connection conn;
    env.fill(conn.params());
    conn.open();
    auto scalar = [&](const std::string& sql) {
        qv::db::Query q(&conn);
        q.setSql(sql);
        q.open();
        q.rows().first();
        return q.rows().value(0).asString();
    };
    EXPECT_EQ(scalar("select 41 + 1 as v"), "42");

    relay.freezeOn("qv_frozen_marker");
    auto pending = std::async(std::launch::async, [&] { return scalar("select 7 as qv_frozen_marker"); });
    EXPECT_TRUE(relay.waitFrozen(5000));
    EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(800)), std::future_status::timeout);
    relay.release();
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(pending.get(), "7");
    EXPECT_GT(relay.bytesToServer(), 0u);
    EXPECT_GT(relay.bytesToClient(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Servers, RelayTest, testing::Values(&ServerEnv::pg, &ServerEnv::my),
                         [](const auto& info) { return info.index == 0 ? "PostgreSQL" : "MariaDB"; });

} // namespace
