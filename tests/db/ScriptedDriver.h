#pragma once
// A driver whose statements do what the test tells them, for stop and cancel tests that must
// not depend on how long a real statement takes. Connections with DriverID "Scripted" (after
// useScriptedDriver()) get one; every statement of theirs:
//   1. waits at the start gate while the script holds it there (a cancel request sent now is
//      lost, as a real client's is when it reaches the server before the statement);
//   2. starts, and returns rowsFirst rows of one integer column "i" (1, 2, ...);
//   3. waits at the hold gate while the script holds it there, until a cancel request
//      wakes it (then it fails with Driver::kCancelled), its link is cut (then it fails as a
//      lost connection does) or the test lets it go;
//   4. returns rowsThen more rows, and fails with `failure` when that is set.
// The test waits for a statement to reach a gate instead of sleeping.
#include "db/Connection.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qv::test {

class DriverScript {
public:
    // Set before the statement starts.
    bool holdAtStart = false;
    int rowsFirst = 0;
    bool hold = true;
    bool cancelWakes = true; // false: a server that never answers a cancel request
    bool cancelHangs = false; // true: a cancel request waits until its bound runs out
    bool cutWakes = true;     // false: a cut link does not end the statement either
    int rowsThen = 0;
    std::string failure;

    // Waits (at most 10 s) until `count` statements have reached the start gate / the hold
    // gate; false when they did not.
    bool waitAtStart(int count = 1)
    {
        return waitFor([&] { return atStart_ >= count; });
    }
    bool waitHeld(int count = 1)
    {
        return waitFor([&] { return held_ >= count; });
    }
    // Opens the start gate, or the hold gate, for every statement from now on.
    void letStart()
    {
        change([&] { holdAtStart = false; });
    }
    void letGo()
    {
        change([&] { hold = false; });
    }
    int cancelRequests()
    {
        std::lock_guard lock(m_);
        return cancelRequests_;
    }
    int cuts()
    {
        std::lock_guard lock(m_);
        return cuts_;
    }

private:
    friend class ScriptedDriver;
    template <class Ready> bool waitFor(Ready ready)
    {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, std::chrono::seconds(10), ready);
    }
    template <class Change> void change(Change c)
    {
        std::lock_guard lock(m_);
        c();
        cv_.notify_all();
    }

    std::mutex m_;
    std::condition_variable cv_;
    int atStart_ = 0;
    int held_ = 0;
    int cancelRequests_ = 0;
    int cuts_ = 0;
};

class ScriptedDriver : public db::Driver {
public:
    explicit ScriptedDriver(std::shared_ptr<DriverScript> script) : s_(std::move(script)) {}

    void open(const db::ParamList&) override
    {
        open_ = true;
        cut_ = false;
    }
    void close() override { open_ = false; }
    bool isOpen() const override { return open_ && !cut_; } // a cut link needs opening again
    bool ping() override { return open_; }
    std::string driverId() const override { return "Scripted"; }

    void run(const std::string&, const std::vector<std::pair<std::string, db::ParamValue>>&,
             db::MemTable* out) override
    {
        std::unique_lock lock(s_->m_);
        ++s_->atStart_;
        s_->cv_.notify_all();
        s_->cv_.wait(lock, [&] { return !s_->holdAtStart; });
        beginRun();
        db::MemTable rows;
        rows.create({{"i", db::FieldType::ftInteger, 0}});
        int64_t n = 0;
        const auto yield = [&](int count) {
            db::MemTable::Appender a(rows);
            for (int i = 0; i < count; ++i) {
                a.addRow();
                a.setInt(0, ++n);
                setRowsFetched(n);
            }
        };
        yield(s_->rowsFirst);
        ++s_->held_;
        s_->cv_.notify_all();
        s_->cv_.wait(lock, [&] { return !s_->hold || (s_->cancelWakes && stopping()) || (s_->cutWakes && cut_); });
        if (cut_)
            throw db::DbError("Lost connection to the scripted server");
        if (stopping())
            throw db::DbError(kCancelled);
        yield(s_->rowsThen);
        if (!s_->failure.empty())
            throw db::DbError(s_->failure);
        if (out)
            out->takeFrom(std::move(rows));
    }

protected:
    bool sendCancel(const RequestBound& bound) override
    {
        bool hangs = false;
        {
            std::lock_guard lock(s_->m_);
            ++s_->cancelRequests_;
            hangs = s_->cancelHangs;
            s_->cv_.notify_all();
        }
        if (hangs) {
            // As a real driver's request does: it gives up at its bound, or when told to.
            pollfd p{bound.abortFd, POLLIN, 0};
            for (;;) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(bound.deadline - Clock::now());
                if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) > 0)
                    return false;
            }
        }
        return true;
    }

public:
    bool cutLink() override
    {
        std::lock_guard lock(s_->m_);
        ++s_->cuts_;
        cut_ = true;
        s_->cv_.notify_all();
        return true;
    }

private:
    std::shared_ptr<DriverScript> s_;
    bool open_ = false;
    std::atomic<bool> cut_{false};
};

// A fresh script for the connections with DriverID "Scripted" opened from now on.
inline std::shared_ptr<DriverScript> useScriptedDriver()
{
    auto script = std::make_shared<DriverScript>();
    db::registerDriver("Scripted", [script] { return std::make_unique<ScriptedDriver>(script); });
    return script;
}

} // namespace qv::test
