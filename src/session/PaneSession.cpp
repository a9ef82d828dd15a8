#include "session/PaneSession.h"

#include <stdexcept>
#include <thread>

namespace qv::session {

using Clock = std::chrono::steady_clock;

void PaneWork::stop()
{
    if (!stopAt_)
        stopAt_ = Clock::now();
    requestStop(); // the policy asks again by itself; a second request adds nothing
}

bool PaneWork::overdue() const
{
    return stopAt_ && !done() && Clock::now() - *stopAt_ >= defaults::kLeaveBehindAfter;
}

PaneRun::~PaneRun()
{
    side.load().abandon(); // the run has ended: this only joins its threads
}

PaneStream::~PaneStream()
{
    compare.abandon();
}

PaneCall::PaneCall(const char* which, db::Connection& home, std::function<void(db::Connection&)> work,
                   std::chrono::milliseconds limit)
    : side_(which, home), work_(std::move(work))
{
    call_.start(side_.connection(), [this] { work_(side_.connection()); }, limit);
}

PaneCall::~PaneCall()
{
    if (call_.active())
        call_.finish(); // the worker has ended: this joins its threads
}

ServerCall::Outcome PaneCall::finish(bool giveBack)
{
    const ServerCall::Outcome outcome = call_.finish();
    if (giveBack && !call_.linkCut())
        side_.giveBack();
    else
        side_.connection().close();
    if (outcome == ServerCall::Outcome::Failed)
        call_.rethrow();
    return outcome;
}

void PaneSession::startConnect(const db::ParamList& params, std::chrono::milliseconds timeout)
{
    if (connect_)
        throw std::logic_error("PaneSession::startConnect: a connect is still going");
    home_.close();
    auto side = std::make_unique<SessionSide>(which_, home_);
    side->connection().params() = params;
    side->startConnect(timeout.count() > 0 ? timeout : PaneCall::kNoLimit);
    connect_ = std::move(side);
}

void PaneSession::finishConnect()
{
    const std::unique_ptr<SessionSide> side = std::move(connect_);
    if (!side)
        throw db::DbError("The connection attempt was given up");
    side->finishConnect(); // a failed attempt leaves the pane's connection closed
    side->giveBack();
}

void PaneSession::stopConnect()
{
    if (connect_)
        connect_->stopConnect();
    connect_.reset();
}

PaneRun& PaneSession::startRun(const std::string& sql, const std::string& bareSql, std::function<void()> onDone)
{
    if (run_)
        throw std::logic_error("PaneSession::startRun: a run is still to be collected");
    auto run = std::make_unique<PaneRun>(which_, home_);
    run->side.query().setSql(sql);
    run->side.load().setBareFallback(bareSql);
    try {
        run->side.startLoad(std::move(onDone));
    } catch (...) {
        run->side.giveBack();
        throw;
    }
    run_ = std::move(run);
    return *run_;
}

std::unique_ptr<PaneRun> PaneSession::finishRun(load::PaneLoad::Outcome* outcome)
{
    std::unique_ptr<PaneRun> run = std::move(run_);
    *outcome = run->side.load().finish();
    // A statement whose server did not answer the stop had its link cut: that client goes
    // with the run, and the pane's connection stays closed until opened again.
    if (!run->side.load().linkCut())
        run->side.giveBack();
    return run;
}

std::unique_ptr<PaneCall> PaneSession::startCall(std::function<void(db::Connection&)> work,
                                                 std::chrono::milliseconds limit)
{
    return std::make_unique<PaneCall>(which_, home_, std::move(work), limit);
}

void PaneSession::leaveBehind(std::unique_ptr<PaneWork> work)
{
    if (work)
        leftBehind_.push_back(std::move(work));
    leftBehind();
}

int PaneSession::leftBehind()
{
    // An ended work's threads are joined here: none of them waits on a server any more.
    std::erase_if(leftBehind_, [](const std::unique_ptr<PaneWork>& w) { return w->done(); });
    return static_cast<int>(leftBehind_.size());
}

bool PaneSession::abandonRun(std::chrono::milliseconds bound)
{
    if (!run_)
        return true;
    run_->stop();
    // What ends in time is dropped without its result, its client back in the pane; the rest
    // is left behind with its client (the pane's connection closed).
    const bool ended = run_->side.load().abandon(bound);
    if (ended && !run_->side.load().linkCut())
        run_->side.giveBack();
    leaveBehind(std::move(run_));
    return ended;
}

bool PaneSession::waitLeftBehind(std::chrono::milliseconds bound)
{
    const auto start = Clock::now();
    while (leftBehind() > 0) {
        if (std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start) >= bound)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void PaneSession::keepForGood()
{
    for (std::unique_ptr<PaneWork>& work : leftBehind_)
        (void)work.release(); // never freed, on purpose
    leftBehind_.clear();
}

} // namespace qv::session
