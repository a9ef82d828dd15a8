/*
 * Builds the form that is filled in before a script is written, and decides whether OK may close
 * it. The base picker supplies the key lists and buttons, styled by design(); the constructor adds
 * the table name and two options and lays everything out. The table name typed here feeds both key
 * detection and the check in mayAccept.
 */
#include "script/dialogs/UpdateScriptDlg.h"

#include "ui/UiMessages.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

namespace qv::script {

QPointer<TfrmUpdateScriptDlg> frmUpdateScriptDlg;

namespace {

// A free function, because the base constructor needs the result before this class's own members
// exist.
qv::ui::KeyColumnsPicker::Design design()
{
    qv::ui::KeyColumnsPicker::Design d;
    d.caption = QStringLiteral("Подготовка SQL скрипта");
    d.clientSize = QSize(451, 330);
    d.detectCaption = QStringLiteral("А"); // Cyrillic letter
    d.okName = QStringLiteral("Button2");
    d.rightDoubleClickMovesBack = false;
    return d;
}

} // namespace

TfrmUpdateScriptDlg::TfrmUpdateScriptDlg(QWidget* parent) : KeyColumnsPicker(design(), parent)
{
    setObjectName(QStringLiteral("frmUpdateScriptDlg"));
    // A second pointer to the button the base class made, not another button.
    Button2 = OkButton;

    Label1 = new QLabel(QStringLiteral("Таблица"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Edit1 = new QLineEdit(QStringLiteral("tep.energy_passport_attrs"), this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Label1->setBuddy(Edit1);
    // Belongs to the table name preset above; a caller that sets another table must clear this
    // list too, or attr_id stays in it.
    ListBox2->addItem(QStringLiteral("attr_id"));

    cbColumnNameQuotas = new QCheckBox(QStringLiteral("Наименование колонок в кавычках"), this);
    cbColumnNameQuotas->setObjectName(QStringLiteral("cbColumnNameQuotas"));
    cbColumnNameQuotas->setChecked(false);
    cbSingleTransaction = new QCheckBox(QStringLiteral("В одной транзакции"), this);
    cbSingleTransaction->setObjectName(QStringLiteral("cbSingleTransaction"));
    cbSingleTransaction->setChecked(true);

    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(Label1);
    nameRow->addWidget(Edit1, 1);
    // A widget takes only one layout, so the base class must not install its own.
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(nameRow);
    layout->addWidget(GroupBox1, 1);
    layout->addWidget(cbColumnNameQuotas);
    layout->addWidget(cbSingleTransaction);
    layout->addWidget(buttonPanel());
}

QString TfrmUpdateScriptDlg::detectionTableName() const
{
    // Read at each call, so detection follows what is typed now, untrimmed.
    return Edit1->text();
}

bool TfrmUpdateScriptDlg::mayAccept()
{
    // Trimming serves this test only; the checker below gets the text as typed.
    if (Edit1->text().trimmed().isEmpty()) {
        qv::ui::showMessage(QStringLiteral("Необходимо указать таблицу"), this);
        Edit1->setFocus();
        return false;
    }
    if (!keyChecker_)
        return true;
    const QString warning = keyChecker_(Edit1->text(), keyColumns());
    if (warning.isEmpty())
        return true;
    // The warning does not forbid: the user's consent returns true and lets the dialog close with
    // the doubtful key.
    return qv::ui::confirmWarning(warning + QStringLiteral("\n\nВсё равно сформировать скрипт?"), this);
}

} // namespace qv::script
