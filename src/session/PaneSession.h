#pragma once
// One pane of a window without widgets: the work on its connection (its connect, its
// query's runs, short calls such as a catalog read, its half of a streamed comparison) and
// the work a stop could not end, kept until it has.
//
// The pane's connection (home) belongs to the window's owner of connections (its data
// module): between two pieces of work it holds the pane's parameters and its idle client.
// Each piece of work runs on a SessionSide lent that client: the client moves into the side
// for as long as the work runs and comes back once it has ended. A statement whose link the
// stop's grace cut keeps its client (it is closed with the side), and the pane's connection
// stays closed until it is opened again. Work that still has not ended kLeaveBehindAfter
// after its first stop is left behind with its client: nothing the pane uses afterwards is
// touched by it, so the pane can connect and run again at once.
//
// Every stop follows the one policy of db/StatementStop.h with the times of db/Defaults.h
// (asked again until the statement ends, the link cut at the grace); overdue() says when the
// owner is to leave the work behind, the same bound a comparison session waits.
//
// Thread rules: one owner thread calls every member; the work's onDone callbacks run on the
// work's own threads as their last act. Work is destroyed only once done() is true (its
// destructor joins its threads); work that never ends is kept for good (keepForGood()).

#include "db/Connection.h"
#include "db/Defaults.h"
#include "load/PaneLoad.h"
#include "session/CompareSession.h"
#include "session/ServerCall.h"
#include "stream/StreamCompare.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv::session {

// Work on lent clients that its owner may stop and leave behind.
class PaneWork {
public:
    virtual ~PaneWork() = default;
    virtual bool done() const = 0;
    // Asks the work to stop under the stop policy; returns at once. The first call starts the
    // clock of overdue().
    void stop();
    bool stopAsked() const { return stopAt_.has_value(); }
    // Stopped at least kLeaveBehindAfter ago and still going.
    bool overdue() const;

protected:
    virtual void requestStop() = 0;

private:
    std::optional<std::chrono::steady_clock::time_point> stopAt_;
};

// A pane's query on its lent side (see load::PaneLoad).
class PaneRun final : public PaneWork {
public:
    PaneRun(const char* which, db::Connection& home) : side(which, home) {}
    ~PaneRun() override;
    bool done() const override { return !side.load().active() || side.load().done(); }

    SessionSide side;

private:
    void requestStop() override { side.stop(); }
};

// The streamed comparison of two panes, each on its lent side (see stream::StreamCompare).
class PaneStream final : public PaneWork {
public:
    PaneStream(db::Connection& firstHome, db::Connection& secondHome)
        : first("first", firstHome), second("second", secondHome)
    {
    }
    ~PaneStream() override;
    bool done() const override { return !compare.active() || compare.done(); }
    SessionSide& side(int i) { return i == 0 ? first : second; }

    SessionSide first, second;
    stream::StreamCompare compare; // declared after the sides whose queries it runs

private:
    void requestStop() override { compare.cancel(); }
};

// One call on a pane's lent side on a worker of its own (ServerCall: the stop policy and a
// time limit): a catalog read, the key detection, the columns of a query.
class PaneCall final : public PaneWork {
public:
    // A call without a deadline gets kNoLimit.
    static constexpr std::chrono::milliseconds kNoLimit = std::chrono::hours(24 * 365);

    PaneCall(const char* which, db::Connection& home, std::function<void(db::Connection&)> work,
             std::chrono::milliseconds limit);
    ~PaneCall() override; // joins its worker: only once done()
    bool done() const override { return call_.done(); }
    // After done(): how the call ended. The client goes back to the pane (or is closed:
    // without giveBack, or when the stop's grace cut its link); what the work threw is
    // thrown after Failed.
    ServerCall::Outcome finish(bool giveBack = true);
    bool linkCut() const { return call_.linkCut(); }

private:
    void requestStop() override { call_.stop(); }

    SessionSide side_;
    std::function<void(db::Connection&)> work_;
    ServerCall call_; // declared last: its worker ends before what it uses goes
};

class PaneSession {
public:
    PaneSession(const char* which, db::Connection& home) : which_(which), home_(home) {}
    PaneSession(const PaneSession&) = delete;
    PaneSession& operator=(const PaneSession&) = delete;

    const char* which() const { return which_; }
    // The pane's connection: its parameters, and its client while no work borrows it.
    db::Connection& connection() { return home_; }

    // Opens the pane's connection on a side lent its client (the connection is closed first):
    // `params` is the connection's own parameter list with what the attempt adds (its
    // timeout line); the attempt is given up at `timeout` (zero: never). connectDone() once
    // it has ended or its time ran out (connectOutOfTime()); finishConnect() then gives the
    // opened client to the pane's connection or throws what the attempt met (db::DbError);
    // stopConnect() gives the attempt up at once (its thread ends by itself).
    void startConnect(const db::ParamList& params, std::chrono::milliseconds timeout);
    bool connecting() const { return connect_ != nullptr; }
    bool connectDone() const { return !connect_ || connect_->connectDone(); }
    bool connectOutOfTime() const { return connect_ && connect_->connectOutOfTime(); }
    void finishConnect();
    void stopConnect();

    // Runs `sql` (bareSql: load::paneBareQuery's fallback) on a side lent the pane's open
    // client; onDone runs on the run's worker as its last act.
    PaneRun& startRun(const std::string& sql, const std::string& bareSql, std::function<void()> onDone);
    // The run going or still to be collected; null when none.
    PaneRun* run() { return run_.get(); }
    const PaneRun* run() const { return run_.get(); }
    // After run()->done(): collects the run (its outcome in *outcome); the client goes back to
    // the pane unless the stop's grace cut its link. The run keeps its result and error.
    std::unique_ptr<PaneRun> finishRun(load::PaneLoad::Outcome* outcome);
    // Leaves the run going behind (its client with it; the pane's connection stays closed).
    void leaveRunBehind() { leaveBehind(std::move(run_)); }

    // A call on a side lent the pane's open client (see PaneCall).
    std::unique_ptr<PaneCall> startCall(std::function<void(db::Connection&)> work, std::chrono::milliseconds limit);

    // Keeps work that has not ended (its client with it) until it has; destroys what has.
    void leaveBehind(std::unique_ptr<PaneWork> work);
    // Collects what has ended; how much is still going.
    int leftBehind();
    // Stops the run and waits for it at most `bound`: one that ended gives its client back and
    // is dropped without its result (true), one still going is left behind (false).
    bool abandonRun(std::chrono::milliseconds bound);
    // Waits at most `bound` for the work left behind; true when none is left going.
    bool waitLeftBehind(std::chrono::milliseconds bound);
    // Work that is still going at the program's end is never freed (it may use its client).
    void keepForGood();

private:
    const char* which_;
    db::Connection& home_;
    std::unique_ptr<SessionSide> connect_;
    std::unique_ptr<PaneRun> run_;
    std::vector<std::unique_ptr<PaneWork>> leftBehind_;
};

} // namespace qv::session
