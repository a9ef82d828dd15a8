/*
 * Builds the modal text dialog once and reuses it. editText loads the caption and text, runs the
 * dialog in its own event loop and reads the editor after OK. Both buttons and a plain Escape end
 * in accept() or reject(), whose result decides whether editText returns a text. One instance
 * serves every call, so whatever the last showing left behind must be overwritten before the next.
 */
#include "queries/EditQueryHistory.h"

#include "ui/SqlEditor.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace qv::queries {

QPointer<TfrmEditQueryHistory> frmEditQueryHistory;

TfrmEditQueryHistory::TfrmEditQueryHistory(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmEditQueryHistory"));
    setWindowTitle(QStringLiteral("frmEditQueryHistory")); // replaced before every showing
    resize(827, 391);
    setFont(QFont(QStringLiteral("Tahoma"), 8)); // as the main window

    SynEdit1 = ui::createSqlEditor(this, false);
    SynEdit1->setObjectName(QStringLiteral("SynEdit1"));
    SynEdit1->installEventFilter(this);
    SynEdit1->viewport()->installEventFilter(this);

    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    auto* buttons = new QHBoxLayout(Panel1);
    buttons->addStretch(1);
    Button2 = new QPushButton(QStringLiteral("Ок"), Panel1); // Cyrillic letters
    Button2->setObjectName(QStringLiteral("Button2"));
    Button1 = new QPushButton(QStringLiteral("Отмена"), Panel1);
    Button1->setObjectName(QStringLiteral("Button1"));
    for (QPushButton* b : {Button2, Button1}) {
        b->setAutoDefault(false); // Enter belongs to the editor
        buttons->addWidget(b);
    }
    QObject::connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    QObject::connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(SynEdit1, 1);
    layout->addWidget(Panel1);
}

std::optional<std::string> TfrmEditQueryHistory::editText(const QString& caption, const std::string& text)
{
    setWindowTitle(caption);
    ui::setEditorText(SynEdit1, QString::fromStdString(text));
    // The dialog opens ready for typing: the caret in the text, at its end.
    SynEdit1->setFocus();
    int line = 0, index = 0;
    SynEdit1->lineIndexFromPosition(static_cast<int>(SynEdit1->length()), &line, &index);
    SynEdit1->setCursorPosition(line, index);
    if (exec() != QDialog::Accepted)
        return std::nullopt;
    // Closing only hides the dialog, so the editor still holds its text here. An empty text comes
    // back as an empty string, distinct from the nullopt of a cancel.
    return SynEdit1->text().toStdString();
}

bool TfrmEditQueryHistory::eventFilter(QObject* watched, QEvent* event)
{
    // Only Escape without modifiers is caught; with Shift or Ctrl held it goes on to the editor.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape &&
        static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier) {
        Button1Click();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace qv::queries
