/*
 * Modal dialog in which the user picks the columns of a primary key. ListBox1 holds the columns on
 * offer and ListBox2 the chosen ones, whose order is the key order. resetColumns() fills the
 * dialog and keyColumns() reads the choice back; in between, names move across as text, one by
 * one, all at once or through the detector callback. The lists' signals lead to updateActions(),
 * which works out from their content which buttons are enabled. confirm() closes the dialog only
 * with at least one key column and the consent of mayAccept().
 */
#include "ui/KeyColumnsPicker.h"

#include "db/MemTable.h"
#include "ui/ActionUpdates.h"
#include "ui/UiMessages.h"

#include <QAction>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QListWidget>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

namespace qv::ui {

namespace {

// Compares without regard to case and returns the first match, or -1.
int indexOfName(const QListWidget* list, const QString& name)
{
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->text().compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

} // namespace

// Lists the grid's visible columns from left to right as the user has arranged them, without the
// first visible one: A, B, C on screen gives B, C.
QStringList gridColumnNames(const QTableView* grid, const db::MemTable& table)
{
    QStringList names;
    const QHeaderView* header = grid->horizontalHeader();
    bool first = true;
    for (int visual = 0; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        // Hidden sections are passed over before the test for the first column, so they do not use
        // up that one omission. The header may also count more sections than the table has
        // columns.
        if (header->isSectionHidden(logical) || logical >= table.columnCount())
            continue;
        if (first) {
            first = false;
            continue;
        }
        names.append(QString::fromStdString(table.column(logical).name));
    }
    return names;
}

// Moves a detected name to the end of the target list. A name found in the source keeps the
// source's spelling: "ID" detected with "id" listed moves "id". A name in neither list is added as
// given, and one already in the target stays where it is, so repeating the call changes nothing.
void moveDetectedColumn(QListWidget* from, QListWidget* to, const QString& c)
{
    const int i = indexOfName(from, c);
    if (i >= 0) {
        QListWidgetItem* item = from->takeItem(i);
        to->addItem(item->text());
        // takeItem() hands the item over to the caller, who has to delete it.
        delete item;
        return;
    }
    if (indexOfName(to, c) < 0)
        to->addItem(c);
}

// Names are appended in the order of the vector, so new ones follow those already in the target.
void moveDetectedColumns(QListWidget* from, QListWidget* to, const std::vector<std::string>& columns)
{
    for (const std::string& c : columns)
        moveDetectedColumn(from, to, QString::fromStdString(c));
}

KeyColumnsPicker::KeyColumnsPicker(const Design& design, QWidget* parent) : QDialog(parent), design_(design)
{
    setWindowTitle(design.caption);
    // Closes only through its buttons (and Escape): no title-bar buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setModal(true);

    GroupBox1 = new QGroupBox(QStringLiteral("Колонки - первичный ключ"), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));

    auto makeList = [this](const char* name) {
        auto* list = new QListWidget(GroupBox1);
        list->setObjectName(QString::fromLatin1(name));
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        list->setSortingEnabled(false);
        list->setEditTriggers(QAbstractItemView::NoEditTriggers);
        // Mouse events of an item view arrive at its viewport, so eventFilter() has to watch that
        // and not the list itself.
        list->viewport()->installEventFilter(this);
        connect(list, &QListWidget::itemSelectionChanged, this, &KeyColumnsPicker::updateActions);
        // The model's signals also catch changes made from outside this class, such as a detector
        // that fills the lists.
        connect(list->model(), &QAbstractItemModel::rowsInserted, this, &KeyColumnsPicker::updateActions);
        connect(list->model(), &QAbstractItemModel::rowsRemoved, this, &KeyColumnsPicker::updateActions);
        connect(list->model(), &QAbstractItemModel::modelReset, this, &KeyColumnsPicker::updateActions);
        return list;
    };
    // The lists must stay empty until the four actions below exist, since a row signal calls
    // updateActions(), which uses those pointers.
    ListBox1 = makeList("ListBox1");
    ListBox2 = makeList("ListBox2");

    auto makeAction = [this](const char* name, const QString& caption, void (KeyColumnsPicker::*execute)()) {
        auto* action = new QAction(caption, this);
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, execute);
        return action;
    };
    aSelectOneCol = makeAction("aSelectOneCol", QStringLiteral(">"), &KeyColumnsPicker::aSelectOneColExecute);
    aSelectAll = makeAction("aSelectAll", QStringLiteral(">>"), &KeyColumnsPicker::aSelectAllExecute);
    aDeleteOneCol = makeAction("aDeleteOneCol", QStringLiteral("<"), &KeyColumnsPicker::aDeleteOneColExecute);
    aDeleteAll = makeAction("aDeleteAll", QStringLiteral("<<"), &KeyColumnsPicker::aDeleteAllExecute);

    auto makeSpeedButton = [this](const char* name, QAction* action) {
        auto* button = new QToolButton(GroupBox1);
        button->setObjectName(QString::fromLatin1(name));
        button->setAutoRaise(true);
        // A click on the button leaves the keyboard focus in the list.
        button->setFocusPolicy(Qt::NoFocus);
        button->setFixedSize(25, 25);
        // The button takes its text and enabled state from the action. SpeedButton5 has none, so
        // updateActions() does not touch it.
        if (action != nullptr)
            button->setDefaultAction(action);
        return button;
    };
    SpeedButton1 = makeSpeedButton("SpeedButton1", aSelectOneCol);
    SpeedButton2 = makeSpeedButton("SpeedButton2", aSelectAll);
    SpeedButton3 = makeSpeedButton("SpeedButton3", aDeleteOneCol);
    SpeedButton4 = makeSpeedButton("SpeedButton4", aDeleteAll);
    SpeedButton5 = makeSpeedButton("SpeedButton5", nullptr);
    SpeedButton5->setText(design.detectCaption);
    SpeedButton5->setToolTip(QStringLiteral("Автоопределение первичного ключа"));
    connect(SpeedButton5, &QToolButton::clicked, this, &KeyColumnsPicker::SpeedButton5Click);

    auto* buttons = new QVBoxLayout;
    buttons->addStretch();
    for (QToolButton* b : {SpeedButton1, SpeedButton2, SpeedButton3, SpeedButton4, SpeedButton5})
        buttons->addWidget(b);
    buttons->addStretch();
    auto* groupLayout = new QHBoxLayout(GroupBox1);
    groupLayout->addWidget(ListBox1, 1);
    groupLayout->addLayout(buttons);
    groupLayout->addWidget(ListBox2, 1);

    buttonPanel_ = new QWidget(this);
    OkButton = new QPushButton(QStringLiteral("OK"), buttonPanel_);
    OkButton->setObjectName(design.okName);
    Button1 = new QPushButton(QStringLiteral("Отмена"), buttonPanel_);
    Button1->setObjectName(QStringLiteral("Button1"));
    auto* panelLayout = new QHBoxLayout(buttonPanel_);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->addStretch();
    panelLayout->addWidget(OkButton);
    panelLayout->addWidget(Button1);
    connect(OkButton, &QPushButton::clicked, this, &KeyColumnsPicker::confirm);
    connect(Button1, &QPushButton::clicked, this, &KeyColumnsPicker::Button1Click);

    setFixedSize(design.clientSize);

    addActionUpdate(this, [this] { updateActions(); });
    // Both lists are empty at this point, so the four move actions start disabled.
    updateActions();
}

KeyColumnsPicker::~KeyColumnsPicker()
{
    // The lists die after this object's members: their last signals must not reach it.
    for (QListWidget* list : {ListBox1, ListBox2}) {
        // makeList() connected two senders, the list and its model, and both have to be cut.
        list->disconnect(this);
        list->model()->disconnect(this);
    }
}

// Starts a new choice: key columns picked earlier are dropped as well.
void KeyColumnsPicker::resetColumns(const QStringList& columns)
{
    ListBox1->clear();
    ListBox2->clear();
    ListBox1->addItems(columns);
}

QStringList KeyColumnsPicker::keyColumns() const
{
    QStringList keys;
    keys.reserve(ListBox2->count());
    for (int i = 0; i < ListBox2->count(); ++i)
        keys.append(ListBox2->item(i)->text());
    return keys;
}

// Moves the selected item to the end of the other list and does nothing without a selection. The
// original place is not remembered: with A, B, C, moving A across and back gives B, C, A.
void KeyColumnsPicker::moveItem(QListWidget* from, QListWidget* to)
{
    const QList<QListWidgetItem*> selected = from->selectedItems();
    if (selected.isEmpty())
        return;
    QListWidgetItem* item = from->takeItem(from->row(selected.first()));
    to->addItem(item->text());
    delete item;
    // Like a list box after deleting its selected item: nothing stays selected.
    from->setCurrentItem(nullptr);
    from->clearSelection();
}

// Appends in list order behind what the target already holds. The two lists must differ, because
// count() is read on each turn and would grow along with i.
void KeyColumnsPicker::moveAll(QListWidget* from, QListWidget* to)
{
    for (int i = 0; i < from->count(); ++i)
        to->addItem(from->item(i)->text());
    from->clear();
}

void KeyColumnsPicker::aSelectOneColExecute()
{
    moveItem(ListBox1, ListBox2);
}

void KeyColumnsPicker::aSelectOneColUpdate()
{
    aSelectOneCol->setEnabled(!ListBox1->selectedItems().isEmpty());
}

void KeyColumnsPicker::aSelectAllExecute()
{
    moveAll(ListBox1, ListBox2);
}

void KeyColumnsPicker::aSelectAllUpdate()
{
    aSelectAll->setEnabled(ListBox1->count() > 0);
}

void KeyColumnsPicker::aDeleteOneColExecute()
{
    moveItem(ListBox2, ListBox1);
}

void KeyColumnsPicker::aDeleteOneColUpdate()
{
    aDeleteOneCol->setEnabled(!ListBox2->selectedItems().isEmpty());
}

void KeyColumnsPicker::aDeleteAllExecute()
{
    moveAll(ListBox2, ListBox1);
}

void KeyColumnsPicker::aDeleteAllUpdate()
{
    aDeleteAll->setEnabled(ListBox2->count() > 0);
}

void KeyColumnsPicker::updateActions()
{
    aSelectOneColUpdate();
    aSelectAllUpdate();
    aDeleteOneColUpdate();
    aDeleteAllUpdate();
}

// Without a detector the click has no effect. The detector gets the lists themselves and changes
// them directly.
void KeyColumnsPicker::SpeedButton5Click()
{
    if (detector_)
        detector_(ListBox1, ListBox2, detectionTableName());
}

void KeyColumnsPicker::Button1Click()
{
    reject();
}

// An empty key is refused before mayAccept() is asked. In both refusals the dialog stays open with
// the lists as they are.
void KeyColumnsPicker::confirm()
{
    if (ListBox2->count() == 0) {
        showMessage(QStringLiteral("Необходимо указать ключ"), this);
        return;
    }
    if (mayAccept())
        accept();
}

// Turns a double click in a list into the matching move. Returning true ends the event here, so
// the list does not handle it too.
bool KeyColumnsPicker::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonDblClick) {
        if (watched == ListBox1->viewport()) {
            aSelectOneColExecute();
            return true;
        }
        if (watched == ListBox2->viewport()) {
            // With the option off a double click on the right list is still swallowed and moves
            // nothing.
            if (design_.rightDoubleClickMovesBack)
                aDeleteOneColExecute();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace qv::ui
