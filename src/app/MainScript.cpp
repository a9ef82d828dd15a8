// The script commands of the main window.
#include "app/Main.h"

#include "engine/CompareEngine.h"
#include "script/ScriptGenerator.h"
#include "script/TargetTable.h"
#include "script/dialogs/UpdateScriptDlg.h"
#include "store/CommonSettingsStore.h"
#include "store/DataModule.h"
#include "ui/KeyColumnsPicker.h"
#include "ui/UiMessages.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>

#include <Qsci/qsciscintilla.h>

namespace qv::app {

namespace {

using script::TfrmUpdateScriptDlg;

// The dialog is created at start-up; a window built without it (a test, say) gets it here.
TfrmUpdateScriptDlg* updateScriptDlg(TfrmMain* owner)
{
    if (!script::frmUpdateScriptDlg)
        script::frmUpdateScriptDlg = new TfrmUpdateScriptDlg(owner);
    return script::frmUpdateScriptDlg;
}

// The warning for a key that may not find exactly one row of the target table; "" when
// the catalog shows a primary key or unique constraint among the key's columns.
QString nonUniqueKeyWarning(const script::TargetTable& table, const QString& tableName, const QStringList& keys)
{
    std::vector<std::string> k;
    for (const QString& key : keys)
        k.push_back(key.toStdString());
    if (table.found && script::keyIsUnique(table, k))
        return {};
    const QString keyText = keys.join(QStringLiteral(", "));
    if (!table.found)
        return QStringLiteral("Таблица %1 не найдена в базе данных: нельзя проверить, что ключ (%2) "
                              "определяет одну строку.")
            .arg(tableName, keyText);
    return QStringLiteral("Ключ (%1) не является первичным ключом или уникальным ограничением таблицы %2: "
                          "скрипт может изменить или удалить и другие строки.")
        .arg(keyText, tableName);
}

// The warning for result columns that carry a name of the table's columns without being
// that column (renamed, computed, read from another table): the comparison paired them by
// that name, so the script would write their values into the column of that name.
QString misplacedColumnsWarning(const script::TargetTable& table,
                                const std::optional<std::vector<std::string>>& misplaced, const QString& tableName)
{
    if (!table.found)
        return {};
    if (!misplaced)
        return QStringLiteral(
                   "Сервер не описал колонки запроса: нельзя проверить, что они взяты из таблицы %1 "
                   "под своими именами.")
            .arg(tableName);
    if (misplaced->empty())
        return {};
    QStringList names;
    for (const std::string& n : *misplaced)
        names << QString::fromStdString(n);
    return QStringLiteral(
               "Колонки запроса %1 не являются колонками таблицы %2 с теми же именами (переименованы, "
               "вычислены или взяты из другой таблицы или подзапроса): скрипт запишет их значения в "
               "другие колонки.")
        .arg(names.join(QStringLiteral(", ")), tableName);
}

// Fills the script dialog for one pane and shows it; true after OK. checkKey is the
// dialog's check of the chosen key against the target table.
bool prepareScript(TfrmMain& w, store::TDM& dm, QTableView* grid, const db::MemTable& table,
                   const QString& tableName, TfrmUpdateScriptDlg::KeyChecker checkKey)
{
    TfrmUpdateScriptDlg* dlg = updateScriptDlg(&w);
    dlg->setPkDetector(
        [&w](QListWidget* from, QListWidget* to, const QString& name) { w.GetPkColums(from, to, name); });
    dlg->setKeyChecker(std::move(checkKey));
    dlg->resetColumns(ui::gridColumnNames(grid, table));
    dlg->Edit1->clear();
    dlg->Edit1->setText(tableName);
    if (w.bCommonSettingAutoGetPKColumns)
        w.GetPkColums(dlg->ListBox1, dlg->ListBox2, dlg->Edit1->text());
    dlg->cbSingleTransaction->setChecked(dm.GetCommonSetting(store::kScriptSingleTransaction) != "0");
    if (dlg->exec() != QDialog::Accepted)
        return false;
    const bool single = dlg->cbSingleTransaction->isChecked();
    if (single != (dm.GetCommonSetting(store::kScriptSingleTransaction) != "0"))
        store::SaveCommonSetting(dm, store::kScriptSingleTransaction, single);
    return true;
}

QString joinLines(const std::vector<std::string>& lines)
{
    std::string text;
    size_t size = 0;
    for (const auto& l : lines)
        size += l.size() + 2;
    text.reserve(size);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            text += "\r\n";
        text += lines[i];
    }
    return QString::fromStdString(text);
}

} // namespace

std::optional<script::TargetTable> TfrmMain::describeTarget(int side, const std::string& tableName, CallEnd* why,
                                                            const std::string& query,
                                                            std::optional<std::vector<std::string>>* misplaced)
{
    store::TDM& dm = boundDataModule();
    const script::Dialect dialect = script::dialectForKind(pane(side).resultKind);
    // The work owns what it uses: work left behind may end long after this call.
    struct Found {
        script::TargetTable table;
        std::optional<std::vector<std::string>> misplaced;
    };
    // A pane whose picker was changed after its run has no connection to the database its
    // result came from; the catalog of another database must not be read for it.
    const db::Connection& connection = *paneConnection(side);
    if (!connection.isOpen() && connection.params().empty() && pane(side).resultKind) {
        if (why)
            *why = CallEnd::NotConnected;
        return std::nullopt;
    }
    auto found = std::make_shared<Found>();
    const bool columns = misplaced != nullptr;
    const CallEnd end = callOnPane(
        side, QStringLiteral("Чтение каталога базы данных…"),
        [found, dialect, tableName, query, columns](db::Connection& c) {
            found->table = script::describeTargetTable(c, dialect, tableName);
            if (columns && found->table.found)
                found->misplaced = script::misplacedColumns(c, dialect, found->table, query);
        },
        dm.ConnectTimeoutSeconds());
    if (why)
        *why = end;
    if (end != CallEnd::Done)
        return std::nullopt;
    if (misplaced)
        *misplaced = std::move(found->misplaced);
    return std::move(found->table);
}

void TfrmMain::generateScript(int side)
{
    store::TDM& dm = boundDataModule();
    const Pane p = pane(side);
    PaneData target = paneData(dm, side);
    checkedTarget_.reset();
    // The key check reads the target's catalog off this thread, bounded by the connect
    // timeout; the script written after it uses what the check read.
    const std::string query = p.query->text().toStdString();
    const auto checkKey = [this, side, &dm, query](const QString& name, const QStringList& keys) {
        checkedTarget_.reset();
        CallEnd why = CallEnd::Done;
        std::optional<std::vector<std::string>> misplaced;
        const std::optional<script::TargetTable> table =
            describeTarget(side, name.toStdString(), &why, query, &misplaced);
        checkedTarget_ = CheckedTarget{side, name.toStdString(), table.value_or(script::TargetTable{})};
        if (table) {
            QStringList warnings;
            for (const QString& w :
                 {nonUniqueKeyWarning(*table, name, keys), misplacedColumnsWarning(*table, misplaced, name)})
                if (!w.isEmpty())
                    warnings << w;
            return warnings.join(QStringLiteral("\n\n"));
        }
        const QString cannot = QStringLiteral("нельзя проверить, что ключ (%1) определяет одну строку таблицы %2.")
                                   .arg(keys.join(QStringLiteral(", ")), name);
        if (why == CallEnd::NotConnected)
            return QStringLiteral("Соединение панели закрыто (в списке выбрано другое соединение), каталог базы "
                                  "данных не прочитан: ") +
                   cannot;
        return why == CallEnd::NoAnswer
                   ? ui::noAnswerText(dm.ConnectTimeoutSeconds()) + QStringLiteral(" Каталог базы данных не прочитан: ") +
                         cannot
                   : QStringLiteral("Чтение каталога базы данных прервано: ") + cannot;
    };
    if (!prepareScript(*this, dm, p.grid, target.result, ExtractTableName(p.query->text()), checkKey))
        return;
    GenerateUpdateScript(side, script::frmUpdateScriptDlg->cbColumnNameQuotas->isChecked());
}

void TfrmMain::aGenerateSQL1Execute()
{
    generateScript(1);
}

void TfrmMain::aGenerateSQL2Execute()
{
    generateScript(2);
}

void TfrmMain::aGenerateSQL1Update()
{
    updatePaneAction(1, PaneAction::Generate);
}

void TfrmMain::aGenerateSQL2Update()
{
    updatePaneAction(2, PaneAction::Generate);
}

void TfrmMain::GenerateUpdateScript(int side, bool quoteColumnNames)
{
    const TfrmUpdateScriptDlg* dlg = script::frmUpdateScriptDlg;
    const Pane p = pane(side);
    store::TDM& dm = boundDataModule();
    PaneData target = paneData(dm, side);
    db::MemTable& source = paneData(dm, 3 - side).result;
    // The statements are for the target pane's database: the kind its result was loaded
    // with (its picker may show another connection by now).
    const std::optional<db::DbKind> targetKind = p.resultKind;

    script::ScriptOptions options;
    options.tableName = dlg->Edit1->text().toStdString();
    for (const QString& k : dlg->keyColumns())
        options.keyColumns.push_back(k.toStdString());
    options.quoteColumnNames = quoteColumnNames;
    // Placeholder rows hold values only in the comparison's key columns: deleting by other
    // columns would aim at rows that have nothing to do with them.
    options.comparisonKeys = tsPKFields;
    options.dialect = script::dialectForKind(targetKind);
    options.singleTransaction = dlg->cbSingleTransaction->isChecked();
    // The target's own rows name themselves in the where clauses, and its column types
    // decide how values are written.
    const db::MemTable& targetResult = target.result;
    options.target = &targetResult;
    if (!tsPKFields.empty())
        options.targetRow = engine::CounterpartFinder(source, targetResult, tsPKFields);
    // Names as the target table spells them; when its catalog does not know the table (or
    // could not be read), as the target pane's result names them. The key check has just
    // read it; otherwise it is read here, as the check reads it.
    script::TargetTable targetTable;
    if (checkedTarget_ && checkedTarget_->side == side && checkedTarget_->name == options.tableName) {
        targetTable = checkedTarget_->table;
    } else {
        CallEnd why = CallEnd::Done;
        std::optional<script::TargetTable> read = describeTarget(side, options.tableName, &why);
        if (why == CallEnd::NoAnswer)
            throw db::DbError(ui::noAnswerText(dm.ConnectTimeoutSeconds()).toStdString() +
                              " Каталог базы данных не прочитан: скрипт не сформирован.");
        if (why == CallEnd::NotConnected)
            read = script::TargetTable{}; // names as the pane's result names them
        if (!read)
            return; // stopped: nothing is written
        targetTable = std::move(*read);
    }
    checkedTarget_.reset();
    options.table = targetTable;
    options.ignoredColumns = comparedWith_.ignoredColumns;
    const QString noTransactions =
        targetTable.transactional
            ? QString()
            : QStringLiteral(
                  "Таблица %1 (%2) не поддерживает транзакции: команда с ошибкой оставит выполненными "
                  "команды перед ней.")
                  .arg(dlg->Edit1->text(), QString::fromStdString(targetTable.engine));
    if (!noTransactions.isEmpty())
        options.headComments.push_back("Внимание: " + noTransactions.toStdString());
    if (targetTable.found) {
        options.targetColumns = targetTable.columns;
    } else {
        // The query's own columns: all but the row-mark and marker columns at the end.
        for (int c = 0; c + 2 < targetResult.columnCount(); ++c)
            options.targetColumns.push_back(targetResult.column(c).name);
    }

    QsciScintilla* scriptEditor = p.script;
    scriptEditor->clear();
    std::vector<std::string> lines;
    script::ScriptReport report;
    // The generator walks the other pane's table to its end; that grid's cursor stays where
    // the user left it (after a failure it shows the row that failed).
    const int sourceRow = source.recNo();
    try {
        report = script::GenerateUpdateScript(source, options, lines);
        if (sourceRow >= 0 && sourceRow < source.rowCount())
            source.setRecNo(sourceRow);
    } catch (...) {
        // What was written before the failure stays for the user to see; the page stays.
        scriptEditor->setText(joinLines(lines));
        throw;
    }
    scriptEditor->setText(joinLines(lines));
    p.pages->setCurrentIndex(1);
    if (!noTransactions.isEmpty())
        StatusBar1->showMessage(noTransactions);
    if (!report.skippedColumns.empty()) {
        QStringList names;
        for (const std::string& n : report.skippedColumns)
            names << QString::fromStdString(n);
        StatusBar1->showMessage(QStringLiteral("Колонок нет в таблице %1, в скрипт они не записаны: %2")
                                    .arg(dlg->Edit1->text(), names.join(QStringLiteral(", "))));
    }
}

} // namespace qv::app
