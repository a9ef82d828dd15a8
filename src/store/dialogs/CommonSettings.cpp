/*
 * Builds a fixed-size dialog in code: check boxes placed straight on the dialog, and a strip along
 * the bottom holding the two buttons. A click passes through a lambda to Button2Click or
 * Button1Click, which end the dialog as accepted or rejected. The check box states are left for
 * the caller to set before showing and to read afterwards.
 */
#include "store/dialogs/CommonSettings.h"

#include <QCheckBox>
#include <QPushButton>

namespace qv::store {

// Becomes null by itself when the dialog is destroyed, so test it before use.
QPointer<TfrmCommonSettings> frmCommonSettings;

TfrmCommonSettings::TfrmCommonSettings(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmCommonSettings"));
    setWindowTitle(QStringLiteral("Общие настройки"));
    setFixedSize(374, 155);
    setFont(QFont(QStringLiteral("Tahoma"), 8)); // as the main window

    // With no layout in the dialog, adjustSize is what makes a box wide enough for its caption.
    const auto box = [this](const char* name, const QString& caption, int y) {
        auto* b = new QCheckBox(caption, this);
        b->setObjectName(QString::fromLatin1(name));
        b->move(24, y);
        b->adjustSize();
        return b;
    };
    CheckBox2 = box("CheckBox2", QStringLiteral("Автоопределение первичного ключа при сравнении"), 15);
    CheckBox3 = box("CheckBox3", QStringLiteral("Разворачивать приложение на весь экран при старте"), 38);
    CheckBox1 = box("CheckBox1", QStringLiteral("Автоподбор ширины столбцов при сравнении данных"), 61);
    CheckBox1->setVisible(false);

    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(0, 155 - 41, 374, 41);
    // Buttons are children of Panel1, so x and y count from the panel's corner: y 8 here is 122 in
    // the dialog.
    const auto button = [this](const char* name, const QString& caption, int x) {
        auto* b = new QPushButton(caption, Panel1);
        b->setObjectName(QString::fromLatin1(name));
        b->setGeometry(x, 8, 75, 25);
        // Neither button is the default one: Enter presses whichever has the focus.
        b->setAutoDefault(false);
        b->setDefault(false);
        return b;
    };
    Button2 = button("Button2", QStringLiteral("ОК"), 199); // Cyrillic letters
    Button1 = button("Button1", QStringLiteral("Отмена"), 288);
    QObject::connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    QObject::connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });

    // Tab order: the panel's buttons ("Отмена" first), then the check boxes.
    setTabOrder(Button1, Button2);
    // Each call places its second widget right after its first, so the calls must follow the chain
    // from front to back.
    setTabOrder(Button2, CheckBox1);
    setTabOrder(CheckBox1, CheckBox2);
    setTabOrder(CheckBox2, CheckBox3);
}

} // namespace qv::store
