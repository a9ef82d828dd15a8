#include "db/ConnectAttempt.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace qv::db {

namespace {

// Attempt threads still going. Never destroyed: a thread may end after static destructors ran.
struct Running {
    std::mutex mutex;
    std::condition_variable ended;
    int count = 0;
};

Running& running()
{
    static auto* r = new Running;
    return *r;
}

} // namespace

struct ConnectAttempt::State {
    Connection connection;
    std::atomic<bool> done{false};
    bool failed = false; // written by the thread before done, read after it
    std::string error;
};

ConnectAttempt::ConnectAttempt(const ParamList& params, std::function<void(Connection&)> afterOpen)
    : state_(std::make_shared<State>())
{
    state_->connection.params() = params;
    {
        std::lock_guard lock(running().mutex);
        ++running().count;
    }
    std::thread([state = state_, afterOpen = std::move(afterOpen)]() mutable {
        try {
            state->connection.open();
            if (afterOpen)
                afterOpen(state->connection);
        } catch (const std::exception& e) {
            state->failed = true;
            state->error = e.what();
        } catch (...) {
            state->failed = true;
            state->error = "Unknown error";
        }
        if (state->failed)
            state->connection.close();
        state->done.store(true, std::memory_order_release);
        state.reset(); // an abandoned attempt closes its connection here, on its own thread
        Running& r = running();
        std::lock_guard lock(r.mutex);
        --r.count;
        r.ended.notify_all();
    }).detach();
}

ConnectAttempt::~ConnectAttempt()
{
    abandon();
}

bool ConnectAttempt::done() const
{
    return state_ && state_->done.load(std::memory_order_acquire);
}

void ConnectAttempt::collectInto(Connection& target)
{
    if (!done())
        throw DbError("The connection attempt has not ended");
    const std::shared_ptr<State> state = std::move(state_);
    if (state->failed) {
        target.close();
        throw DbError(state->error);
    }
    target.adopt(state->connection);
}

void ConnectAttempt::abandon()
{
    state_.reset();
}

bool ConnectAttempt::waitForAll(std::chrono::milliseconds bound)
{
    Running& r = running();
    std::unique_lock lock(r.mutex);
    return r.ended.wait_for(lock, bound, [&] { return r.count == 0; });
}

} // namespace qv::db
