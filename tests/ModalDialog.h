#pragma once
// Driving a modal dialog from a widget test: the dialog's own event loop runs inside the
// trigger, so the test's handling of it is queued before the trigger runs.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace qv::test {

// Runs `trigger`, which opens a modal dialog of type D; `inside` handles the dialog. A dialog
// still open after `inside` is rejected, so a failed expectation never leaves the test waiting.
// The handler waits for the dialog: the trigger may run the event loop before it opens it
// (while a connection opens or a statement runs in the background).
template <class D>
void withDialog(const std::function<void()>& trigger, const std::function<void(D&)>& inside)
{
    bool seen = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* d = qobject_cast<D*>(QApplication::activeModalWidget());
        if (!d || seen)
            return;
        seen = true;
        poll.stop();
        inside(*d);
        if (d->isVisible())
            d->reject();
    });
    poll.start(5);
    trigger();
    EXPECT_TRUE(seen);
}

// Runs `trigger`; a question box it opens meanwhile (a warning that asks Yes or No, such as
// the script dialog's about a key that is no unique key of its table) is answered Yes.
inline void answeringYes(const std::function<void()>& trigger)
{
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            if (QAbstractButton* yes = box->button(QMessageBox::Yes))
                yes->click();
    });
    timer.start(10);
    trigger();
}

} // namespace qv::test
