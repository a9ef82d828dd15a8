#include "ui/SqlEditor.h"

#include <Qsci/qscilexersql.h>

#include <algorithm>

namespace qv::ui {

namespace {

QFont editorFont(int points)
{
    QFont f(QStringLiteral("Courier New"), points);
    f.setStyleHint(QFont::TypeWriter);
    return f;
}

} // namespace

SqlEditor::SqlEditor(QWidget* parent, bool highlighting) : QsciScintilla(parent)
{
    const QFont text = editorFont(10);
    setUtf8(true);
    setEolMode(QsciScintilla::EolWindows);
    setFolding(QsciScintilla::NoFoldStyle);
    setFont(text);
    if (highlighting) {
        auto* lexer = new QsciLexerSQL(this);
        lexer->setDefaultFont(text);
        lexer->setFont(text); // every style, comments included (the lexer's defaults are serif)
        lexer->setColor(QColor(Qt::blue), QsciLexerSQL::Number);
        lexer->setColor(QColor(Qt::darkGreen), QsciLexerSQL::SingleQuotedString);
        lexer->setColor(QColor(Qt::darkGreen), QsciLexerSQL::DoubleQuotedString);
        setLexer(lexer);
    }
    setMarginType(0, QsciScintilla::NumberMargin);
    setMarginsFont(editorFont(8));
    setMarginLineNumbers(0, true);
    fitLineNumbers();
    QObject::connect(this, &QsciScintilla::linesChanged, this, [this] { fitLineNumbers(); });
    setMarginWidth(1, 0);
    setMarginWidth(2, 0);
}

void SqlEditor::fitLineNumbers()
{
    // Room for the digits of the last line number and one more, never less than five.
    const int digits = std::max(5, static_cast<int>(QString::number(lines()).size()) + 1);
    if (digits != numberDigits_) {
        numberDigits_ = digits;
        setMarginWidth(0, QString(digits, QLatin1Char('0')));
    }
}

void SqlEditor::setText(const QString& text)
{
    setEditorText(this, text);
}

void setEditorText(QsciScintilla* editor, const QString& text)
{
    // Line ends are made CR LF here, in one pass over the text: the editor's own conversion
    // edits its document once per line and takes about a minute for 1 MB of LF-ended lines.
    QString crlf;
    crlf.reserve(text.size() + text.size() / 16);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\r' || c == u'\n') {
            crlf += QStringLiteral("\r\n");
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
        } else {
            crlf += c;
        }
    }
    editor->QsciScintilla::setText(crlf);
}

SqlEditor* createSqlEditor(QWidget* parent, bool highlighting)
{
    return new SqlEditor(parent, highlighting);
}

} // namespace qv::ui
