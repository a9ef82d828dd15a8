#pragma once
// TfrmUpdateScriptDlg: prepares a script ("Подготовка SQL скрипта"): the table name the
// statements name, the key columns of the where clauses, the quoting of column names and
// whether the statements run as one transaction. The script commands fill it, show it
// modally and read Edit1, ListBox2, cbColumnNameQuotas and cbSingleTransaction after OK
// (the last one is remembered in the store's settings by the caller).

#include "ui/KeyColumnsPicker.h"

#include <QPointer>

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
    QPushButton* Button2 = nullptr; // the designed name of the confirm button

    void Button2Click() { confirm(); }

protected:
    QString detectionTableName() const override;
};

// The one instance, created at start-up.
// Cleared when the dialog goes (its parent deletes it).
extern QPointer<TfrmUpdateScriptDlg> frmUpdateScriptDlg;

} // namespace qv::script
