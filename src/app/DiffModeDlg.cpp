#include "app/DiffModeDlg.h"

#include <QGroupBox>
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
