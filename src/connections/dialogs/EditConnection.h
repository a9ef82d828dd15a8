#pragma once
// TfrmEditConnection: the modal editor of one stored connection: its name, its database
// kind and the server, port, database, user and password it opens with. It checks the
// name and the kind, tests a connection with the values as typed, shows the password while
// its button is held and picks an SQLite file. It writes nothing to the store: the
// connection list fills it, shows it and stores what it holds after OK.
//
// Thread rules: user-interface thread only.

#include "db/Connection.h"
#include "db/MemTable.h"

#include <QDialog>
#include <QPointer>

#include <cstdint>

class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace qv::ui {
class LookupCombo;
}

namespace qv::connections {

class TfrmEditConnection : public QDialog, private db::MemTableListener {
    Q_OBJECT

public:
    explicit TfrmEditConnection(QWidget* parent = nullptr);
    ~TfrmEditConnection() override;

    // The kind combo's key: the id of a kind of the list, or -1 when no kind is selected.
    int64_t kindKey() const;
    // -1 selects nothing and leaves the enabled fields as they are; a kind's id selects it
    // (the enabled fields follow when the kind differs from the one shown).
    void setKindKey(int64_t key);

    // ---- handlers ----------------------------------------------------------------------
    // Reads the kind list from the store (once, after the data module exists). Throws
    // db::DbError with the store's message.
    void FormCreate();
    void FormShow();
    void qDbmsTypesAfterScroll();
    void SetFormElementsEnabled(int64_t dbms_type_id);
    void Button2Click(); // "Ок"
    void Button1Click(); // "Отмена"
    void Button3Click(); // "Тест"
    void SpeedButton1MouseDown();
    void SpeedButton1MouseUp();
    void SpeedButton2Click();
    // Escape and "Отмена": while a test runs they end the test and the dialog stays open.
    void reject() override;

    // ---- components --------------------------------------------------------------------
    QGroupBox* GroupBox1 = nullptr;
    QLineEdit* Edit0 = nullptr; // name
    ui::LookupCombo* DBLookupComboBox1 = nullptr;
    QLineEdit* Edit1 = nullptr;          // server
    QLineEdit* Edit2 = nullptr;          // port
    QLineEdit* Edit3 = nullptr;          // database
    QLineEdit* Edit4 = nullptr;          // user
    QLineEdit* Edit5 = nullptr;          // password
    QToolButton* SpeedButton1 = nullptr; // show the password while held
    QToolButton* SpeedButton2 = nullptr; // pick an SQLite file
    QPushButton* Button1 = nullptr;      // "Отмена"
    QPushButton* Button2 = nullptr;      // "Ок"
    QPushButton* Button3 = nullptr;      // "Тест"
    QFileDialog* OpenDialog1 = nullptr;

    // The kind list: the visible rows of dbms_types on the store connection.
    db::Query qDbmsTypes;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void cursorMoved(int pos) override;
    QLabel* addRow(int row, const QString& caption, QWidget* control);

    // A key set that the kind list lacks (a hidden kind of a stored connection), or -1.
    int64_t unlistedKey_ = -1;
    bool testing_ = false;  // "Тест" is waiting for its connection
    bool stopTest_ = false; // Escape or "Отмена" asked the test to stop
};

// The one instance, created at start-up after the data module.
// Cleared when the dialog goes (its parent deletes it).
extern QPointer<TfrmEditConnection> frmEditConnection;

// The first line of the test's report when it fails; the database's reason may follow.
inline constexpr const char* kTestFailedText = "Подключение не удалось.";
inline constexpr const char* kTestSucceededText = "Успешно!";

} // namespace qv::connections
