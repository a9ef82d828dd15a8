#pragma once
// TfrmCommonSettings: the common settings dialog ("Общие настройки"). It only shows the
// check boxes and returns OK or cancel; the main window fills CheckBox2 / CheckBox3 from
// the store before every showing and writes them back after OK.
//
// Thread rules: user-interface thread only.

#include <QDialog>
#include <QPointer>

class QCheckBox;
class QPushButton;
class QWidget;

namespace qv::store {

class TfrmCommonSettings : public QDialog {
    Q_OBJECT

public:
    explicit TfrmCommonSettings(QWidget* parent = nullptr);

    QCheckBox* CheckBox1 = nullptr; // never shown, read or written
    QCheckBox* CheckBox2 = nullptr; // "AUTO_GET_PK_COLUMNS"
    QCheckBox* CheckBox3 = nullptr; // "FULLSCREEN_ON_STARTUP"
    QWidget* Panel1 = nullptr;
    QPushButton* Button1 = nullptr; // "Отмена" (also Escape)
    QPushButton* Button2 = nullptr; // "ОК"

    void Button1Click() { reject(); }
    void Button2Click() { accept(); }
};

// The one instance, created at start-up.
// Cleared when the dialog goes (its parent deletes it).
extern QPointer<TfrmCommonSettings> frmCommonSettings;

} // namespace qv::store
