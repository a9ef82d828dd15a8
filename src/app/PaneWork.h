#pragma once
// Work of the main window on other threads, on a pane's own connection lent to it.
//
// The pane's open client moves into a connection object of the work's own for as long as
// the work runs, and comes back once it has ended. A statement that a server never
// finishes (a frozen backend, a network that stopped answering) cannot be waited for on
// the window's thread: the window then leaves the work behind with the client, and the
// pane's connection stays closed (the pane is connected again before its next statement).
// Nothing the window uses afterwards is touched by work left behind: it has its own
// connection, its own query and its own result.
//
// Thread rules: every member function is called from the window's thread; the work itself
// runs on threads of its own. A work object is destroyed only once done() is true (its
// destructor waits for its threads).

#include "db/Connection.h"
#include "load/PaneLoad.h"
#include "session/ServerCall.h"
#include "stream/StreamCompare.h"

#include <QPointer>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QObject;

namespace qv::app {

// A pane's connection lent to work: connection() holds the pane's client from construction
// on; giveBack() returns it to the pane.
class LentConnection {
public:
    explicit LentConnection(db::Connection& home);
    LentConnection(const LentConnection&) = delete;
    LentConnection& operator=(const LentConnection&) = delete;

    db::Connection& connection() { return connection_; }
    // After the work has ended: the client goes back to the pane (once).
    void giveBack();

private:
    db::Connection* home_;
    db::Connection connection_;
};

// Calls `onWindowThread` on the receiver's thread when the work posts it, unless cut()
// came first (the work was left behind, or the window is going).
class DoneNotice {
public:
    DoneNotice(QObject* receiver, std::function<void()> onWindowThread);
    void post(); // from the worker, its last act
    void cut();

private:
    std::mutex mutex_;
    QObject* receiver_;
    std::function<void()> call_;
};

// Work the window may leave behind: kept until done(), then destroyed.
class PaneWork {
public:
    virtual ~PaneWork() = default;
    virtual bool done() const = 0;
    // Cuts the work's notice to the window (for work left behind).
    virtual void forget() {}
};

// A pane's query on its lent connection (see load::PaneLoad).
struct PaneRunWork final : PaneWork {
    explicit PaneRunWork(db::Connection& home) : lent(home) {}
    ~PaneRunWork() override;
    bool done() const override { return !load.active() || load.done(); }
    void forget() override
    {
        if (notice)
            notice->cut();
    }

    LentConnection lent;
    db::Query query{&lent.connection()};
    std::shared_ptr<DoneNotice> notice;
    load::PaneLoad load;
};

// The streamed comparison on both panes' lent connections (see stream::StreamCompare).
struct StreamWork final : PaneWork {
    StreamWork(db::Connection& first, db::Connection& second) : lent1(first), lent2(second) {}
    ~StreamWork() override;
    bool done() const override { return !compare.active() || compare.done(); }
    void forget() override
    {
        if (notice)
            notice->cut();
    }

    LentConnection lent1, lent2;
    db::Query query1{&lent1.connection()};
    db::Query query2{&lent2.connection()};
    std::shared_ptr<DoneNotice> notice;
    stream::StreamCompare compare;
};

// One call on a pane's lent connection on a worker of its own (session::ServerCall, under the
// stop policy, with a time limit): catalog reads, the key detection, the columns of a query.
class ConnectionCall final : public PaneWork {
public:
    // A call without a deadline gets kNoLimit.
    static constexpr std::chrono::milliseconds kNoLimit = std::chrono::hours(24 * 365);

    ConnectionCall(db::Connection& home, std::function<void(db::Connection&)> work, std::chrono::milliseconds limit);
    ~ConnectionCall() override; // waits for its worker: only once done()
    bool done() const override { return call_.done(); }
    // Asks the statement to stop under the stop policy; returns at once.
    void stop() { call_.stop(); }
    // After done(): how the call ended. The client goes back to the pane (or is closed:
    // without giveBack, or when the stop's grace cut its link), and what the work threw is
    // thrown after Failed.
    session::ServerCall::Outcome finish(bool giveBack = true);
    // After finish(): the stop's grace cut the link, and the pane's connection stayed closed.
    bool linkCut() const { return call_.linkCut(); }

private:
    LentConnection lent_;
    std::function<void(db::Connection&)> work_;
    session::ServerCall call_; // declared last: its worker ends before what it uses goes
};

} // namespace qv::app
