/*
 * Draws grid cells in layers: the ordinary item first, then a repaint on the marker colour if the
 * row's marker covers this cell, and last the NULL text, so that neither earlier layer hides it.
 * The colours are held in a member that the viewport's event filter refreshes before the view
 * paints, so all cells of one paint share one set. Marker lists count shown columns, so each
 * cell's column is first translated to that numbering.
 */
#include "ui/GridDelegate.h"

#include "ui/GridModel.h"

#include "db/MarkerValues.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QPainter>
#include <QTableView>

#include <cmath>

namespace qv::ui {

GridDelegate::GridDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

void GridDelegate::setColorsProvider(std::function<MarkerColors()> provider)
{
    provider_ = std::move(provider);
    // Read at once too, so the colours are already the provider's before the first watched paint.
    if (provider_)
        colors_ = provider_();
}

void GridDelegate::attach(QAbstractItemView* view)
{
    view->setItemDelegate(this);
    view->viewport()->installEventFilter(this);
}

bool GridDelegate::eventFilter(QObject* watched, QEvent* event)
{
    // The filter sees the paint event before the viewport handles it, hence before any cell is
    // drawn.
    if (event->type() == QEvent::Paint && provider_)
        colors_ = provider_();
    return QStyledItemDelegate::eventFilter(watched, event);
}

QColor markerBackground(const QString& marker, int dataCol, const MarkerColors& colors)
{
    const QByteArray text = marker.toLatin1();
    const std::string_view m(text.constData(), static_cast<size_t>(text.size()));
    switch (db::markerKind(m)) {
    case db::MarkerKind::None:
        return {};
    case db::MarkerKind::Placeholder:
        return colors.placeholder;
    case db::MarkerKind::Missing:
        return colors.deletedRows;
    case db::MarkerKind::Changed:
        break;
    }
    // With the list "3,5", columns 0, 3 and 5 get the colour and column 4 gets none.
    if (dataCol == 0 || db::markerHasField(m, dataCol))
        return colors.changed;
    return {};
}

// Blanks inside the text stay as they are: "a b " becomes "a b·". A text of blanks alone is
// replaced whole.
QString visibleTrailingBlanks(const QString& text)
{
    qsizetype end = text.size();
    while (end > 0 && (text[end - 1] == QLatin1Char(' ') || text[end - 1] == QLatin1Char('\t')))
        --end;
    if (end == text.size())
        return text;
    QString out = text.left(end);
    for (qsizetype i = end; i < text.size(); ++i)
        out += text[i] == QLatin1Char(' ') ? QChar(0x00B7) : QChar(0x2192);
    return out;
}

// A width of 101 and a text of 30 give 35.5, so 36; a width of 99 gives 34.5, so 34. The offset is
// negative when the text is wider than the cell.
int GridDelegate::nullTextOffset(int cellWidth, int textWidth)
{
    return static_cast<int>(std::nearbyint((cellWidth - textWidth) * 0.5)); // default mode: halves to even
}

namespace {

// Position of a column among the view's shown columns, or the logical index without a view.
int dataColumnOf(const QStyleOptionViewItem& option, const QModelIndex& index)
{
    const auto* table = qobject_cast<const QTableView*>(option.widget);
    if (!table)
        return index.column();
    const QHeaderView* header = table->horizontalHeader();
    const int visual = header->visualIndex(index.column());
    // Sections can be moved as well as hidden, so the count runs in visual order: a column at
    // visual position 4 with one hidden section before it is data column 3.
    int hiddenBefore = 0;
    for (int v = 0; v < visual; ++v)
        if (header->isSectionHidden(header->logicalIndex(v)))
            ++hiddenBefore;
    return visual - hiddenBefore;
}

} // namespace

void GridDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    // Applies to both the ordinary painting and the marker repaint, since each fills its option
    // through this override.
    if (option->text.size() > kMaxDrawnChars)
        option->text.truncate(kMaxDrawnChars);
}

void GridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const
{
    QStyledItemDelegate::paint(painter, option, index);

    const QVariant marker = index.data(GridModel::MarkerRole);
    if (marker.isValid()) {
        const QColor bg = markerBackground(marker.toString(), dataColumnOf(option, index), colors_);
        if (bg.isValid()) {
            // Repaint over the marker colour. The marker colours are all light, and the
            // selection's light text was unreadable on them: a selected cell keeps the marker
            // colour, gets dark text and shows its selection as a frame.
            QStyleOptionViewItem opt = option;
            initStyleOption(&opt, index);
            const int dataCol = dataColumnOf(option, index);
            // The row-mark cell is left out because it holds no compared value, and a NULL cell
            // has no blanks to show.
            if (dataCol > 0 && bg == colors_.changed && !index.data(GridModel::IsNullRole).toBool())
                opt.text = visibleTrailingBlanks(opt.text);
            // Noted before the state bits are cleared, since the frame below still depends on it.
            const bool selected = opt.state & QStyle::State_Selected;
            if (selected) // the frame shows it; the style's focus tint would dim the colour
                opt.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
            opt.palette.setColor(QPalette::Text, QColor(Qt::black));
            opt.backgroundBrush = bg;
            // Covers the text already drawn by the base class, which would otherwise show through
            // under the new one.
            painter->fillRect(option.rect, bg);
            const QWidget* widget = option.widget;
            QStyle* style = widget ? widget->style() : QApplication::style();
            style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
            if (selected) {
                painter->save();
                painter->setPen(QPen(kSelectedMarkerFrame, 2));
                painter->setBrush(Qt::NoBrush);
                // A pen 2 wide reaches 1 to each side of its line, so the inset of 1 keeps the
                // frame inside the cell and off its neighbours.
                painter->drawRect(QRectF(option.rect).adjusted(1, 1, -1, -1));
                painter->restore();
            }
        }
    }

    if (index.data(GridModel::IsNullRole).toBool()) {
        painter->save();
        painter->setFont(option.font);
        painter->setPen(colors_.nullText);
        const QString text = QStringLiteral("NULL");
        const QFontMetrics fm(option.font);
        const QRect r = option.rect;
        const int x = r.left() + nullTextOffset(r.width(), fm.horizontalAdvance(text));
        painter->drawText(QRect(x, r.top() + 2, fm.horizontalAdvance(text) + 2, fm.height()),
                          Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, text);
        painter->restore();
    }
}

} // namespace qv::ui
