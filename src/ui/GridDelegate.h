#pragma once
// GridDelegate: paints the cells of the result grids. It paints a cell in the usual way,
// repaints it over a marker background when the row carries a marker, and writes a grey
// "NULL" into NULL cells:
//   marker "-1"        every cell aqua (placeholder row)
//   marker "-2"        every cell in the "deleted rows" colour (row missing on the other side)
//   list "3,5"         the row-mark cell (data column 0) and data columns 3 and 5 yellow
// A differing cell shows its trailing blanks (visibleTrailingBlanks).
// A selected cell with a marker colour keeps that colour, with black text and a dark blue
// frame (the selection's own white text is unreadable on every marker colour).
// The data column of a cell is its position among the grid's shown columns (the row-mark
// column first, the hidden marker column has none), which equals the field number of a
// query column.
//
// The colours are read once per paint of the grid (an event filter on the viewport), not
// per cell. The marker itself is read anew for every cell, so fresh markers show at once.
#include <QColor>
#include <QStyledItemDelegate>

#include <functional>

namespace qv::ui {

struct MarkerColors {
    QColor placeholder{0x00, 0xFF, 0xFF}; // aqua
    QColor deletedRows{0xBD, 0xB7, 0x6B};
    QColor changed{0xFF, 0xFF, 0x00};  // yellow
    QColor nullText{0x80, 0x80, 0x80}; // grey
};

class GridDelegate : public QStyledItemDelegate {
public:
    explicit GridDelegate(QObject* parent = nullptr);

    // Where the colours come from (read at the start of each paint of a grid).
    void setColorsProvider(std::function<MarkerColors()> provider);
    // Installs the delegate on a view and watches its paints.
    void attach(class QAbstractItemView* view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

    // Longest text drawn in one cell; the model keeps the whole value.
    static constexpr int kMaxDrawnChars = 2000;

    // x offset of the "NULL" text: round((width - textWidth) * 0.5), halves to even.
    static int nullTextOffset(int cellWidth, int textWidth);

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<MarkerColors()> provider_;
    MarkerColors colors_;
};

// The frame of a selected cell painted in a marker colour: dark enough for every one of them.
inline const QColor kSelectedMarkerFrame{0x00, 0x30, 0xA0};

// `text` with its trailing blanks shown: each trailing space as "·", each trailing tab as
// "→". A differing cell shows its value this way, so that "Theta " and "Theta" can be told
// apart; other texts are returned unchanged.
QString visibleTrailingBlanks(const QString& text);

// The marker background of data column dataCol in a row whose marker is `marker`
// (invalid QColor: no marker colour).
QColor markerBackground(const QString& marker, int dataCol, const MarkerColors& colors);

} // namespace qv::ui
