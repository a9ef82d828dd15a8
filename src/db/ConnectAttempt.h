#pragma once
// Opening a connection on a thread of its own, so that the caller's thread stays free while
// a server takes its time, and can walk away from an attempt that hangs.
//
// The attempt opens a connection of its own with a copy of the parameter list; the caller
// polls done() and then takes the opened client over with collectInto(). An abandoned
// attempt is given up at once (the server clients' connects are driven without blocking and
// watch a descriptor that abandon() makes readable) and its thread closes what it opened;
// nothing of the caller's is touched after abandon(). The threads are owned here, never
// detached: abortAll() at the end of a program gives up every attempt still going and joins
// them all, so that no thread of a client library outlives main.
//
// Thread rules: the member functions are called from the caller's thread; waitForAll from
// any thread.

#include "db/Connection.h"

#include <chrono>
#include <functional>
#include <memory>

namespace qv::db {

class ConnectAttempt {
public:
    // Starts opening at once. afterOpen, when given, runs on the attempt's thread on the opened
    // connection (a check that the server answers, say); what it throws fails the attempt.
    explicit ConnectAttempt(const ParamList& params, std::function<void(Connection&)> afterOpen = {});
    ~ConnectAttempt(); // an attempt that was not collected is abandoned
    ConnectAttempt(const ConnectAttempt&) = delete;
    ConnectAttempt& operator=(const ConnectAttempt&) = delete;

    bool done() const;
    // Waits up to `bound` for the attempt to end (at once when it has); done() afterwards.
    // The caller's thread can watch its own clock and signals between waits without
    // sleeping past the attempt's end.
    bool wait(std::chrono::milliseconds bound) const;
    // After done(): closes `target` and gives it the opened client (its parameter list stays
    // as it is); throws the attempt's DbError when opening failed. Called once.
    void collectInto(Connection& target);
    // Walks away from the attempt (see above). Nothing once collected.
    void abandon();

    // Waits up to `bound` until no attempt thread is left (abandoned ones included) and joins
    // those that have ended; true when none is left. For the end of a program or a test.
    static bool waitForAll(std::chrono::milliseconds bound);
    // Gives up every attempt still going, then waitForAll(bound). For the end of a program.
    static bool abortAll(std::chrono::milliseconds bound);

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace qv::db
