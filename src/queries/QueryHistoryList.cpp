/*
 * Shows the saved queries as one-line grid rows and lets the user add, edit, delete or pick one.
 * The grid's model sits directly on the row table of the data module's qGetQueryHistory, and edit
 * and delete take their row from that query's current record rather than from the grid's
 * selection. Each change follows one path: ask the user, write through the QueryHistory functions,
 * then reread the table and refresh the enabled state of the actions. The data module may appear
 * after the dialog is built, so binding to it is tried again at every showing.
 */
#include "queries/QueryHistoryList.h"

#include "queries/EditQueryHistory.h"
#include "queries/QueryHistory.h"

#include "store/DataModule.h"
#include "ui/ActionUpdates.h"
#include "ui/GridDelegate.h"
#include "ui/GridModel.h"
#include "ui/UiMessages.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPainter>
#include <QPushButton>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace qv::queries {

QPointer<TfrmQueryHistoryList> frmQueryHistoryList;

namespace {

constexpr const char* kTextField = "query_text";

// The list's one column is titled "SQL текст"; everything else is the result grid's model.
class QueryTextModel : public ui::GridModel {
public:
    using GridModel::GridModel;
    // The column is looked up by name on every call, so the title follows query_text wherever the
    // query puts it. Row headers, other roles and other columns fall through to the base model.
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole &&
            section == table().findField(kTextField))
            return QStringLiteral("SQL текст");
        return GridModel::headerData(section, orientation, role);
    }
};

// A saved text fills one grid line: each line break (which the base delegate has already
// turned into a line separator) and each tab is drawn as one blank. The model keeps the
// whole text; the base delegate draws only its beginning.
class OneLineDelegate : public ui::GridDelegate {
public:
    using GridDelegate::GridDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        GridDelegate::initStyleOption(option, index);
        // This refers to the option's own string, so the result is built in a separate one and
        // assigned only after the loop.
        const QString& text = option->text;
        QString line;
        line.reserve(text.size());
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text[i];
            // The separator is tested beside the line feed because the base delegate may already
            // have replaced the LF of a CR LF pair. Stored "a\r\nb" arrives as a, CR, separator,
            // b: the CR is skipped, the separator becomes a blank, and "a b" is drawn. A CR at the
            // very end has no follower and becomes a blank itself.
            const bool breakAfter =
                i + 1 < text.size() && (text[i + 1] == u'\n' || text[i + 1] == QChar::LineSeparator);
            if (c == u'\r' && breakAfter)
                continue; // CR LF is one break
            // Breaks are not merged: two line feeds in a row give two blanks.
            const bool blank = c == u'\r' || c == u'\n' || c == u'\t' || c == QChar::LineSeparator ||
                               c == QChar::ParagraphSeparator;
            line += blank ? QChar(u' ') : c;
        }
        option->text = line;
    }
};

enum class Picture { Add, Edit, Delete };

// The three images of the tool bar: the desktop theme's where there is one, else drawn here.
QIcon toolIcon(Picture picture)
{
    const char* theme = picture == Picture::Add    ? "list-add"
                        : picture == Picture::Edit ? "document-edit"
                                                   : "list-remove";
    // The fallback is painted even when the theme has the icon, because fromTheme takes it as an
    // argument. All coordinates below are in this 16 by 16 square.
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    switch (picture) {
    case Picture::Add:
        p.setPen(QPen(QColor(20, 140, 20), 3));
        p.drawLine(QPointF(8, 2), QPointF(8, 14));
        p.drawLine(QPointF(2, 8), QPointF(14, 8));
        break;
    case Picture::Edit:
        p.setPen(QPen(QColor(90, 60, 0), 1));
        p.setBrush(QColor(240, 190, 60));
        p.drawPolygon(
            QPolygonF({QPointF(11, 1), QPointF(15, 5), QPointF(5, 15), QPointF(1, 15), QPointF(1, 11)}));
        break;
    case Picture::Delete:
        p.setPen(QPen(QColor(200, 20, 20), 3));
        p.drawLine(QPointF(3, 3), QPointF(13, 13));
        p.drawLine(QPointF(13, 3), QPointF(3, 13));
        break;
    }
    // The painter has to release the pixmap before the icon takes a copy of it.
    p.end();
    return QIcon::fromTheme(QString::fromLatin1(theme), QIcon(pm));
}

// The name doubles as the action's text, which stays unseen because the tool buttons show icons
// only; the user reads the hint as the tooltip. The owner deletes the action.
QAction* makeAction(QObject* owner, const char* name, const QString& hint, Picture picture)
{
    auto* a = new QAction(owner);
    a->setObjectName(QString::fromLatin1(name));
    a->setText(QString::fromLatin1(name));
    a->setToolTip(hint);
    a->setIcon(toolIcon(picture));
    return a;
}

} // namespace

TfrmQueryHistoryList::TfrmQueryHistoryList(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmQueryHistoryList"));
    setWindowTitle(QStringLiteral("Сохраненные запросы"));
    resize(861, 491);
    setFont(QFont(QStringLiteral("Tahoma"), 8)); // as the main window

    aInsQuery = makeAction(this, "aInsQuery", QStringLiteral("Добавление запроса"), Picture::Add);
    aUpdQuery = makeAction(this, "aUpdQuery", QStringLiteral("Редактирование запроса"), Picture::Edit);
    aDelQuery = makeAction(this, "aDelQuery", QStringLiteral("Удаление запроса"), Picture::Delete);
    // Made without makeAction since its text is visible: Button2 takes its caption from it.
    aSelectButton = new QAction(QStringLiteral("Выбрать"), this);
    aSelectButton->setObjectName(QStringLiteral("aSelectButton"));
    QObject::connect(aInsQuery, &QAction::triggered, this, [this] { aInsQueryExecute(); });
    QObject::connect(aUpdQuery, &QAction::triggered, this, [this] { aUpdQueryExecute(); });
    QObject::connect(aDelQuery, &QAction::triggered, this, [this] { aDelQueryExecute(); });
    QObject::connect(aSelectButton, &QAction::triggered, this, [this] { aSelectButtonExecute(); });

    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setIconSize(QSize(16, 16));
    const auto toolButton = [this](const char* name, QAction* action) {
        auto* b = new QToolButton(ToolBar1);
        b->setObjectName(QString::fromLatin1(name));
        // The default action gives the button its icon, tooltip and enabled state, so disabling
        // aDelQuery also greys ToolButton3 with no further code.
        b->setDefaultAction(action);
        b->setToolButtonStyle(Qt::ToolButtonIconOnly);
        ToolBar1->addWidget(b);
        return b;
    };
    ToolButton1 = toolButton("ToolButton1", aInsQuery);
    ToolButton2 = toolButton("ToolButton2", aUpdQuery);
    ToolButton3 = toolButton("ToolButton3", aDelQuery);

    DBGrid1 = new QTableView(this);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    // Without this a double click, which here picks a query, could also open a cell editor.
    DBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    DBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGrid1->setWordWrap(false);
    DBGrid1->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // Fixed row height: the view never measures rows, so thousands of long texts cost nothing.
    DBGrid1->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    DBGrid1->verticalHeader()->setDefaultSectionSize(DBGrid1->fontMetrics().height() + 4);
    // The current row stays marked when the grid loses the focus.
    QPalette palette = DBGrid1->palette();
    for (auto role : {QPalette::Highlight, QPalette::HighlightedText})
        palette.setColor(QPalette::Inactive, role, palette.color(QPalette::Active, role));
    DBGrid1->setPalette(palette);
    (new OneLineDelegate(this))->attach(DBGrid1);
    // Mouse events over the rows arrive at the viewport, not at the table view, so the
    // double-click filter has to sit there.
    DBGrid1->viewport()->installEventFilter(this);

    Button2 = new QPushButton(aSelectButton->text(), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button1 = new QPushButton(QStringLiteral("Закрыть"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    for (QPushButton* b : {Button2, Button1})
        b->setAutoDefault(false);
    // A QPushButton has no default action, so the link is made by hand in both directions: a click
    // triggers the action, and each change of the action copies its enabled state back to the
    // button.
    QObject::connect(Button2, &QPushButton::clicked, aSelectButton, &QAction::trigger);
    QObject::connect(aSelectButton, &QAction::changed, Button2,
                     [this] { Button2->setEnabled(aSelectButton->isEnabled()); });
    QObject::connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(Button2);
    bottom->addWidget(Button1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 0, 4, 4);
    layout->addWidget(ToolBar1);
    layout->addWidget(DBGrid1, 1);
    layout->addLayout(bottom);

    bindDataModule();
    ui::addActionUpdate(this, [this] { UpdateActions(); });
}

// Takes effect once, at the first call that finds the data module; later calls return at the
// model_ test. Until then the dialog stands with an empty grid and no model.
void TfrmQueryHistoryList::bindDataModule()
{
    if (model_ || !store::DM)
        return;
    // The model works on the query's own table, which ReopenQueryHistory refills in place, so it
    // never has to be rebuilt after a change.
    model_ = new QueryTextModel(store::DM->qGetQueryHistory.rows(), this);
    model_->bindView(DBGrid1);
    QObject::connect(model_, &QAbstractItemModel::modelReset, this, [this] { arrangeGrid(); });
    // The first arrangement is made by hand, because the signal connected above reports only
    // resets still to come.
    arrangeGrid();
}

// Hides every column but the text. With three columns and the text at index 2, columns 0 and 1 are
// hidden and 2 is shown; if the field is not found, all are hidden and no width is set. It runs
// again after each model reset, which also puts a width the user dragged back to 823.
void TfrmQueryHistoryList::arrangeGrid()
{
    const db::MemTable& table = model_->table();
    const int text = table.findField(kTextField);
    for (int c = 0; c < model_->columnCount(); ++c)
        DBGrid1->setColumnHidden(c, c != text);
    if (text >= 0)
        DBGrid1->setColumnWidth(text, 823);
}

// Binding and the action states come before the base handler, so the dialog appears with its rows
// and with the right buttons enabled.
void TfrmQueryHistoryList::showEvent(QShowEvent* event)
{
    bindDataModule();
    UpdateActions();
    QDialog::showEvent(event);
}

bool TfrmQueryHistoryList::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == DBGrid1->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        aSelectButtonExecute(); // outside the action's enabling rule
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// False also when there is no data module, which keeps delete and select disabled in that state.
bool TfrmQueryHistoryList::hasRows() const
{
    return store::DM && store::DM->qGetQueryHistory.recordCount() > 0;
}

// Only delete and select depend on the list having rows; insert and edit are left enabled.
void TfrmQueryHistoryList::UpdateActions()
{
    aDelQueryUpdate();
    aSelectButtonUpdate();
}

void TfrmQueryHistoryList::aDelQueryUpdate()
{
    aDelQuery->setEnabled(hasRows());
}

void TfrmQueryHistoryList::aSelectButtonUpdate()
{
    aSelectButton->setEnabled(hasRows());
}

// Accepting hands over no text or id: the choice is simply the current row of qGetQueryHistory.
// Since a double click gets here even on an empty list, an accepted dialog does not prove that a
// row exists.
void TfrmQueryHistoryList::aSelectButtonExecute()
{
    accept();
}

void TfrmQueryHistoryList::aInsQueryExecute()
{
    store::TDM* dm = store::DM;
    if (!dm || !frmEditQueryHistory)
        return;
    const auto text = frmEditQueryHistory->editText(QStringLiteral("Новый запрос"), {});
    // This tests for a cancel, not for an empty string: OK on an empty editor stores an empty
    // text.
    if (!text)
        return;
    // A query added here belongs to no connection, so its alias_id is NULL.
    InsertQueryHistory(*dm, db::Value::null(), *text);
    reread(*dm);
}

void TfrmQueryHistoryList::aUpdQueryExecute()
{
    store::TDM* dm = store::DM;
    if (!dm || !frmEditQueryHistory)
        return;
    db::Query& list = dm->qGetQueryHistory;
    // The text is read before the dialog opens and the id only after it closes. Both come from the
    // same row because the modal dialog keeps the user from moving the list's cursor meanwhile;
    // code that moves it during the edit would send the text to another row.
    const auto text =
        frmEditQueryHistory->editText(QStringLiteral("Редактирование запроса"), list.fieldText(kTextField));
    if (!text)
        return;
    // An empty list has no current row: its id reads as 0, which matches no row.
    UpdateQueryHistory(*dm, list.fieldInt("query_id"), *text);
    reread(*dm);
}

void TfrmQueryHistoryList::aDelQueryExecute()
{
    store::TDM* dm = store::DM;
    // The module is tested first, so without a store the user is not asked to confirm anything.
    if (!dm || !ui::confirmDelete(this))
        return;
    DeleteQueryHistory(*dm, dm->qGetQueryHistory.fieldInt("query_id"));
    reread(*dm);
}

// Called after each successful write; a write that throws skips it and the list stays as loaded.
// The first row becomes current, so after an edit the current row need not be the edited one.
void TfrmQueryHistoryList::reread(store::TDM& dm)
{
    ReopenQueryHistory(dm);
    // The row count may have crossed zero: deleting the last query disables delete and select at
    // once, and adding the first enables them.
    UpdateActions();
}

} // namespace qv::queries
