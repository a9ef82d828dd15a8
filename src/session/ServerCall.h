#pragma once
// One call that waits on a server (a catalog check, a size estimate, any short statement of a
// session's own), run on a worker thread of its own so that the caller's thread only posts it
// and collects what it gave.
//
// The call runs under the stop policy of db/StatementStop.h on the connection it uses: stop()
// returns at once; the server is asked again until the statement ends, a stop that comes
// before the statement is kept for it, and a statement still going after the grace has its
// connection's link cut (the connection then needs opening again). Every call has a time
// limit: past it, the call is stopped the same way and ends TimedOut. So a call ends within
// its limit plus the policy's grace whatever its server does (with the real drivers).
//
// The owner either polls (done(), wait(bound)) or is told: onDone runs on the worker as its
// last act, and a window marshals it to its own thread. finish() then collects the outcome.
//
// Thread rules: every member function is called from the owner's thread; onDone runs on the
// worker. The connection belongs to the call from start() until finish() returns.
#include "db/Connection.h"
#include "db/StatementStop.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace qv::session {

class ServerCall {
public:
    enum class Outcome { Done, Failed, Stopped, TimedOut };

    ServerCall() = default;
    ~ServerCall(); // a call still going is stopped and waited for
    ServerCall(const ServerCall&) = delete;
    ServerCall& operator=(const ServerCall&) = delete;

    void setStopTimes(db::StatementStop::Times times) { stop_.setTimes(times); } // before start()

    // Starts `call` on the worker; it may use `connection` (open) and nothing the owner uses
    // meanwhile. Throws std::logic_error when a call is still to be collected.
    void start(db::Connection& connection, std::function<void()> call, std::chrono::milliseconds limit,
               std::function<void()> onDone = {});

    bool active() const { return worker_.joinable(); }
    bool done() const { return done_.load(std::memory_order_acquire); }
    // Asks the call to stop. Returns at once.
    void stop();
    // Waits at most `bound` for the call's end; true when it has ended (or none is active).
    bool wait(std::chrono::milliseconds bound);

    // Waits for the worker (bounded by the limit and the grace) and returns how the call ended;
    // after Failed, error() holds what it threw (rethrow() throws it again).
    Outcome finish();
    std::exception_ptr error() const { return error_; }
    void rethrow() const
    {
        if (error_)
            std::rethrow_exception(error_);
    }
    // The call's stop cut the connection's link: it must be opened again before its next use.
    bool linkCut() const { return stop_.linkCut(); }

private:
    db::StatementStop stop_;
    std::thread worker_;
    std::thread watch_; // stops the call at its limit
    std::atomic<bool> done_{false};
    std::atomic<bool> stopAsked_{false};
    std::atomic<bool> timedOut_{false};
    std::mutex mutex_;
    std::condition_variable ended_;
    std::exception_ptr error_; // written by the worker, read after the join
};

// How a call run by callBounded() ended, when it did not throw.
enum class BoundedEnd {
    Done,
    Stopped,    // a stop ended it
    LeftBehind, // a stop did not end it within defaults::kLeaveBehindAfter: it still runs
};

// Runs `call` on `server` with `connection` and waits for it, bounded by the call limit
// (defaults::kServerCallLimit), asking `stopRequested` meanwhile: a stop stops the call under
// the stop policy. Throws db::DbError "<what> got no answer within N s" when the limit passes,
// and what the call threw when it failed. After LeftBehind the call still uses `server` and
// `connection`: neither may be destroyed until the process ends.
BoundedEnd callBounded(ServerCall& server, db::Connection& connection, std::function<void()> call,
                       const std::string& what, const std::function<bool()>& stopRequested);

} // namespace qv::session
