#pragma once
// TfrmDiffSummaryDlg: "Сводка сравнения", the counts of the last comparison, the columns
// only one query returns, the options in force, and per query column the number of changed
// cells, as a table and as a horizontal bar chart. A click on a column (in the table or on
// its bar) asks the window to step to that column's first difference.
//
// Not modal: the grids behind it move while it stays open. The window fills it (fill())
// each time it is opened, and again after every comparison while it is shown.
//
// Thread rules: user-interface thread only.
#include "report/DiffCounts.h"

#include <QDialog>
#include <QWidget>

#include <functional>
#include <string>
#include <utility>
#include <vector>

class QLabel;
class QTableWidget;

namespace qv::app {

// The bar chart: one bar per column, scaled to the largest count.
class ColumnChart : public QWidget {
public:
    explicit ColumnChart(QWidget* parent = nullptr);
    void setCounts(std::vector<report::ColumnCount> counts);
    // The column (index into the counts) whose bar row holds the point, or -1.
    int barAt(QPoint point) const;
    // The rectangle of a column's bar row (its name, bar and count).
    QRect barRow(int i) const;
    std::function<void(int)> onClicked;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::vector<report::ColumnCount> counts_;
};

struct SummaryFacts {
    report::DiffCounts counts;
    std::vector<std::string> columnsOnlyFirst, columnsOnlySecond;
    std::vector<std::pair<std::string, std::string>> options; // the options in force
};

class TfrmDiffSummaryDlg : public QDialog {
public:
    explicit TfrmDiffSummaryDlg(QWidget* parent = nullptr);

    void fill(const SummaryFacts& facts);
    // Called with the first table's column index of a clicked column.
    std::function<void(int column)> onColumnChosen;

    QLabel* lCounts = nullptr;
    QLabel* lUnpaired = nullptr;
    QLabel* lOptions = nullptr;
    QTableWidget* ColumnTable = nullptr;
    ColumnChart* Chart = nullptr;

private:
    std::vector<int> columns_; // table row -> first table's column index
};

} // namespace qv::app
