/*
 * Turns exceptions that leave an event handler into an error box, and installs Qt's Russian
 * translation. The event override hands whatever it catches to the reporting function, which
 * rethrows it to recover its type and text.
 */
#include "ui/Application.h"

#include "ui/UiMessages.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <exception>

namespace qv::ui {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        reportException(std::current_exception());
    }
    return false;
}

bool installRussianQtTexts(QCoreApplication& app)
{
    // Parented to the application because Qt does not take ownership of an installed translator.
    auto* translator = new QTranslator(&app);
    if (!translator->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"),
                          QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

// The pointer must not be null, as rethrowing a null one is undefined.
void reportException(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        showError(QString::fromUtf8(e.what()));
    } catch (...) {
        showError(QStringLiteral("Unknown error"));
    }
}

} // namespace qv::ui
