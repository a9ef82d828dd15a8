#pragma once
// MemTable: the in-memory result table of a pane (and of every store query).
//
// Storage is columnar: each column keeps its cells in fixed-size blocks of one typed
// array (int64, kept as int32 while a block's values fit; double; or a pointer into a byte
// arena) plus a null bitmap (ColumnStore), so a cell costs about its own data and growing a
// table never copies what it holds. Rows live at fixed physical ids; the table order is a
// separate vector of physical ids, so a placeholder row can be put anywhere without moving
// data. Locate searches through hash indexes over key columns (TableIndex).
//
// Positions ("pos") are 0-based places in table order; physical ids ("phys") are the
// storage slots. The cursor is a position.
//
// Thread rules: not thread-safe; a table is used from one thread at a time.

#include "db/Checks.h"
#include "db/ColumnStore.h"
#include "db/TableIndex.h"
#include "db/Value.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv::db {

// What a text column holds when its database says more than the type does: a JSON
// document (PostgreSQL json/jsonb, MySQL JSON), compared as a document; or a bit string of
// '0' and '1' (PostgreSQL bit/varbit, MySQL BIT), written as a bit literal.
enum class TextForm : uint8_t { Plain, Json, Bits };

struct ColumnDef {
    std::string name;
    FieldType type = FieldType::ftUnknown;
    int size = 0; // declared length for texts and byte strings, 0 when unbounded or unknown
    TextForm form = TextForm::Plain;
};

// Case-insensitive name comparison as the field lookup uses it (ASCII and Cyrillic letters).
bool sameFieldName(std::string_view a, std::string_view b);

class MemTable;

// Notified of changes, for views over the table. Calls arrive synchronously.
class MemTableListener {
public:
    virtual ~MemTableListener() = default;
    virtual void tableReset() {}  // opened, closed, columns or rows replaced
    virtual void rowsChanged() {} // rows inserted/removed/reordered, columns unchanged
    virtual void cellChanged(int /*pos*/, int /*col*/) {}
    virtual void cursorMoved(int /*pos*/) {}
};

class MemTable {
public:
    static constexpr uint32_t kBlockShift = ColumnStore::kBlockShift;
    static constexpr uint32_t kBlockRows = ColumnStore::kBlockRows;

    MemTable();
    ~MemTable();
    MemTable(MemTable&&) noexcept;
    MemTable& operator=(MemTable&&) noexcept;
    MemTable(const MemTable&) = delete;
    MemTable& operator=(const MemTable&) = delete;

    // ---- structure -------------------------------------------------------------
    // Creates an empty, open table with these columns (any earlier content is dropped).
    void create(std::vector<ColumnDef> columns);
    // Closes the table: no columns, no rows. A closed table reports rowCount() == 0.
    void close();
    // Drops every row and keeps the columns, and the memory of a table of at most one
    // block of rows, for a table filled again and again with rows of the same columns.
    void clearRows();
    bool isActive() const { return active_; }

    int columnCount() const { return static_cast<int>(columns_.size()); }
    const ColumnDef& column(int col) const
    {
        QV_CHECK(col >= 0 && col < columnCount());
        return columns_[static_cast<size_t>(col)];
    }
    const std::vector<ColumnDef>& columns() const { return columns_; }
    // First column whose name matches (sameFieldName), or -1.
    int findField(std::string_view name) const;
    // As findField, but throws DbError "Field 'name' not found".
    int fieldByName(std::string_view name) const;
    // 1-based field number of a column index.
    static int fieldNo(int col) { return col + 1; }

    // Gives a column another name (loading makes repeated names unique with it).
    void renameColumn(int col, std::string name)
    {
        QV_CHECK(col >= 0 && col < columnCount());
        columns_[static_cast<size_t>(col)].name = std::move(name);
    }

    // Adds a text column after the last one whose cells hold the empty text in every
    // row (the pane columns a MySQL load adds on the client, load/PaneLoad.h).
    void appendEmptyTextColumn(ColumnDef def);

    // Takes over the rows and columns of another table (used to copy a query result
    // into a result table without a second copy in memory). Listeners stay.
    void takeFrom(MemTable&& other);
    // Deep copy of structure and rows (in table order).
    void copyFrom(const MemTable& other);

    // ---- rows ------------------------------------------------------------------
    int rowCount() const { return static_cast<int>(order_.size()); }
    uint32_t physAt(int pos) const
    {
        QV_CHECK(pos >= 0 && pos < rowCount());
        return order_[static_cast<size_t>(pos)];
    }
    const std::vector<uint32_t>& order() const { return order_; }
    uint32_t physicalRowCount() const { return physRows_; }

    // New physical row with every cell NULL. With placeAtEnd it is also appended to the
    // table order (loading); otherwise it is in storage only until setOrder() places it.
    uint32_t addPhysicalRow(bool placeAtEnd = true);
    // Replaces the table order (every id must be a valid physical id). Fires rowsChanged.
    void setOrder(std::vector<uint32_t> order);
    // Reserves room for about n rows (a hint; never required).
    void reserve(size_t n);
    // Changes a column's type and size (loaders use it for columns whose type is known only
    // from their values). Cells are kept when both types store alike (an int32 column
    // widened to int64, say); otherwise every cell of the column becomes NULL.
    void retypeColumn(int col, FieldType type, int size = 0);

    // Bulk loading (drivers): appends rows to the end of the table order and writes the
    // cells of the row last added without per-cell lookups. Cells not written stay NULL.
    // Only for filling new rows: no conversion, no checks, no listener calls.
    class Appender {
    public:
        explicit Appender(MemTable& t) : t_(t), cols_(t.stores_.size()) {}
        uint32_t addRow()
        {
            row_ = t_.addPhysicalRow(true);
            if ((row_ & (kBlockRows - 1)) == 0 || !ready_)
                refresh();
            return row_;
        }
        void setInt(int col, int64_t v)
        {
            QV_CHECK(t_.store(col).storage() == Storage::Int);
            Col& c = cols_[static_cast<size_t>(col)];
            if (c.cells && !c.narrow) {
                static_cast<int64_t*>(c.cells)[row_ & (kBlockRows - 1)] = v;
                markNotNull(col);
            } else if (c.cells && v == static_cast<int32_t>(v)) {
                static_cast<int32_t*>(c.cells)[row_ & (kBlockRows - 1)] = static_cast<int32_t>(v);
                markNotNull(col);
            } else {
                t_.appendInt(col, row_, v, c.cells, c.narrow); // a new block, or one that widens
            }
        }
        void setDouble(int col, double v)
        {
            QV_CHECK(t_.store(col).storage() == Storage::Double);
            cell<double>(col) = v;
        }
        // After a column was retyped: its cells moved.
        void reload() { refresh(); }
        void setBytes(int col, std::string_view v)
        {
            QV_CHECK(t_.store(col).storage() == Storage::Bytes);
            if (v.empty()) // empty texts take no cell memory
                markNotNull(col);
            else
                t_.appendBytes(col, row_, v);
        }

    private:
        struct Col {
            void* cells = nullptr;
            uint64_t* bits = nullptr;
            bool narrow = false; // integer cells of 4 bytes
        };
        template <class T> T& cell(int col)
        {
            Col& c = cols_[static_cast<size_t>(col)];
            if (!c.cells)
                c.cells = t_.cellBlock(col, row_);
            markNotNull(col);
            return static_cast<T*>(c.cells)[row_ & (kBlockRows - 1)];
        }
        void markNotNull(int col)
        {
            QV_CHECK(ready_ && (row_ & ~(kBlockRows - 1)) == blockStart_);
            cols_[static_cast<size_t>(col)].bits[(row_ & (kBlockRows - 1)) >> 6] |= uint64_t(1)
                                                                                    << (row_ & 63);
        }
        void refresh();

        MemTable& t_;
        std::vector<Col> cols_;
        uint32_t row_ = 0;
        uint32_t blockStart_ = 0; // the first row of the block whose arrays cols_ holds
        bool ready_ = false;
    };

    // ---- cells by physical id (fast paths: no conversion, no checks) -------------
    // A column's cells, for readers that walk many rows of one column (the comparison);
    // valid while the table's columns stay as they are.
    const ColumnStore& columnStore(int col) const { return store(col); }
    bool isNull(uint32_t phys, int col) const { return !cellStore(phys, col).notNull(phys); }
    int64_t intAt(uint32_t phys, int col) const { return cellStore(phys, col).intAt(phys); }      // Storage::Int
    double doubleAt(uint32_t phys, int col) const { return cellStore(phys, col).doubleAt(phys); } // Storage::Double
    std::string_view bytesAt(uint32_t phys, int col) const                                        // Storage::Bytes
    {
        const ColumnStore& s = cellStore(phys, col);
        return s.notNull(phys) ? s.bytesAt(phys) : std::string_view();
    }

    void setNull(uint32_t phys, int col);
    void setInt(uint32_t phys, int col, int64_t v);
    void setDouble(uint32_t phys, int col, double v);
    void setBytes(uint32_t phys, int col, std::string_view v);

    // Typed value of a cell (Value kind follows the column type), and its text form
    // (Value::asString; NULL gives the empty text).
    Value valueAt(uint32_t phys, int col) const;
    std::string textAt(uint32_t phys, int col) const;
    // Assigns a value, converting it to the column's type (Value::convertedTo); throws DbError.
    void setValueAt(uint32_t phys, int col, const Value& v);
    // Assigns a text, converting it to the column's type; throws DbError.
    void setTextAt(uint32_t phys, int col, std::string_view text);

    // ---- cursor ----------------------------------------------------------------
    int recNo() const { return cursor_; } // -1 when the table is empty
    void setRecNo(int pos);
    void first();
    void last();  // like a data set: the cursor on the last row and eof set
    void next();  // from the last row: sets eof, stays on the last row
    void prior(); // from the first row: sets bof, stays
    bool eof() const { return eof_; }
    bool bof() const { return bof_; }
    bool isEmpty() const { return order_.empty(); }

    // Current-row shortcuts (throw DbError on an empty table or an unknown field).
    Value value(int col) const;
    Value fieldValue(std::string_view name) const;
    std::string fieldText(std::string_view name) const; // NULL -> ""
    int64_t fieldInt(std::string_view name) const;      // NULL -> 0
    void setValue(int col, const Value& v);
    void setText(int col, std::string_view text);

    // Edit / insert / append / post, as a data set does them. Writes go straight to the
    // cells; post() only ends the edit state. insert() puts a new row before the current
    // row, append() after the last row; both make the new row current.
    void edit();
    void insert();
    void append();
    void post();
    void deleteCurrent(); // removes the current row from the table order
    enum class State { Browse, Edit, Insert };
    State state() const { return state_; }

    // ---- locate ----------------------------------------------------------------
    // Finds the first row in table order whose key columns equal the values (each value
    // converted to its column's type; NULL matches NULL; text compared exactly) and makes
    // it current. Returns false and leaves the cursor when there is none. Throws DbError
    // for an unknown column or a value that cannot be converted. Uses a hash index built
    // on first use; rows inserted or appended later join it at the next search, and it is
    // dropped when rows are deleted or reordered or a key cell of an indexed row changes.
    bool locate(const std::vector<int>& cols, const std::vector<Value>& values);
    bool locate(const std::vector<std::string>& names, const std::vector<Value>& values);
    // Same search without moving the cursor: the position, or -1.
    int find(const std::vector<int>& cols, const std::vector<Value>& values) const;

    // ---- listeners -------------------------------------------------------------
    void addListener(MemTableListener* l);
    void removeListener(MemTableListener* l);
    // Tells listeners that many cells changed at once (after a bulk write).
    void notifyRowsChanged();

    // Bytes held by cells, bitmaps, arenas and the order (for benchmarks).
    size_t memoryUsage() const;

private:
    const ColumnStore& store(int col) const
    {
        QV_CHECK(col >= 0 && static_cast<size_t>(col) < stores_.size());
        return stores_[static_cast<size_t>(col)];
    }
    ColumnStore& store(int col)
    {
        QV_CHECK(col >= 0 && static_cast<size_t>(col) < stores_.size());
        return stores_[static_cast<size_t>(col)];
    }
    // The store of a cell that a fast path reads: the row must be one the table made.
    const ColumnStore& cellStore(uint32_t phys, int col) const
    {
        QV_CHECK(phys < physRows_);
        return store(col);
    }

    void notifyReset();
    void notifyCursor();
    void makeEmpty();
    void makeStores();
    void moveRowsFrom(MemTable& o);
    void invalidateIndexes() const;
    void* cellBlock(int col, uint32_t phys);
    void appendInt(int col, uint32_t phys, int64_t v, void*& cells, bool& narrow);
    void appendBytes(int col, uint32_t phys, std::string_view v);
    void keyCellWritten(uint32_t phys);
    KeyCell keyCellOf(int col, const Value& v, Value& converted) const;
    TableIndex& indexOn(const std::vector<int>& cols) const;
    const std::vector<uint32_t>& positions() const;

    std::vector<ColumnDef> columns_;
    std::vector<ColumnStore> stores_; // one per column
    std::vector<uint32_t> order_;
    uint32_t physRows_ = 0;
    bool active_ = false;
    int cursor_ = -1;
    bool eof_ = true;
    bool bof_ = true;
    State state_ = State::Browse;
    mutable TableIndexSet indexes_;
    // physical id -> position (or UINT32_MAX), built on demand for locate; valid only
    // while posValid_ (an insert in the middle or a new order drops it)
    mutable std::vector<uint32_t> posOf_;
    mutable bool posValid_ = false;
    std::vector<MemTableListener*> listeners_;
};

} // namespace qv::db
