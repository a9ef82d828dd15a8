#pragma once
// The one stop policy of a run's statements on one connection, used by every owner of a
// background run (a pane's load, a stream's two readers, a session's server calls):
//   1. request() returns at once. From then on the connection is armed: a statement of the
//      run that starts later fails at once, unsent (a stop that arrives before its statement
//      is never lost).
//   2. A thread of the policy's own asks the server to stop (the client's cancel), and asks
//      again every `askEvery` until the run says it has ended: a request that reached the
//      server before the statement did is followed by one that finds it.
//   3. A request waits on the server at most `requestBound` (and never past the grace): a
//      request that itself hangs holds nothing up.
//   4. When the run has not ended `grace` after the first request, the connection's link to
//      its server is cut (Driver::cutLink): a statement waiting on a server that does not
//      answer returns at once, and the connection must be opened again before its next use.
// So a stopped run ends within about `grace` whatever the server does (a driver with no link
// to cut, SQLite, stops at its next step through its own interrupt).
//
// A run's life: begin() on the owner's thread before the worker starts; ended() on the
// worker once the run's statements have all returned (the connection is not touched by the
// run after it); finish() on the owner's thread after the worker was joined. Every wait of
// the policy is bounded: finish() and the destructor join the asking thread, which ends
// within `requestBound` of ended() at the very worst (at once with the real drivers, whose
// requests give up as soon as the run ends).
//
// Thread rules: begin(), finish() and the destructor on the owner's thread; request(),
// requested(), linkCut() from any thread; ended() on the run's worker.
#include "db/Connection.h"
#include "db/Defaults.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace qv::db {

class StatementStop {
public:
    struct Times {
        std::chrono::milliseconds askEvery = defaults::kStopAskEvery;
        std::chrono::milliseconds grace = defaults::kStopGrace;
        std::chrono::milliseconds requestBound = defaults::kStopRequestBound;
    };

    StatementStop() : StatementStop(Times{}) {}
    explicit StatementStop(Times times);
    ~StatementStop();
    StatementStop(const StatementStop&) = delete;
    StatementStop& operator=(const StatementStop&) = delete;

    void setTimes(Times times) { times_ = times; } // before begin()
    const Times& times() const { return times_; }

    // A new run on `connection`: the last run's stop is forgotten.
    void begin(Connection& connection);
    // Asks the run to stop (see above). No effect when no run is going or it has ended.
    void request();
    bool requested() const;
    // The run's statements have all returned.
    void ended();
    // The run has been collected: the connection is disarmed and the asking thread joined.
    void finish();
    // The grace ran out and the link was cut: the connection needs opening again.
    bool linkCut() const;

private:
    void ask();

    Times times_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    Connection* connection_ = nullptr;
    bool running_ = false; // between begin() and ended()
    bool requested_ = false;
    bool cut_ = false;
    std::thread asker_;
    int wake_[2] = {-1, -1}; // readable once the run has ended: a request in flight gives up
};

} // namespace qv::db
