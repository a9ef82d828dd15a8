#include "ui/ResponsiveWait.h"

#include "db/ConnectAttempt.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QString>
#include <QTimer>

namespace qv::ui {

bool waitResponsively(const std::function<bool()>& finished, const std::function<bool()>& stopped)
{
    if (finished())
        return true;
    if (stopped())
        return false;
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
                         const std::function<bool()>& stopped)
{
    const unsigned timeout = db::connectTimeoutSeconds(params);
    target.close();
    QElapsedTimer clock;
    clock.start();
    db::ConnectAttempt attempt(params);
    const bool finished = waitResponsively([&] { return attempt.done(); }, stopped);
    if (!finished || stopped()) {
        attempt.abandon();
        return OpenEnd::Stopped;
    }
    try {
        attempt.collectInto(target);
    } catch (const db::DbError& e) {
        // libpq and the MySQL client word a timeout each their own way: say it plainly.
        if (timeout > 0 && clock.elapsed() + 250 >= static_cast<qint64>(timeout) * 1000)
            throw db::DbError(QStringLiteral("Сервер не ответил за %1 с.").arg(timeout).toStdString() + "\n" +
                              e.what());
        throw;
    }
    return OpenEnd::Opened;
}

} // namespace qv::ui
