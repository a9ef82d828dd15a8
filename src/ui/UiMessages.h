#pragma once
// Every message box of the program goes through here, so that texts, button sets and
// titles live in one place.
#include <QString>

class QWidget;

namespace qv::ui {

inline constexpr const char* kAppTitle = "Quorvantelis";

// The standard error box (critical icon, OK) with a failure's text.
void showError(const QString& text, QWidget* parent = nullptr);
// The plain box of the program's own checks: the text and an OK button.
void showMessage(const QString& text, QWidget* parent = nullptr);
// An information box with a single OK button.
void showInformation(const QString& text, QWidget* parent = nullptr);
// A warning with Yes and No (No the default); true for Yes.
bool confirmWarning(const QString& text, QWidget* parent = nullptr);
// "Удалить?" with Yes and No; true for Yes.
bool confirmDelete(QWidget* parent = nullptr);
// The grids' own confirmation before Ctrl+Delete removes a row: "Delete record?".
bool confirmDeleteRecord(QWidget* parent = nullptr);

// ---- texts about servers that do not answer ------------------------------------------
// "Сервер не ответил за N с.": how a wait on a server that ran out of its time begins.
QString noAnswerText(int seconds);
// A pane whose statement was left to a server that did not answer the stop: its connection
// is closed and must be connected again.
QString connectionLeftText();

} // namespace qv::ui
