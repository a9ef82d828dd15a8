#pragma once
// TfrmDiffModeDlg: the key columns dialog of a comparison ("Параметры сравнения"). The
// caller fills the lists and lTableName, shows it modally and reads ListBox2 after OK.

#include "ui/KeyColumnsPicker.h"

#include <QPointer>

#include <functional>

namespace qv::app {

class TfrmDiffModeDlg : public qv::ui::KeyColumnsPicker {
    Q_OBJECT

public:
    explicit TfrmDiffModeDlg(QWidget* parent = nullptr);

    QPushButton* OK = nullptr; // the designed name of the confirm button
    QPushButton* OptionsButton = nullptr; // "Параметры…": what the comparison disregards
    // Called by OptionsButton; the window opens its options dialog.
    std::function<void()> onOptions;

    // The table name the detection button uses; the comparison sets it before showing.
    QString lTableName;

    void OKClick() { confirm(); }

protected:
    QString detectionTableName() const override { return lTableName; }
    // The dialog's free area moves the left list's selected column, like ">".
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

// The one instance, created at start-up.
// Cleared when the dialog goes (its parent deletes it).
extern QPointer<TfrmDiffModeDlg> frmDiffModeDlg;

} // namespace qv::app
