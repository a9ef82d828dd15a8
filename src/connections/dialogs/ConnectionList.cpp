/*
 * Shows the stored connections in a fixed-size dialog and turns each tool bar action into a change
 * in the store. A handler takes the current row of the shared list qAliases, gets its input from
 * the editor, a file dialog or a confirmation, and calls the store or connection file functions.
 * It then reopens the list, which is how the grid comes to show the change. Since reopening
 * replaces the rows, ids and field values have to be read before it. Errors are thrown to the
 * caller, and the reopen is then skipped.
 */
#include "connections/dialogs/ConnectionList.h"

#include "connections/ConnectionFile.h"
#include "connections/dialogs/EditConnection.h"
#include "db/DbKind.h"
#include "db/Value.h"
#include "store/DataModule.h"
#include "store/StoredConnection.h"
#include "ui/ActionUpdates.h"
#include "ui/GridModel.h"
#include "ui/Icons.h"
#include "ui/LookupCombo.h"
#include "ui/UiMessages.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace qv::connections {

QPointer<TfrmConnectionList> frmConnectionList;

namespace {

// The list's grid shows two columns of qAliases under their own titles.
class AliasGridModel : public ui::GridModel {
public:
    using GridModel::GridModel;
    // Columns are recognised by looking up their field names on each call, so the titles follow
    // the fields wherever the query puts them. A field that is absent matches no section, and
    // every other column, role or orientation falls through to the base model.
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section < table().columnCount()) {
            if (section == table().findField("alias_name"))
                return QStringLiteral("Имя соединения");
            if (section == table().findField("dbms_name"))
                return QStringLiteral("СУБД");
        }
        return GridModel::headerData(section, orientation, role);
    }
};

// The sort orders of the list's rows, in list order, raised where needed so that they
// strictly increase; `write` is called for every row whose sort order changes. The list's
// order stays as it is.
template <class Write> std::vector<int64_t> distinctSortOrders(const db::MemTable& rows, Write&& write)
{
    const int idCol = rows.fieldByName("id");
    const int sortCol = rows.fieldByName("sort_order");
    std::vector<int64_t> orders;
    orders.reserve(static_cast<size_t>(rows.rowCount()));
    for (int pos = 0; pos < rows.rowCount(); ++pos) {
        // Rows are reached by list position through physAt, not by moving the cursor, so the
        // current row stays where the caller left it.
        const uint32_t phys = rows.physAt(pos);
        int64_t order = rows.valueAt(phys, sortCol).toInt();
        // Comparing with the raised value before it, not the stored one, lets a correction carry
        // down the list. Stored orders 5, 5, 5, 9 become 5, 6, 7, 9: the second and third rows are
        // written, the first and last are left alone.
        if (!orders.empty() && order <= orders.back()) {
            order = orders.back() + 1;
            write(rows.valueAt(phys, idCol).toInt(), order);
        }
        orders.push_back(order);
    }
    return orders;
}

QAction* makeAction(QObject* owner, const char* name, const QString& hint, ui::IconKind icon)
{
    auto* a = new QAction(owner);
    a->setObjectName(QString::fromLatin1(name));
    a->setText(QString::fromLatin1(name)); // the caption is the name; the tool bar shows the image
    a->setToolTip(hint);
    a->setStatusTip(hint);
    a->setIcon(ui::makeIcon(icon, 16));
    return a;
}

// Builds one dialog for each direction, owned by the parent and reused for every export or import.
QFileDialog* makeFileDialog(QWidget* parent, const char* name, QFileDialog::AcceptMode mode)
{
    auto* d = new QFileDialog(parent);
    d->setObjectName(QString::fromLatin1(name));
    d->setOption(QFileDialog::DontUseNativeDialog);
    d->setAcceptMode(mode);
    // A name typed without a suffix gains this one, so "list" is taken as "list.json".
    d->setDefaultSuffix(QStringLiteral("json"));
    if (mode == QFileDialog::AcceptSave) {
        // The dialog asks nothing when the chosen file exists; an export to it replaces the
        // contents.
        d->setOption(QFileDialog::DontConfirmOverwrite);
    } else {
        d->setFileMode(QFileDialog::AnyFile); // the read reports a missing file
    }
    return d;
}

// The connection as the editor holds it after OK.
store::StoredConnection editedConnection(const TfrmEditConnection& e)
{
    const auto text = [](const QLineEdit* edit) { return edit->text().toStdString(); };
    // The values are positional and must stay in the order of StoredConnection's fields: name,
    // kind, server, port, database, user, password. aEditConnectionExecute fills the same edits in
    // the same sense, so a change to one needs the other. The password is passed as typed, not
    // scrambled.
    return {text(e.Edit0), e.kindKey(), text(e.Edit1), text(e.Edit2), text(e.Edit3), text(e.Edit4), text(e.Edit5)};
}

} // namespace

TfrmConnectionList::TfrmConnectionList(QWidget* parent, TfrmEditConnection* editor)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), editor_(editor),
      exportName_(QString::fromLatin1(kConnectionFileName)),
      importName_(QString::fromLatin1(kConnectionFileName))
{
    setObjectName(QStringLiteral("frmConnectionList"));
    setWindowTitle(QStringLiteral("Список соединений"));

    aNewConnection =
        makeAction(this, "aNewConnection", QStringLiteral("Новое соединение"), ui::IconKind::NewItem);
    aEditConnection = makeAction(this, "aEditConnection", QStringLiteral("Редактирование соединения"),
                                 ui::IconKind::EditItem);
    aDeleteConnection = makeAction(this, "aDeleteConnection", QStringLiteral("Удаление соединения"),
                                   ui::IconKind::DeleteItem);
    aMoveUp = makeAction(this, "aMoveUp", QStringLiteral("Переместить вверх"), ui::IconKind::GoPrior);
    aMoveDown = makeAction(this, "aMoveDown", QStringLiteral("Переместить вниз"), ui::IconKind::GoNext);
    aExport = makeAction(this, "aExport", QStringLiteral("Экспортировать данные о соединениях"),
                         ui::IconKind::ExportFile);
    aImport = makeAction(this, "aImport", QStringLiteral("Импортировать данные о соединениях"),
                         ui::IconKind::ImportFile);
    aCopyConnection = makeAction(this, "aCopyConnection", QStringLiteral("Создание копии соединения"),
                                 ui::IconKind::CopyItem);

    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setFixedHeight(29);
    ToolBar1->setIconSize(QSize(16, 16));
    ToolBar1->setToolButtonStyle(Qt::ToolButtonIconOnly);
    int number = 0;
    // Buttons and separators draw on one counter, so separators take numbers too: the first one is
    // ToolButton4 and aMoveUp's button is ToolButton5. Inserting an item renames all that follow.
    // The button widget exists only once its action has been added, hence the order of the two
    // calls.
    const auto button = [&](QAction* a) {
        ToolBar1->addAction(a);
        ToolBar1->widgetForAction(a)->setObjectName(QStringLiteral("ToolButton%1").arg(++number));
    };
    const auto separator = [&] {
        ToolBar1->addSeparator()->setObjectName(QStringLiteral("ToolButton%1").arg(++number));
    };
    button(aNewConnection);
    button(aEditConnection);
    button(aDeleteConnection);
    separator();
    button(aMoveUp);
    button(aMoveDown);
    separator();
    button(aExport);
    button(aImport);
    separator();
    button(aCopyConnection);

    DBGrid1 = new QTableView(this);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    DBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    DBGrid1->setShowGrid(true);
    DBGrid1->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    DBGrid1->horizontalHeader()->setStretchLastSection(true);

    Button1 = new QPushButton(QStringLiteral("Закрыть"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    // Without this, Enter pressed in the dialog could trigger the button and close the list.
    Button1->setAutoDefault(false);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(Button1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 6, 6);
    layout->addWidget(ToolBar1);
    layout->addWidget(DBGrid1, 1);
    layout->addLayout(bottom);
    setFixedSize(450, 293);

    SaveTextFileDialog1 = makeFileDialog(this, "SaveTextFileDialog1", QFileDialog::AcceptSave);
    OpenTextFileDialog1 = makeFileDialog(this, "OpenTextFileDialog1", QFileDialog::AcceptOpen);

    connect(aNewConnection, &QAction::triggered, this, [this] { aNewConnectionExecute(); });
    connect(aEditConnection, &QAction::triggered, this, [this] { aEditConnectionExecute(); });
    connect(aDeleteConnection, &QAction::triggered, this, [this] { aDeleteConnectionExecute(); });
    connect(aMoveUp, &QAction::triggered, this, [this] { aMoveUpExecute(); });
    connect(aMoveDown, &QAction::triggered, this, [this] { aMoveDownExecute(); });
    connect(aExport, &QAction::triggered, this, [this] { aExportExecute(); });
    connect(aImport, &QAction::triggered, this, [this] { aImportExecute(); });
    connect(aCopyConnection, &QAction::triggered, this, [this] { aCopyConnectionExecute(); });
    connect(DBGrid1, &QTableView::doubleClicked, this, [this] { aEditConnectionExecute(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    ui::addActionUpdate(this, [this] {
        aMoveUpUpdate();
        aMoveDownUpdate();
    });

    // Comes last because binding needs DBGrid1. With no data module yet it does nothing, and a
    // later call does the binding.
    bindDataModule();
}

TfrmConnectionList::~TfrmConnectionList() = default;

void TfrmConnectionList::bindDataModule()
{
    // model_ doubles as the "already bound" mark, so a repeated call adds no second model or
    // connection.
    if (model_ || !store::DM)
        return;
    model_ = new AliasGridModel(store::DM->qAliases.rows(), this);
    model_->bindView(DBGrid1);
    // Reopening the list can reset the model, so the column layout is applied again after each
    // reset.
    connect(model_, &QAbstractItemModel::modelReset, this, [this] { arrangeGrid(); });
    arrangeGrid();
}

// Hides every column but the name and the kind. Needs model_ to be set. The name gets a fixed
// width and the kind, as the last visible column, stretches over what remains. With no columns yet
// the loop does nothing and the width is skipped.
void TfrmConnectionList::arrangeGrid()
{
    const db::MemTable& t = model_->table();
    const int name = t.findField("alias_name");
    const int kind = t.findField("dbms_name");
    for (int c = 0; c < model_->columnCount(); ++c)
        DBGrid1->setColumnHidden(c, c != name && c != kind);
    if (name >= 0)
        DBGrid1->setColumnWidth(name, 315);
}

store::TDM& TfrmConnectionList::dm() const
{
    if (!store::DM)
        throw db::DbError("The data module is not available");
    return *store::DM;
}

TfrmEditConnection& TfrmConnectionList::editor() const
{
    // Looked up at each use: an editor given to the constructor wins, otherwise the global one is
    // taken as it is now, which may have been created after this dialog.
    TfrmEditConnection* e = editor_ ? editor_ : frmEditConnection.data();
    if (!e)
        throw db::DbError("The connection editor is not available");
    return *e;
}

bool TfrmConnectionList::hasCurrent() const
{
    // Throws when there is no data module, so the handlers that start with this check fail with a
    // message instead of quietly doing nothing.
    const db::Query& list = dm().qAliases;
    return list.isActive() && !list.rows().isEmpty();
}

void TfrmConnectionList::SetSortOrder(int64_t alias_id, int64_t sort_order)
{
    // The qualifier is essential: an unqualified call would find this method itself. No
    // transaction is opened here; moveBy supplies the one that holds its writes together.
    store::SetSortOrder(dm(), alias_id, sort_order);
}

void TfrmConnectionList::reopenAt(int64_t aliasId)
{
    store::TDM& d = dm();
    d.reopenAliases();
    // Id 0 means "no particular connection", so the search is skipped for it.
    if (aliasId != 0)
        d.qAliases.rows().locate(std::vector<int>{d.qAliases.rows().fieldByName("id")},
                                 {db::Value::fromInt(aliasId)});
}

void TfrmConnectionList::aNewConnectionExecute()
{
    TfrmEditConnection& e = editor();
    e.setWindowTitle(QStringLiteral("Новое соединение"));
    // The editor is one shared dialog that keeps the values of its last use, so every edit is
    // emptied, the port included, and the kind is reset to none.
    for (QLineEdit* edit : {e.Edit0, e.Edit1, e.Edit2, e.Edit3, e.Edit4, e.Edit5})
        edit->clear();
    e.setKindKey(-1);
    if (e.exec() != QDialog::Accepted)
        return;

    // OK is accepted only with a name and a kind, so neither is checked again here. Afterwards the
    // first row is current, not the new connection.
    store::addStoredConnection(dm(), editedConnection(e));
    reopenAt(0);
}

void TfrmConnectionList::aEditConnectionExecute()
{
    if (!hasCurrent())
        return;
    store::TDM& d = dm();
    // Taken before the editor runs, so the update and the final reopen concern the connection that
    // was opened for editing.
    const int64_t id = d.qAliases.fieldInt("id");
    TfrmEditConnection& e = editor();
    e.setWindowTitle(QStringLiteral("Редактирование соединения"));
    // The parameter query is closed first so that it runs again for this id; left open, it would
    // still hold the rows of the connection edited before.
    d.qConnectParamsPG.close();
    d.qConnectParamsPG.setParamInt("alias_id", id);
    d.qConnectParamsPG.open();
    const auto param = [&](const char* name) {
        return QString::fromStdString(d.qConnectParamsPG.fieldText(name));
    };
    e.Edit0->setText(QString::fromStdString(d.qAliases.fieldText("alias_name")));
    e.Edit1->setText(param("server"));
    e.Edit2->setText(param("port"));
    e.Edit3->setText(param("db_name"));
    e.Edit4->setText(param("username"));
    // The store keeps the password scrambled, while the editor shows, tests and returns it in
    // plain form.
    e.Edit5->setText(
        QString::fromStdString(store::unscramblePassword(d.qConnectParamsPG.fieldText("password"))));
    // A kind missing from the editor's list is remembered by the editor although the combo shows
    // nothing. If kind 7 is not offered, kindKey() still returns 7, and OK keeps it unless another
    // kind is chosen.
    e.setKindKey(d.qAliases.fieldInt("dbms_type_id"));
    if (e.exec() != QDialog::Accepted)
        return;

    // The kind shown in the editor is the kind the connection opens with.
    store::updateStoredConnection(d, id, editedConnection(e));
    reopenAt(id);
}

void TfrmConnectionList::aCopyConnectionExecute()
{
    if (!hasCurrent())
        return;
    store::TDM& d = dm();
    const int64_t oldId = d.qAliases.fieldInt("id");
    const std::string name = d.qAliases.fieldText("alias_name") + " (copy)";
    const int64_t kind = d.qAliases.fieldInt("dbms_type_id");
    // The new id returned by the copy goes straight to reopenAt, which makes the copy current. The
    // name, such as "Main (copy)", is built beforehand, while the source row is still current.
    reopenAt(store::copyStoredConnection(d, oldId, name, kind));
}

void TfrmConnectionList::aDeleteConnectionExecute()
{
    if (!hasCurrent())
        return;
    if (!ui::confirmDelete(this))
        return;
    store::deleteStoredConnection(dm(), dm().qAliases.fieldInt("id"));
    reopenAt(0);
}

// Moves the current connection one place by exchanging sort orders with its neighbour; step is -1
// for up and 1 for down. At either end of the list it returns with nothing written.
void TfrmConnectionList::moveBy(int step)
{
    if (!hasCurrent())
        return;
    store::TDM& d = dm();
    db::MemTable& rows = d.qAliases.rows();
    // Position, id and sort order are saved first because prior() and next() make the neighbour
    // the current row.
    const int from = rows.recNo();
    const int64_t id = rows.fieldInt("id");
    const int64_t sortOrder = rows.fieldInt("sort_order");
    if (step < 0) {
        rows.prior();
        if (rows.bof())
            return;
    } else {
        rows.next();
        if (rows.eof())
            return;
    }
    const int64_t neighbourId = rows.fieldInt("id");
    const int64_t neighbourSortOrder = rows.fieldInt("sort_order");
    try {
        // Both writes must succeed together. Moving B (20) above A (10) gives B 10 and A 20;
        // stopping after the first write would leave both at 10.
        store::writeInTransaction(d, [&] {
            if (neighbourSortOrder != sortOrder) {
                SetSortOrder(id, neighbourSortOrder);
                SetSortOrder(neighbourId, sortOrder);
                return;
            }
            // Equal sort orders (a store written elsewhere, or by an older version) would
            // swap to no effect: make them distinct along the list first, then swap.
            const std::vector<int64_t> orders =
                distinctSortOrders(rows, [&](int64_t rowId, int64_t order) { SetSortOrder(rowId, order); });
            // The positions are those before the move. With 5, 5, 5 and the last row moving up,
            // from is 2 and orders is 5, 6, 7: the moving row gets 6 and its neighbour 7. These
            // writes come after the renumbering and replace what it gave the two rows.
            SetSortOrder(id, orders[static_cast<size_t>(from + step)]);
            SetSortOrder(neighbourId, orders[static_cast<size_t>(from)]);
        });
    } catch (...) {
        rows.setRecNo(from); // nothing moved: the moving connection stays current
        throw;
    }
    reopenAt(id);
}

void TfrmConnectionList::aMoveUpExecute()
{
    moveBy(-1);
}

void TfrmConnectionList::aMoveDownExecute()
{
    moveBy(1);
}

// Returns the chosen path and updates lastName, which the caller keeps separately for export and
// import. Cancelling leaves lastName unchanged. Only the file name is remembered: after a choice
// in another folder, the next call offers that name in the current directory again.
QString TfrmConnectionList::chooseFile(QFileDialog* dialog, QString& lastName)
{
    dialog->setDirectory(QDir::currentPath());
    dialog->selectFile(lastName);
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return {};
    const QString path = dialog->selectedFiles().first();
    lastName = QFileInfo(path).fileName();
    return path;
}

void TfrmConnectionList::aExportExecute()
{
    const QString path = chooseFile(SaveTextFileDialog1, exportName_);
    if (path.isEmpty())
        return;
    exportConnections(dm(), path.toStdString());
}

void TfrmConnectionList::aImportExecute()
{
    const QString path = chooseFile(OpenTextFileDialog1, importName_);
    if (path.isEmpty())
        return;
    // A failed import throws here, so the list is not reopened and keeps its current row.
    importConnections(dm(), path.toStdString());
    reopenAt(0);
}

void TfrmConnectionList::Button1Click()
{
    // Nothing is left to save or undo: each handler has already stored its own change.
    reject();
}

} // namespace qv::connections
