/*
 * Stops a running statement from a second thread, with a mutex over the run's flags and a pipe
 * that interrupts a cancel in flight. After begin() resets both, request() starts ask(), which
 * alternates between cancelling and waiting until ended() wakes it from either. finish() joins
 * that thread before letting go of the connection.
 */
#include "db/StatementStop.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace qv::db {

using Clock = std::chrono::steady_clock;

StatementStop::StatementStop(Times times) : times_(times)
{
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("StatementStop: no pipe");
}

StatementStop::~StatementStop()
{
    finish();
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void StatementStop::begin(Connection& connection)
{
    finish();
    char drain[64];
    // A run that ended left a byte here, which would make the new run's cancels give up at once.
    // The read end is non-blocking, so an empty pipe ends the loop.
    while (::read(wake_[0], drain, sizeof drain) > 0) {
    }
    const std::lock_guard lock(m_);
    connection_ = &connection;
    running_ = true;
    requested_ = false;
    cut_ = false;
    connection.armStop(false);
}

void StatementStop::request()
{
    const std::lock_guard lock(m_);
    if (!running_ || requested_)
        return;
    requested_ = true;
    connection_->armStop(true);
    // requested_ allows one thread per run and begin() has joined the last: assigning over a
    // joinable std::thread would terminate the program.
    asker_ = std::thread([this] { ask(); });
}

bool StatementStop::requested() const
{
    const std::lock_guard lock(m_);
    return requested_;
}

bool StatementStop::linkCut() const
{
    const std::lock_guard lock(m_);
    return cut_;
}

void StatementStop::ended()
{
    const std::lock_guard lock(m_);
    if (!running_)
        return;
    running_ = false;
    char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_[1], &c, 1);
    cv_.notify_all();
}

void StatementStop::finish()
{
    ended();
    // Joined without m_ held, since ask() needs that lock to see running_ false and leave.
    if (asker_.joinable())
        asker_.join();
    const std::lock_guard lock(m_);
    if (connection_)
        connection_->armStop(false);
    connection_ = nullptr;
}

void StatementStop::ask()
{
    std::unique_lock lock(m_);
    const auto graceEnd = Clock::now() + times_.grace;
    Connection* const connection = connection_;
    while (running_) {
        const auto now = Clock::now();
        if (now >= graceEnd && !cut_) {
            // Under the lock: the run cannot report its end (and its owner reuse or close the
            // connection) while the link is cut.
            cut_ = connection->cutLink();
            if (cut_)
                return;
        }
        // A request ends at its bound, before the grace runs out, or at once when the run ends.
        auto deadline = now + times_.requestBound;
        if (now < graceEnd)
            deadline = std::min(deadline, graceEnd);
        lock.unlock();
        connection->cancel({deadline, wake_[0]});
        lock.lock();
        auto next = Clock::now() + times_.askEvery;
        // With a grace of 2000 ms and 500 ms between requests, one returning at 1800 ms waits
        // until 2000, not 2300, so the cut is tried on time.
        if (!cut_ && Clock::now() < graceEnd)
            next = std::min(next, graceEnd);
        cv_.wait_until(lock, next, [&] { return !running_; });
    }
}

} // namespace qv::db
