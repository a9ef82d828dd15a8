// The session settings a server connection sends right after its login (PostgreSQL's
// extra_float_digits and DateStyle, MySQL's time_zone) wait on the server like any statement:
// through a relay that goes silent once they are sent, a connect with a timeout fails within
// about that timeout, and an attempt without one is given up at once.
#include "ServerEnv.h"
#include "TcpRelay.h"

#include "db/ConnectAttempt.h"
#include "db/Connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using qv::test::ServerEnv;
using qv::test::TcpRelay;
using Clock = std::chrono::steady_clock;

struct Server {
    ServerEnv (*env)();
    const char* setting; // the text of the statement the relay freezes on
};

class SessionSettings : public testing::TestWithParam<Server> {};

TEST_P(SessionSettings, SilentServerAfterTheLoginCostsTheTimeoutOrNothingWhenGivenUp)
{
    ServerEnv env = GetParam().env();
    QV_NEED_SERVER(env);
    {
        TcpRelay relay(env.host, std::stoi(env.port));
        ServerEnv through = env;
        through.port = relay.portText();
        relay.freezeOn(GetParam().setting);
        qv::db::Connection conn;
        through.fill(conn.params());
        conn.params().add("ConnectTimeout", "1");
        const auto t0 = Clock::now();
        try {
            conn.open();
            ADD_FAILURE() << "the connect succeeded";
        } catch (const qv::db::DbError& e) {
            EXPECT_NE(std::string(e.what()).find("did not answer within 1 s after the login"), std::string::npos)
                << e.what();
        }
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
        EXPECT_TRUE(relay.frozen());
        EXPECT_LT(ms, 3000);
        EXPECT_FALSE(conn.isOpen());
    }
    {
        TcpRelay relay(env.host, std::stoi(env.port));
        ServerEnv through = env;
        through.port = relay.portText();
        relay.freezeOn(GetParam().setting);
        qv::db::ParamList params;
        through.fill(params); // no timeout line: only giving up ends the wait
        qv::db::ConnectAttempt attempt(params);
        ASSERT_TRUE(relay.waitFrozen(5000));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(attempt.done());
        const auto t0 = Clock::now();
        attempt.abandon();
        EXPECT_TRUE(qv::db::ConnectAttempt::waitForAll(std::chrono::milliseconds(1000)));
        EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(1000));
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, SessionSettings,
                         testing::Values(Server{&ServerEnv::pg, "extra_float_digits"},
                                         Server{&ServerEnv::my, "time_zone"}),
                         [](const auto& info) { return info.index == 0 ? "PostgreSQL" : "MariaDB"; });

} // namespace
