/*
 * Shows the result of a comparison as three labels, a table and a bar chart that share one column
 * order. fill() sorts the columns by changed cells, keeps the original index of each in columns_
 * and gives the same sorted list to the chart, so table row i and bar i stand for the same column.
 * A click on either runs one handler, which maps the row back through columns_ before it calls
 * onColumnChosen. The chart computes its own geometry, and painting and hit testing must agree on
 * it.
 */
#include "app/DiffSummaryDlg.h"

#include "ui/CountText.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace qv::app {

namespace {

constexpr int kBarRowHeight = 18;
constexpr int kNameWidth = 140;
constexpr int kCountWidth = 70;

} // namespace

ColumnChart::ColumnChart(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Chart"));
    setCursor(Qt::PointingHandCursor);
}

// The scroll area is told not to resize its widget, so the chart has to take its new size itself.
// Without the resize() a longer list would be cut at the old height and the scroll range would not
// follow.
void ColumnChart::setCounts(std::vector<report::ColumnCount> counts)
{
    counts_ = std::move(counts);
    updateGeometry();
    resize(sizeHint());
    update();
}

// The height is one row per column plus 4 pixels above and below: 10 columns give 10 * 18 + 8 =
// 188. The width leaves 260 pixels for bars and gaps.
QSize ColumnChart::sizeHint() const
{
    return {kNameWidth + kCountWidth + 260, static_cast<int>(counts_.size()) * kBarRowHeight + 8};
}

QRect ColumnChart::barRow(int i) const
{
    return {0, 4 + i * kBarRowHeight, width(), kBarRowHeight};
}

// The inverse of barRow(): y = 22 gives (22 - 4) / 18 = 1, the second bar. The separate test for y
// >= 4 is needed because integer division rounds towards zero, so y = 2 would otherwise give 0 and
// hit the first bar. Only y counts: a click on the name or beside the bar selects the column too.
int ColumnChart::barAt(QPoint point) const
{
    const int i = (point.y() - 4) / kBarRowHeight;
    return point.y() >= 4 && i >= 0 && i < static_cast<int>(counts_.size()) ? i : -1;
}

void ColumnChart::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().base());
    // Starting at 1 keeps the division below defined when no column has a changed cell.
    int64_t most = 1;
    for (const report::ColumnCount& c : counts_)
        most = std::max(most, c.cells);
    const int barSpace = std::max(10, width() - kNameWidth - kCountWidth - 8);
    for (size_t i = 0; i < counts_.size(); ++i) {
        const QRect row = barRow(static_cast<int>(i));
        const QString name =
            fontMetrics().elidedText(QString::fromStdString(counts_[i].name), Qt::ElideRight, kNameWidth - 6);
        p.setPen(palette().text().color());
        p.drawText(QRect(row.left() + 4, row.top(), kNameWidth - 6, row.height()),
                   Qt::AlignVCenter | Qt::AlignLeft, name);
        // With 252 pixels of bar space and a largest count of 200, a column with 50 changed cells
        // gets 50 / 200 * 252 = 63 pixels. The ratio is taken in doubles, as an integer division
        // would give 0 for all but the largest.
        const int w =
            static_cast<int>(static_cast<double>(counts_[i].cells) / static_cast<double>(most) * barSpace);
        p.fillRect(QRect(row.left() + kNameWidth, row.top() + 3, w, row.height() - 6),
                   QColor(0x3C, 0x82, 0xE6));
        p.drawText(QRect(row.left() + kNameWidth + w + 4, row.top(), kCountWidth, row.height()),
                   Qt::AlignVCenter | Qt::AlignLeft, ui::countText(counts_[i].cells));
    }
}

void ColumnChart::mouseReleaseEvent(QMouseEvent* event)
{
    const int i = barAt(event->position().toPoint());
    if (i >= 0 && onClicked)
        onClicked(i);
}

TfrmDiffSummaryDlg::TfrmDiffSummaryDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmDiffSummaryDlg"));
    setWindowTitle(QStringLiteral("Сводка сравнения"));
    setModal(false);
    resize(620, 520);
    auto* layout = new QVBoxLayout(this);
    lCounts = new QLabel(this);
    lCounts->setObjectName(QStringLiteral("lCounts"));
    lUnpaired = new QLabel(this);
    lUnpaired->setObjectName(QStringLiteral("lUnpaired"));
    lUnpaired->setWordWrap(true);
    lOptions = new QLabel(this);
    lOptions->setObjectName(QStringLiteral("lOptions"));
    lOptions->setWordWrap(true);
    layout->addWidget(lCounts);
    layout->addWidget(lUnpaired);
    layout->addWidget(lOptions);

    auto* split = new QSplitter(Qt::Vertical, this);
    ColumnTable = new QTableWidget(0, 2, split);
    ColumnTable->setObjectName(QStringLiteral("ColumnTable"));
    ColumnTable->setHorizontalHeaderLabels({QStringLiteral("Колонка"), QStringLiteral("Изменено ячеек")});
    ColumnTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ColumnTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    ColumnTable->setSelectionMode(QAbstractItemView::SingleSelection);
    ColumnTable->verticalHeader()->setVisible(false);
    ColumnTable->horizontalHeader()->setStretchLastSection(true);
    auto* scroll = new QScrollArea(split);
    Chart = new ColumnChart(scroll);
    scroll->setWidget(Chart);
    scroll->setWidgetResizable(false);
    layout->addWidget(split, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("Закрыть"));
    QObject::connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Table and chart both get a copy of this handler. It reads columns_ at the time of the click,
    // so it stays right after another fill(), and the range test drops a row that columns_ does
    // not cover.
    const auto choose = [this](int row) {
        if (onColumnChosen && row >= 0 && row < static_cast<int>(columns_.size()))
            onColumnChosen(columns_[static_cast<size_t>(row)]);
    };
    QObject::connect(ColumnTable, &QTableWidget::cellClicked, this, [choose](int row, int) { choose(row); });
    Chart->onClicked = choose;
}

void TfrmDiffSummaryDlg::fill(const SummaryFacts& facts)
{
    const report::DiffCounts& c = facts.counts;
    lCounts->setText(QStringLiteral("Изменено строк: %1, только в первом: %2, только во втором: %3")
                         .arg(ui::countText(c.changed), ui::countText(c.only1), ui::countText(c.only2)));
    QStringList unpaired;
    const auto names = [](const std::vector<std::string>& list) {
        QStringList out;
        for (const std::string& n : list)
            out << QString::fromStdString(n);
        return out.join(QStringLiteral(", "));
    };
    if (!facts.columnsOnlyFirst.empty())
        unpaired << QStringLiteral("Колонки только в первом: %1").arg(names(facts.columnsOnlyFirst));
    if (!facts.columnsOnlySecond.empty())
        unpaired << QStringLiteral("Колонки только во втором: %1").arg(names(facts.columnsOnlySecond));
    lUnpaired->setText(unpaired.isEmpty() ? QStringLiteral("Все колонки есть в обоих запросах")
                                          : unpaired.join(QLatin1Char('\n')));
    QStringList options;
    for (const auto& [name, value] : facts.options)
        options << QString::fromStdString(name) + QStringLiteral(": ") + QString::fromStdString(value);
    lOptions->setText(options.isEmpty() ? QString()
                                        : QStringLiteral("Параметры: ") + options.join(QStringLiteral("; ")));
    lOptions->setVisible(!options.isEmpty());

    // Columns with changed cells first, most first; then the rest in table order.
    std::vector<report::ColumnCount> sorted = c.columns;
    // The sort must be stable for columns with equal counts to keep their order: counts 0, 3, 0, 3
    // come out as columns 1, 3, 0, 2.
    std::stable_sort(
        sorted.begin(), sorted.end(),
        [](const report::ColumnCount& a, const report::ColumnCount& b) { return a.cells > b.cells; });
    // Rebuilt together with the table rows; a stale entry would send a click to the wrong column.
    columns_.clear();
    ColumnTable->setRowCount(static_cast<int>(sorted.size()));
    for (size_t i = 0; i < sorted.size(); ++i) {
        columns_.push_back(sorted[i].column);
        // The table owns its items and deletes the one a new item replaces, so refilling needs no
        // clean-up.
        ColumnTable->setItem(static_cast<int>(i), 0,
                             new QTableWidgetItem(QString::fromStdString(sorted[i].name)));
        auto* count = new QTableWidgetItem(ui::countText(sorted[i].cells));
        count->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        ColumnTable->setItem(static_cast<int>(i), 1, count);
    }
    // Comes last because it moves the list the loop above reads.
    Chart->setCounts(std::move(sorted));
}

} // namespace qv::app
