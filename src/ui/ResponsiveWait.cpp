/*
 * Keeps the windows alive while work runs elsewhere, by running a nested event loop that a short
 * timer ends once a condition holds. Opening a connection builds on that wait: an attempt object
 * does the work, and its result is collected into the target only after it has finished without a
 * stop. Otherwise the attempt is abandoned. Handlers of the program can run during the wait, so
 * callers must expect their state to change meanwhile.
 */
#include "ui/ResponsiveWait.h"

#include "db/ConnectAttempt.h"
#include "ui/UiMessages.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QString>
#include <QTimer>

#include <optional>
#include <utility>

namespace qv::ui {

namespace {

// An application-wide event filter that lives as long as the object, so Escape is caught whichever
// window has the focus.
class EscapeCatcher : public QObject {
public:
    explicit EscapeCatcher(std::function<void()> onEscape) : onEscape_(std::move(onEscape))
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~EscapeCatcher() override { QCoreApplication::instance()->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Qt sends ShortcutOverride ahead of the KeyPress. Both are swallowed, but only the
        // KeyPress calls back, so one press is not reported twice.
        const bool key = event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride;
        if (key && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            if (event->type() == QEvent::KeyPress)
                onEscape_();
            event->accept();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> onEscape_;
};

} // namespace

bool waitResponsively(const std::function<bool()>& finished, const std::function<bool()>& stopped,
                      const std::function<void()>& onEscape)
{
    // Checked before stopped(), so work already done counts as finished even if a stop was asked
    // for, and no loop is started.
    if (finished())
        return true;
    if (stopped())
        return false;
    // Declared outside the if so that the filter stays installed until the function returns.
    std::optional<EscapeCatcher> escape;
    if (onEscape)
        escape.emplace(onEscape);
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (finished() || stopped())
            loop.quit();
    });
    poll.start();
    loop.exec(); // also returns when the application quits
    return finished();
}

OpenEnd openResponsively(db::Connection& target, const db::ParamList& params,
                         const std::function<bool()>& stopped, const std::function<void()>& onEscape,
                         std::function<void(db::Connection&)> afterOpen)
{
    const unsigned timeout = db::connectTimeoutSeconds(params);
    // Widened before multiplying; 15 seconds give 15000 ms. A timeout of 0 means no deadline.
    const qint64 deadlineMs = static_cast<qint64>(timeout) * 1000;
    const QString timedOut = noAnswerText(static_cast<int>(timeout));
    target.close();
    QElapsedTimer clock;
    clock.start();
    db::ConnectAttempt attempt(params, std::move(afterOpen));
    // The client's own connect timeout covers the handshake only; the wait's deadline covers
    // what the attempt sends after the login as well.
    const auto outOfTime = [&] { return timeout > 0 && clock.elapsed() >= deadlineMs; };
    const bool finished =
        waitResponsively([&] { return attempt.done(); }, [&] { return stopped() || outOfTime(); }, onEscape);
    // A stop that arrives just as the attempt finishes still wins, and the opened connection is
    // not handed over.
    if (!finished || stopped()) {
        attempt.abandon();
        // A stop outranks the deadline, so the user's own stop is not reported as a timeout. An
        // application quit also ends as Stopped.
        if (!stopped() && outOfTime())
            throw db::DbError(timedOut.toStdString());
        return OpenEnd::Stopped;
    }
    try {
        attempt.collectInto(target);
    } catch (const db::DbError& e) {
        // libpq and the MySQL client word a timeout each their own way: say it plainly.
        if (timeout > 0 && clock.elapsed() + 250 >= deadlineMs)
            throw db::DbError(timedOut.toStdString() + "\n" + e.what());
        throw;
    }
    return OpenEnd::Opened;
}

} // namespace qv::ui
