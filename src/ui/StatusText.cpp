#include "ui/StatusText.h"

#include <QEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

#include <algorithm>

namespace qv::ui {

StatusText::StatusText(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText); // a server's message is shown as written, never as markup
    setWordWrap(false);
}

void StatusText::setOwnToolTip(const QString& tip)
{
    ownToolTip_ = tip;
    setToolTip(tip);
}

QSize StatusText::minimumSizeHint() const
{
    // Room for a few characters: the layout shrinks a long text down to that, never the
    // widgets beside it.
    QSize s = QLabel::minimumSizeHint();
    const QMargins m = contentsMargins();
    s.setWidth(std::min(s.width(), fontMetrics().horizontalAdvance(QStringLiteral("Ab…")) + m.left() + m.right()));
    return s;
}

QString StatusText::shownText() const
{
    const QString line = text().section(QLatin1Char('\n'), 0, 0);
    const QString shown = fontMetrics().elidedText(line, Qt::ElideRight, contentsRect().width());
    // A text of several lines shows its first, marked as cut.
    if (line.size() != text().size() && !shown.endsWith(QChar(0x2026)))
        return fontMetrics().elidedText(line + QChar(0x2026), Qt::ElideRight, contentsRect().width());
    return shown;
}

void StatusText::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect r = contentsRect();
    style()->drawItemText(&painter, r, QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                          isEnabled(), shownText(), foregroundRole());
}

bool StatusText::event(QEvent* e)
{
    if (e->type() == QEvent::ToolTip && ownToolTip_.isEmpty()) {
        // The whole text, only when it is not shown whole.
        const auto* help = static_cast<QHelpEvent*>(e);
        if (shownText() != text())
            QToolTip::showText(help->globalPos(), text(), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QLabel::event(e);
}

} // namespace qv::ui
