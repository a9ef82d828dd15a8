#include "db/ConnectAttempt.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace qv::db {

struct ConnectAttempt::State {
    State()
    {
        if (::pipe2(abort, O_CLOEXEC | O_NONBLOCK) != 0)
            throw DbError("No pipe for a connection attempt");
    }
    ~State()
    {
        ::close(abort[0]);
        ::close(abort[1]);
    }
    void giveUp()
    {
        char c = 1;
        [[maybe_unused]] const ssize_t n = ::write(abort[1], &c, 1);
        // A check after the login waits on the server like any statement: its link is cut.
        const std::lock_guard lock(checkMutex);
        givenUp = true;
        if (checking)
            connection.cutLink();
    }
    // Around the check after the login: false when the attempt was given up before it.
    bool beginCheck()
    {
        const std::lock_guard lock(checkMutex);
        checking = !givenUp;
        return checking;
    }
    void endCheck()
    {
        const std::lock_guard lock(checkMutex);
        checking = false;
    }

    Connection connection;
    std::atomic<bool> done{false};
    bool failed = false; // written by the thread before done, read after it
    std::string error;
    int abort[2] = {-1, -1}; // readable once the attempt is given up: the connect returns at once
    std::mutex checkMutex;
    bool checking = false; // the check after the login runs (its link may be cut)
    bool givenUp = false;
};

namespace {

// Every attempt's thread, owned here until it has ended and been joined. Never destroyed: the
// program ends its attempts (abortAll) before it returns from main.
struct Attempts {
    std::mutex mutex;
    std::condition_variable ended;
    struct Entry {
        std::shared_ptr<ConnectAttempt::State> state;
        std::thread thread;
    };
    std::list<Entry> entries;

    // Joins the threads that have ended (their last act is done, under the mutex).
    void reap(std::unique_lock<std::mutex>& lock)
    {
        std::list<Entry> ended;
        for (auto it = entries.begin(); it != entries.end();)
            if (it->state->done.load(std::memory_order_acquire))
                ended.splice(ended.end(), entries, it++);
            else
                ++it;
        lock.unlock();
        for (Entry& e : ended)
            e.thread.join();
        lock.lock();
    }
};

Attempts& attempts()
{
    static auto* a = new Attempts;
    return *a;
}

} // namespace

ConnectAttempt::ConnectAttempt(const ParamList& params, std::function<void(Connection&)> afterOpen)
    : state_(std::make_shared<State>())
{
    state_->connection.params() = params;
    Attempts& all = attempts();
    std::unique_lock lock(all.mutex);
    all.reap(lock);
    all.entries.push_back({state_, std::thread([state = state_.get(), afterOpen = std::move(afterOpen)] {
                               try {
                                   state->connection.open(state->abort[0]);
                                   if (afterOpen && state->beginCheck()) {
                                       afterOpen(state->connection);
                                       state->endCheck();
                                   }
                               } catch (const std::exception& e) {
                                   state->failed = true;
                                   state->error = e.what();
                               } catch (...) {
                                   state->failed = true;
                                   state->error = "Unknown error";
                               }
                               state->endCheck();
                               if (state->failed)
                                   state->connection.close();
                               Attempts& all = attempts();
                               const std::lock_guard lock(all.mutex);
                               state->done.store(true, std::memory_order_release);
                               all.ended.notify_all();
                           })});
}

ConnectAttempt::~ConnectAttempt()
{
    abandon();
}

bool ConnectAttempt::done() const
{
    return state_ && state_->done.load(std::memory_order_acquire);
}

bool ConnectAttempt::wait(std::chrono::milliseconds bound) const
{
    if (!state_)
        return true;
    Attempts& all = attempts();
    std::unique_lock lock(all.mutex);
    // done is set under the mutex and followed by a notification of `ended`.
    return all.ended.wait_for(lock, bound, [&] { return state_->done.load(std::memory_order_acquire); });
}

void ConnectAttempt::collectInto(Connection& target)
{
    if (!done())
        throw DbError("The connection attempt has not ended");
    const std::shared_ptr<State> state = std::move(state_);
    {
        // Its thread has ended: joined now, with any other that has.
        Attempts& all = attempts();
        std::unique_lock lock(all.mutex);
        all.reap(lock);
    }
    if (state->failed) {
        target.close();
        throw DbError(state->error);
    }
    target.adopt(state->connection);
}

void ConnectAttempt::abandon()
{
    if (state_)
        state_->giveUp(); // its thread ends at once and closes what it opened when its State goes
    state_.reset();
}

bool ConnectAttempt::waitForAll(std::chrono::milliseconds bound)
{
    Attempts& all = attempts();
    std::unique_lock lock(all.mutex);
    const bool none = all.ended.wait_for(lock, bound, [&] {
        for (const Attempts::Entry& e : all.entries)
            if (!e.state->done.load(std::memory_order_acquire))
                return false;
        return true;
    });
    all.reap(lock);
    return none && all.entries.empty();
}

bool ConnectAttempt::abortAll(std::chrono::milliseconds bound)
{
    {
        const std::lock_guard lock(attempts().mutex);
        for (Attempts::Entry& e : attempts().entries)
            e.state->giveUp();
    }
    return waitForAll(bound);
}

} // namespace qv::db
