#pragma once
// The application object. An exception that escapes an event handler is shown in the
// standard error box with its text, and the handler stops there: no exception ever
// crosses the event loop.
#include <QApplication>

namespace qv::ui {

class Application : public QApplication {
public:
    Application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Loads Qt's own Russian texts (file dialogs, standard buttons) for the application, from
// Qt's translations folder; the program's own texts are Russian already. false when the
// translations are not installed (Qt's English texts stay).
bool installRussianQtTexts(QCoreApplication& app);

// What notify() does with a caught exception; usable by any code that runs its own loop.
void reportException(const std::exception_ptr& error);

} // namespace qv::ui
