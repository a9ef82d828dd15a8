/*
 * Runs one blocking database call on a worker thread while a watch thread enforces its time limit.
 * The worker stores what the call threw, marks it done and wakes the waiters; stop() and an
 * expired limit both go through stop_. finish() has to join both threads before start() can be
 * used again. callBounded() drives that cycle for a caller that polls for a stop.
 */
#include "session/ServerCall.h"

#include "db/Defaults.h"

#include <stdexcept>

namespace qv::session {

// Blocks until the call returns, since finish() joins without a bound; a thread still joinable at
// destruction would terminate the program.
ServerCall::~ServerCall()
{
    if (active()) {
        stop();
        finish();
    }
}

void ServerCall::start(db::Connection& connection, std::function<void()> call, std::chrono::milliseconds limit,
                       std::function<void()> onDone)
{
    if (active())
        throw std::logic_error("ServerCall: the previous call was not collected");
    done_.store(false);
    stopAsked_.store(false);
    timedOut_.store(false);
    error_ = nullptr;
    stop_.begin(connection);
    worker_ = std::thread([this, call = std::move(call), onDone = std::move(onDone)] {
        try {
            call();
        } catch (...) {
            error_ = std::current_exception();
        }
        stop_.ended();
        {
            // Without the lock, a waiter that had just tested done() but was not yet asleep could
            // miss the notification.
            const std::lock_guard lock(mutex_);
            done_.store(true, std::memory_order_release);
        }
        ended_.notify_all();
        if (onDone)
            onDone();
    });
    watch_ = std::thread([this, limit] {
        std::unique_lock lock(mutex_);
        if (!ended_.wait_for(lock, limit, [this] { return done(); })) {
            timedOut_.store(true);
            stop_.request();
        }
    });
}

void ServerCall::stop()
{
    if (!active() || done())
        return;
    stopAsked_.store(true);
    stop_.request();
}

bool ServerCall::wait(std::chrono::milliseconds bound)
{
    if (!active())
        return true;
    std::unique_lock lock(mutex_);
    return ended_.wait_for(lock, bound, [this] { return done(); });
}

ServerCall::Outcome ServerCall::finish()
{
    if (!active())
        throw std::logic_error("ServerCall: no call to collect");
    worker_.join();
    watch_.join(); // wakes at the worker's end
    stop_.finish();
    // The order matters: a stopped call often ends by throwing, and it counts as Stopped, not
    // Failed, even if the limit also ran out.
    if (stopAsked_.load())
        return Outcome::Stopped;
    if (timedOut_.load())
        return Outcome::TimedOut;
    return error_ ? Outcome::Failed : Outcome::Done;
}

BoundedEnd callBounded(ServerCall& server, db::Connection& connection, std::function<void()> call,
                       const std::string& what, const std::function<bool()>& stopRequested)
{
    constexpr auto kPoll = std::chrono::milliseconds(50);
    server.start(connection, std::move(call), defaults::kServerCallLimit);
    while (!server.wait(kPoll)) {
        if (stopRequested()) {
            server.stop();
            // On LeftBehind nothing has been joined, so the caller must keep the server and
            // connection alive until the worker ends. A call that ends in time leaves the loop and
            // is collected below.
            if (!server.wait(defaults::kLeaveBehindAfter))
                return BoundedEnd::LeftBehind;
        }
    }
    switch (server.finish()) {
    case ServerCall::Outcome::Done:
        break;
    case ServerCall::Outcome::Stopped:
        return BoundedEnd::Stopped;
    case ServerCall::Outcome::TimedOut:
        throw db::DbError(what + " got no answer within " + std::to_string(defaults::kServerCallLimit.count()) +
                          " s");
    case ServerCall::Outcome::Failed:
        server.rethrow();
    }
    return BoundedEnd::Done;
}

} // namespace qv::session
