#include "app/PaneWork.h"

#include <QMetaObject>
#include <QObject>

namespace qv::app {

LentConnection::LentConnection(db::Connection& home) : home_(&home)
{
    connection_.params() = home.params();
    connection_.adopt(home);
}

void LentConnection::giveBack()
{
    if (!home_)
        return;
    home_->adopt(connection_);
    home_ = nullptr;
}

DoneNotice::DoneNotice(QObject* receiver, std::function<void()> onWindowThread)
    : receiver_(receiver), call_(std::move(onWindowThread))
{
}

void DoneNotice::post()
{
    // Held while posting: cut() on the window's thread waits until the event is queued, and
    // a window that goes later drops its queued events.
    const std::lock_guard lock(mutex_);
    if (receiver_)
        QMetaObject::invokeMethod(receiver_, call_, Qt::QueuedConnection);
}

void DoneNotice::cut()
{
    const std::lock_guard lock(mutex_);
    receiver_ = nullptr;
}

PaneRunWork::~PaneRunWork()
{
    forget();
    load.abandon(); // the run has ended: this only joins its threads
}

StreamWork::~StreamWork()
{
    forget();
    compare.abandon();
}

ConnectionCall::ConnectionCall(db::Connection& home, std::function<void(db::Connection&)> work)
    : lent_(home), work_(std::move(work))
{
    worker_ = std::thread([this] {
        try {
            work_(lent_.connection());
        } catch (...) {
            error_ = std::current_exception();
        }
        done_.store(true, std::memory_order_release);
    });
}

ConnectionCall::~ConnectionCall()
{
    if (worker_.joinable())
        worker_.join();
    if (stopper_.joinable())
        stopper_.join();
}

void ConnectionCall::cancel()
{
    if (done_.load(std::memory_order_acquire) || stopSending_.load(std::memory_order_acquire))
        return;
    if (stopper_.joinable())
        stopper_.join(); // the last request has been sent: its thread has nothing left to do
    stopSending_.store(true, std::memory_order_release);
    db::Connection* connection = &lent_.connection();
    stopper_ = std::thread([this, connection] {
        connection->cancel();
        stopSending_.store(false, std::memory_order_release);
    });
}

void ConnectionCall::finish(bool giveBack)
{
    worker_.join();
    if (stopper_.joinable())
        stopper_.join(); // the connection goes back: no request may still use it
    if (giveBack)
        lent_.giveBack();
    else
        lent_.connection().close();
    if (error_)
        std::rethrow_exception(std::exchange(error_, nullptr));
}

} // namespace qv::app
