#pragma once
// TfrmEditQueryHistory: the editor of one saved query text. A plain monospaced editor
// (no highlighting, CR LF line ends) over "Ок" and "Отмена". The caller sets the caption
// and the text before every showing and reads SynEdit1 after OK; OK is accepted whatever
// the text, an empty one included.
//
// Thread rules: user-interface thread only.

#include <QDialog>
#include <QPointer>

#include <optional>
#include <string>

class QPushButton;
class QsciScintilla;
class QWidget;

namespace qv::queries {

class TfrmEditQueryHistory : public QDialog {
    Q_OBJECT

public:
    explicit TfrmEditQueryHistory(QWidget* parent = nullptr);

    QsciScintilla* SynEdit1 = nullptr;
    QWidget* Panel1 = nullptr;
    QPushButton* Button2 = nullptr; // "Ок"
    QPushButton* Button1 = nullptr; // "Отмена" (also Escape)

    void Button1Click() { reject(); }
    void Button2Click() { accept(); }

    // Sets the caption and the text, shows the dialog modally and gives the editor's whole
    // text after OK, or nothing after cancel.
    std::optional<std::string> editText(const QString& caption, const std::string& text);

protected:
    // Escape cancels the dialog also while the editor has the focus (the editor would
    // otherwise take the key for itself).
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// The one instance, created at start-up.
// Cleared when the dialog goes (its parent deletes it).
extern QPointer<TfrmEditQueryHistory> frmEditQueryHistory;

} // namespace qv::queries
