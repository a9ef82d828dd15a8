#pragma once
// The SQL editors: QScintilla with the SQL lexer (numbers blue, strings green), Courier
// New 10 pt for text and every lexer style, a Courier New 8 pt line-number gutter that fits
// the numbers it shows, no
// folding, CR LF line ends. setText() converts any line ends to CR LF, so text() always
// gives the lines joined by CR LF (pasted text is converted by the editor itself).
#include <Qsci/qsciscintilla.h>

namespace qv::ui {

class SqlEditor : public QsciScintilla {
public:
    explicit SqlEditor(QWidget* parent = nullptr, bool highlighting = true);
    // Hides QsciScintilla::setText (not virtual there): callers use SqlEditor or setEditorText.
    void setText(const QString& text);
    // Digits the line-number gutter has room for: those of the last line and one more, at
    // least five; it widens and narrows as lines come and go.
    int lineNumberDigits() const { return numberDigits_; }

private:
    void fitLineNumbers();
    int numberDigits_ = 0;
};

// Creates an editor; without highlighting it is a plain text editor with the same fonts.
SqlEditor* createSqlEditor(QWidget* parent, bool highlighting = true);
// Sets an editor's text with CR LF line ends whatever its class.
void setEditorText(QsciScintilla* editor, const QString& text);

} // namespace qv::ui
