// TfrmMain: layout, actions, menus, start-up and the update handlers of the panes.
#include "app/Main.h"

#include "app/CompareOptionsDlg.h"
#include "app/DbCompareDlg.h"
#include "connections/dialogs/ConnectionList.h"
#include "store/DataModule.h"
#include "ui/ActionUpdates.h"
#include "ui/GridModel.h"
#include "ui/Icons.h"
#include "ui/LookupCombo.h"
#include "ui/UiMessages.h"
#include "ui/SqlEditor.h"
#include "ui/StatusText.h"

#include <QAction>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace qv::app {

// Points to the first window constructed: a further window leaves it alone, and the destructor
// clears it only for the window it points to.
QPointer<TfrmMain> frmMain;

namespace {

constexpr int kClientWidth = 1156;
constexpr int kClientHeight = 663;

// The hint becomes text, tool tip and status tip at once; callers that want a shorter menu text
// call setText() afterwards, which leaves both tips as they are. The owner becomes the parent and
// deletes the action. Actions on the main bar pass size 24 and the others 16, matching the icon
// sizes set on the bars.
QAction* makeAction(QObject* owner, const char* name, const QString& hint, ui::IconKind icon, int size)
{
    auto* a = new QAction(owner);
    a->setObjectName(QString::fromLatin1(name));
    // Tool bars show only images; the text appears wherever a bar that lacks room lists its
    // actions, and in menus: never the action's internal name.
    a->setText(hint);
    a->setToolTip(hint);
    a->setStatusTip(hint);
    a->setIcon(ui::makeIcon(icon, size));
    return a;
}

// Trimmed as the handlers trim: blanks and control characters at both ends.
bool hasText(const QString& s)
{
    // One code unit above U+0020 is enough, so " a " has text while tabs and line breaks alone do
    // not. A no-break space (U+00A0) lies above the limit and counts as text.
    for (const QChar c : s)
        if (c.unicode() > 0x20)
            return true;
    return false;
}

// A colour written in blue-green-red order ("$BBGGRR").
QColor colorFromBgrText(const QString& text)
{
    bool ok = false;
    const uint v = QStringView(text).mid(text.startsWith(u'$') ? 1 : 0).toUInt(&ok, 16);
    if (!ok)
        return {};
    // The lowest byte is red: "$6BB7BD" gives red 0xBD, green 0xB7 and blue 0x6B, that is
    // QColor(189, 183, 107). Text that is not a hexadecimal number has already returned an invalid
    // QColor.
    return QColor(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF);
}

} // namespace

// The order of the three create calls matters: the menus reuse the actions, and the panes built by
// createLayout() take both the actions and the pop-up menus. No data module is touched here; that
// waits for the first showing, in FormShow().
TfrmMain::TfrmMain(QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("frmMain"));
    setFont(QFont(QStringLiteral("Tahoma"), 8));
    createActions();
    createMenus();
    createLayout();
    // A QMainWindow's size includes its menu bar, so the bar's height is added to leave the full
    // 663 pixels for the rest.
    resize(kClientWidth, kClientHeight + menuBar()->sizeHint().height());
    if (const QScreen* screen = this->screen()) {
        // Centres on the available area, which leaves out task bars and docks. The rectangle is
        // the window without its frame, as the frame is not known before the window is shown.
        QRect r(QPoint(0, 0), size());
        r.moveCenter(screen->availableGeometry().center());
        move(r.topLeft());
    }
    ui::addActionUpdate(this, [this] { UpdateActions(); });
    if (!frmMain)
        frmMain = this;
}

TfrmMain::~TfrmMain()
{
    // The workers use the panes' clients: they end first. Work that a server still keeps
    // after the bound is not waited for: it is kept for good (it touches nothing of the
    // window's or the data module's), as the program ends anyway.
    closing_ = true;
    // A false result means that some work outlived the bound; the sessions are then told to keep
    // what it uses. Entries of sessions_ are null when bindDataModule() never bound a data module,
    // hence the test.
    if (!abandonRuns(kCloseWaitMs))
        for (std::unique_ptr<session::PaneSession>& session : sessions_)
            if (session)
                session->keepForGood();
    // The data module may outlive the window: its callbacks must not reach a window that
    // is gone.
    if (dm_ && store::DM == dm_) {
        // Reached only while store::DM is still the module this window bound. The callbacks set in
        // bindDataModule() capture this, so leaving them in place would let the module call into a
        // destroyed object.
        dm_->onPanesReset = nullptr;
        dm_->onClearPickers = nullptr;
        dm_->onResultTableOpened = nullptr;
    }
    if (frmMain == this)
        frmMain = nullptr;
}

void TfrmMain::createActions()
{
    using ui::IconKind;
    const QString goNext = QStringLiteral("Перейти к следующему отличию");
    aDoCompare = makeAction(this, "aDoCompare", QStringLiteral("Сравнить данные"), IconKind::Compare, 24);
    aGoNext = makeAction(this, "aGoNext", goNext, IconKind::GoNext, 24);
    aGoPrior =
        makeAction(this, "aGoPrior", QStringLiteral("Перейти к предыдущему отличию"), IconKind::GoPrior, 24);

    const QString connect = QStringLiteral("Подключение к БД");
    const QString exec = QStringLiteral("Выполнить запрос");
    const QString resize = QStringLiteral("Автоподбор ширины столбцов");
    const QString generate = QStringLiteral("Сгенерировать SQL");
    const QString save = QStringLiteral("Сохранение запроса");
    aConnectDB1 = makeAction(this, "aConnectDB1", connect, IconKind::Disconnected, 16);
    aConnectDB2 = makeAction(this, "aConnectDB2", connect, IconKind::Disconnected, 16);
    // updateConnect() compares this property with the state it finds: 4 stands for closed and 5
    // for open. The start value has to match the Disconnected icon given above, or the first
    // update would build the same icon again.
    aConnectDB1->setProperty("imageIndex", 4);
    aConnectDB2->setProperty("imageIndex", 4);
    aExecSQL1 = makeAction(this, "aExecSQL1", exec, IconKind::ExecSql, 16);
    aExecSQL2 = makeAction(this, "aExecSQL2", exec, IconKind::ExecSql, 16);
    aResizeColumnsGrid1 = makeAction(this, "aResizeColumnsGrid1", resize, IconKind::ResizeCols, 16);
    aResizeColumnsGrid2 = makeAction(this, "aResizeColumnsGrid2", resize, IconKind::ResizeCols, 16);
    aGenerateSQL1 = makeAction(this, "aGenerateSQL1", generate, IconKind::GenerateSql, 16);
    aGenerateSQL2 = makeAction(this, "aGenerateSQL2", generate, IconKind::GenerateSql, 16);
    aSaveQueryText1 = makeAction(this, "aSaveQueryText1", save, IconKind::SaveQuery, 16);
    aSaveQueryText2 = makeAction(this, "aSaveQueryText2", save, IconKind::SaveQuery, 16);
    aSaveQueryText1->setText(QStringLiteral("Сохранить"));
    aSaveQueryText2->setText(QStringLiteral("Сохранить"));
    const QString stop = QStringLiteral("Остановить запрос (Esc)");
    aStopSQL1 = makeAction(this, "aStopSQL1", stop, IconKind::Stop, 16);
    aStopSQL2 = makeAction(this, "aStopSQL2", stop, IconKind::Stop, 16);
    aStopSQL1->setText(QStringLiteral("Остановить запрос"));
    aStopSQL2->setText(QStringLiteral("Остановить запрос"));
    // Return and Enter are two keys to Qt, the main one and the one on the number pad, so both
    // combinations are listed.
    for (QAction* a : {aExecSQL1, aExecSQL2}) {
        // F5 and Ctrl+Enter run the query of the pane they are pressed in.
        a->setShortcuts({QKeySequence(Qt::Key_F5), QKeySequence(Qt::CTRL | Qt::Key_Return),
                         QKeySequence(Qt::CTRL | Qt::Key_Enter)});
        // Both panes' actions carry the same keys. With a window-wide context Qt would find the
        // shortcut ambiguous and trigger neither, so each is limited to the widget it is added to
        // and that widget's children; createPane() adds it to the pane's group box.
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    }
    for (QAction* a : {aStopSQL1, aStopSQL2}) {
        a->setShortcuts({QKeySequence(Qt::Key_Escape), QKeySequence(Qt::SHIFT | Qt::Key_F5)});
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut); // Escape stops the pane it is pressed in
        // A disabled action's shortcut does not fire, so Escape keeps its ordinary meaning in the
        // pane until a run enables the action.
        a->setEnabled(false);
    }
    aShowDiffsOnly =
        makeAction(this, "aShowDiffsOnly", QStringLiteral("Показывать только строки с отличиями"),
                   IconKind::DiffsOnly, 24);
    aShowDiffsOnly->setText(QStringLiteral("Только отличия"));
    aShowDiffsOnly->setCheckable(true);
    aShowDiffsOnly->setEnabled(false);
    aSyncScroll = makeAction(this, "aSyncScroll", QStringLiteral("Синхронная прокрутка"), IconKind::SyncScroll, 24);
    aSyncScroll->setText(QStringLiteral("Синхронная прокрутка"));
    aSyncScroll->setCheckable(true);
    aShowSummary = makeAction(this, "aShowSummary", QStringLiteral("Сводка сравнения"), IconKind::Summary, 24);
    aShowSummary->setText(QStringLiteral("Сводка сравнения"));
    aSaveReport = makeAction(this, "aSaveReport", QStringLiteral("Сохранить отчёт о сравнении"), IconKind::Report, 24);
    aSaveReport->setText(QStringLiteral("Сохранить отчёт…"));
    aShowSummary->setEnabled(false);
    aSaveReport->setEnabled(false);
    aStreamCompare = makeAction(this, "aStreamCompare",
                                QStringLiteral("Сравнить потоком: запросы читаются построчно, загружаются только "
                                               "отличающиеся строки"),
                                IconKind::StreamCompare, 24);
    aStreamCompare->setText(QStringLiteral("Сравнить потоком"));
    aStreamCompare->setEnabled(false);
    aDbCompare = makeAction(this, "aDbCompare",
                            QStringLiteral("Сравнение двух баз данных по таблицам"), IconKind::Connections, 16);
    aDbCompare->setText(QStringLiteral("Сравнение баз данных…"));
    aDbCompare->setEnabled(false);

    for (QAction* a : {aDoCompare, aGoNext, aGoPrior, aConnectDB1, aConnectDB2, aExecSQL1, aExecSQL2,
                       aResizeColumnsGrid1, aResizeColumnsGrid2, aGenerateSQL1, aGenerateSQL2})
        a->setEnabled(false); // the update handlers decide from the first idle moment on
    aSaveQueryText1->setEnabled(false);
    aSaveQueryText2->setEnabled(false);

    QObject::connect(aDoCompare, &QAction::triggered, this, [this] { aDoCompareExecute(); });
    QObject::connect(aGoNext, &QAction::triggered, this, [this] { aGoNextExecute(); });
    QObject::connect(aGoPrior, &QAction::triggered, this, [this] { aGoPriorExecute(); });
    QObject::connect(aConnectDB1, &QAction::triggered, this, [this] { aConnectDB1Execute(); });
    QObject::connect(aConnectDB2, &QAction::triggered, this, [this] { aConnectDB2Execute(); });
    QObject::connect(aExecSQL1, &QAction::triggered, this, [this] { aExecSQL1Execute(); });
    QObject::connect(aExecSQL2, &QAction::triggered, this, [this] { aExecSQL2Execute(); });
    QObject::connect(aResizeColumnsGrid1, &QAction::triggered, this,
                     [this] { aResizeColumnsGrid1Execute(); });
    QObject::connect(aResizeColumnsGrid2, &QAction::triggered, this,
                     [this] { aResizeColumnsGrid2Execute(); });
    QObject::connect(aGenerateSQL1, &QAction::triggered, this, [this] { aGenerateSQL1Execute(); });
    QObject::connect(aGenerateSQL2, &QAction::triggered, this, [this] { aGenerateSQL2Execute(); });
    QObject::connect(aSaveQueryText1, &QAction::triggered, this, [this] { aSaveQueryText1Execute(); });
    QObject::connect(aSaveQueryText2, &QAction::triggered, this, [this] { aSaveQueryText2Execute(); });
    QObject::connect(aStopSQL1, &QAction::triggered, this, [this] { aStopSQL1Execute(); });
    QObject::connect(aStopSQL2, &QAction::triggered, this, [this] { aStopSQL2Execute(); });
    // triggered comes from a user's click or a call to trigger(), not from setChecked(), so code
    // that only sets the check mark does not run this handler.
    QObject::connect(aShowDiffsOnly, &QAction::triggered, this, [this] { aShowDiffsOnlyExecute(); });
    QObject::connect(aSyncScroll, &QAction::triggered, this, [this] { aSyncScrollExecute(); });
    QObject::connect(aShowSummary, &QAction::triggered, this, [this] { aShowSummaryExecute(); });
    QObject::connect(aSaveReport, &QAction::triggered, this, [this] { aSaveReportExecute(); });
    QObject::connect(aStreamCompare, &QAction::triggered, this, [this] { aStreamCompareExecute(); });
    QObject::connect(aDbCompare, &QAction::triggered, this, [this] { aDbCompareExecute(); });
}

// Needs the actions to exist, and has to run before the panes are built, because each pane's
// drop-down button takes its pop-up menu from here.
void TfrmMain::createMenus()
{
    QMenu* settings = menuBar()->addMenu(QStringLiteral("Настройки"));
    settings->setObjectName(QStringLiteral("N3"));
    N1 = settings->addAction(ui::makeIcon(ui::IconKind::Connections, 16), QStringLiteral("Соединения с БД"));
    N1->setObjectName(QStringLiteral("N1"));
    N2 = settings->addAction(ui::makeIcon(ui::IconKind::Settings, 16), QStringLiteral("Общие настройки"));
    N2->setObjectName(QStringLiteral("N2"));
    QObject::connect(N1, &QAction::triggered, this, [this] { N1Click(); });
    QObject::connect(N2, &QAction::triggered, this, [this] { N2Click(); });

    QMenu* comparison = menuBar()->addMenu(QStringLiteral("Сравнение"));
    comparison->setObjectName(QStringLiteral("mnuComparison"));
    comparison->addAction(aShowSummary);
    comparison->addAction(aSaveReport);
    comparison->addSeparator();
    comparison->addAction(aDbCompare);

    QMenu* help = menuBar()->addMenu(QStringLiteral("Справка"));
    help->setObjectName(QStringLiteral("N5"));
    N4 = help->addAction(ui::makeIcon(ui::IconKind::About, 16), QStringLiteral("О программе"));
    N4->setObjectName(QStringLiteral("N4"));
    QObject::connect(N4, &QAction::triggered, this, [this] { N4Click(); });

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    PopupMenu2 = new QMenu(this);
    PopupMenu2->setObjectName(QStringLiteral("PopupMenu2"));
    // Fills one pane's pop-up menu: a save item that mirrors the pane's save action and a pick
    // item. The two items go back through reference parameters into N6 to N9. The mirror is an
    // action of its own, so it has its own object name while the save action still decides
    // everything.
    const auto fill = [](QMenu* menu, QAction* save, QAction*& item, const char* saveName, QAction*& pick,
                         const char* pickName) {
        item = menu->addAction(save->icon(), QStringLiteral("Сохранить"));
        item->setObjectName(QString::fromLatin1(saveName));
        item->setEnabled(save->isEnabled());
        // The lambda captures item by value, which copies the pointer and not the reference
        // parameter, so it stays valid after fill returns. The item is also the context object:
        // the connection ends when the item is deleted.
        QObject::connect(save, &QAction::changed, item,
                         [item, save] { item->setEnabled(save->isEnabled()); });
        // Triggering the save action, instead of calling its handler, keeps one route for saving,
        // and a disabled save action ignores it.
        QObject::connect(item, &QAction::triggered, save, &QAction::trigger);
        pick = menu->addAction(ui::makeIcon(ui::IconKind::Open, 16), QStringLiteral("Выбрать..."));
        pick->setObjectName(QString::fromLatin1(pickName));
    };
    // Must come before the two connections below, which use the N7 and N9 pointers set here.
    fill(PopupMenu1, aSaveQueryText1, N6, "N6", N7, "N7");
    fill(PopupMenu2, aSaveQueryText2, N8, "N8", N9, "N9");
    QObject::connect(N7, &QAction::triggered, this, [this] { N7Click(); });
    QObject::connect(N9, &QAction::triggered, this, [this] { N9Click(); });
}

// Gathers the controls of one side so that the pane code is written once; 1 means the left pane
// and any other value the right one. The initialisers go by position: exchanging two entries of
// the same type would still compile and would join the wrong controls. Before createPane() and
// bindDataModule() have run, the widget and model entries are still null.
TfrmMain::Pane TfrmMain::pane(int side)
{
    if (side == 1)
        return {aConnectDB1, aExecSQL1, aStopSQL1, aResizeColumnsGrid1, aGenerateSQL1, aSaveQueryText1,
                N6, N7, PopupMenu1, ToolButton9, DBLookupComboBox1, SynEdit3, SynEdit1, DBGrid1,
                PageControl1, RunState1, iResultKind1, model1_};
    return {aConnectDB2, aExecSQL2, aStopSQL2, aResizeColumnsGrid2, aGenerateSQL2, aSaveQueryText2,
            N8, N9, PopupMenu2, ToolButton11, DBLookupComboBox2, SynEdit4, SynEdit2, DBGrid2,
            PageControl2, RunState2, iResultKind2, model2_};
}

namespace {

// The names and texts that tell the two panes apart.
struct PaneNames {
    // The names and the initial query are read as Latin-1 and must stay plain ASCII. Only title
    // and queryMenuButtonText are read as UTF-8, because they may hold Cyrillic.
    const char* box;
    const char* title;
    const char* picker;
    const char* runState;
    const char* queryMenuButton;
    const char* queryMenuButtonText;
    const char* query;
    const char* initialQuery;
    const char* pages;
    const char* resultPage;
    const char* grid;
    const char* script;
};

// side must be 1 or 2, since side - 1 indexes the array directly. The array is static, so the
// returned reference stays valid for the whole run of the program.
const PaneNames& paneNames(int side)
{
    static const PaneNames names[2] = {
        {"GroupBox1", " Первый запрос", "DBLookupComboBox1", "RunState1", "ToolButton9", "aSaveQueryText1",
         "SynEdit3", "select * from table1 order by aircraft_code", "PageControl1", "TabSheet1", "DBGrid1",
         "SynEdit1"},
        {"GroupBox2", " Второй запрос", "DBLookupComboBox2", "RunState2", "ToolButton11", "Сохранить", "SynEdit4",
         "select * from table2 order by aircraft_code", "PageControl2", "TabSheet3", "DBGrid2", "SynEdit2"},
    };
    return names[side - 1];
}

} // namespace

// Builds one pane from the top down: a strip with the picker and run buttons, then the query
// editor above the result pages. The caller's parent owns the returned box, and through it
// everything in the pane. The connection stays unbound and the grid has no model until
// bindDataModule().
QWidget* TfrmMain::createPane(int side, QWidget* parent)
{
    const PaneNames& names = paneNames(side);
    // The entries stand for the window's own members: what is assigned to p.picker, p.query or
    // p.grid below is what the rest of the window uses as DBLookupComboBox1, SynEdit3 or DBGrid1.
    Pane p = pane(side);
    auto* box = new QGroupBox(QString::fromUtf8(names.title), parent);
    box->setObjectName(QString::fromLatin1(names.box));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(0);

    // Strip: picker, connect and run on the left; the saved-query drop-down on the right.
    auto* strip = new QWidget(box);
    auto* stripLayout = new QHBoxLayout(strip);
    stripLayout->setContentsMargins(0, 0, 0, 0);
    // Each bar's title names it wherever the toolkit lists bars.
    auto* left = new QToolBar(QStringLiteral("Подключение и запрос"), strip);
    left->setIconSize(QSize(16, 16));
    p.picker = new ui::LookupCombo(left);
    p.picker->setObjectName(QString::fromLatin1(names.picker));
    p.picker->setFixedWidth(200);
    // QComboBox emits this for a change made in code as well as for one made by the user, so
    // pickerChanged() has to cope with both.
    QObject::connect(p.picker, &QComboBox::currentIndexChanged, this, [this, side] { pickerChanged(side); });
    left->addWidget(p.picker);
    left->addSeparator();
    left->addAction(p.connect);
    left->addSeparator();
    left->addAction(p.exec);
    left->addAction(p.stop);
    // On the tool bar alone the shortcut would work only with the focus inside that bar. The box
    // is the common parent of the editor, the grid and the script page, so adding the action here
    // covers them all.
    box->addAction(p.stop); // Escape anywhere in the pane
    box->addAction(p.exec); // F5, Ctrl+Enter anywhere in the pane
    stripLayout->addWidget(left);
    // The run's report takes only the room the two tool bars leave (cut with "…" when
    // longer): a long text never pushes the pane's buttons out nor widens the window.
    p.runState = new ui::StatusText(strip);
    p.runState->setObjectName(QString::fromLatin1(names.runState));
    p.runState->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    stripLayout->addWidget(p.runState, 1);
    auto* right = new QToolBar(QStringLiteral("Сохранённые запросы"), strip);
    right->setIconSize(QSize(16, 16));
    p.queryMenuButton = new QToolButton(right);
    QToolButton* drop = p.queryMenuButton;
    drop->setObjectName(QString::fromLatin1(names.queryMenuButton));
    drop->setText(QString::fromUtf8(names.queryMenuButtonText));
    drop->setToolTip(QStringLiteral("Сохранение запроса"));
    drop->setIcon(ui::makeIcon(ui::IconKind::SaveQuery, 16));
    drop->setMenu(p.queryMenu);
    // The button has no action of its own; saving and picking are both entries of the menu, so a
    // plain press has to open it.
    drop->setPopupMode(QToolButton::InstantPopup);
    right->addWidget(drop);
    stripLayout->addWidget(right);
    layout->addWidget(strip);

    // Query editor over the result pages, with a thin splitter between them.
    auto* splitter = new QSplitter(Qt::Vertical, box);
    splitter->setHandleWidth(3);
    splitter->setChildrenCollapsible(false);
    ui::SqlEditor* query = ui::createSqlEditor(splitter);
    p.query = query;
    query->setObjectName(QString::fromLatin1(names.query));
    query->setText(QString::fromLatin1(names.initialQuery));

    p.pages = new QTabWidget(splitter);
    QTabWidget* pages = p.pages;
    pages->setObjectName(QString::fromLatin1(names.pages));
    auto* resultPage = new QWidget(pages);
    resultPage->setObjectName(QString::fromLatin1(names.resultPage));
    auto* resultLayout = new QVBoxLayout(resultPage);
    resultLayout->setContentsMargins(0, 0, 0, 0);
    resultLayout->setSpacing(0);
    auto* gridBar = new QToolBar(QStringLiteral("Результат запроса"), resultPage);
    gridBar->setIconSize(QSize(16, 16));
    gridBar->addAction(p.resizeColumns);
    gridBar->addSeparator();
    gridBar->addAction(p.generate);
    resultLayout->addWidget(gridBar);

    p.grid = new QTableView(resultPage);
    QTableView* grid = p.grid;
    grid->setObjectName(QString::fromLatin1(names.grid));
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setSelectionBehavior(QAbstractItemView::SelectItems);
    grid->setShowGrid(true);
    grid->setWordWrap(false);
    grid->horizontalHeader()->setSectionsMovable(false);
    grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // Lets a column be made as narrow as one pixel; the style's own minimum would otherwise stop
    // it earlier.
    grid->horizontalHeader()->setMinimumSectionSize(1);
    // Fixed row height: the view never measures rows, so a huge result costs nothing here.
    grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    grid->verticalHeader()->setDefaultSectionSize(grid->fontMetrics().height() + 4);
    grid->verticalHeader()->setMinimumWidth(12);
    // eventFilter() waits for Ctrl+Delete from the grid and for Escape from the editor. The editor
    // is a scroll area with a separate viewport widget, so both are watched.
    grid->installEventFilter(this);
    query->installEventFilter(this);
    query->viewport()->installEventFilter(this);
    resultLayout->addWidget(grid, 1);
    pages->addTab(resultPage, QStringLiteral("Результат запроса"));

    p.script = ui::createSqlEditor(pages);
    p.script->setObjectName(QString::fromLatin1(names.script));
    pages->addTab(p.script, QStringLiteral("SQL скрипт"));
    pages->setCurrentIndex(0);

    // Both widgets already have the splitter as parent; adding them again in this order makes the
    // editor index 0 and the pages index 1, which the stretch factors and sizes below rely on.
    splitter->addWidget(query);
    splitter->addWidget(pages);
    // Factor 0 keeps the editor's height when the window grows, and the pages with factor 1 take
    // the extra room.
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({92, 500});
    layout->addWidget(splitter, 1);

    return box;
}

void TfrmMain::createLayout()
{
    // The title names the bar in the window's context menu.
    QToolBar* main = addToolBar(QStringLiteral("Панель сравнения"));
    main->setObjectName(QStringLiteral("ToolBar1"));
    main->setMovable(false);
    main->setIconSize(QSize(24, 24));
    main->addAction(aDoCompare);
    main->addAction(aStreamCompare);
    main->addSeparator();
    main->addAction(aGoNext);
    main->addAction(aGoPrior);
    main->addSeparator();
    main->addAction(aShowDiffsOnly);
    main->addAction(aSyncScroll);
    main->addSeparator();
    main->addAction(aShowSummary);
    main->addAction(aSaveReport);
    // The bar makes a button for an action when the action is added, so this has to follow the
    // addAction() calls. The list repeats the actions above: one added to the bar but not here
    // would get a button of a different size.
    for (QAction* a :
         {aDoCompare, aStreamCompare, aGoNext, aGoPrior, aShowDiffsOnly, aSyncScroll, aShowSummary, aSaveReport})
        if (QWidget* w = main->widgetForAction(a))
            w->setFixedSize(31, 30);

    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("GridPanel1"));
    auto* columns = new QHBoxLayout(panel);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(0);
    // Equal stretch factors share the width evenly between the panes, whatever their contents
    // would ask for.
    columns->addWidget(createPane(1, panel), 1);
    columns->addWidget(createPane(2, panel), 1);
    setCentralWidget(panel);

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    setStatusBar(StatusBar1);
    // A permanent widget: hints shown in the status bar take its left part, never this. A
    // summary longer than the bar is cut with "…" (the summary dialog has it all).
    auto* summary = new ui::StatusText(StatusBar1);
    DiffSummary = summary;
    DiffSummary->setObjectName(QStringLiteral("DiffSummary"));
    StatusBar1->addPermanentWidget(DiffSummary);
    summary->setOwnToolTip(QStringLiteral("Сводка сравнения"));
    DiffSummary->setCursor(Qt::PointingHandCursor);
    DiffSummary->installEventFilter(this); // a click opens the summary
    setUpScrollSync();
}

void TfrmMain::bindDataModule()
{
    store::TDM* dm = store::DM;
    if (!dm || dm_)
        return;
    // Set once: a later call returns above, so the sessions, models and callbacks are not created
    // a second time.
    dm_ = dm;
    // Each pane's work runs on its session, which lends it the pane's connection.
    sessions_[0] = std::make_unique<session::PaneSession>("first", dm->FDConnection1);
    sessions_[1] = std::make_unique<session::PaneSession>("second", dm->FDConnection2);
    // The grids come from createPane(), so createLayout() must have run before the models are
    // bound. The window is the models' parent and deletes them.
    model1_ = new ui::GridModel(dm->FDMemTable1, this);
    model2_ = new ui::GridModel(dm->FDMemTable2, this);
    model1_->bindView(DBGrid1);
    model2_->bindView(DBGrid2);
    setUpGridPainting();
    DBLookupComboBox1->setListSource(&dm->mtConnectionList1);
    DBLookupComboBox2->setListSource(&dm->mtConnectionList2);
    dm->onPanesReset = [this] {
        // The panes start over: a running query stops first (or is left behind after the
        // grace), and everything a comparison left goes, as a new run's result would take it.
        ++panesResets_; // a call on a pane's connection that ends later keeps its client
        pairCompare_.reset();
        abandonRuns(kLeaveBehindMs);
        setDiffsOnly(false);
        clearDiffSummary();
        // With this cleared, the next update pass disables the step buttons and script generation,
        // whose results no longer exist.
        bCompareDone = false;
        for (int side : {1, 2}) {
            Pane p = pane(side);
            p.runState->clear();
            p.resultKind.reset();
            p.script->clear();
            p.pages->setCurrentIndex(0);
        }
    };
    // Both pickers go back to "nothing chosen", which also makes updateConnect() disable the
    // connect buttons.
    dm->onClearPickers = [this] {
        DBLookupComboBox1->setKeyValue(db::Value::null());
        DBLookupComboBox2->setKeyValue(db::Value::null());
    };
}

// For commands that cannot go on without the module: a missing one becomes an exception. The
// update handlers call dataModule() and test for null instead, because they also run when there is
// nothing to work with.
store::TDM& TfrmMain::boundDataModule() const
{
    store::TDM* dm = dataModule();
    if (!dm)
        throw db::DbError("The data module is not available");
    return *dm;
}

// Watches the two grids, the two editors with their viewports and the summary label. Returning
// true ends the event here, so the widget itself never sees it; whatever matches no case goes on
// to QMainWindow.
bool TfrmMain::eventFilter(QObject* watched, QEvent* event)
{
    // The query editor binds Escape for itself (closing its pop-ups), which hides the pane's
    // stop shortcut: while the pane is busy and no pop-up is open, Escape stops the pane.
    if (event->type() == QEvent::ShortcutOverride && SynEdit3 && SynEdit4) {
        // Both editors exist at this point. The test for them is needed because the first pane's
        // widgets are already watched while the second pane is still being built, and
        // pane(2).query is null until then.
        const auto* key = static_cast<QKeyEvent*>(event);
        for (int side : {1, 2}) {
            const QsciScintilla* editor = pane(side).query;
            if ((watched == editor || watched == editor->viewport()) && key->key() == Qt::Key_Escape &&
                key->modifiers() == Qt::NoModifier && paneRunning(side) && !editor->isListActive() &&
                !editor->isCallTipActive()) {
                stopPane(side);
                // Accepting a ShortcutOverride tells Qt that the key is taken, so it is not
                // matched against the stop action's shortcut as well, which would ask for the same
                // stop twice.
                event->accept();
                return true;
            }
        }
    }
    if (watched == DiffSummary && event->type() == QEvent::MouseButtonRelease) {
        // The enabled state dates from the last update pass; refreshing it first lets the click be
        // judged by the state at this moment.
        UpdateActions();
        if (aShowSummary->isEnabled())
            aShowSummary->trigger();
        return true;
    }
    if (event->type() == QEvent::KeyPress && (watched == DBGrid1 || watched == DBGrid2)) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Only the Ctrl bit is tested, so Ctrl+Shift+Delete deletes too, while Delete alone goes
        // on to the grid. The cast below is valid because watched is one of the two grids.
        if (key->key() == Qt::Key_Delete && (key->modifiers() & Qt::ControlModifier)) {
            deleteCurrentRow(static_cast<QTableView*>(watched));
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// Qt sends this at each showing, but the start-up work belongs to the first one. The flag is set
// before FormShow() because maximising the window there may bring on further window events.
void TfrmMain::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (shownOnce_)
        return;
    shownOnce_ = true;
    FormShow();
}

// Start-up that needs the data module: bind it, read the connection list, then restore the panes
// and settings. Without a module the window still opens, with empty pickers and the title set.
void TfrmMain::FormShow()
{
    bindDataModule();
    store::TDM* dm = dataModule();
    if (dm)
        dm->reopenAliases();
    setWindowTitle(QStringLiteral("Zembrax Quorvantelis v.") + QString::fromLatin1(kVersion));
    // Cleared before restorePanes(), so whatever that call puts in the pickers stays.
    DBLookupComboBox1->setKeyValue(db::Value::null());
    DBLookupComboBox2->setKeyValue(db::Value::null());
    if (dm) {
        restorePanes();
        compareOptions = loadCompareOptions(*dm);
        // Only the exact text "1" switches a setting on; an empty or different value leaves it
        // off.
        bCommonSettingAutoGetPKColumns = dm->GetCommonSetting("AUTO_GET_PK_COLUMNS") == "1";
        // Despite the key's name the window is maximised, not made full-screen. The flag is added
        // to the current state so that other state bits survive.
        if (dm->GetCommonSetting("FULLSCREEN_ON_STARTUP") == "1")
            setWindowState(windowState() | Qt::WindowMaximized);
    }
    bCompareDone = false;
    clDeletedRows = colorFromBgrText(QStringLiteral("$6BB7BD"));
}

// exec() returns only when the list is closed, so the refresh afterwards sees its final contents.
// A comparison dialog that is busy is left alone, as its pickers name the databases being read; it
// takes the new list at its next showing.
void TfrmMain::N1Click()
{
    // How the list was closed does not matter: every change it made is stored and shown.
    if (connections::frmConnectionList)
        connections::frmConnectionList->exec();
    // The database comparison's pickers list the same connections.
    if (dbCompareDlg_ && dbCompareDlg_->isVisible() && !dbCompareDlg_->busy())
        dbCompareDlg_->refreshConnections();
}

void TfrmMain::N4Click()
{
    const QStringList lines = {QStringLiteral("Quorvantelis"),
                               QStringLiteral("Версия ") + QString::fromLatin1(kVersion),
                               QString(),
                               QStringLiteral("https://quorvantelis.example"),
                               QStringLiteral("support@quorvantelis.example"),
                               QString(),
                               QStringLiteral("Команда разработчиков Quorvantelis")};
    ui::showInformation(lines.join(QStringLiteral("\r\n")), this);
}

// Runs through the update hook registered in the constructor, and directly from eventFilter(). An
// action that starts disabled needs its handler called here, or nothing in this pass would ever
// enable it; aSyncScroll starts enabled and has no handler in the list.
void TfrmMain::UpdateActions()
{
    aDoCompareUpdate();
    aStreamCompareUpdate();
    aGoNextUpdate();
    aGoPriorUpdate();
    aConnectDB1Update();
    aConnectDB2Update();
    aExecSQL1Update();
    aExecSQL2Update();
    aResizeColumnsGrid1Update();
    aResizeColumnsGrid2Update();
    aGenerateSQL1Update();
    aGenerateSQL2Update();
    aSaveQueryText1Update();
    aSaveQueryText2Update();
    aStopSQL1Update();
    aStopSQL2Update();
    aShowDiffsOnlyUpdate();
    aShowSummaryUpdate();
    aSaveReportUpdate();
    aDbCompareUpdate();
}

namespace {

// A running pane's connection belongs to its worker: it is not even looked at.
void updateConnect(QAction* action, ui::LookupCombo* picker, const db::Connection* connection,
                   bool running)
{
    // Another pick would change the connection the running work holds.
    picker->setEnabled(!running);
    // Must stay ahead of isOpen() below: a worker thread may be using the connection at this
    // moment.
    if (running) {
        action->setEnabled(false);
        return;
    }
    // A missing connection counts as closed.
    const bool open = connection && connection->isOpen();
    // The image changes only when the state does, not at every idle moment.
    const int image = open ? 5 : 4;
    if (action->property("imageIndex").toInt() != image) {
        action->setIcon(ui::makeIcon(open ? ui::IconKind::Connected : ui::IconKind::Disconnected, 16));
        action->setProperty("imageIndex", image);
    }
    // The button depends on the pick and not on the connection: it stays enabled while the
    // connection is open, and is disabled only when nothing is picked or the pane runs.
    action->setEnabled(!picker->keyValue().isNull());
}

void updateExec(QAction* action, const db::Connection* connection, const QsciScintilla* editor, bool running)
{
    // The order of the tests matters: && stops at running, so isOpen() is never called on a
    // connection that a worker holds. Text made of blanks alone does not enable the command.
    action->setEnabled(!running && connection && connection->isOpen() && hasText(editor->text()));
}

} // namespace

// One place decides for both sides, so the twin actions cannot drift apart. It may run before the
// data module is bound or after it is gone, so dm and connection are tested for null wherever they
// are used.
void TfrmMain::updatePaneAction(int side, PaneAction which)
{
    const Pane p = pane(side);
    store::TDM* dm = dataModule();
    // Fetches the pointer only; the helpers look inside the connection after they have ruled out a
    // running pane.
    const db::Connection* connection = paneConnection(side);
    switch (which) {
    case PaneAction::Connect:
        updateConnect(p.connect, p.picker, connection, paneRunning(side));
        return;
    case PaneAction::Exec:
        updateExec(p.exec, connection, p.query, paneRunning(side));
        return;
    case PaneAction::ResizeColumns:
        p.resizeColumns->setEnabled(dm && paneResult(*dm, side).rowCount() > 0 && !paneRunning(side));
        return;
    case PaneAction::SaveQuery:
        // Saving needs nothing but text, so it stays possible without a connection and during a
        // run.
        p.saveQuery->setEnabled(hasText(p.query->text()));
        return;
    case PaneAction::Stop:
        // The opposite of the Exec case: stop is enabled exactly while the pane runs, so the two
        // are never enabled together.
        p.stop->setEnabled(paneRunning(side));
        return;
    // side only selects which button is set; the condition is the same for both. One empty result
    // is enough to disable it, and so is a run in either pane.
    case PaneAction::Generate:
        // A script needs both results and their comparison.
        p.generate->setEnabled(dm && dm->FDMemTable1.rowCount() > 0 && dm->FDMemTable2.rowCount() > 0 &&
                               bCompareDone && !anyPaneRunning());
        return;
    }
}

// The twins of each pane: their update handlers all go through updatePaneAction.
void TfrmMain::aConnectDB1Update()
{
    updatePaneAction(1, PaneAction::Connect);
}

void TfrmMain::aConnectDB2Update()
{
    updatePaneAction(2, PaneAction::Connect);
}

void TfrmMain::aExecSQL1Update()
{
    updatePaneAction(1, PaneAction::Exec);
}

void TfrmMain::aExecSQL2Update()
{
    updatePaneAction(2, PaneAction::Exec);
}

void TfrmMain::aStreamCompareUpdate()
{
    // As the panes' run commands, for both panes at once.
    store::TDM* dm = dataModule();
    // Each test protects the next: the connections are dereferenced only when there is a data
    // module, and asked for their state only when no worker holds them. One empty editor is enough
    // to disable the command.
    aStreamCompare->setEnabled(dm && !anyPaneRunning() && paneConnection(1)->isOpen() && paneConnection(2)->isOpen() &&
                               hasText(SynEdit3->text()) && hasText(SynEdit4->text()));
}

void TfrmMain::aSaveQueryText1Update()
{
    updatePaneAction(1, PaneAction::SaveQuery);
}

void TfrmMain::aSaveQueryText2Update()
{
    updatePaneAction(2, PaneAction::SaveQuery);
}

void TfrmMain::aResizeColumnsGrid1Update()
{
    updatePaneAction(1, PaneAction::ResizeColumns);
}

void TfrmMain::aResizeColumnsGrid2Update()
{
    updatePaneAction(2, PaneAction::ResizeColumns);
}

void TfrmMain::aGoNextUpdate()
{
    // A run in either pane blocks stepping, because it may replace the rows in which the
    // differences were found.
    aGoNext->setEnabled(bCompareDone && !anyPaneRunning());
}

void TfrmMain::aGoPriorUpdate()
{
    aGoPrior->setEnabled(bCompareDone && !anyPaneRunning());
}

} // namespace qv::app
