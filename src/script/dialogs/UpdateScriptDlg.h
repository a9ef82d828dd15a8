#pragma once
// TfrmUpdateScriptDlg: prepares a script ("Подготовка SQL скрипта"): the table name the
// statements name, the key columns of the where clauses, the quoting of column names and
// whether the statements run as one transaction. The script commands fill it, show it
// modally and read Edit1, ListBox2, cbColumnNameQuotas and cbSingleTransaction after OK
// (the last one is remembered in the store's settings by the caller).

#include "ui/KeyColumnsPicker.h"

#include <QPointer>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;

namespace qv::script {

class TfrmUpdateScriptDlg : public qv::ui::KeyColumnsPicker {
    Q_OBJECT

public:
    explicit TfrmUpdateScriptDlg(QWidget* parent = nullptr);

    QLabel* Label1 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QCheckBox* cbColumnNameQuotas = nullptr;
    QCheckBox* cbSingleTransaction = nullptr; // "В одной транзакции", ticked by default
    QPushButton* Button2 = nullptr;           // the designed name of the confirm button

    void Button2Click() { confirm(); }

    // Checks the chosen key against the target table before OK closes the dialog: returns
    // "" when the key identifies one row of the table, else the warning to show; the user
    // then writes the script only on confirmation. Without a checker nothing is checked.
    using KeyChecker = std::function<QString(const QString& tableName, const QStringList& keys)>;
    void setKeyChecker(KeyChecker checker) { keyChecker_ = std::move(checker); }

protected:
    QString detectionTableName() const override;
    // OK needs a table name, and a key that identifies rows (or the user's confirmation).
    bool mayAccept() override;

private:
    KeyChecker keyChecker_;
};

// The one instance, created at start-up.
// Cleared when the dialog goes (its parent deletes it).
extern QPointer<TfrmUpdateScriptDlg> frmUpdateScriptDlg;

} // namespace qv::script
