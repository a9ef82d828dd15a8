// The connection editor driven as a user drives it: its design, the fields each kind
// enables, the two refusals in their order, the password shown while its button is held,
// the file picker, and "Тест" against a real SQLite file, the live servers and servers that
// stop answering.
#include "ConnectionTestSupport.h"
#include "ModalSteps.h"
#include "SilentListener.h"
#include "TcpRelay.h"

#include "connections/dialogs/EditConnection.h"
#include "db/ConnectAttempt.h"
#include "store/StoredConnection.h"
#include "ui/LookupCombo.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace qv::connections;
using namespace qv::connections::test;

namespace {

// Types a name into a file dialog's name field and accepts it, as the user does.
void typeFileName(QFileDialog& d, const std::string& name)
{
    auto* edit = d.findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(edit, nullptr);
    edit->setText(QString::fromStdString(name));
    static_cast<QDialog&>(d).accept(); // the file dialog's own accept checks the name
}

struct Enabled {
    bool server, port, user, password, showPassword, filePicker;
    bool operator==(const Enabled&) const = default;
};

class Editor : public testing::Test {
protected:
    void SetUp() override
    {
        qv::store::DM = f.dm.get();
        dlg = std::make_unique<TfrmEditConnection>();
        dlg->FormCreate();
    }
    void TearDown() override
    {
        dlg.reset();
    }

    Enabled enabled() const
    {
        return {dlg->Edit1->isEnabled(), dlg->Edit2->isEnabled(),        dlg->Edit4->isEnabled(),
                dlg->Edit5->isEnabled(), dlg->SpeedButton1->isEnabled(), dlg->SpeedButton2->isEnabled()};
    }

    // Presses "Тест" and returns the text of the box it shows.
    QString test()
    {
        QString text;
        runModal([&] { dlg->Button3->click(); }, {answer(&text)});
        return text;
    }

    // The parameter lines a connection stored with the editor's values opens with.
    std::vector<std::string> storedLines(int64_t kind)
    {
        const auto text = [](const QLineEdit* e) { return e->text().toStdString(); };
        const int64_t id = qv::store::addStoredConnection(
            *f.dm, {"stored", kind, text(dlg->Edit1), text(dlg->Edit2), text(dlg->Edit3), text(dlg->Edit4),
                    text(dlg->Edit5)});
        qv::db::Connection stored;
        f.dm->PrepareConnectionParams(stored, id);
        qv::store::deleteStoredConnection(*f.dm, id);
        return stored.params().texts();
    }

    StoreFixture f;
    std::unique_ptr<TfrmEditConnection> dlg;
};

constexpr Enabled kServerFields{true, true, true, true, true, false};
constexpr Enabled kFileFields{false, false, false, false, false, true};

} // namespace

TEST_F(Editor, DesignTextsAndTabOrder)
{
    EXPECT_EQ(dlg->objectName(), "frmEditConnection");
    EXPECT_EQ(dlg->windowTitle(), "Соединения с БД");
    EXPECT_EQ(dlg->size(), QSize(396, 279));
    EXPECT_FALSE(dlg->windowFlags() & (Qt::WindowCloseButtonHint | Qt::WindowMinMaxButtonsHint));
    QStringList labels;
    for (QLabel* l : dlg->GroupBox1->findChildren<QLabel*>())
        labels << l->text();
    EXPECT_EQ(labels, QStringList({"Имя соединения", "СУБД", "Сервер", "Порт", "База данных", "Пользователь",
                                   "Пароль"}));
    EXPECT_TRUE(dlg->GroupBox1->title().isEmpty());
    EXPECT_EQ(dlg->Button3->text(), "Тест");
    EXPECT_EQ(dlg->Button2->text(), "Ок");
    EXPECT_EQ(dlg->Button1->text(), "Отмена");
    EXPECT_EQ(dlg->Edit2->text(), "5432");
    EXPECT_EQ(dlg->Edit5->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dlg->OpenDialog1->nameFilters(), QStringList({"Sqlite базы (*.db)", "Все файлы (*)"}));

    // The kind list is the store's visible kinds in their order; nothing is chosen yet.
    QStringList kinds;
    for (int i = 0; i < dlg->DBLookupComboBox1->count(); ++i)
        kinds << dlg->DBLookupComboBox1->itemText(i);
    EXPECT_EQ(kinds, QStringList({"PostgreSQL", "MySQL", "SQLite"}));
    EXPECT_EQ(dlg->kindKey(), -1);
    EXPECT_EQ(dlg->DBLookupComboBox1->currentIndex(), -1);

    // Tab: name, server, port, database, user, password, and last the kind.
    dlg->setKindKey(2);
    dlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    EXPECT_EQ(QApplication::focusWidget(), dlg->Edit0);
    QStringList order;
    for (int i = 0; i < 6; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << QApplication::focusWidget()->objectName();
    }
    EXPECT_EQ(order, QStringList({"Edit1", "Edit2", "Edit3", "Edit4", "Edit5", "DBLookupComboBox1"}));
}

TEST_F(Editor, EachKindEnablesItsFieldsWithoutClearingAny)
{
    // The first kind of the list (PostgreSQL) is current after creation.
    EXPECT_EQ(enabled(), kServerFields);
    const struct {
        int64_t kind;
        Enabled expected;
    } cases[] = {{5, kFileFields}, {4, kServerFields}, {5, kFileFields}, {2, kServerFields}};
    dlg->Edit1->setText("host");
    dlg->Edit5->setText("secret");
    for (const auto& c : cases) {
        dlg->setKindKey(c.kind);
        EXPECT_EQ(enabled(), c.expected) << c.kind;
        EXPECT_EQ(dlg->kindKey(), c.kind);
    }
    // Picking in the combo as the user does.
    dlg->DBLookupComboBox1->setCurrentIndex(dlg->DBLookupComboBox1->findText("SQLite"));
    EXPECT_EQ(enabled(), kFileFields);
    EXPECT_EQ(dlg->kindKey(), 5);
    EXPECT_EQ(dlg->Edit1->text(), "host");
    EXPECT_EQ(dlg->Edit5->text(), "secret");
    // No kind (a new connection) keeps the enabled state of the kind shown before.
    dlg->setKindKey(-1);
    EXPECT_EQ(enabled(), kFileFields);
    EXPECT_EQ(dlg->kindKey(), -1);
    for (QWidget* w : {static_cast<QWidget*>(dlg->Edit0), static_cast<QWidget*>(dlg->Edit3),
                       static_cast<QWidget*>(dlg->DBLookupComboBox1)})
        EXPECT_TRUE(w->isEnabled());
}

TEST_F(Editor, OkRefusesAnEmptyNameFirstThenAMissingKind)
{
    dlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    const struct {
        const char* name;
        int64_t kind;
        const char* message; // nullptr: the dialog closes with OK
        QWidget* focus;
    } cases[] = {
        {"", -1, "Не задано имя соединения.", dlg->Edit0},
        {"", 5, "Не задано имя соединения.", dlg->Edit0},
        {"   ", -1, "Не указана СУБД.", dlg->DBLookupComboBox1},
        {"   ", 5, nullptr, nullptr}, // a name of blanks passes
    };
    for (const auto& c : cases) {
        dlg->show();
        dlg->setResult(0);
        dlg->Edit0->setText(c.name);
        dlg->setKindKey(c.kind);
        QString text;
        runModal([&] { dlg->Button2->click(); },
                 c.message ? std::vector<Step>{answer(&text)} : std::vector<Step>{});
        if (c.message) {
            EXPECT_EQ(text, c.message);
            EXPECT_TRUE(dlg->isVisible());
            EXPECT_EQ(dlg->focusWidget(), c.focus) << c.message;
        } else {
            EXPECT_FALSE(dlg->isVisible());
            EXPECT_EQ(dlg->result(), QDialog::Accepted);
        }
    }

    // Enter confirms nothing; Esc cancels.
    dlg->show();
    dlg->setResult(0);
    QTest::keyClick(dlg->Edit0, Qt::Key_Return);
    EXPECT_TRUE(dlg->isVisible());
    QTest::keyClick(dlg->Edit0, Qt::Key_Escape);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
}

TEST_F(Editor, ThePasswordShowsOnlyWhileItsButtonIsHeld)
{
    dlg->setKindKey(2);
    dlg->show();
    dlg->Edit5->setText("s3cr=t;");
    QTest::mousePress(dlg->SpeedButton1, Qt::LeftButton);
    EXPECT_EQ(dlg->Edit5->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(dlg->Edit5->displayText(), "s3cr=t;");
    QTest::mouseRelease(dlg->SpeedButton1, Qt::LeftButton);
    EXPECT_EQ(dlg->Edit5->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dlg->Edit5->displayText(), "*******");
}

TEST_F(Editor, TheFilePickerPutsTheFullPathOrLeavesTheFieldAlone)
{
    dlg->setKindKey(5);
    dlg->show();
    dlg->Edit3->setText("before");
    RawDb(f.dir.path("picked.db")).exec("create table t (x)");
    runModal([&] { dlg->SpeedButton2->click(); }, {in<QFileDialog>([&](QFileDialog& d) {
                 EXPECT_EQ(d.selectedNameFilter(), "Sqlite базы (*.db)");
                 typeFileName(d, f.dir.path("picked.db"));
             })});
    EXPECT_EQ(dlg->Edit3->text().toStdString(), f.dir.path("picked.db"));

    runModal([&] { dlg->SpeedButton2->click(); }, {in<QFileDialog>([](QFileDialog& d) { d.reject(); })});
    EXPECT_EQ(dlg->Edit3->text().toStdString(), f.dir.path("picked.db"));

    // A file that does not exist yet is accepted too.
    runModal([&] { dlg->SpeedButton2->click(); },
             {in<QFileDialog>([&](QFileDialog& d) { typeFileName(d, f.dir.path("new.db")); })});
    EXPECT_EQ(dlg->Edit3->text().toStdString(), f.dir.path("new.db"));
}

TEST_F(Editor, TestOnSqliteFilesAndWithoutAKind)
{
    RawDb(f.dir.path("real.db")).exec("create table t (x)");
    dlg->show();
    dlg->setKindKey(5);
    dlg->Edit3->setText(QString::fromStdString(f.dir.path("real.db")));
    EXPECT_EQ(test(), "Успешно!");
    EXPECT_TRUE(dlg->isVisible());
    qv::db::Connection& conn = f.dm->FDConnTest;
    // The test connection is closed again: the file is not left locked for other programs.
    EXPECT_FALSE(conn.isOpen());
    EXPECT_NO_THROW(RawDb(f.dir.path("real.db")).exec("insert into t values (1)"));
    EXPECT_EQ(conn.params().texts(),
              std::vector<std::string>({"DriverID=SQLite", "Database=" + f.dir.path("real.db")}));

    // No kind: a failure, and the test connection keeps what the last test left.
    dlg->setKindKey(-1);
    EXPECT_EQ(test(), "Подключение не удалось.");
    EXPECT_FALSE(conn.isOpen());
    EXPECT_EQ(conn.params().value("Database"), f.dir.path("real.db"));

    // A missing file fails (no empty database is made) and says why under the fixed text.
    dlg->setKindKey(5);
    dlg->Edit3->setText(QString::fromStdString(f.dir.path("missing.db")));
    const QStringList lines = test().split('\n');
    EXPECT_EQ(lines.first(), "Подключение не удалось.");
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].contains("missing.db")) << lines[1].toStdString();
    EXPECT_FALSE(conn.isOpen());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(f.dir.path("missing.db"))));
    EXPECT_TRUE(dlg->isVisible());
}

TEST_F(Editor, TestOnTheLiveServers)
{
    const auto pg = qv::test::ServerEnv::pg();
    QV_NEED_SERVER(pg);
    const auto my = qv::test::ServerEnv::my();
    QV_NEED_SERVER(my);
    dlg->show();
    const struct {
        int64_t kind;
        qv::store::test::ServerEnv env;
        const char* driver;
    } servers[] = {{2, pg, "PG"}, {4, my, "MySQL"}};
    for (const auto& s : servers) {
        dlg->setKindKey(s.kind);
        dlg->Edit1->setText(QString::fromStdString(s.env.host));
        dlg->Edit2->setText(QString::fromStdString(s.env.port));
        dlg->Edit3->setText(QString::fromStdString(s.env.database));
        dlg->Edit4->setText(QString::fromStdString(s.env.user));
        dlg->Edit5->setText(QString::fromStdString(s.env.password));
        EXPECT_EQ(test(), "Успешно!") << s.driver;
        // The typed values, the password in plain text, and the lines the stored connection
        // opens with (MySQL's character set included).
        std::vector<std::string> expected{std::string("DriverID=") + s.driver, "Server=" + s.env.host,
                                          "Port=" + s.env.port,                "Database=" + s.env.database,
                                          "User_Name=" + s.env.user,           "Password=" + s.env.password};
        if (s.kind == 4)
            expected.push_back("CharacterSet=utf8mb4");
        EXPECT_EQ(f.dm->FDConnTest.params().texts(), expected) << s.driver;
        EXPECT_EQ(f.dm->FDConnTest.params().texts(), storedLines(s.kind)) << s.driver;

        dlg->Edit5->setText("wrong password");
        QStringList lines = test().split('\n');
        EXPECT_EQ(lines.first(), "Подключение не удалось.") << s.driver;
        EXPECT_GE(lines.size(), 2) << s.driver; // the server's reason follows
        EXPECT_FALSE(f.dm->FDConnTest.isOpen());

        dlg->Edit5->setText(QString::fromStdString(s.env.password));
        dlg->Edit2->setText("1"); // nothing listens there
        lines = test().split('\n');
        EXPECT_EQ(lines.first(), "Подключение не удалось.") << s.driver;
        EXPECT_TRUE(dlg->isVisible());
    }
}

// "Тест" against a server that accepts and never answers: it gives up after the connect
// timeout of the settings with a clear reason, the dialog answers meanwhile, and Escape
// ends the wait at once without closing the dialog.
TEST_F(Editor, TestAgainstASilentServerTimesOutAndEscapeStopsIt)
{
    qv::test::SilentListener silent;
    f.dm->qSetCommonSetting.close();
    f.dm->qSetCommonSetting.setParamText("param_code", "CONNECT_TIMEOUT");
    f.dm->qSetCommonSetting.setParamText("param_value", "2");
    f.dm->qSetCommonSetting.execute();
    dlg->show();
    for (const int64_t kind : {2, 4}) {
        SCOPED_TRACE(kind);
        dlg->setKindKey(kind);
        dlg->Edit1->setText("127.0.0.1");
        dlg->Edit2->setText(QString::fromStdString(silent.port()));
        dlg->Edit3->setText("db");
        dlg->Edit4->setText("user");
        dlg->Edit5->setText("secret");
        int ticks = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
        tick.start(50);
        QElapsedTimer clock;
        clock.start();
        const QStringList lines = test().split('\n');
        EXPECT_GE(clock.elapsed(), 1800);
        EXPECT_LT(clock.elapsed(), 8000);
        EXPECT_GE(ticks, 20); // the event loop ran all along
        EXPECT_EQ(lines.first(), "Подключение не удалось.");
        ASSERT_GE(lines.size(), 2);
        EXPECT_EQ(lines[1], "Сервер не ответил за 2 с.");
        EXPECT_TRUE(dlg->isVisible());
        EXPECT_FALSE(f.dm->FDConnTest.isOpen());

        // Escape while the test waits: no report, the dialog stays, the buttons come back.
        QTimer::singleShot(300, [&] {
            EXPECT_FALSE(dlg->Button3->isEnabled());
            QTest::keyClick(dlg.get(), Qt::Key_Escape);
        });
        bool boxShown = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                boxShown = true;
                box->accept();
            }
        });
        watch.start(10);
        clock.restart();
        dlg->Button3->click();
        EXPECT_LT(clock.elapsed(), 1300);
        EXPECT_FALSE(boxShown);
        EXPECT_TRUE(dlg->isVisible());
        EXPECT_TRUE(dlg->Button3->isEnabled());
        EXPECT_TRUE(dlg->Button2->isEnabled());
    }
}

// "Тест" against a server that stops answering after the login, through a relay that goes
// silent once the named statement has gone to the server: the statement the MySQL client
// sends while opening, and the check that the server answers (PostgreSQL's empty query,
// MySQL's ping). The dialog answers all along, the wait ends by itself after the connect
// timeout with the reason, and Escape ends it at once without a report.
TEST_F(Editor, TestAgainstAServerThatFreezesAfterTheLogin)
{
    const auto pg = qv::test::ServerEnv::pg();
    QV_NEED_SERVER(pg);
    const auto my = qv::test::ServerEnv::my();
    QV_NEED_SERVER(my);
    f.dm->qSetCommonSetting.close();
    f.dm->qSetCommonSetting.setParamText("param_code", "CONNECT_TIMEOUT");
    f.dm->qSetCommonSetting.setParamText("param_value", "2");
    f.dm->qSetCommonSetting.execute();
    dlg->show();
    const struct {
        const char* name;
        int64_t kind;
        qv::store::test::ServerEnv env;
        std::string statement; // what the relay lets through last
    } cases[] = {
        {"PostgreSQL ping", 2, pg, std::string("Q\0\0\0\x05\0", 6)},
        {"MariaDB time zone", 4, my, "set time_zone"},
        {"MariaDB ping", 4, my, std::string("\x01\0\0\0\x0e", 5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            qv::test::TcpRelay relay(c.env.host, std::stoi(c.env.port));
            dlg->setKindKey(c.kind);
            dlg->Edit1->setText("127.0.0.1");
            dlg->Edit2->setText(QString::fromStdString(relay.portText()));
            dlg->Edit3->setText(QString::fromStdString(c.env.database));
            dlg->Edit4->setText(QString::fromStdString(c.env.user));
            dlg->Edit5->setText(QString::fromStdString(c.env.password));
            // Through the relay as it is, the test passes.
            EXPECT_EQ(test(), "Успешно!");

            // The wait ends by itself after the connect timeout.
            relay.freezeOn(c.statement);
            int ticks = 0;
            QTimer tick;
            QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
            tick.start(50);
            QElapsedTimer clock;
            clock.start();
            const QStringList lines = test().split('\n');
            const qint64 took = clock.elapsed();
            EXPECT_TRUE(relay.frozen()); // the wait was on the frozen statement
            EXPECT_GE(took, 1800);
            EXPECT_LT(took, 4000);
            EXPECT_GE(ticks, 25); // the event loop ran all along
            EXPECT_EQ(lines, QStringList({"Подключение не удалось.", "Сервер не ответил за 2 с."}));
            EXPECT_TRUE(dlg->isVisible());
            EXPECT_FALSE(f.dm->FDConnTest.isOpen());

            // Escape once the relay froze: no report, the dialog stays, the buttons come back.
            relay.release();
            relay.freezeOn(c.statement);
            bool pressed = false;
            QTimer escape;
            QObject::connect(&escape, &QTimer::timeout, [&] {
                if (!pressed && relay.frozen()) {
                    pressed = true;
                    EXPECT_FALSE(dlg->Button3->isEnabled());
                    clock.restart();
                    QTest::keyClick(dlg.get(), Qt::Key_Escape);
                }
            });
            escape.start(20);
            bool boxShown = false;
            QTimer watch;
            QObject::connect(&watch, &QTimer::timeout, [&] {
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                    boxShown = true;
                    box->accept();
                }
            });
            watch.start(10);
            dlg->Button3->click();
            EXPECT_TRUE(pressed);
            EXPECT_LT(clock.elapsed(), 500);
            EXPECT_FALSE(boxShown);
            EXPECT_TRUE(dlg->isVisible());
            EXPECT_TRUE(dlg->Button3->isEnabled());
            EXPECT_FALSE(f.dm->FDConnTest.isOpen());
        }
        // The relay closed its sockets: the attempts left waiting on them end.
        EXPECT_TRUE(qv::db::ConnectAttempt::waitForAll(std::chrono::seconds(10)));
    }
}
