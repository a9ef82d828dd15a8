// The ui glue on the offscreen platform: the grid model over a MemTable, the delegate's
// marker and NULL painting read back from pixels, the SQL editor, the lookup combo and
// the idle action updates.
#include "db/MemTable.h"
#include "ui/ActionUpdates.h"
#include "ui/GridDelegate.h"
#include "ui/GridModel.h"
#include "ui/LookupCombo.h"
#include "ui/SqlEditor.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHeaderView>
#include <QImage>
#include <QTableView>
#include <QTimer>
#include <Qsci/qscilexersql.h>
#include <gtest/gtest.h>

#include <cmath>

using qv::db::ColumnDef;
using qv::db::FieldType;
using qv::db::MemTable;
using qv::db::Value;
using qv::ui::GridModel;

namespace {

// id, name, amount, day, flag, "*", cell_list: the layout of a loaded result table.
void makeResult(MemTable& t, int rows)
{
    t.create({{"id", FieldType::ftLargeint},
              {"name", FieldType::ftWideMemo},
              {"amount", FieldType::ftFMTBcd},
              {"day", FieldType::ftDate},
              {"flag", FieldType::ftBoolean},
              {"*", FieldType::ftWideMemo},
              {"cell_list", FieldType::ftWideMemo}});
    for (int i = 0; i < rows; ++i) {
        const uint32_t p = t.addPhysicalRow();
        t.setValueAt(p, 0, Value::fromInt(i + 1));
        t.setValueAt(p, 1, Value::fromText("row " + std::to_string(i + 1)));
        t.setValueAt(p, 2, Value::fromDecimal("12345678901234567890.125"));
        t.setValueAt(p, 3, Value::fromText("2024-01-31"));
        t.setValueAt(p, 4, Value::fromBool(i % 2 == 0));
        t.setTextAt(p, 5, "");
        t.setTextAt(p, 6, "");
    }
    t.first();
}

// A grid arranged as a pane arranges it: "*" first, cell_list hidden.
struct Grid {
    MemTable table;
    QTableView view;
    GridModel* model = nullptr;
    qv::ui::GridDelegate* delegate = nullptr;

    explicit Grid(int rows)
    {
        makeResult(table, rows);
        model = new GridModel(table, &view);
        model->bindView(&view);
        delegate = new qv::ui::GridDelegate(&view);
        delegate->setColorsProvider([] { return qv::ui::MarkerColors{}; });
        delegate->attach(&view);
        arrange();
        view.resize(700, 300);
        view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        view.verticalHeader()->setDefaultSectionSize(22);
        view.show();
    }
    void arrange()
    {
        QHeaderView* h = view.horizontalHeader();
        h->moveSection(h->visualIndex(model->rowMarkColumn()), 0);
        view.setColumnHidden(model->markerColumn(), true);
        for (int c = 0; c < model->columnCount(); ++c)
            h->resizeSection(c, 90);
    }
    QColor pixel(int row, int col, int dx, int dy)
    {
        const QImage img = view.viewport()->grab().toImage();
        const QRect r = view.visualRect(model->index(row, col));
        return img.pixelColor(r.left() + dx, r.top() + dy);
    }
};

} // namespace

TEST(GridModelTest, ShowsTheTableWithoutCopyingAndPassesTheModelTester)
{
    MemTable t;
    makeResult(t, 3);
    GridModel model(t);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);

    ASSERT_EQ(model.rowCount(), 3);
    ASSERT_EQ(model.columnCount(), 7);
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), "id");
    EXPECT_EQ(model.markerColumn(), 6);
    EXPECT_EQ(model.rowMarkColumn(), 5);
    // Value display: exact decimals, ISO dates, true/false.
    EXPECT_EQ(model.index(0, 2).data().toString(), "12345678901234567890.125");
    EXPECT_EQ(model.index(0, 3).data().toString(), "2024-01-31");
    EXPECT_EQ(model.index(0, 4).data().toString(), "true");
    EXPECT_EQ(model.index(1, 4).data().toString(), "false");
    EXPECT_FALSE(model.index(0, 1).flags() & Qt::ItemIsEditable);

    // A change in the table is visible at once (no copy), NULL reads as the empty text.
    t.setNull(t.physAt(1), 1);
    EXPECT_EQ(model.index(1, 1).data().toString(), "");
    EXPECT_TRUE(model.index(1, 1).data(GridModel::IsNullRole).toBool());
    t.setTextAt(t.physAt(2), 6, "1,3");
    EXPECT_EQ(model.index(2, 0).data(GridModel::MarkerRole).toString(), "1,3");

    // Long text in full.
    const std::string longText(200000, 'x');
    t.setTextAt(t.physAt(0), 1, longText);
    EXPECT_EQ(model.index(0, 1).data().toString().size(), 200000);

    // Without a cell_list column there is no marker.
    MemTable plain;
    plain.create({{"a", FieldType::ftInteger}});
    plain.addPhysicalRow();
    GridModel plainModel(plain);
    EXPECT_FALSE(plainModel.index(0, 0).data(GridModel::MarkerRole).isValid());

    // Reopening with other columns resets the model.
    t.close();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.columnCount(), 0);
}

TEST(GridModelTest, RowsAddedByAComparisonKeepTheGridArrangement)
{
    Grid g(4);
    QHeaderView* h = g.view.horizontalHeader();
    // A placeholder row put between rows 1 and 2, as a comparison does.
    g.table.setRecNo(1);
    g.table.insert();
    g.table.setText(6, "-1");
    g.table.post();
    EXPECT_EQ(g.model->rowCount(), 5);
    EXPECT_EQ(h->visualIndex(g.model->rowMarkColumn()), 0);
    EXPECT_TRUE(g.view.isColumnHidden(g.model->markerColumn()));
    EXPECT_EQ(g.model->index(1, 6).data().toString(), "-1");
    g.table.deleteCurrent();
    EXPECT_EQ(g.model->rowCount(), 4);
    EXPECT_EQ(h->visualIndex(g.model->rowMarkColumn()), 0);
}

TEST(GridModelTest, ViewAndCursorFollowEachOther)
{
    Grid g(5);
    g.table.setRecNo(3);
    EXPECT_EQ(g.view.currentIndex().row(), 3);
    g.view.setCurrentIndex(g.model->index(1, 2));
    EXPECT_EQ(g.table.recNo(), 1);
    g.table.first();
    EXPECT_EQ(g.view.currentIndex().row(), 0);
}

TEST(GridDelegateTest, MarkerBackgroundFollowsTheMarkerGrammar)
{
    const qv::ui::MarkerColors c;
    struct Case {
        const char* marker;
        int dataCol;
        QColor expected;
    } cases[] = {
        {"", 0, QColor()},
        {"", 2, QColor()},
        {"-1", 0, QColor(0x00, 0xFF, 0xFF)},
        {"-1", 4, QColor(0x00, 0xFF, 0xFF)},
        {"-2", 0, QColor(0xBD, 0xB7, 0x6B)},
        {"-2", 3, QColor(0xBD, 0xB7, 0x6B)},
        {"3", 0, QColor(0xFF, 0xFF, 0x00)},
        {"3", 3, QColor(0xFF, 0xFF, 0x00)},
        {"3", 1, QColor()},
        {"13", 1, QColor()}, // parts compare whole, not as prefixes
        {"13", 3, QColor()},
        {"2,13", 13, QColor(0xFF, 0xFF, 0x00)},
        {"2,13", 2, QColor(0xFF, 0xFF, 0x00)},
        {"2,13", 12, QColor()},
    };
    for (const Case& k : cases)
        EXPECT_EQ(qv::ui::markerBackground(QString::fromLatin1(k.marker), k.dataCol, c), k.expected)
            << k.marker << " col " << k.dataCol;
}

TEST(GridDelegateTest, NullTextOffsetRoundsHalvesToEven)
{
    // (width - textWidth) * 0.5 with .5 going to the even neighbour.
    struct Case {
        int cell, text, expected;
    } cases[] = {{90, 27, 32}, {90, 29, 30}, {91, 28, 32}, {90, 28, 31}, {20, 27, -4}, {21, 26, -2}};
    for (const Case& k : cases)
        EXPECT_EQ(qv::ui::GridDelegate::nullTextOffset(k.cell, k.text), k.expected)
            << k.cell << "," << k.text;
}

TEST(GridDelegateTest, PaintsMarkersAndNullsIntoTheCells)
{
    // Five query columns are needed for the "list 3" case: use the 5 of makeResult.
    Grid g(4);
    const QColor aqua(0x00, 0xFF, 0xFF), olive(0xBD, 0xB7, 0x6B), yellow(0xFF, 0xFF, 0x00);
    g.table.setTextAt(g.table.physAt(0), 6, "3"); // changed row: row mark + data column 3 (amount)
    g.table.setTextAt(g.table.physAt(1), 6, "-1");
    g.table.setTextAt(g.table.physAt(2), 6, "-2");
    g.table.setNull(g.table.physAt(1), 1); // NULL in a placeholder row
    g.table.setNull(g.table.physAt(3), 2); // NULL in an unmarked row
    g.table.setRecNo(3);
    g.view.clearSelection();
    g.view.setCurrentIndex(QModelIndex());
    QApplication::processEvents();

    // Row 0: only the row-mark cell and data column 3 (field number 3: model column 2) are yellow.
    EXPECT_EQ(g.pixel(0, 5, 2, 2), yellow);
    EXPECT_EQ(g.pixel(0, 2, 2, 2), yellow);
    for (int col : {0, 1, 3, 4})
        EXPECT_NE(g.pixel(0, col, 2, 2), yellow) << col;
    // Row 1 entirely aqua, row 2 entirely the deleted-rows colour.
    for (int col : {5, 0, 1, 2, 3, 4}) {
        EXPECT_EQ(g.pixel(1, col, 2, 2), aqua) << col;
        EXPECT_EQ(g.pixel(2, col, 2, 2), olive) << col;
    }

    // "NULL" in grey, centred, starting 2 px below the cell's top; nothing grey elsewhere.
    const auto greyColumns = [&](int row, int col) {
        const QImage img = g.view.viewport()->grab().toImage();
        const QRect r = g.view.visualRect(g.model->index(row, col));
        int minX = INT_MAX, maxX = -1, minY = INT_MAX;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) {
                const QColor px = img.pixelColor(x, y);
                // Dark-grey anti-aliased text on a light background: r == g == b and darker.
                if (px.red() == px.green() && px.green() == px.blue() && px.red() < 0xC0 &&
                    px.red() >= 0x80) {
                    minX = std::min(minX, x - r.left());
                    maxX = std::max(maxX, x - r.left());
                    minY = std::min(minY, y - r.top());
                }
            }
        return std::tuple{minX, maxX, minY, r.width()};
    };
    {
        auto [minX, maxX, minY, width] = greyColumns(3, 2);
        ASSERT_GE(maxX, 0) << "no grey NULL text drawn";
        const int textWidth = QFontMetrics(g.view.font()).horizontalAdvance("NULL");
        const int expectedLeft = qv::ui::GridDelegate::nullTextOffset(width, textWidth);
        EXPECT_NEAR(minX, expectedLeft, 2);
        EXPECT_NEAR((minX + maxX) / 2.0, width / 2.0, 3);
        EXPECT_GE(minY, 2);
        EXPECT_LE(minY, 2 + QFontMetrics(g.view.font()).ascent());
    }
    {
        auto [minX, maxX, minY, width] = greyColumns(1, 1); // over the aqua background
        EXPECT_GE(maxX, 0) << "no NULL over the placeholder colour";
        (void)minY;
        (void)width;
    }
    {
        auto [minX, maxX, minY, width] = greyColumns(1, 5); // the row-mark cell holds ""
        EXPECT_EQ(maxX, -1);
        (void)minX;
        (void)minY;
        (void)width;
    }
}

// The selected cell of a marked row stays legible on every marker colour: the marker colour
// stays, the text is dark enough to read on it, and a dark frame shows the selection.
TEST(GridDelegateTest, SelectedMarkedCellIsLegibleOnEveryMarkerColour)
{
    // WCAG contrast ratio of two colours
    const auto luminance = [](const QColor& c) {
        const auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
    };
    const auto contrast = [&](const QColor& a, const QColor& b) {
        const double la = luminance(a), lb = luminance(b);
        return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    };
    struct Case {
        const char* marker;
        QColor background;
    } cases[] = {{"-1", QColor(0x00, 0xFF, 0xFF)}, {"-2", QColor(0xBD, 0xB7, 0x6B)}, {"1", QColor(0xFF, 0xFF, 0x00)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.marker);
        Grid g(2);
        g.table.setTextAt(g.table.physAt(0), 6, c.marker); // list "1": data column 1 is id (model column 0)
        g.view.setFocus();
        g.view.setCurrentIndex(g.model->index(0, 0));
        g.view.selectionModel()->select(g.model->index(0, 0), QItemSelectionModel::ClearAndSelect);
        QApplication::processEvents();
        const QImage img = g.view.viewport()->grab().toImage();
        const QRect r = g.view.visualRect(g.model->index(0, 0));
        // Inside the frame and clear of the text ("1" at the left): the marker colour.
        EXPECT_EQ(img.pixelColor(r.right() - 6, r.top() + 4), c.background);
        // The frame, on all four sides.
        for (const QPoint p : {QPoint(r.left() + 1, r.center().y()), QPoint(r.right() - 1, r.center().y()),
                               QPoint(r.center().x(), r.top() + 1), QPoint(r.center().x(), r.bottom() - 1)})
            EXPECT_EQ(img.pixelColor(p), qv::ui::kSelectedMarkerFrame) << p.x() << "," << p.y();
        // The darkest pixel of the text reads on the background.
        double best = 1;
        for (int y = r.top() + 3; y <= r.bottom() - 3; ++y)
            for (int x = r.left() + 3; x <= r.right() - 3; ++x)
                best = std::max(best, contrast(img.pixelColor(x, y), c.background));
        EXPECT_GE(best, 7.0);
        // An unselected cell of the same row is painted as before: marker colour or none.
        const QRect r2 = g.view.visualRect(g.model->index(0, 1));
        EXPECT_NE(img.pixelColor(r2.left() + 1, r2.center().y()), qv::ui::kSelectedMarkerFrame);
    }
}

TEST(GridViewTest, AMillionRowsNeedNoPerRowWork)
{
    MemTable t;
    t.create(
        {{"id", FieldType::ftLargeint}, {"*", FieldType::ftWideMemo}, {"cell_list", FieldType::ftWideMemo}});
    t.reserve(1000000);
    for (int i = 0; i < 1000000; ++i)
        t.setInt(t.addPhysicalRow(), 0, i);
    t.first();
    QTableView view;
    view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view.verticalHeader()->setDefaultSectionSize(20);
    GridModel model(t);
    QElapsedTimer timer;
    timer.start();
    model.bindView(&view);
    view.resize(400, 300);
    view.show();
    QApplication::processEvents();
    t.setRecNo(999999); // the view scrolls to the end
    QApplication::processEvents();
    EXPECT_EQ(view.currentIndex().row(), 999999);
    EXPECT_LT(timer.elapsed(), 3000);
}

TEST(SqlEditorTest, TextUsesCrLfAndTheDesignedFonts)
{
    std::unique_ptr<qv::ui::SqlEditor> ed(qv::ui::createSqlEditor(nullptr));
    ed->setText("select *\nfrom t\r\nwhere a = 1");
    EXPECT_EQ(ed->text(), "select *\r\nfrom t\r\nwhere a = 1");
    EXPECT_EQ(ed->eolMode(), QsciScintilla::EolWindows);
    EXPECT_EQ(ed->folding(), QsciScintilla::NoFoldStyle);
    auto* lexer = qobject_cast<QsciLexerSQL*>(ed->lexer());
    ASSERT_NE(lexer, nullptr);
    for (int style : {QsciLexerSQL::Default, QsciLexerSQL::Comment, QsciLexerSQL::Number,
                      QsciLexerSQL::Keyword, QsciLexerSQL::SingleQuotedString}) {
        EXPECT_EQ(lexer->font(style).family(), "Courier New") << style;
        EXPECT_EQ(lexer->font(style).pointSize(), 10) << style;
    }
    EXPECT_EQ(lexer->color(QsciLexerSQL::Number), QColor(Qt::blue));
    EXPECT_EQ(lexer->color(QsciLexerSQL::SingleQuotedString).green() > 0 &&
                  lexer->color(QsciLexerSQL::SingleQuotedString).red() == 0 &&
                  lexer->color(QsciLexerSQL::SingleQuotedString).blue() == 0,
              true);

    // Typed line breaks are CR LF too.
    ed->clear();
    ed->insert("a");
    ed->setCursorPosition(0, 1);
    ed->SendScintilla(QsciScintilla::SCI_NEWLINE);
    ed->SendScintilla(QsciScintilla::SCI_ADDTEXT, 1, "b");
    EXPECT_EQ(ed->text(), "a\r\nb");

    std::unique_ptr<qv::ui::SqlEditor> plain(qv::ui::createSqlEditor(nullptr, false));
    EXPECT_EQ(plain->lexer(), nullptr);
}

TEST(LookupComboTest, KeyFollowsChoiceAndMovesTheListCursor)
{
    MemTable list;
    list.create({{"id", FieldType::ftLargeint},
                 {"alias_name", FieldType::ftWideMemo},
                 {"dbms_type_id", FieldType::ftLargeint}});
    const std::pair<int, const char*> rows[] = {{7, "Склад"}, {3, "Demo"}, {12, "Prod"}};
    for (const auto& [id, name] : rows) {
        const uint32_t p = list.addPhysicalRow();
        list.setInt(p, 0, id);
        list.setTextAt(p, 1, name);
    }
    list.first();
    qv::ui::LookupCombo combo;
    combo.setListSource(&list);
    ASSERT_EQ(combo.count(), 3);
    EXPECT_EQ(combo.itemText(0), "Склад");
    EXPECT_TRUE(combo.keyValue().isNull());

    combo.setCurrentIndex(2);
    EXPECT_EQ(combo.keyValue().intValue(), 12);
    EXPECT_EQ(list.recNo(), 2);
    combo.setKeyValue(Value::fromInt(3));
    EXPECT_EQ(combo.currentIndex(), 1);
    EXPECT_EQ(list.recNo(), 1);
    combo.setKeyValue(Value::fromInt(99));
    EXPECT_TRUE(combo.keyValue().isNull());
    combo.setKeyValue(Value::fromInt(7));
    combo.setKeyValue(Value::null());
    EXPECT_TRUE(combo.keyValue().isNull());

    // Reopening the list rebuilds the entries with nothing chosen.
    combo.setCurrentIndex(0);
    MemTable fresh;
    fresh.copyFrom(list);
    list.close();
    EXPECT_EQ(combo.count(), 0);
    list.copyFrom(fresh);
    EXPECT_EQ(combo.count(), 3);
    EXPECT_TRUE(combo.keyValue().isNull());
}

TEST(ActionUpdatesTest, HandlersRunUntilTheirOwnerGoes)
{
    int a = 0;
    int b = 0;
    auto owner = std::make_unique<QObject>();
    QObject other;
    qv::ui::addActionUpdate(owner.get(), [&] { ++a; });
    qv::ui::addActionUpdate(&other, [&] { ++b; });
    qv::ui::runActionUpdates();
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 1);
    owner.reset();
    qv::ui::runActionUpdates();
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);

    // The idle hook runs them when the loop is about to wait.
    qv::ui::installIdleActionUpdates();
    QEventLoop loop;
    QTimer::singleShot(30, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_GT(b, 2);
}
