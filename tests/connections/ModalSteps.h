#pragma once
// Driving modal windows from a test: runModal runs a trigger that opens modal windows
// (dialogs, message boxes, file dialogs, also nested ones) and hands each window that comes
// up, in order, to the next step. Steps run from the event loop, so a step may press a
// button that opens the next modal window. A window that no step expects, or one that a
// failed step left open, is closed after a while so a failing test cannot hang.
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace qv::connections::test {

using Step = std::function<void(QWidget*)>;

inline void runModal(const std::function<void()>& trigger, std::vector<Step> steps)
{
    size_t next = 0;
    std::vector<QPointer<QWidget>> handled; // modal windows still up that had their step
    QElapsedTimer sinceStep;
    sinceStep.start();
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        std::erase_if(handled, [](const QPointer<QWidget>& w) { return w.isNull() || !w->isVisible(); });
        QWidget* w = QApplication::activeModalWidget();
        if (!w)
            return;
        const bool known = std::any_of(handled.begin(), handled.end(), [w](const auto& h) { return h == w; });
        if (known) {
            if (sinceStep.elapsed() > 15000) { // a step failed and left its window up
                ADD_FAILURE() << "modal window left open: " << w->objectName().toStdString();
                if (auto* d = qobject_cast<QDialog*>(w))
                    d->reject();
                else
                    w->close();
            }
            return;
        }
        handled.emplace_back(w);
        sinceStep.restart();
        if (next >= steps.size()) {
            const auto* box = qobject_cast<QMessageBox*>(w);
            ADD_FAILURE() << "unexpected modal window " << w->objectName().toStdString() << " "
                          << (box ? box->text().toStdString() : std::string());
            QTimer::singleShot(0, w, [w] {
                if (auto* d = qobject_cast<QDialog*>(w))
                    d->reject();
            });
            return;
        }
        Step step = steps[next++];
        QPointer<QWidget> guard(w);
        QTimer::singleShot(0, w, [step, guard] {
            if (guard)
                step(guard);
        });
    });
    poll.start();
    trigger();
    poll.stop();
    EXPECT_EQ(next, steps.size()) << "fewer modal windows came up than expected";
}

// A step for a message box: records its text and presses one of its buttons.
inline Step answer(QString* text, QMessageBox::StandardButton button = QMessageBox::Ok)
{
    return [text, button](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box) {
            ADD_FAILURE() << "expected a message box, got " << w->objectName().toStdString();
            return;
        }
        if (text)
            *text = box->text();
        box->button(button)->click();
    };
}

// A step for a dialog of type D.
template <class D> Step in(std::function<void(D&)> inside)
{
    return [inside](QWidget* w) {
        auto* d = qobject_cast<D*>(w);
        if (!d) {
            ADD_FAILURE() << "expected another dialog than " << w->objectName().toStdString();
            return;
        }
        inside(*d);
    };
}

} // namespace qv::connections::test
