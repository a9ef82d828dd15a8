/*
 * Builds the key columns dialog by handing a fixed design to KeyColumnsPicker, adding an options
 * button to the base's button panel and stacking its group box above that panel.
 */
#include "app/DiffModeDlg.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace qv::app {

QPointer<TfrmDiffModeDlg> frmDiffModeDlg;

namespace {

qv::ui::KeyColumnsPicker::Design design()
{
    qv::ui::KeyColumnsPicker::Design d;
    d.caption = QStringLiteral("Параметры сравнения");
    d.clientSize = QSize(421, 237);
    d.detectCaption = QStringLiteral("A"); // Latin letter
    d.okName = QStringLiteral("OK");
    d.rightDoubleClickMovesBack = true;
    return d;
}

} // namespace

TfrmDiffModeDlg::TfrmDiffModeDlg(QWidget* parent) : KeyColumnsPicker(design(), parent)
{
    setObjectName(QStringLiteral("frmDiffModeDlg"));
    OK = OkButton;
    OptionsButton = new QPushButton(QStringLiteral("Параметры…"), buttonPanel());
    OptionsButton->setObjectName(QStringLiteral("OptionsButton"));
    // Push buttons in a dialog are auto-default; without this, Enter would open the options while
    // the button has the focus.
    OptionsButton->setAutoDefault(false);
    // A panel laid out in some other way skips the insertion, and the button is then a child that
    // no layout places.
    if (auto* panel = qobject_cast<QHBoxLayout*>(buttonPanel()->layout()))
        panel->insertWidget(0, OptionsButton);
    QObject::connect(OptionsButton, &QPushButton::clicked, this, [this] {
        if (onOptions)
            onOptions();
    });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(GroupBox1, 1);
    layout->addWidget(buttonPanel());
}

void TfrmDiffModeDlg::mouseDoubleClickEvent(QMouseEvent* event)
{
    aSelectOneColExecute();
    event->accept();
}

} // namespace qv::app
