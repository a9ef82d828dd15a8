/*
 * Compares two databases table by table from a modeless window: list the tables, adjust filter,
 * pairs and keys, run, then write a script. work_ says which job is going, and the handlers that
 * would change the comparison refuse while busy(). Listing and runs go on in the background; a
 * timer polls them on the user-interface thread and calls the matching finish method. compare_
 * owns the pairs and the model holds copies in the same order, so a model row is also a pair's
 * index, while view rows must first be mapped through the filter. Changing a side drops the
 * comparison and its list.
 */
#include "app/DbCompareDlg.h"

#include "app/Main.h"
#include "db/DbKind.h"
#include "store/DataModule.h"
#include "ui/CountText.h"
#include "ui/KeyColumnsPicker.h"
#include "ui/SqlEditor.h"
#include "ui/UiMessages.h"
#include "ui/ResponsiveWait.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <exception>
#include <set>
#include <stdexcept>
#include <thread>

namespace qv::app {

using session::KeySource;
using session::TablePair;
using session::TableResult;
using session::TableStatus;

namespace {

constexpr int kPollMs = 150; // how often a listing or run going shows its progress

QString q(const std::string& s)
{
    return QString::fromStdString(s);
}

QString joined(const std::vector<std::string>& names)
{
    QStringList out;
    for (const std::string& n : names)
        out << q(n);
    return out.join(QStringLiteral(", "));
}

// What an exception a worker kept says.
QString errorText(const std::exception_ptr& error)
{
    // An exception_ptr can only be looked into by rethrowing it. A null pointer, or something
    // thrown that is not a std::exception, falls through to the general text.
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return q(e.what());
    } catch (...) {
    }
    return QStringLiteral("Неизвестная ошибка");
}

// Why a pair has no key, in the window's words (the comparison words it for the command line).
QString keyReasonText(const std::string& reason)
{
    // Matched by exact text, so these entries must follow the comparison's wording letter by
    // letter. A reason not found here is still shown, untranslated.
    static const std::pair<const char*, const char*> known[] = {
        {"no primary key or unique constraint of NOT NULL columns",
         "нет первичного ключа и уникального ограничения из колонок NOT NULL"},
        {"the primary key's columns are not on both sides", "колонки первичного ключа есть не в обеих таблицах"},
        {"the table is not in the catalog", "таблицы нет в каталоге базы данных"},
        {"the table is on the first side only", "таблица есть только в первой базе"},
        {"the table is on the second side only", "таблица есть только во второй базе"},
    };
    for (const auto& [english, russian] : known)
        if (reason == english)
            return QString::fromUtf8(russian);
    return q(reason);
}

// A side without the table has an empty name, so a table found on one side only does not match a
// pair that has since joined it to another table. The comparison is case-sensitive.
bool sameTables(const TablePair& a, const TablePair& b)
{
    return a.name[0] == b.name[0] && a.name[1] == b.name[1];
}

// The key of a pair without one: the columns of both sides' tables, from the key dialog's
// two lists.
class TfrmTableKeyDlg : public ui::KeyColumnsPicker {
public:
    // The base class creates the column lists and the button panel from design(); this constructor
    // only lays them out, with the label naming the tables on top.
    explicit TfrmTableKeyDlg(QWidget* parent) : KeyColumnsPicker(design(), parent)
    {
        setObjectName(QStringLiteral("frmTableKeyDlg"));
        lTable = new QLabel(this);
        lTable->setObjectName(QStringLiteral("lTable"));
        lTable->setWordWrap(true);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(lTable);
        layout->addWidget(GroupBox1, 1);
        layout->addWidget(buttonPanel());
    }

    QLabel* lTable = nullptr;
    // Must be set before the dialog runs, because the base class asks for it through
    // detectionTableName(). The dialog object is reused, so a stale name would belong to the
    // previous pair.
    QString tableName;

protected:
    QString detectionTableName() const override { return tableName; }

private:
    // Static because its result is an argument of the base class constructor, which runs before
    // this object's own members exist.
    static Design design()
    {
        Design d;
        d.caption = QStringLiteral("Ключ таблицы");
        d.clientSize = QSize(421, 280);
        d.detectCaption = QStringLiteral("A");
        d.okName = QStringLiteral("OK");
        d.rightDoubleClickMovesBack = true;
        return d;
    }
};

} // namespace

// ---- the list ---------------------------------------------------------------------------

void DbTablesModel::setRows(std::vector<Row> rows)
{
    // A reset makes attached views forget their current row and selection, which is why
    // rebuildRows() notes the current table before calling this and finds it again afterwards.
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

void DbTablesModel::setResults(const std::vector<TableResult>& results)
{
    // One result per selected pair, in the pairs' order: matched by the tables' names, so a
    // result never lands on another pair's row.
    size_t next = 0;
    // Cleared first, so a row without an entry in `results` goes back to showing what the list
    // knew before a run. An empty vector therefore wipes every result.
    for (Row& row : rows_)
        row.result.reset();
    for (const TableResult& r : results) {
        // The search goes on from the row after the last match, so results in row order cost one
        // pass. With rows A, B, C and results A, C: A is found at 0, next becomes 1, C is found at
        // 2 and B stays without a result.
        size_t i = next;
        while (i < rows_.size() && !sameTables(rows_[i].pair, r.pair))
            ++i;
        if (i == rows_.size()) {
            // Not found further down: one more search from the top covers a result that is out of
            // order. If that fails too, the result belongs to no listed pair and is skipped.
            i = 0;
            while (i < rows_.size() && !sameTables(rows_[i].pair, r.pair))
                ++i;
            if (i == rows_.size())
                continue;
        }
        rows_[i].result = r;
        next = i + 1;
    }
    // Only a data change, not a reset, so the selection survives each poll. An empty model is left
    // out because it has no valid corner cells to name.
    if (!rows_.empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, colCount - 1));
}

int DbTablesModel::rowCount(const QModelIndex& parent) const
{
    // Qt asks a table model for the children of its cells too; the answer has to be 0, or the
    // cells would look like parents of further rows.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int DbTablesModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : colCount;
}

// Gives the key's columns with their origin in parentheses, such as "id, line (первичный ключ)". A
// missing key is mentioned only for a table present on both sides; with one side there is nothing
// to match rows by, and the cell stays empty.
QString DbTablesModel::keyText(const TablePair& pair)
{
    if (pair.key.empty())
        return pair.onBothSides() ? QStringLiteral("нет ключа") : QString();
    QString source;
    switch (pair.keySource) {
    case KeySource::PrimaryKey:
        source = QStringLiteral("первичный ключ");
        break;
    case KeySource::Unique:
        source = QStringLiteral("уникальное ограничение");
        break;
    case KeySource::User:
        source = QStringLiteral("выбран вручную");
        break;
    case KeySource::None:
        break;
    }
    return source.isEmpty() ? joined(pair.key) : joined(pair.key) + QStringLiteral(" (") + source + QLatin1Char(')');
}

// A result from a run outranks everything the list knows. Without one the order of the tests
// decides: an excluded table that is also on one side only reads as excluded. An empty text means
// the pair is ready to be compared.
QString DbTablesModel::statusText(const Row& row)
{
    const TablePair& pair = row.pair;
    if (!row.result) {
        // Before a run: what the list already knows.
        if (pair.excluded)
            return QStringLiteral("Не сравнивается (исключена)");
        if (pair.filtered)
            return QStringLiteral("Не сравнивается (вне фильтра)");
        if (!pair.onBothSides())
            return pair.name[0].empty() ? QStringLiteral("Только во второй базе") : QStringLiteral("Только в первой базе");
        if (pair.key.empty())
            return QStringLiteral("Нет ключа: ") + keyReasonText(pair.keyReason);
        return {};
    }
    const TableResult& r = *row.result;
    switch (r.status) {
    case TableStatus::Waiting:
        return QStringLiteral("Ожидает");
    case TableStatus::Running:
        return QStringLiteral("Сравнивается… строк: %1 / %2")
            .arg(ui::countText(r.rows[0]), ui::countText(r.rows[1]));
    case TableStatus::Equal:
        return QStringLiteral("Совпадает");
    case TableStatus::Different:
        return QStringLiteral("Отличается");
    case TableStatus::OnlyFirst:
        return QStringLiteral("Только в первой базе");
    case TableStatus::OnlySecond:
        return QStringLiteral("Только во второй базе");
    case TableStatus::NoKey:
        // The reason given by the run comes first; the one known since the listing is used only
        // when the run left no message.
        return QStringLiteral("Нет ключа: ") + keyReasonText(r.message.empty() ? pair.keyReason : r.message);
    case TableStatus::Error:
        return QStringLiteral("Ошибка: ") + q(r.message);
    case TableStatus::Stopped:
        return QStringLiteral("Остановлено");
    case TableStatus::Skipped:
        return QStringLiteral("Не сравнивается");
    }
    return {};
}

QVariant DbTablesModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Row& row = rows_[static_cast<size_t>(index.row())];
    const TablePair& pair = row.pair;
    const TableResult* r = row.result ? &*row.result : nullptr;
    // Counts mean something only once the table was compared (or is being compared).
    const bool counted = r && (r->status == TableStatus::Equal || r->status == TableStatus::Different ||
                               r->status == TableStatus::Running || r->status == TableStatus::Stopped);
    // -1 stands for "no count": the cell is then blank, and in a sort such rows come before a real
    // zero. The counts of a stopped table are shown as far as it got.
    const auto count = [&](int column) -> int64_t {
        if (!counted)
            return -1;
        switch (column) {
        case colOnlyFirst:
            return r->onlyFirst;
        case colChanged:
            return r->changed;
        case colEqual:
            return r->equalRows;
        case colOnlySecond:
            return r->onlySecond;
        default:
            return -1;
        }
    };
    const int column = index.column();
    const bool isCount = column == colOnlyFirst || column == colChanged || column == colEqual || column == colOnlySecond;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        switch (column) {
        case colFirst:
            return pair.name[0].empty() ? QStringLiteral("—") : q(pair.name[0]);
        case colSecond:
            return pair.name[1].empty() ? QStringLiteral("—") : q(pair.name[1]);
        case colKey:
            // For a pair without a key the cell says only that there is none, while its tooltip
            // gives the reason.
            return pair.key.empty() && pair.onBothSides() && role == Qt::ToolTipRole ? keyReasonText(pair.keyReason)
                                                                                    : keyText(pair);
        case colColumns: {
            if (!r)
                return {};
            QStringList parts;
            if (!r->columnsOnlyFirst.empty())
                parts << QStringLiteral("в первой: ") + joined(r->columnsOnlyFirst);
            if (!r->columnsOnlySecond.empty())
                parts << QStringLiteral("во второй: ") + joined(r->columnsOnlySecond);
            return parts.join(QStringLiteral("; "));
        }
        case colStatus:
            return statusText(row);
        default:
            if (isCount && counted)
                return ui::countText(count(column));
            return {};
        }
    case kSortRole:
        // Sorted as a number: as text, 10 would come before 9. Other columns sort by the text they
        // show.
        if (isCount)
            return static_cast<qlonglong>(count(column));
        return data(index, Qt::DisplayRole);
    case Qt::CheckStateRole:
        // The pair stores exclusion but the box shows inclusion, so the two are opposites here and
        // again where the click is handled.
        if (column == colFirst)
            return pair.excluded ? Qt::Unchecked : Qt::Checked;
        return {};
    case Qt::TextAlignmentRole:
        if (isCount)
            return static_cast<int>(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    case Qt::ForegroundRole:
        if (column != colStatus)
            return {};
        // Before a run, red marks pairs that cannot be compared as they stand: a table on one side
        // only or a pair without a key. After a run the result's status decides instead.
        if (!r)
            return pair.onBothSides() && !pair.key.empty() ? QVariant() : QVariant(QColor(0xC0, 0x00, 0x00));
        switch (r->status) {
        case TableStatus::Equal:
            return QColor(0x00, 0x80, 0x00);
        case TableStatus::Different:
        case TableStatus::OnlyFirst:
        case TableStatus::OnlySecond:
        case TableStatus::NoKey:
        case TableStatus::Error:
            return QColor(0xC0, 0x00, 0x00);
        default:
            return {};
        }
    default:
        return {};
    }
}

bool DbTablesModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || role != Qt::CheckStateRole || index.column() != colFirst || !editable_)
        return false;
    // The new state is not stored in the row and no change is signalled from here. The callback
    // passes it to the comparison, and the tick moves when the rows are rebuilt from its pairs.
    const bool included = value.toInt() == Qt::Checked;
    if (onIncludeChanged)
        onIncludeChanged(index.row(), included); // rebuilds the rows from the comparison's pairs
    return true;
}

Qt::ItemFlags DbTablesModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    // The box can be clicked only while the model is editable; updateControls() turns that off
    // during a listing, a run or the writing of a script, so pairs cannot be excluded under a
    // worker.
    if (index.isValid() && index.column() == colFirst && editable_)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant DbTablesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // The dialog's constructor measures these texts to set the starting column widths, so a longer
    // title widens its column too.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case colFirst:
        return QStringLiteral("Таблица в первой базе");
    case colSecond:
        return QStringLiteral("Таблица во второй базе");
    case colKey:
        return QStringLiteral("Ключ");
    case colOnlyFirst:
        return QStringLiteral("Только в первой");
    case colChanged:
        return QStringLiteral("Изменено");
    case colEqual:
        return QStringLiteral("Совпадает");
    case colOnlySecond:
        return QStringLiteral("Только во второй");
    case colColumns:
        return QStringLiteral("Колонки только с одной стороны");
    case colStatus:
        return QStringLiteral("Состояние");
    default:
        return {};
    }
}

void DbTablesFilter::setDiffsOnly(bool on)
{
    diffsOnly_ = on;
    invalidateFilter();
}

bool DbTablesFilter::filterAcceptsRow(int sourceRow, const QModelIndex&) const
{
    // The cast is unchecked: this filter works only with a DbTablesModel as its direct source,
    // which the dialog's constructor sets.
    const auto* model = static_cast<const DbTablesModel*>(sourceModel());
    const DbTablesModel::Row& row = model->row(sourceRow);
    if (row.pair.filtered)
        return false;
    // With "differences only" on, just the rows known to be equal go. Waiting, running, failed and
    // not yet compared tables stay, so during a run a table leaves the list at the moment it turns
    // out equal.
    return !diffsOnly_ || !row.result || row.result->status != TableStatus::Equal;
}

// ---- the script --------------------------------------------------------------------------

TfrmDbScriptDlg::TfrmDbScriptDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmDbScriptDlg"));
    setModal(false);
    resize(760, 560);
    auto* layout = new QVBoxLayout(this);
    lInfo = new QLabel(this);
    lInfo->setObjectName(QStringLiteral("lInfo"));
    lInfo->setWordWrap(true);
    layout->addWidget(lInfo);
    ui::SqlEditor* editor = ui::createSqlEditor(this);
    ScriptText = editor;
    ScriptText->setObjectName(QStringLiteral("ScriptText"));
    layout->addWidget(ScriptText, 1);
    auto* buttons = new QHBoxLayout;
    btnSave = new QPushButton(QStringLiteral("Сохранить в файл…"), this);
    btnSave->setObjectName(QStringLiteral("btnSave"));
    auto* close = new QPushButton(QStringLiteral("Закрыть"), this);
    close->setObjectName(QStringLiteral("btnClose"));
    buttons->addStretch(1);
    buttons->addWidget(btnSave);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    QObject::connect(close, &QPushButton::clicked, this, &QDialog::reject);
    QObject::connect(btnSave, &QPushButton::clicked, this, [this] {
        QFileDialog dialog(this, QStringLiteral("Сохранить скрипт"));
        dialog.setObjectName(QStringLiteral("ScriptFileDialog"));
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setNameFilters({QStringLiteral("SQL скрипт (*.sql)"), QStringLiteral("Все файлы (*)")});
        // A name typed without an extension gets ".sql".
        dialog.setDefaultSuffix(QStringLiteral("sql"));
        dialog.selectFile(fileName_);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return;
        saveTo(dialog.selectedFiles().first());
    });
}

void TfrmDbScriptDlg::showScript(const QString& caption, const QString& text, const QString& fileName)
{
    setWindowTitle(caption);
    fileName_ = fileName;
    // One window serves every script: the new text replaces whatever the editor held, and the
    // suggested file name changes with it.
    ui::setEditorText(ScriptText, text);
    show();
    raise();
    activateWindow();
}

void TfrmDbScriptDlg::saveTo(const QString& path)
{
    // Written under a temporary name and put in place only when complete.
    QSaveFile file(path);
    // The text comes from the editor at the moment of saving, not from the script as it was
    // generated.
    const QByteArray bytes = ScriptText->text().toUtf8();
    // The steps run in order and the first failure ends them, so errorString() tells of that one.
    // Without a successful commit() QSaveFile drops its temporary file, and a script already at
    // `path` keeps its old content.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw db::DbError("Не удалось записать скрипт " + path.toStdString() + ": " + file.errorString().toStdString());
}

// ---- the dialog --------------------------------------------------------------------------

TfrmDbCompareDlg::TfrmDbCompareDlg(TfrmMain* window) : QDialog(window), window_(window)
{
    setObjectName(QStringLiteral("frmDbCompareDlg"));
    setWindowTitle(QStringLiteral("Сравнение баз данных"));
    setModal(false);
    resize(1240, 640);

    // Both databases: a connection and, for PostgreSQL, a schema.
    auto* sides = new QGroupBox(QStringLiteral("Базы данных"), this);
    auto* grid = new QGridLayout(sides);
    // The boxes are passed as references to pointers because the lambda itself creates them and
    // stores them in the dialog's members.
    const auto sideRow = [&](int row, const QString& label, QComboBox*& connection, QComboBox*& schema,
                             const char* connectionName, const char* schemaName) {
        grid->addWidget(new QLabel(label, sides), row, 0);
        connection = new QComboBox(sides);
        connection->setObjectName(QString::fromLatin1(connectionName));
        connection->setMinimumWidth(240);
        grid->addWidget(connection, row, 1);
        grid->addWidget(new QLabel(QStringLiteral("Схема"), sides), row, 2);
        schema = new QComboBox(sides);
        schema->setObjectName(QString::fromLatin1(schemaName));
        // Editable because the schema names are known only after a listing: before the first one
        // the user can type a name or leave the box empty.
        schema->setEditable(true);
        schema->setMinimumWidth(160);
        schema->lineEdit()->setPlaceholderText(QStringLiteral("текущая схема"));
        schema->setToolTip(QStringLiteral("Схема PostgreSQL; пусто: текущая схема соединения"));
        grid->addWidget(schema, row, 3);
    };
    sideRow(0, QStringLiteral("Первая база"), cbConnection1, cbSchema1, "cbConnection1", "cbSchema1");
    sideRow(1, QStringLiteral("Вторая база"), cbConnection2, cbSchema2, "cbConnection2", "cbSchema2");
    btnList = new QPushButton(QStringLiteral("Прочитать таблицы"), sides);
    btnList->setObjectName(QStringLiteral("btnList"));
    btnList->setToolTip(QStringLiteral("Прочитать списки таблиц обеих баз и сопоставить таблицы по именам"));
    grid->addWidget(btnList, 0, 4, 2, 1);
    grid->setColumnStretch(5, 1);

    // The filter and the list.
    auto* filterRow = new QHBoxLayout;
    filterRow->addWidget(new QLabel(QStringLiteral("Таблицы"), this));
    eFilter = new QLineEdit(this);
    eFilter->setObjectName(QStringLiteral("eFilter"));
    eFilter->setPlaceholderText(QStringLiteral("все (например: order*, cust?)"));
    eFilter->setToolTip(QStringLiteral("Сравниваются таблицы, имена которых подходят под один из шаблонов через "
                                       "запятую: * — любые символы, ? — один символ; регистр не важен"));
    filterRow->addWidget(eFilter, 2);
    filterRow->addWidget(new QLabel(QStringLiteral("Кроме"), this));
    eExclude = new QLineEdit(this);
    eExclude->setObjectName(QStringLiteral("eExclude"));
    eExclude->setToolTip(QStringLiteral("Таблицы, имена которых подходят под этот шаблон, не сравниваются"));
    filterRow->addWidget(eExclude, 1);
    cbDiffsOnly = new QCheckBox(QStringLiteral("Только отличающиеся"), this);
    cbDiffsOnly->setObjectName(QStringLiteral("cbDiffsOnly"));
    cbDiffsOnly->setToolTip(QStringLiteral("Скрыть таблицы, данные которых совпадают"));
    filterRow->addWidget(cbDiffsOnly);

    model_ = new DbTablesModel(this);
    filter_ = new DbTablesFilter(this);
    filter_->setSourceModel(model_);
    // The filter compares kSortRole values, so the count columns sort as numbers even though they
    // display formatted text.
    filter_->setSortRole(DbTablesModel::kSortRole);
    TableList = new QTableView(this);
    TableList->setObjectName(QStringLiteral("TableList"));
    TableList->setModel(filter_);
    TableList->setSelectionBehavior(QAbstractItemView::SelectRows);
    TableList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    TableList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TableList->setSortingEnabled(true);
    TableList->sortByColumn(-1, Qt::AscendingOrder); // the comparison's order until a header is clicked
    TableList->setWordWrap(false);
    TableList->verticalHeader()->setVisible(false);
    TableList->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    TableList->verticalHeader()->setDefaultSectionSize(TableList->fontMetrics().height() + 6);
    TableList->horizontalHeader()->setStretchLastSection(true);
    // Each column as wide as its header asks (the names and the key a little wider), so the
    // state, last, starts inside the dialog's width.
    const QFontMetrics headerFont(TableList->horizontalHeader()->font());
    // Stops before the state column: that is the last section and stretches over the remaining
    // width. The lines after the loop then replace or raise the widths of the columns that need
    // more than their title.
    for (int c = 0; c < DbTablesModel::colStatus; ++c)
        TableList->setColumnWidth(
            c, headerFont.horizontalAdvance(model_->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString()) + 18);
    TableList->setColumnWidth(DbTablesModel::colFirst, std::max(TableList->columnWidth(DbTablesModel::colFirst), 150));
    TableList->setColumnWidth(DbTablesModel::colKey, 160);
    TableList->setColumnWidth(DbTablesModel::colColumns, 130);
    TableList->setToolTip(QStringLiteral("Двойной щелчок открывает пару таблиц в панелях главного окна"));

    auto* listButtons = new QHBoxLayout;
    btnPair = new QPushButton(QStringLiteral("Сопоставить"), this);
    btnPair->setObjectName(QStringLiteral("btnPair"));
    btnPair->setToolTip(
        QStringLiteral("Сопоставить выбранные таблицы: одну из первой базы с одной из второй"));
    btnKey = new QPushButton(QStringLiteral("Ключ…"), this);
    btnKey->setObjectName(QStringLiteral("btnKey"));
    btnKey->setToolTip(QStringLiteral("Выбрать ключевые колонки текущей пары таблиц"));
    cbQuoteNames = new QCheckBox(QStringLiteral("Наименование колонок в кавычках"), this);
    cbQuoteNames->setObjectName(QStringLiteral("cbQuoteNames"));
    cbDeferChecks = new QCheckBox(QStringLiteral("Отложить проверку внешних ключей"), this);
    cbDeferChecks->setObjectName(QStringLiteral("cbDeferChecks"));
    cbDeferChecks->setToolTip(QStringLiteral(
        "Для циклов ссылок через колонки NOT NULL: скрипт включит отложенную проверку внешних ключей базы "
        "(PostgreSQL: set constraints all deferred, MySQL: foreign_key_checks, SQLite: defer_foreign_keys)"));
    btnScript1 = new QPushButton(QStringLiteral("Скрипт для первой базы…"), this);
    btnScript1->setObjectName(QStringLiteral("btnScript1"));
    btnScript1->setToolTip(
        QStringLiteral("Скрипт, который приводит сравненные таблицы первой базы к данным второй"));
    btnScript2 = new QPushButton(QStringLiteral("Скрипт для второй базы…"), this);
    btnScript2->setObjectName(QStringLiteral("btnScript2"));
    btnScript2->setToolTip(
        QStringLiteral("Скрипт, который приводит сравненные таблицы второй базы к данным первой"));
    listButtons->addWidget(btnPair);
    listButtons->addWidget(btnKey);
    listButtons->addStretch(1);
    listButtons->addWidget(cbQuoteNames);
    listButtons->addWidget(cbDeferChecks);
    listButtons->addWidget(btnScript1);
    listButtons->addWidget(btnScript2);

    cbSnapshot = new QCheckBox(QStringLiteral("Согласованный снимок"), this);
    cbSnapshot->setObjectName(QStringLiteral("cbSnapshot"));
    cbSnapshot->setToolTip(QStringLiteral(
        "Читать таблицы каждой базы на один момент: PostgreSQL — один снимок для всех таблиц, MySQL — "
        "согласованное чтение каждой таблицы отдельно"));

    auto* runRow = new QHBoxLayout;
    pbTables = new QProgressBar(this);
    pbTables->setObjectName(QStringLiteral("pbTables"));
    pbTables->setFormat(QStringLiteral("%v из %m"));
    // A range of 0 to 1 at value 0 shows an empty bar. A range of 0 to 0 would show Qt's endless
    // busy animation, which is kept for the listing.
    pbTables->setRange(0, 1);
    pbTables->setValue(0);
    pbTables->setMaximumWidth(220);
    lState = new QLabel(this);
    lState->setObjectName(QStringLiteral("lState"));
    lState->setWordWrap(true);
    btnCompare = new QPushButton(QStringLiteral("Сравнить"), this);
    btnCompare->setObjectName(QStringLiteral("btnCompare"));
    btnStop = new QPushButton(QStringLiteral("Остановить"), this);
    btnStop->setObjectName(QStringLiteral("btnStop"));
    auto* close = new QPushButton(QStringLiteral("Закрыть"), this);
    close->setObjectName(QStringLiteral("btnClose"));
    close->setAutoDefault(false);
    runRow->addWidget(pbTables);
    runRow->addWidget(lState, 1);
    runRow->addWidget(cbSnapshot);
    runRow->addWidget(btnCompare);
    runRow->addWidget(btnStop);
    runRow->addWidget(close);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(sides);
    layout->addLayout(filterRow);
    layout->addWidget(TableList, 1);
    layout->addLayout(listButtons);
    layout->addLayout(runRow);

    // Push buttons in a QDialog are auto-default, so Enter in the filter or a schema box would
    // press one of them, for example starting a new listing.
    for (QPushButton* b : {btnList, btnPair, btnKey, btnCompare, btnStop, btnScript1, btnScript2})
        b->setAutoDefault(false);

    // Created idle; only listTables() and compareTables() start it, and the two finish methods and
    // abandonWork() stop it.
    poll_ = new QTimer(this);
    poll_->setInterval(kPollMs);
    QObject::connect(poll_, &QTimer::timeout, this, [this] { poll(); });

    QObject::connect(btnList, &QPushButton::clicked, this, [this] { listTables(); });
    QObject::connect(btnCompare, &QPushButton::clicked, this, [this] { compareTables(); });
    QObject::connect(btnStop, &QPushButton::clicked, this, [this] { stopWork(); });
    QObject::connect(btnPair, &QPushButton::clicked, this, [this] { pairSelected(); });
    QObject::connect(btnKey, &QPushButton::clicked, this, [this] { chooseKey(); });
    QObject::connect(btnScript1, &QPushButton::clicked, this, [this] { showScript(0); });
    QObject::connect(btnScript2, &QPushButton::clicked, this, [this] { showScript(1); });
    QObject::connect(close, &QPushButton::clicked, this, &QDialog::reject);
    QObject::connect(cbDiffsOnly, &QCheckBox::toggled, this, [this](bool on) { filter_->setDiffsOnly(on); });
    QObject::connect(eFilter, &QLineEdit::textChanged, this, [this] { applyFilter(); });
    QObject::connect(eExclude, &QLineEdit::textChanged, this, [this] { applyFilter(); });
    QObject::connect(TableList, &QTableView::doubleClicked, this,
                     [this](const QModelIndex& index) { openPair(filter_->mapToSource(index).row()); });
    // Has to come after setModel(), which gives the view a new selection model; a connection to an
    // earlier one would not see the clicks.
    QObject::connect(TableList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                     [this] { updateControls(); });
    for (QComboBox* c : {cbConnection1, cbConnection2})
        QObject::connect(c, &QComboBox::currentIndexChanged, this, [this] { sidesChanged(); });
    // Fires on each keystroke, so with a list on screen the first character that differs from the
    // listed schema already drops that list.
    for (QComboBox* c : {cbSchema1, cbSchema2})
        QObject::connect(c, &QComboBox::editTextChanged, this, [this] { sidesChanged(); });
    // `row` is a model row and therefore the pair's index in the comparison. The flag is turned
    // round because the comparison keeps exclusions and the box shows inclusion.
    model_->onIncludeChanged = [this](int row, bool included) {
        if (!compare_ || busy())
            return;
        compare_->exclude(static_cast<size_t>(row), !included);
        // The list is rebuilt once the view has finished with the click.
        QTimer::singleShot(0, this, [this] {
            rebuildRows();
            showTotals();
        });
    };
    updateControls();
}

TfrmDbCompareDlg::~TfrmDbCompareDlg()
{
    // Gives a worker at most kCloseWaitMs to end. If it does not, abandonWork() has released
    // compare_ by the time the members are destroyed, so the comparison is not deleted while its
    // worker still uses it.
    abandonWork(TfrmMain::kCloseWaitMs);
}

void TfrmDbCompareDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The window is modeless and may be shown again after the store's connections changed, so they
    // are read anew each time. During a job the boxes stay as they are, naming the databases being
    // worked on.
    if (!busy())
        refreshConnections();
}

void TfrmDbCompareDlg::refreshConnections()
{
    store::TDM* dm = window_->dataModule();
    if (!dm)
        return;
    // The store's list as the panes' pickers show it, read without moving its cursor (the
    // first pane's picker follows it).
    const db::MemTable& list = dm->mtConnectionList1;
    const int idCol = list.findField("id");
    const int nameCol = list.findField("alias_name");
    const int kindCol = list.findField("dbms_type_id");
    for (QComboBox* combo : {cbConnection1, cbConnection2}) {
        // The choice is remembered by connection id, not by position, so it survives reordering
        // and renaming. If that connection is gone, findData() gives -1 and the box is left with
        // nothing chosen.
        const QVariant kept = combo->currentData();
        // clear() and addItem() change the current index. Unblocked, each change would run
        // sidesChanged() on a half-filled box, which would take it for another database and drop
        // the list. One call after both boxes are ready does the check.
        const QSignalBlocker block(combo);
        combo->clear();
        if (idCol >= 0 && nameCol >= 0)
            for (int pos = 0; pos < list.rowCount(); ++pos) {
                // `pos` is a position in the list's current order, while isNull() and textAt()
                // want the row number that physAt() gives for it.
                const uint32_t phys = list.physAt(pos);
                if (list.isNull(phys, idCol))
                    continue;
                const qlonglong id = QString::fromStdString(list.textAt(phys, idCol)).toLongLong();
                const int kind = kindCol >= 0 && !list.isNull(phys, kindCol)
                                     ? QString::fromStdString(list.textAt(phys, kindCol)).toInt()
                                     : 0;
                combo->addItem(q(list.textAt(phys, nameCol)), id);
                // The id sits in the default data role and the database kind in the next one;
                // sidesChanged() and listTables() read the kind back from that same role. A
                // connection without a stored kind gets 0.
                combo->setItemData(combo->count() - 1, kind, Qt::UserRole + 1);
            }
        combo->setCurrentIndex(kept.isValid() ? combo->findData(kept) : -1);
    }
    sidesChanged();
}

bool TfrmDbCompareDlg::busy() const
{
    // Writing a script counts as busy as well, although only a listing or a run can be stopped.
    return work_ != Work::None;
}

void TfrmDbCompareDlg::sidesChanged()
{
    // A schema box means something for PostgreSQL only.
    for (int side : {0, 1}) {
        QComboBox* connection = side == 0 ? cbConnection1 : cbConnection2;
        QComboBox* schema = side == 0 ? cbSchema1 : cbSchema2;
        const bool pg = db::dbKindFromId(connection->currentData(Qt::UserRole + 1).toLongLong()) ==
                        db::DbKind::PostgreSQL;
        // Set before the check below, which looks at isEnabled() to decide whether the schema text
        // matters for this side.
        schema->setEnabled(pg && !busy());
    }
    // The list was read from other databases: it goes, with its comparison.
    if (compare_ && !busy()) {
        // Compares the boxes with what was listed, not with their previous content, so choosing
        // the same connection again changes nothing. The text of a disabled schema box is ignored.
        // During a job the check is skipped; the finish methods call this again once idle.
        bool changed = false;
        for (int side : {0, 1}) {
            const QComboBox* schema = side == 0 ? cbSchema1 : cbSchema2;
            changed = changed ||
                      (side == 0 ? cbConnection1 : cbConnection2)->currentData().toLongLong() != listedAlias_[side] ||
                      (schema->isEnabled() && schema->currentText().trimmed() != listedSchema_[side]);
        }
        if (changed) {
            dropCompare();
            model_->setRows({});
            lState->setText(QStringLiteral("Прочитайте таблицы выбранных баз"));
        }
    }
    updateControls();
}

void TfrmDbCompareDlg::dropCompare()
{
    if (compare_ && compare_->abandoned())
        (void)compare_.release(); // its worker still uses it: kept for good, on purpose
    // After release() the pointer is already null, so this deletes only a comparison that does not
    // report itself abandoned.
    compare_.reset();
    // ran_ speaks of the comparison just dropped; left true, it would allow a script for a
    // comparison that has not run.
    ran_ = false;
}

void TfrmDbCompareDlg::updateControls()
{
    const bool idle = !busy();
    // Counts the model's rows, not the visible ones, so a list whose rows are all hidden by the
    // filter can still be compared and scripted.
    const bool listed = compare_ && idle && model_->rowCount() > 0;
    for (QWidget* w : {static_cast<QWidget*>(cbConnection1), static_cast<QWidget*>(cbConnection2),
                       static_cast<QWidget*>(btnList), static_cast<QWidget*>(eFilter),
                       static_cast<QWidget*>(eExclude), static_cast<QWidget*>(cbSnapshot)})
        w->setEnabled(idle);
    // Replaces the value the loop above gave this button: reading the tables also needs a
    // connection chosen on both sides.
    btnList->setEnabled(idle && cbConnection1->currentIndex() >= 0 && cbConnection2->currentIndex() >= 0);
    btnCompare->setEnabled(listed);
    btnStop->setEnabled(work_ == Work::Listing || work_ == Work::Running);
    btnPair->setEnabled(listed && TableList->selectionModel()->selectedRows().size() == 2);
    btnKey->setEnabled(listed && currentRow() >= 0);
    // ran_ is true only after a run that ended as Done, so a stopped or failed run offers no
    // script.
    btnScript1->setEnabled(listed && ran_);
    btnScript2->setEnabled(listed && ran_);
    model_->setEditable(idle);
}

int TfrmDbCompareDlg::currentRow() const
{
    const QModelIndex current = TableList->currentIndex();
    // The view's index belongs to the sorted and filtered list; mapped back it gives the model
    // row, which also indexes the comparison's pairs. -1 means no current row.
    return current.isValid() ? filter_->mapToSource(current).row() : -1;
}

std::vector<int> TfrmDbCompareDlg::chosenRows(bool allWhenNone) const
{
    std::vector<int> rows;
    for (const QModelIndex& index : TableList->selectionModel()->selectedRows())
        rows.push_back(filter_->mapToSource(index).row());
    // With nothing selected, and if the caller asks for it, the rows the filter lets through stand
    // in for the selection; hidden ones are not included.
    if (rows.empty() && allWhenNone)
        for (int r = 0; r < filter_->rowCount(); ++r)
            rows.push_back(filter_->mapToSource(filter_->index(r, 0)).row());
    // Selection order depends on how the user clicked and how the view is sorted; sorting gives
    // callers the order of the comparison's pairs.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void TfrmDbCompareDlg::listTables()
{
    store::TDM* dm = window_->dataModule();
    if (busy() || !dm)
        return;
    QComboBox* connections[2] = {cbConnection1, cbConnection2};
    if (connections[0]->currentIndex() < 0 || connections[1]->currentIndex() < 0) {
        ui::showMessage(QStringLiteral("Выберите соединения обеих баз"), this);
        return;
    }
    session::DatabaseCompareSettings settings;
    settings.compare = window_->compareOptions;
    settings.connectTimeout = std::chrono::seconds(dm->ConnectTimeoutSeconds());
    // Set for both sides, because after the run the window offers a script for either database.
    settings.keepForScript[0] = settings.keepForScript[1] = true;
    // Built in a local variable and moved into compare_ only when both sides are complete: if a
    // connection has no database kind, the method returns and the list on screen stays usable.
    auto compare = std::make_unique<session::DatabaseCompare>(std::move(settings));
    int64_t aliases[2] = {0, 0};
    for (int side : {0, 1}) {
        aliases[side] = connections[side]->currentData().toLongLong();
        // The stored parameters are read here (the store is this thread's); the listing and
        // every pair's connections open copies of them on the comparison's workers.
        db::Connection prepared;
        if (!dm->PrepareConnectionParams(prepared, aliases[side])) {
            ui::showMessage(QStringLiteral("Для соединения «%1» не указана СУБД").arg(connections[side]->currentText()),
                            this);
            return;
        }
        session::DatabaseSide& d = compare->side(side);
        d.label = connections[side]->currentText().toStdString();
        d.quotedLabel = true;
        d.kind = db::dbKindFromId(connections[side]->currentData(Qt::UserRole + 1).toLongLong());
        d.params = prepared.params();
        // An empty text asks for the connection's current schema; finishListing() then shows in
        // the box which one that was. For other databases the field is left alone.
        if (d.kind == db::DbKind::PostgreSQL)
            d.schema = (side == 0 ? cbSchema1 : cbSchema2)->currentText().trimmed().toStdString();
    }
    // The old comparison and its rows go together: rows left behind would index pairs of a
    // comparison that no longer exists.
    dropCompare();
    model_->setRows({});
    compare_ = std::move(compare);
    // The ids the list was read with. sidesChanged() compares the boxes with them, and openPair()
    // opens tables through them.
    listedAlias_[0] = aliases[0];
    listedAlias_[1] = aliases[1];
    work_ = Work::Listing;
    compare_->startListing();
    lState->setText(QStringLiteral("Чтение списков таблиц…"));
    pbTables->setRange(0, 0); // busy, without a measure
    poll_->start();
    // With work_ already set this does not judge the list; it locks the schema boxes and the other
    // controls for the duration of the listing.
    sidesChanged();
}

void TfrmDbCompareDlg::poll()
{
    // A tick that finds no comparison stops the timer, since there is nothing left to wait for.
    if (!compare_) {
        poll_->stop();
        return;
    }
    if (work_ == Work::Listing) {
        if (compare_->listingDone())
            finishListing();
        return;
    }
    if (work_ != Work::Running)
        return;
    // Checked before the progress is taken, so the last update comes from finishRun() with the
    // final results and not from another intermediate state.
    if (compare_->done()) {
        finishRun();
        return;
    }
    model_->setResults(compare_->tableProgress());
    // A status that has just become equal matters to "differences only", so the filter is
    // refreshed after the results have been put in the rows.
    filter_->refresh();
    showTotals();
}

void TfrmDbCompareDlg::finishListing()
{
    poll_->stop();
    const session::DatabaseCompare::Outcome outcome = compare_->finishListing();
    // Has to be None before the calls below: rebuildRows() and applyFilter() return at once while
    // busy, and sidesChanged() would keep the controls locked.
    work_ = Work::None;
    pbTables->setRange(0, 1);
    pbTables->setValue(0);
    if (outcome != session::DatabaseCompare::Outcome::Done) {
        const bool stopped = outcome == session::DatabaseCompare::Outcome::Stopped;
        // The text is taken before dropCompare(), which destroys the comparison that holds the
        // error.
        const QString error = stopped ? QString() : errorText(compare_->error());
        dropCompare();
        lState->setText(stopped ? QStringLiteral("Чтение списков таблиц прервано")
                                : QStringLiteral("Списки таблиц не прочитаны"));
        sidesChanged();
        // Comes last, when the window is idle again and its list state is settled. Stopping is the
        // user's own choice and gets no error window.
        if (!stopped)
            ui::showError(error, this);
        return;
    }
    // The schemas read (the connection's current one when none was named).
    {
        // Filling the boxes changes their text, and sidesChanged() would compare it with
        // listedSchema_, still that of an earlier listing, and drop the list that was just read.
        const QSignalBlocker block1(cbSchema1), block2(cbSchema2);
        for (int side : {0, 1})
            if (compare_->side(side).kind == db::DbKind::PostgreSQL) {
                // The database's schemas to pick from; the box shows the one read.
                QComboBox* box = side == 0 ? cbSchema1 : cbSchema2;
                box->clear();
                for (const std::string& name : compare_->catalog(side).schemas)
                    box->addItem(q(name));
                // Adding items to an empty combo box makes the first one current, so the schema
                // that was really read is put in after them.
                box->setEditText(q(compare_->catalog(side).schema));
            }
        // Remembered only once the boxes show their final text, so that the sidesChanged() call
        // below finds no difference.
        for (int side : {0, 1})
            listedSchema_[side] = (side == 0 ? cbSchema1 : cbSchema2)->currentText().trimmed();
    }
    // The filter texts may have been typed before this listing; the new comparison does not know
    // them until they are handed over here.
    applyFilter();
    ran_ = false;
    rebuildRows();
    showTotals();
    sidesChanged();
}

void TfrmDbCompareDlg::rebuildRows()
{
    if (!compare_ || busy())
        return;
    // Results stay with their pair while the pair's tables and key are those it ran with.
    std::vector<DbTablesModel::Row> old = model_->rows();
    const std::vector<TablePair>& pairs = compare_->pairs();
    std::vector<DbTablesModel::Row> rows;
    rows.reserve(pairs.size());
    for (size_t i = 0; i < pairs.size(); ++i) {
        DbTablesModel::Row row;
        row.pair = pairs[i];
        // pairQuery() is asked by the pair's index, so it must be the same `i` the row is built
        // from. A pair with one table has no queries; openPair() refuses such rows before reading
        // them.
        if (row.pair.onBothSides())
            for (int side : {0, 1})
                row.query[side] = q(compare_->pairQuery(i, side));
        // A changed tick or filter drops the result as well: unticking an equal table makes its
        // state read as excluded. Ticking it again does not bring the result back, because the
        // rows it is then compared with no longer hold it.
        for (const DbTablesModel::Row& o : old)
            if (o.result && sameTables(o.pair, row.pair) && o.pair.key == row.pair.key &&
                o.pair.excluded == row.pair.excluded && o.pair.filtered == row.pair.filtered)
                row.result = o.result;
        rows.push_back(std::move(row));
    }
    // The current row and the selection stay on the same tables.
    const int current = currentRow();
    // Copied by value, since setRows() destroys the row it comes from.
    TablePair currentPair;
    if (current >= 0)
        currentPair = model_->row(current).pair;
    model_->setRows(std::move(rows));
    // The first table's name is enough when the exact pair is gone: after pairing "orders", found
    // on the first side only, with "orders_new", the current row follows to the joined pair. The
    // first row that fits wins.
    if (current >= 0)
        for (int r = 0; r < model_->rowCount(); ++r)
            if (sameTables(model_->row(r).pair, currentPair) ||
                (!currentPair.name[0].empty() && model_->row(r).pair.name[0] == currentPair.name[0])) {
                // A table hidden by the filter maps to an invalid index, which leaves no current
                // row.
                TableList->setCurrentIndex(filter_->mapFromSource(model_->index(r, 0)));
                break;
            }
    filter_->refresh();
    updateControls();
}

void TfrmDbCompareDlg::applyFilter()
{
    if (!compare_ || busy())
        return;
    // The include box is split at commas and blank parts dropped: "order*, ,cust?" gives two
    // patterns. The exclude box is passed on whole, as one pattern.
    session::TableFilter f;
    for (const QString& p : eFilter->text().split(QLatin1Char(','), Qt::SkipEmptyParts))
        if (!p.trimmed().isEmpty())
            f.include.push_back(p.trimmed().toStdString());
    f.exclude = eExclude->text().trimmed().toStdString();
    compare_->setFilter(std::move(f));
    rebuildRows();
    showTotals();
}

void TfrmDbCompareDlg::showTotals()
{
    if (!compare_)
        return;
    if (work_ == Work::None && !ran_) {
        // Listed, not compared: what the list holds.
        int both = 0, first = 0, second = 0, noKey = 0, out = 0;
        // Each pair is counted once, by the first test that fits: an unselected table found only
        // in the second database counts as not compared, not as one-sided. `both` holds only pairs
        // that have a key.
        for (const DbTablesModel::Row& r : model_->rows()) {
            if (!r.pair.selected()) {
                ++out;
                continue;
            }
            if (!r.pair.onBothSides())
                ++(r.pair.name[0].empty() ? second : first);
            else if (r.pair.key.empty())
                ++noKey;
            else
                ++both;
        }
        lState->setText(QStringLiteral("Таблиц для сравнения: %1; только в первой базе: %2, только во второй: %3, "
                                       "без ключа: %4; не сравниваются: %5")
                            .arg(both)
                            .arg(first)
                            .arg(second)
                            .arg(noKey)
                            .arg(out));
        // At least 1, because a range of 0 to 0 would turn the bar into a busy animation.
        pbTables->setRange(0, std::max(1, both));
        pbTables->setValue(0);
        return;
    }
    const session::DatabaseTotals t = compare_->totals();
    int ended = 0, total = 0;
    // The bar is computed from the model's rows, the text from the comparison's totals, so callers
    // put new results in the model first. With five results, one waiting and one running, it shows
    // 3 of 5.
    for (const DbTablesModel::Row& r : model_->rows())
        if (r.result) {
            ++total;
            ended += r.result->status != TableStatus::Waiting && r.result->status != TableStatus::Running;
        }
    pbTables->setRange(0, std::max(1, total));
    pbTables->setValue(ended);
    QString text = QStringLiteral("Таблиц: %1; совпадает: %2, отличается: %3, только в одной базе: %4, без ключа: %5, "
                                  "с ошибкой: %6")
                       .arg(t.tables)
                       .arg(t.equal)
                       .arg(t.different)
                       .arg(t.onlyOneSide)
                       .arg(t.noKey)
                       .arg(t.errors);
    if (t.stopped > 0)
        text += QStringLiteral(", остановлено: %1").arg(t.stopped);
    text += QStringLiteral(". Строк: только в первой %1, изменено %2, совпадает %3, только во второй %4")
                .arg(ui::countText(t.onlyFirst), ui::countText(t.changed), ui::countText(t.equalRows),
                     ui::countText(t.onlySecond));
    // Every poll rewrites the label, so the word for stopping is derived from the comparison each
    // time; the text stopWork() sets would otherwise vanish at the next tick.
    if (work_ == Work::Running)
        text = (compare_->stopRequested() ? QStringLiteral("Остановка… ") : QStringLiteral("Сравнение… ")) + text;
    lState->setText(text);
}

void TfrmDbCompareDlg::compareTables()
{
    if (!compare_ || busy())
        return;
    // What the panes' comparisons disregard, as it stands now.
    compare_->settings().compare = window_->compareOptions;
    compare_->settings().snapshot = cbSnapshot->isChecked();
    compare_->settings().mode = compareMode;
    // The previous run's results and its right to a script end here, before the new run has
    // anything to show.
    model_->setResults({});
    ran_ = false;
    work_ = Work::Running;
    compare_->start();
    // The first progress is shown at once instead of after the first timer interval.
    model_->setResults(compare_->tableProgress());
    showTotals();
    poll_->start();
    sidesChanged();
}

void TfrmDbCompareDlg::finishRun()
{
    poll_->stop();
    const session::DatabaseCompare::Outcome outcome = compare_->finish();
    // Idle from here on, which showTotals() and sidesChanged() rely on: the first drops the
    // "running" prefix, the second unlocks the controls.
    work_ = Work::None;
    // The final results go in before showTotals(), which reads the bar's value from the rows. A
    // stopped or failed run keeps what it found on screen, but ran_ stays false and no script is
    // offered.
    model_->setResults(compare_->results());
    ran_ = outcome == session::DatabaseCompare::Outcome::Done;
    filter_->refresh();
    showTotals();
    // Added after showTotals(), which overwrites the whole label; the note on how the sides were
    // read is appended below for the same reason.
    if (outcome == session::DatabaseCompare::Outcome::Stopped)
        lState->setText(QStringLiteral("Сравнение остановлено. ") + lState->text());
    // How each side was read when a snapshot was asked for.
    QStringList read;
    for (int side : {0, 1}) {
        const std::string& how = compare_->consistency(side);
        const QString which = side == 0 ? QStringLiteral("первая база") : QStringLiteral("вторая база");
        // The comparison answers with fixed words; any other answer, including an empty one, adds
        // no note for that side.
        if (how == "database")
            read << which + QStringLiteral(" — один снимок для всех таблиц");
        else if (how == "table")
            read << which + QStringLiteral(" — каждая таблица согласована отдельно");
    }
    if (!read.isEmpty())
        lState->setText(lState->text() + QStringLiteral(". Чтение: ") + read.join(QStringLiteral(", ")));
    sidesChanged();
    if (outcome == session::DatabaseCompare::Outcome::Failed)
        ui::showError(errorText(compare_->error()), this);
}

void TfrmDbCompareDlg::stopWork()
{
    // The writing of a script is not among the jobs that can be stopped, so a call during it does
    // nothing.
    if (!compare_ || (work_ != Work::Listing && work_ != Work::Running))
        return;
    compare_->stop(); // returns at once; the poll sees the end
    lState->setText(QStringLiteral("Остановка…"));
    updateControls();
}

// Ends whatever is going on within `boundMs` milliseconds, blocking the calling thread for that
// time at most in the wait. True means no worker is left behind; false means the comparison was
// given up to its worker, and compare_ is then null.
bool TfrmDbCompareDlg::abandonWork(int boundMs)
{
    poll_->stop();
    // With no listing or run going there is nothing to wait for, but an earlier one may have left
    // a worker behind, and then the comparison must not be destroyed either.
    if (!compare_ || (work_ != Work::Listing && work_ != Work::Running)) {
        if (compare_ && compare_->abandoned()) {
            (void)compare_.release(); // its worker still uses it: kept for good, on purpose
            return false;
        }
        return true;
    }
    compare_->stop();
    const std::chrono::milliseconds bound(boundMs);
    // The stop was only requested above; this waits for the job that was going, through the wait
    // that belongs to it.
    const bool ended = work_ == Work::Listing ? compare_->waitListing(bound) : compare_->wait(bound);
    // The finish method is called only for a job that really ended, and it must be the one that
    // matches the job, so work_ is still needed here and is reset afterwards.
    if (ended) {
        if (work_ == Work::Listing)
            (void)compare_->finishListing();
        else
            (void)compare_->finish();
    }
    work_ = Work::None;
    // Two separate cases: the time ran out, or the job ended but the comparison reports a worker
    // of its own still left. In both, deleting the object would pull it from under a running
    // thread.
    if (!ended || compare_->abandoned()) {
        (void)compare_.release(); // its worker still uses it: kept for good, on purpose
        return false;
    }
    return true;
}

void TfrmDbCompareDlg::pairSelected()
{
    if (!compare_ || busy())
        return;
    const std::vector<int> rows = chosenRows(false);
    const auto message = [this] {
        ui::showMessage(QStringLiteral("Выберите две строки: таблицу первой базы и таблицу второй базы"), this);
    };
    // Anything but two rows gives the hint, even though the button is enabled only for two.
    if (rows.size() != 2)
        return message();
    const TablePair& a = model_->row(rows[0]).pair;
    const TablePair& b = model_->row(rows[1]).pair;
    // The first side's table from one row and the second side's from the other (a table
    // found on one side only is what is usually paired).
    std::string first, second;
    // Tries both orders, so it does not matter which row was above. Rows ("orders", none) and
    // (none, "orders_new") give orders with orders_new. For two complete pairs (t1, t1) and (t2,
    // t2) the first order fits: t1 with t2. Two tables of the same side fit neither, and the hint
    // is shown.
    for (const auto& [x, y] : {std::pair{&a, &b}, std::pair{&b, &a}})
        if (!x->name[0].empty() && !y->name[1].empty()) {
            first = x->name[0];
            second = y->name[1];
            break;
        }
    if (first.empty() || second.empty())
        return message();
    try {
        // The names were copied out of the rows, so the rows may be rebuilt afterwards. A pairing
        // the comparison refuses arrives as invalid_argument, and the list is then not rebuilt.
        compare_->pair(first, second);
    } catch (const std::invalid_argument& e) {
        ui::showMessage(q(e.what()), this);
        return;
    }
    rebuildRows();
    showTotals();
}

// True only when the comparison has taken a new key. The rows still show the old one then: the
// caller has to rebuild them.
bool TfrmDbCompareDlg::askKey(int row)
{
    if (!compare_ || busy() || row < 0)
        return false;
    // A reference into the model's rows, used only up to exec(): that call runs an event loop in
    // which the rows could be replaced. After it only the index is used.
    const TablePair& pair = model_->row(row).pair;
    if (!pair.onBothSides()) {
        ui::showMessage(QStringLiteral("Ключ выбирается для таблиц, которые есть в обеих базах"), this);
        return false;
    }
    const session::CatalogTable* first = compare_->catalog(0).table(pair.name[0]);
    const session::CatalogTable* second = compare_->catalog(1).table(pair.name[1]);
    QStringList columns;
    // Only columns present in both tables are offered, in the first table's order, because a key
    // has to match rows of both sides. If a catalog does not have its table, the list stays empty.
    if (first && second)
        for (const session::CatalogColumn& c : first->columns)
            if (second->column(c.name))
                columns << q(c.name);
    // The dialog is kept as a child and reused, so the columns, the table name, the detector and
    // the label must all be set again for each pair.
    auto* dlg = findChild<TfrmTableKeyDlg*>(QStringLiteral("frmTableKeyDlg"));
    if (!dlg)
        dlg = new TfrmTableKeyDlg(this);
    dlg->resetColumns(columns);
    dlg->tableName = q(pair.name[0]);
    // The detection button offers the key the catalogs give (primary key, unique constraint).
    const std::vector<std::string> derived = pair.keySource == KeySource::User ? std::vector<std::string>{} : pair.key;
    // `derived` is captured by value, because the detector stays in the reused dialog after this
    // method has returned.
    dlg->setPkDetector([derived](QListWidget* from, QListWidget* to, const QString&) {
        ui::moveDetectedColumns(from, to, derived);
    });
    // Starts with the pair's current key already moved to the key list, a hand-picked one
    // included, so that OK without changes keeps it.
    ui::moveDetectedColumns(dlg->ListBox1, dlg->ListBox2, pair.key);
    dlg->lTable->setText(
        QStringLiteral("Таблицы: %1 (первая база), %2 (вторая база)").arg(q(pair.name[0]), q(pair.name[1])) +
        (pair.key.empty() ? QStringLiteral("\nКлюч не найден: ") + keyReasonText(pair.keyReason) : QString()));
    if (dlg->exec() != QDialog::Accepted)
        return false;
    std::vector<std::string> keys;
    for (const QString& k : dlg->keyColumns())
        keys.push_back(k.toStdString());
    try {
        // The row number serves as the pair's index. A refused key is reported and false returned,
        // so the caller does not rebuild the rows.
        compare_->setUserKey(static_cast<size_t>(row), std::move(keys));
    } catch (const std::invalid_argument& e) {
        ui::showMessage(q(e.what()), this);
        return false;
    }
    return true;
}

void TfrmDbCompareDlg::chooseKey()
{
    if (askKey(currentRow())) {
        rebuildRows();
        showTotals();
    }
}

void TfrmDbCompareDlg::openPair(int row)
{
    // A click that maps to no table arrives here as -1.
    if (row < 0 || row >= model_->rowCount())
        return;
    if (!model_->row(row).pair.onBothSides()) {
        ui::showMessage(QStringLiteral("Таблица есть только в одной базе: в панелях сравнивать нечего"), this);
        return;
    }
    // Only a missing key needs an idle comparison. A pair that has one can be opened even while a
    // run is going.
    if (model_->row(row).pair.key.empty()) {
        // The pair is seen on a key: the user chooses one first.
        if (busy()) {
            ui::showMessage(QStringLiteral("У пары таблиц нет ключа: выберите его после сравнения"), this);
            return;
        }
        // A copy, because the rebuild below replaces the rows; the pair is then found again by its
        // tables' names, and a pair no longer listed ends the call.
        const TablePair pair = model_->row(row).pair;
        if (!askKey(row))
            return;
        rebuildRows();
        showTotals();
        row = -1;
        for (int r = 0; r < model_->rowCount(); ++r)
            if (sameTables(model_->row(r).pair, pair))
                row = r;
        if (row < 0)
            return;
    }
    const DbTablesModel::Row& r = model_->row(row);
    TfrmMain::TablePairView view;
    // The ids and queries are those the list was read with, so the panes show the same tables the
    // comparison saw.
    for (int side : {0, 1}) {
        view.aliasId[side] = listedAlias_[side];
        view.query[side] = r.query[side];
    }
    view.keys = r.pair.key;
    // Without a result it is unknown whether the table was streamed, so the flag stays off.
    view.stream = r.result && r.result->streamed;
    window_->openTablePair(view);
}

void TfrmDbCompareDlg::showScript(int target)
{
    // Needs a finished run: the script is made from that run's differences.
    if (!compare_ || busy() || !ran_)
        return;
    session::CombinedScriptOptions options;
    options.quoteNames = cbQuoteNames->isChecked();
    options.deferChecks = cbDeferChecks->isChecked();
    // The script may take a while on a large difference: it is written on a thread of its
    // own while the dialog keeps answering (nothing else of the comparison is used meanwhile).
    std::vector<std::string> lines;
    std::exception_ptr error;
    std::atomic<bool> finished{false};
    // Set before the thread starts. Events are still handled during the wait, and busy() is what
    // makes the other handlers leave the comparison alone until the thread has been joined.
    work_ = Work::Scripting;
    updateControls();
    lState->setText(QStringLiteral("Формирование скрипта…"));
    session::DatabaseCompare* compare = compare_.get();
    // The thread works on this method's locals by reference, so it must be joined before any
    // return; every return below comes after the join().
    std::thread writer([&] {
        try {
            lines = compare->combinedScript(target, options);
        } catch (...) {
            // An exception that left the thread's function would end the program, so it is kept
            // and shown from the dialog's own thread.
            error = std::current_exception();
        }
        finished.store(true, std::memory_order_release);
    });
    ui::waitResponsively([&finished] { return finished.load(std::memory_order_acquire); }, [] { return false; });
    // `finished` is set just before the thread's function returns, so the thread may still be
    // alive here. Joining also makes `lines` and `error` ready to read, and destroying an unjoined
    // thread would end the program.
    writer.join();
    work_ = Work::None;
    // Puts the totals back over the "writing the script" text, whether the writing succeeded or
    // not.
    showTotals();
    updateControls();
    if (error) {
        ui::showError(errorText(error), this);
        return;
    }
    const QString name = (target == 0 ? cbConnection1 : cbConnection2)->currentText();
    // No lines and no error means there was nothing to change in the target, so no script window
    // opens.
    if (lines.empty()) {
        ui::showInformation(QStringLiteral("Данные базы «%1» уже совпадают с данными другой базы: скрипт не нужен.")
                                .arg(name),
                            this);
        return;
    }
    std::string text;
    // Lines are joined with CR LF between them and none after the last: "a" and "b" give "a\r\nb".
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            text += "\r\n";
        text += lines[i];
    }
    // Created on first use and then shared by both directions, so asking for the other database's
    // script replaces the one on screen.
    if (!scriptDlg_)
        scriptDlg_ = new TfrmDbScriptDlg(this);
    scriptDlg_->lInfo->setText(
        (target == 0 ? QStringLiteral("Скрипт приводит данные первой базы («%1») к данным второй.")
                     : QStringLiteral("Скрипт приводит данные второй базы («%1») к данным первой."))
                .arg(name) +
        QStringLiteral(" В него входят сравненные таблицы, отмеченные флажком; чтобы оставить таблицу вне "
                       "скрипта, снимите её флажок."));
    scriptDlg_->showScript(target == 0 ? QStringLiteral("SQL скрипт для первой базы")
                                       : QStringLiteral("SQL скрипт для второй базы"),
                           q(text), target == 0 ? QStringLiteral("первая-база.sql") : QStringLiteral("вторая-база.sql"));
}

} // namespace qv::app
