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

ConnectionCall::ConnectionCall(db::Connection& home, std::function<void(db::Connection&)> work,
                               std::chrono::milliseconds limit)
    : lent_(home), work_(std::move(work))
{
    call_.start(lent_.connection(), [this] { work_(lent_.connection()); }, limit);
}

ConnectionCall::~ConnectionCall()
{
    if (call_.active())
        call_.finish(); // the worker has ended: this joins its threads
}

session::ServerCall::Outcome ConnectionCall::finish(bool giveBack)
{
    const session::ServerCall::Outcome outcome = call_.finish();
    if (giveBack && !call_.linkCut())
        lent_.giveBack();
    else
        lent_.connection().close();
    if (outcome == session::ServerCall::Outcome::Failed)
        call_.rethrow();
    return outcome;
}

} // namespace qv::app
