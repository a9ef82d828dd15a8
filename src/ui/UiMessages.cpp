/*
 * Builds the program's message boxes under one title and turns the pressed button into a plain
 * result. Each box runs modally, so a call returns only once the user has answered, and events go
 * on being handled meanwhile. The functions at the end only compose texts and show nothing.
 */
#include "ui/UiMessages.h"

#include <QApplication>
#include <QMessageBox>

namespace qv::ui {

namespace {

// Without a parent the active modal dialog comes first, ahead of the active window, so the box
// opens over the dialog that currently takes input. The result may be null when no window is
// active.
QWidget* ownerOr(QWidget* parent)
{
    if (parent)
        return parent;
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    return QApplication::activeWindow();
}

QMessageBox::StandardButton ask(QMessageBox::Icon icon, const QString& text,
                                QMessageBox::StandardButtons buttons, QWidget* parent)
{
    QMessageBox box(icon, QString::fromUtf8(kAppTitle), text, buttons, ownerOr(parent));
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

} // namespace

void showError(const QString& text, QWidget* parent)
{
    ask(QMessageBox::Critical, text, QMessageBox::Ok, parent);
}

void showMessage(const QString& text, QWidget* parent)
{
    ask(QMessageBox::NoIcon, text, QMessageBox::Ok, parent);
}

void showInformation(const QString& text, QWidget* parent)
{
    ask(QMessageBox::Information, text, QMessageBox::Ok, parent);
}

bool confirmWarning(const QString& text, QWidget* parent)
{
    QMessageBox box(QMessageBox::Warning, QString::fromUtf8(kAppTitle), text, QMessageBox::Yes | QMessageBox::No,
                    ownerOr(parent));
    // Enter therefore answers No. This box is built here because ask() sets no default button.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

bool confirmDelete(QWidget* parent)
{
    // Escape counts as No, the only button with a rejecting role, so dismissing the box deletes
    // nothing.
    return ask(QMessageBox::Question, QStringLiteral("Удалить?"), QMessageBox::Yes | QMessageBox::No,
               parent) == QMessageBox::Yes;
}

bool confirmDeleteRecord(QWidget* parent)
{
    return ask(QMessageBox::Question, QStringLiteral("Delete record?"), QMessageBox::Ok | QMessageBox::Cancel,
               parent) == QMessageBox::Ok;
}

QString noAnswerText(int seconds)
{
    // For 15 the text reads "Сервер не ответил за 15 с."
    return QStringLiteral("Сервер не ответил за %1 с.").arg(seconds);
}

QString connectionLeftText()
{
    return QStringLiteral("Сервер не ответил на остановку: соединение закрыто, подключитесь заново");
}

} // namespace qv::ui
