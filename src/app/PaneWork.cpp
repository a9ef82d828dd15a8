#include "app/PaneWork.h"

#include <QMetaObject>
#include <QObject>

namespace qv::app {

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

} // namespace qv::app
