// The summary of a comparison ("Сводка сравнения") and its report ("Сохранить отчёт…").
#include "app/Main.h"

#include "app/DiffSummaryDlg.h"
#include "report/DiffCounts.h"
#include "report/Report.h"
#include "store/DataModule.h"
#include "ui/LookupCombo.h"

#include <QAction>
#include <QFileDialog>
#include <QSaveFile>
#include <QStatusBar>
#include <Qsci/qsciscintilla.h>

#include <ostream>
#include <streambuf>

namespace qv::app {

namespace {

// A stream buffer over a device, so the report streams into the file without a copy.
class DeviceBuffer : public std::streambuf {
public:
    // The whole array becomes the put area, so characters gather in memory and reach the device
    // only when it fills or the stream is flushed.
    explicit DeviceBuffer(QIODevice& device) : device_(device) { setp(buffer_, buffer_ + sizeof buffer_); }
    // Writes what is still pending, but a failure here goes unreported; SaveReport therefore
    // flushes and tests the stream before the buffer goes.
    ~DeviceBuffer() override { sync(); }
    DeviceBuffer(const DeviceBuffer&) = delete;
    DeviceBuffer& operator=(const DeviceBuffer&) = delete;

protected:
    // Called when the put area is full. A successful sync() empties it, so there is room for the
    // character that did not fit.
    int_type overflow(int_type c) override
    {
        if (sync() != 0)
            return traits_type::eof();
        // An eof argument carries no character: the call is then only a request to flush.
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        // Turns an eof argument into another value, since returning eof would mean failure.
        return traits_type::not_eof(c);
    }
    int sync() override
    {
        const qint64 n = pptr() - pbase();
        // A short write counts as failure. The put area is left as it was, and the -1 makes the
        // stream go bad.
        if (n > 0 && device_.write(pbase(), n) != n)
            return -1;
        setp(buffer_, buffer_ + sizeof buffer_);
        return 0;
    }

private:
    QIODevice& device_;
    char buffer_[1 << 16];
};

} // namespace

void TfrmMain::aShowSummaryExecute()
{
    if (!summaryDlg_) {
        summaryDlg_ = new TfrmDiffSummaryDlg(this);
        summaryDlg_->onColumnChosen = [this](int column) { GoToColumnDifference(column); };
    }
    summaryDlg_->show();
    summaryDlg_->raise();
    // Comes after show(), because the refresh skips a dialog that is not visible.
    refreshSummaryDialog();
}

void TfrmMain::refreshSummaryDialog()
{
    const store::TDM* dm = dataModule();
    if (!summaryDlg_ || !dm || !summaryDlg_->isVisible())
        return;
    SummaryFacts facts;
    // The first pane's table alone is enough for the counts.
    facts.counts = report::countDifferences(dm->FDMemTable1);
    facts.columnsOnlyFirst = columnsOnly1_;
    facts.columnsOnlySecond = columnsOnly2_;
    facts.options = comparedWith_.describe();
    summaryDlg_->fill(facts);
}

void TfrmMain::aShowSummaryUpdate()
{
    aShowSummary->setEnabled(bCompareDone && !anyPaneRunning());
}

void TfrmMain::aSaveReportUpdate()
{
    aSaveReport->setEnabled(bCompareDone && !anyPaneRunning());
}

void TfrmMain::aSaveReportExecute()
{
    QFileDialog dialog(this, QStringLiteral("Сохранить отчёт"));
    dialog.setObjectName(QStringLiteral("ReportFileDialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    const QString html = QStringLiteral("Отчёт HTML (*.html)");
    const QString csv = QStringLiteral("CSV, строка на каждую отличающуюся ячейку (*.csv)");
    dialog.setNameFilters({html, csv});
    dialog.selectFile(QStringLiteral("отчёт.html"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    QString path = dialog.selectedFiles().first();
    // A typed suffix is kept; "result" with the CSV filter chosen becomes "result.csv". SaveReport
    // takes the format from this path.
    if (QFileInfo(path).suffix().isEmpty())
        path += dialog.selectedNameFilter() == csv ? QStringLiteral(".csv") : QStringLiteral(".html");
    SaveReport(path);
    StatusBar1->showMessage(QStringLiteral("Отчёт сохранён: %1").arg(path), 5000);
}

void TfrmMain::SaveReport(const QString& path)
{
    store::TDM& dm = boundDataModule();
    if (!bCompareDone)
        return;
    report::ReportInfo info;
    // The connection's shown text is the first line, and the query follows as the editor holds it
    // now.
    info.first = (DBLookupComboBox1->currentText() + QLatin1Char('\n') + SynEdit3->text()).toStdString();
    info.second = (DBLookupComboBox2->currentText() + QLatin1Char('\n') + SynEdit4->text()).toStdString();
    info.keys = tsPKFields;
    info.columnsOnlyFirst = columnsOnly1_;
    info.columnsOnlySecond = columnsOnly2_;
    info.options = comparedWith_.describe();
    // Written under a temporary name and put in place only when complete.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw db::DbError("Не удалось записать отчёт " + path.toStdString() + ": " +
                          file.errorString().toStdString());
    {
        // The inner block ends the stream and its buffer before commit() closes the file.
        DeviceBuffer buffer(file);
        std::ostream out(&buffer);
        report::writeReport(out, report::formatForPath(path.toStdString()), dm.FDMemTable1, dm.FDMemTable2,
                            info);
        // Pushes out the last, partly filled buffer, so that its failure shows in the test below.
        out.flush();
        // After cancelWriting() commit() returns false, so a failed write ends in the same error
        // below and a file already at the path stays untouched.
        if (!out)
            file.cancelWriting();
    }
    if (!file.commit())
        throw db::DbError("Не удалось записать отчёт " + path.toStdString() + ": " +
                          file.errorString().toStdString());
}

} // namespace qv::app
