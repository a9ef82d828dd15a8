#include "connections/dialogs/EditConnection.h"

#include "db/Connection.h"
#include "db/DbKind.h"
#include "store/ConnectionParams.h"
#include "store/DataModule.h"
#include "store/StoredConnection.h"
#include "ui/Icons.h"
#include "ui/LookupCombo.h"
#include "ui/UiMessages.h"
#include "ui/ResponsiveWait.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>
#include <optional>
#include <string>

namespace qv::connections {

QPointer<TfrmEditConnection> frmEditConnection;

namespace {

QLineEdit* makeEdit(QWidget* parent, const char* name)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    return e;
}

QToolButton* makeImageButton(QWidget* parent, const char* name, ui::IconKind icon)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setIcon(ui::makeIcon(icon, 16));
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

QPushButton* makeButton(QWidget* parent, const char* name, const QString& caption)
{
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoDefault(false); // Enter confirms nothing
    b->setDefault(false);
    return b;
}

// A password the store cannot keep is refused before anything uses it: what "Тест" tries
// and what "Ок" hands on are always what the stored connection will log in with.
bool refuseUnstorablePassword(QLineEdit* password, QWidget* parent)
{
    const std::string refused = store::passwordNotStorable(password->text().toStdString());
    if (refused.empty())
        return false;
    ui::showMessage(QString::fromStdString(refused), parent);
    password->setFocus();
    return true;
}

} // namespace

TfrmEditConnection::TfrmEditConnection(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("frmEditConnection"));
    setWindowTitle(QStringLiteral("Соединения с БД"));
    qDbmsTypes.setSql("select *\n  from dbms_types t\n where t.is_visible = 1\n order by t.sort_order ");

    GroupBox1 = new QGroupBox(this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    auto* grid = new QGridLayout(GroupBox1);

    Edit0 = makeEdit(GroupBox1, "Edit0");
    DBLookupComboBox1 = new ui::LookupCombo(GroupBox1);
    DBLookupComboBox1->setObjectName(QStringLiteral("DBLookupComboBox1"));
    DBLookupComboBox1->setListSource(&qDbmsTypes.rows(), "id", "dbms_name");
    Edit1 = makeEdit(GroupBox1, "Edit1");
    Edit2 = makeEdit(GroupBox1, "Edit2");
    Edit2->setText(QStringLiteral("5432"));
    Edit3 = makeEdit(GroupBox1, "Edit3");
    Edit4 = makeEdit(GroupBox1, "Edit4");
    Edit5 = makeEdit(GroupBox1, "Edit5");
    Edit5->setEchoMode(QLineEdit::Password);
    Edit5->setStyleSheet(QStringLiteral("lineedit-password-character: 42;")); // '*'
    SpeedButton1 = makeImageButton(GroupBox1, "SpeedButton1", ui::IconKind::ShowPassword);
    SpeedButton2 = makeImageButton(GroupBox1, "SpeedButton2", ui::IconKind::Open);

    // The port field is about half as wide as the others.
    auto* portRow = new QWidget(GroupBox1);
    auto* portLayout = new QHBoxLayout(portRow);
    portLayout->setContentsMargins(0, 0, 0, 0);
    portLayout->addWidget(Edit2, 1);
    portLayout->addStretch(1);
    const auto withButton = [this](QLineEdit* edit, QToolButton* button) {
        auto* row = new QWidget(GroupBox1);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(edit, 1);
        layout->addWidget(button);
        return row;
    };
    addRow(0, QStringLiteral("Имя соединения"), Edit0);
    addRow(1, QStringLiteral("СУБД"), DBLookupComboBox1);
    addRow(2, QStringLiteral("Сервер"), Edit1);
    addRow(3, QStringLiteral("Порт"), portRow)->setBuddy(Edit2);
    addRow(4, QStringLiteral("База данных"), withButton(Edit3, SpeedButton2))->setBuddy(Edit3);
    addRow(5, QStringLiteral("Пользователь"), Edit4);
    addRow(6, QStringLiteral("Пароль"), withButton(Edit5, SpeedButton1))->setBuddy(Edit5);
    grid->setRowStretch(7, 1);

    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("Panel1"));
    auto* buttons = new QHBoxLayout(panel);
    buttons->setContentsMargins(0, 0, 0, 0);
    Button3 = makeButton(panel, "Button3", QStringLiteral("Тест"));
    Button2 = makeButton(panel, "Button2", QStringLiteral("Ок"));
    Button1 = makeButton(panel, "Button1", QStringLiteral("Отмена"));
    buttons->addWidget(Button3);
    buttons->addStretch(1);
    buttons->addWidget(Button2);
    buttons->addWidget(Button1);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(GroupBox1, 1);
    layout->addWidget(panel);
    resize(396, 279);

    // Name, server, port, database, user, password, and last the kind.
    QWidget* const order[] = {Edit0,   Edit1,   Edit2,  Edit3, Edit4, Edit5, DBLookupComboBox1,
                              Button3, Button2, Button1};
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);

    OpenDialog1 = new QFileDialog(this);
    OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
    OpenDialog1->setOption(QFileDialog::DontUseNativeDialog);
    OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
    OpenDialog1->setFileMode(QFileDialog::AnyFile); // a file that does not exist yet is accepted
    OpenDialog1->setNameFilters({QStringLiteral("Sqlite базы (*.db)"), QStringLiteral("Все файлы (*)")});

    qDbmsTypes.rows().addListener(this);
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
    connect(SpeedButton1, &QToolButton::pressed, this, [this] { SpeedButton1MouseDown(); });
    connect(SpeedButton1, &QToolButton::released, this, [this] { SpeedButton1MouseUp(); });
    connect(SpeedButton2, &QToolButton::clicked, this, [this] { SpeedButton2Click(); });
}

TfrmEditConnection::~TfrmEditConnection()
{
    // The combo (a child, destroyed after the members) and this dialog listen to the kind
    // list, which goes with the members.
    DBLookupComboBox1->setListSource(nullptr);
    qDbmsTypes.rows().removeListener(this);
}

QLabel* TfrmEditConnection::addRow(int row, const QString& caption, QWidget* control)
{
    auto* grid = static_cast<QGridLayout*>(GroupBox1->layout());
    auto* label = new QLabel(caption, GroupBox1);
    label->setObjectName(QStringLiteral("Label%1").arg(row));
    label->setBuddy(control);
    grid->addWidget(label, row, 0);
    grid->addWidget(control, row, 1);
    return label;
}

int64_t TfrmEditConnection::kindKey() const
{
    const db::Value key = DBLookupComboBox1->keyValue();
    return key.isNull() ? unlistedKey_ : key.toInt();
}

void TfrmEditConnection::setKindKey(int64_t key)
{
    DBLookupComboBox1->setKeyValue(key == -1 ? db::Value::null() : db::Value::fromInt(key));
    // A kind the list does not offer shows nothing but stays the connection's kind.
    unlistedKey_ = DBLookupComboBox1->keyValue().isNull() ? key : -1;
}

void TfrmEditConnection::FormCreate()
{
    if (store::DM)
        qDbmsTypes.setConnection(&store::DM->FDConnection3);
    qDbmsTypes.close();
    qDbmsTypes.open();
    // Opening makes the first kind current.
    if (!qDbmsTypes.rows().isEmpty())
        qDbmsTypesAfterScroll();
}

void TfrmEditConnection::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormShow();
}

void TfrmEditConnection::FormShow()
{
    Edit0->setFocus();
}

void TfrmEditConnection::cursorMoved(int /*pos*/)
{
    qDbmsTypesAfterScroll();
}

void TfrmEditConnection::qDbmsTypesAfterScroll()
{
    SetFormElementsEnabled(qDbmsTypes.rows().fieldInt("id"));
}

void TfrmEditConnection::SetFormElementsEnabled(int64_t dbms_type_id)
{
    const std::optional<db::DbKind> kind = db::dbKindFromId(dbms_type_id);
    const bool server = db::isServer(kind);
    for (QWidget* w :
         {static_cast<QWidget*>(Edit1), static_cast<QWidget*>(Edit2), static_cast<QWidget*>(Edit4),
          static_cast<QWidget*>(Edit5), static_cast<QWidget*>(SpeedButton1)})
        w->setEnabled(server);
    SpeedButton2->setEnabled(kind == db::DbKind::SQLite);
}

void TfrmEditConnection::Button2Click()
{
    if (Edit0->text().isEmpty()) {
        ui::showMessage(QStringLiteral("Не задано имя соединения."), this);
        Edit0->setFocus();
        return;
    }
    if (kindKey() == -1) {
        ui::showMessage(QStringLiteral("Не указана СУБД."), this);
        DBLookupComboBox1->setFocus();
        return;
    }
    if (db::isServer(db::dbKindFromId(kindKey())) && refuseUnstorablePassword(Edit5, this))
        return;
    accept();
}

void TfrmEditConnection::Button1Click()
{
    reject();
}

void TfrmEditConnection::reject()
{
    if (testing_) {
        stopTest_ = true; // the first Escape ends the test, the next one closes the dialog
        return;
    }
    QDialog::reject();
}

void TfrmEditConnection::Button3Click()
{
    const std::optional<db::DbKind> kind = db::dbKindFromId(kindKey());
    // Without a kind the program knows there is nothing to test: the test connection, which
    // may still be open from an earlier test, is left alone and cannot answer for it.
    if (!store::DM || !kind) {
        ui::showMessage(QString::fromUtf8(kTestFailedText), this);
        return;
    }
    if (db::isServer(kind) && refuseUnstorablePassword(Edit5, this))
        return;
    db::Connection& test = store::DM->FDConnTest;
    test.close();
    // The same lines the stored connection will open with, from the values as typed.
    db::ParamList& p = test.params();
    store::fillConnectionParams(p, kind,
                                {Edit1->text().toStdString(), Edit2->text().toStdString(), Edit3->text().toStdString(),
                                 Edit4->text().toStdString(), Edit5->text().toStdString()});

    // The attempt and the check that the server answers after the login run off the window's
    // thread, together within the connect timeout; Escape or "Отмена" ends the wait (the
    // dialog stays open). A successful test closes the connection again: an SQLite file would
    // otherwise stay locked.
    db::ParamList attempt = p;
    store::DM->AddConnectTimeout(attempt);
    bool ok = false;
    bool stopped = false;
    QString reason;
    testing_ = true;
    stopTest_ = false;
    Button2->setEnabled(false);
    Button3->setEnabled(false);
    try {
        const auto answers = [](db::Connection& opened) {
            if (!opened.ping())
                throw db::DbError(std::string()); // no reason of the server's to add
        };
        stopped = ui::openResponsively(test, attempt, [this] { return stopTest_; }, {}, answers) ==
                  ui::OpenEnd::Stopped;
        ok = !stopped;
    } catch (const std::exception& e) {
        reason = QString::fromUtf8(e.what()).trimmed();
    }
    test.close();
    testing_ = false;
    Button2->setEnabled(true);
    Button3->setEnabled(true);
    if (stopped)
        return;
    if (ok) {
        ui::showMessage(QString::fromUtf8(kTestSucceededText), this);
        return;
    }
    // The fixed text first; the database's reason tells a wrong password from a wrong port.
    QString text = QString::fromUtf8(kTestFailedText);
    if (!reason.isEmpty())
        text += QLatin1Char('\n') + reason;
    ui::showMessage(text, this);
}

void TfrmEditConnection::SpeedButton1MouseDown()
{
    Edit5->setEchoMode(QLineEdit::Normal);
}

void TfrmEditConnection::SpeedButton1MouseUp()
{
    Edit5->setEchoMode(QLineEdit::Password);
}

void TfrmEditConnection::SpeedButton2Click()
{
    if (OpenDialog1->exec() != QDialog::Accepted || OpenDialog1->selectedFiles().isEmpty())
        return;
    Edit3->setText(QFileInfo(OpenDialog1->selectedFiles().first()).absoluteFilePath());
}

} // namespace qv::connections
