// A server call on the scripted driver: the owner only posts it and collects it; a stop, the
// call's time limit and a server that never answers each end it within its bound, and the
// outcome says which.
#include "session/ServerCall.h"

#include "db/Connection.h"
#include "db/ScriptedDriver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

using qv::session::ServerCall;
using Clock = std::chrono::steady_clock;
using ms = std::chrono::milliseconds;

namespace {

long long since(Clock::time_point t0)
{
    return std::chrono::duration_cast<ms>(Clock::now() - t0).count();
}

} // namespace

TEST(ServerCall, EveryEndWithinItsBound)
{
#ifdef QV_SANITIZED_BUILD
    constexpr long long kSlack = 1500;
#else
    constexpr long long kSlack = 250;
#endif
    const qv::db::StatementStop::Times times{ms(40), ms(300), ms(100)};
    enum class End { Answers, Stopped, OverItsLimit, StoppedOnASilentServer };
    struct Case {
        const char* label;
        End end;
        ServerCall::Outcome outcome;
        long long boundMs; // from the stop, or from the start for the limit
    } cases[] = {
        {"the server answers", End::Answers, ServerCall::Outcome::Done, 0},
        {"stopped", End::Stopped, ServerCall::Outcome::Stopped, 0},
        {"past its time limit", End::OverItsLimit, ServerCall::Outcome::TimedOut, 200},
        {"stopped while the server never answers", End::StoppedOnASilentServer, ServerCall::Outcome::Stopped, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto script = qv::test::useScriptedDriver();
        script->rowsThen = 3;
        script->hold = c.end != End::Answers;
        script->cancelWakes = c.end != End::StoppedOnASilentServer;
        script->cancelHangs = c.end == End::StoppedOnASilentServer;
        qv::db::Connection conn;
        conn.params().add("DriverID", "Scripted");
        conn.open();
        ServerCall call;
        call.setStopTimes(times);
        int rows = 0;
        std::atomic<bool> told{false};
        const auto t0 = Clock::now();
        call.start(
            conn,
            [&] {
                qv::db::Query q(&conn);
                q.setSql("select i");
                q.open();
                rows = q.recordCount();
            },
            c.end == End::OverItsLimit ? ms(200) : ms(60000), [&] { told = true; });
        auto from = t0;
        if (c.end == End::Stopped || c.end == End::StoppedOnASilentServer) {
            ASSERT_TRUE(script->waitHeld());
            from = Clock::now();
            call.stop();
        }
        EXPECT_TRUE(call.wait(ms(c.boundMs + kSlack)));
        EXPECT_LE(since(from), c.boundMs + kSlack);
        EXPECT_EQ(call.finish(), c.outcome);
        EXPECT_TRUE(told);
        if (c.outcome == ServerCall::Outcome::Done) {
            EXPECT_EQ(rows, 3);
        } else {
            EXPECT_NE(call.error(), nullptr); // the statement's own failure, kept for the owner
        }
        EXPECT_EQ(call.linkCut(), c.boundMs > 0 && c.end == End::StoppedOnASilentServer);
    }
}
