// The application object turns an exception that escapes an event handler into the
// standard error box, and the event loop goes on.
#include "ui/Application.h"
#include "ui/UiMessages.h"

#include <QAbstractButton>

#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace {

class Thrower : public QObject {
public:
    int handled = 0;
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::User) {
            ++handled;
            throw std::runtime_error("table \"t\" has no column \"x\"");
        }
        return QObject::event(e);
    }
};

// The application object of one test, on the offscreen platform.
struct TestApplication {
    int argc = 1;
    char name[20] = "ui_application_test";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<qv::ui::Application> app;
    TestApplication()
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<qv::ui::Application>(argc, argv);
    }
};

} // namespace

TEST(ApplicationTest, EscapedExceptionShowsErrorBoxAndLoopGoesOn)
{
    TestApplication t;
    qv::ui::Application& app = *t.app;
    app.setQuitOnLastWindowClosed(false); // no main window here: closing a box must not end the loop

    Thrower thrower;
    QStringList texts;
    QList<QMessageBox::Icon> icons;
    // Answers every error box as it comes up; once both events were handled and no box
    // is open, the loop ends: the second event proves the loop went on after the first.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            if (box->isVisible() && !box->property("answered").toBool()) {
                box->setProperty("answered", true);
                texts << box->text();
                icons << box->icon();
                box->accept();
            }
            return;
        }
        if (thrower.handled == 2)
            QCoreApplication::quit();
    });
    answer.start(10);
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    QTimer::singleShot(50, [&] { QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User)); });
    QTimer::singleShot(10000, &app, &QCoreApplication::quit); // guard against a hang
    app.exec();

    EXPECT_EQ(thrower.handled, 2);
    ASSERT_EQ(texts.size(), 2);
    EXPECT_EQ(texts[0], QStringLiteral("table \"t\" has no column \"x\""));
    EXPECT_EQ(texts[1], texts[0]);
    EXPECT_EQ(icons[0], QMessageBox::Critical);
}

// Qt's own texts (standard buttons, file dialogs) are Russian like the window around them;
// the program's own texts stay as written.
TEST(ApplicationTest, QtsOwnTextsAreRussian)
{
    TestApplication t;
    qv::ui::Application& app = *t.app;
    ASSERT_TRUE(qv::ui::installRussianQtTexts(app)) << "Qt's translations are not installed";

    QString text, yes, no;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            text = box->text();
            yes = box->button(QMessageBox::Yes)->text();
            no = box->button(QMessageBox::No)->text();
            box->button(QMessageBox::No)->click();
        }
    });
    answer.start(10);
    EXPECT_FALSE(qv::ui::confirmDelete());
    EXPECT_EQ(text, QStringLiteral("Удалить?"));
    EXPECT_EQ(yes, QStringLiteral("&Да"));
    EXPECT_EQ(no, QStringLiteral("&Нет"));
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "&Open"), QStringLiteral("&Открыть"));
}
