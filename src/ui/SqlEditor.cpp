#include "ui/SqlEditor.h"

#include <Qsci/qscilexersql.h>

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
    setMarginWidth(0, QStringLiteral("00000"));
    setMarginLineNumbers(0, true);
    setMarginWidth(1, 0);
    setMarginWidth(2, 0);
}

void SqlEditor::setText(const QString& text)
{
    setEditorText(this, text);
}

void setEditorText(QsciScintilla* editor, const QString& text)
{
    editor->QsciScintilla::setText(text);
    editor->convertEols(QsciScintilla::EolWindows);
}

SqlEditor* createSqlEditor(QWidget* parent, bool highlighting)
{
    return new SqlEditor(parent, highlighting);
}

} // namespace qv::ui
