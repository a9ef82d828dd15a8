/*
 * Keeps a table as typed column stores, a vector of row ids that gives the order, and a cursor
 * into that vector. A row is first made in storage by addPhysicalRow, then filled by physical id
 * or through the Appender, and belongs to the visible table only once the order lists it. Calls on
 * the current row turn the cursor into a physical id, use the by-id cell functions and then tell
 * the listeners; by-id writes tell nobody. A search runs from find through indexOn to a physical
 * id, which positions() turns back into a place. Indexes and positions are caches built on demand,
 * so code that changes the order or a key cell has to repair or drop them.
 */
#include "db/MemTable.h"

#include <algorithm>

namespace qv::db {

namespace {

// Picks the row's slot within its block out of a physical id; this relies on kBlockRows being a
// power of two.
constexpr uint32_t kRowMask = MemTable::kBlockRows - 1;

// Folds ASCII and Cyrillic capitals to small letters; other code points stay.
uint32_t foldCodePoint(uint32_t c)
{
    if (c >= 'A' && c <= 'Z')
        return c + 32;
    // The Cyrillic letters come in two ranges with different distances to their small forms: 0x410
    // becomes 0x430 here, while 0x401 becomes 0x451 below.
    if (c >= 0x410 && c <= 0x42F)
        return c + 0x20;
    if (c >= 0x400 && c <= 0x40F)
        return c + 0x50;
    return c;
}

// Decodes one UTF-8 sequence at i and moves i past it. The caller must ensure i < s.size(). At
// least one byte is consumed per call, so loops over a text end even on malformed input.
uint32_t nextCodePoint(std::string_view s, size_t& i)
{
    const auto b = static_cast<unsigned char>(s[i++]);
    if (b < 0x80)
        return b;
    int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    // Keeps the payload bits of the lead byte. For the bytes D0 90, extra is 1 and the mask 0x1F,
    // which leaves 0x10; the next byte adds 0x10, giving (0x10 << 6) | 0x10 = 0x410.
    uint32_t c = b & (0x3F >> extra);
    for (; extra > 0 && i < s.size(); --extra, ++i) {
        const auto n = static_cast<unsigned char>(s[i]);
        // A sequence cut short yields the bits gathered so far, and the byte that broke it is left
        // to start the next code point.
        if ((n & 0xC0) != 0x80)
            break;
        c = (c << 6) | (n & 0x3F);
    }
    return c;
}

} // namespace

bool sameFieldName(std::string_view a, std::string_view b)
{
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (foldCodePoint(nextCodePoint(a, i)) != foldCodePoint(nextCodePoint(b, j)))
            return false;
    }
    // Both names must end together, otherwise "id" would match "id2".
    return i == a.size() && j == b.size();
}

// ---- construction -------------------------------------------------------------------

MemTable::MemTable() = default;
MemTable::~MemTable() = default;

MemTable::MemTable(MemTable&& o) noexcept
    : columns_(std::move(o.columns_)), stores_(std::move(o.stores_)), order_(std::move(o.order_)),
      physRows_(o.physRows_), active_(o.active_), cursor_(o.cursor_), eof_(o.eof_), bof_(o.bof_),
      state_(o.state_), indexes_(std::move(o.indexes_)), posOf_(std::move(o.posOf_)), posValid_(o.posValid_)
{
    // The moved-from vectors and the copied scalars no longer agree, so the source is reset to a
    // consistent closed table. Its listeners stay with it and are not told.
    o.makeEmpty();
}

MemTable& MemTable::operator=(MemTable&& o) noexcept
{
    if (this != &o) {
        // listeners belong to the object, not to its content: ours stay and hear a reset
        moveRowsFrom(o);
        // Physical ids and order came over unchanged, so the indexes and positions built for them
        // still hold and need no rebuild.
        indexes_ = std::move(o.indexes_);
        posOf_ = std::move(o.posOf_);
        posValid_ = o.posValid_;
        state_ = o.state_;
        o.makeEmpty();
        notifyReset();
    }
    return *this;
}

void MemTable::create(std::vector<ColumnDef> columns)
{
    makeEmpty();
    // makeEmpty only clears the order vector, which keeps its capacity. Here and in close() that
    // memory is given back; clearRows() leaves it for the next fill.
    order_.shrink_to_fit();
    columns_ = std::move(columns);
    makeStores();
    active_ = true;
    notifyReset();
}

void MemTable::close()
{
    makeEmpty();
    order_.shrink_to_fit();
    notifyReset();
}

void MemTable::clearRows()
{
    // The arena forgets its texts only when the cells that point at them go too.
    const uint32_t rows = physRows_;
    // The arena's clear() has a side effect, so it stands last and runs only when the stores
    // qualify for reuse. If it returns false, new stores are made below.
    const bool keep = rows <= kBlockRows && !stores_.empty() && stores_[0].arena()->clear();
    std::vector<ColumnDef> columns = std::move(columns_);
    const bool active = active_;
    // Columns, stores and the open flag are set aside because makeEmpty would wipe them along with
    // the rows.
    std::vector<ColumnStore> stores = std::move(stores_);
    makeEmpty();
    columns_ = std::move(columns);
    active_ = active;
    if (keep) {
        for (ColumnStore& st : stores)
            st.clear(rows);
        stores_ = std::move(stores);
    } else {
        makeStores();
    }
    notifyReset();
}

// Closed and empty: no columns, rows, indexes or positions. Listeners stay and are not told.
void MemTable::makeEmpty()
{
    posValid_ = false;
    indexes_.clear();
    columns_.clear();
    stores_.clear();
    order_.clear();
    physRows_ = 0;
    active_ = false;
    cursor_ = -1;
    eof_ = bof_ = true;
    state_ = State::Browse;
}

// Moves the columns, cells, rows and cursor of o here; indexes, positions and the edit
// state are the caller's, and o is left to be emptied.
void MemTable::moveRowsFrom(MemTable& o)
{
    columns_ = std::move(o.columns_);
    stores_ = std::move(o.stores_);
    order_ = std::move(o.order_);
    physRows_ = o.physRows_;
    active_ = o.active_;
    cursor_ = o.cursor_;
    eof_ = o.eof_;
    bof_ = o.bof_;
}

// One empty store for each of columns_, all sharing a new text arena and region pool.
void MemTable::makeStores()
{
    stores_.clear();
    auto pool = std::make_shared<RegionPool>();
    auto arena = std::make_shared<ByteArena>(pool);
    for (const auto& c : columns_)
        stores_.emplace_back(storageOf(c.type), arena, pool);
}

void MemTable::appendEmptyTextColumn(ColumnDef def)
{
    // The new store is derived from the first one, so the table must be open and have at least one
    // column.
    QV_CHECK(active_ && !stores_.empty() && storageOf(def.type) == Storage::Bytes);
    ColumnStore store = stores_.front().emptyLike(Storage::Bytes);
    // Every existing row is written explicitly, including rows outside the order, because an
    // unwritten cell would read as NULL rather than as an empty text.
    for (uint32_t phys = 0; phys < physRows_; ++phys)
        store.setBytes(phys, {});
    columns_.push_back(std::move(def));
    stores_.push_back(std::move(store));
    notifyReset();
}

int MemTable::findField(std::string_view name) const
{
    // With repeated names the leftmost column wins.
    for (size_t i = 0; i < columns_.size(); ++i)
        if (sameFieldName(columns_[i].name, name))
            return static_cast<int>(i);
    return -1;
}

int MemTable::fieldByName(std::string_view name) const
{
    const int c = findField(name);
    if (c < 0)
        throw DbError("Field '" + std::string(name) + "' not found");
    return c;
}

void MemTable::takeFrom(MemTable&& other)
{
    // Without this test, emptying the source at the end would wipe the table itself.
    if (&other == this)
        return;
    // Unlike move assignment, this drops the caches on both sides instead of carrying them over;
    // they are rebuilt at the next search.
    invalidateIndexes();
    other.invalidateIndexes();
    moveRowsFrom(other);
    state_ = State::Browse;
    other.makeEmpty();
    other.notifyReset();
    notifyReset();
}

void MemTable::copyFrom(const MemTable& other)
{
    if (&other == this)
        return;
    // This must come before rows are added: while posValid_ is set, addPhysicalRow would append to
    // positions that describe the old content.
    invalidateIndexes();
    columns_ = other.columns_;
    makeStores();
    order_.clear();
    physRows_ = 0;
    // addPhysicalRow throws on a table that is not open, so the flag is copied before the loop.
    active_ = other.active_;
    order_.reserve(other.order_.size());
    for (uint32_t src : other.order_) {
        // The copy gets new, gapless ids in table order, and source rows outside the order are
        // left behind. With a source order of 2, 0 the copy's row 0 holds source row 2 and its row
        // 1 holds source row 0. Ids of the source therefore mean nothing in the copy.
        const uint32_t dst = addPhysicalRow(true);
        for (size_t c = 0; c < stores_.size(); ++c) {
            const ColumnStore& from = other.stores_[c];
            // A new row starts with every cell NULL, so nulls need no write.
            if (!from.notNull(src))
                continue;
            ColumnStore& to = stores_[c];
            switch (to.storage()) {
            case Storage::Int:
                to.setInt(dst, from.intAt(src));
                break;
            case Storage::Double:
                to.setDouble(dst, from.doubleAt(src));
                break;
            case Storage::Bytes:
                to.setBytes(dst, from.bytesAt(src));
                break;
            }
        }
    }
    cursor_ = order_.empty() ? -1 : 0;
    eof_ = order_.empty();
    bof_ = true;
    state_ = State::Browse;
    notifyReset();
}

void MemTable::retypeColumn(int col, FieldType type, int size)
{
    invalidateIndexes();
    // Has to be decided before the old type is overwritten on the next line.
    const bool keep = ColumnStore::keepsCellsOnRetype(columns_[col].type, type);
    columns_[col].type = type;
    columns_[col].size = size;
    // The cells now live in a different store, so an Appender working on this table must call
    // reload() before it writes again.
    if (!keep)
        store(col) = store(col).emptyLike(storageOf(type));
}

// ---- rows ------------------------------------------------------------------------

uint32_t MemTable::addPhysicalRow(bool placeAtEnd)
{
    if (!active_)
        throw DbError("The table is not open");
    // UINT32_MAX is kept free as an id because it marks "no position" in posOf_.
    if (physRows_ == UINT32_MAX)
        throw DbError("The table cannot hold more rows");
    const uint32_t phys = physRows_;
    // The first row of each block makes every column add a block; within a block, the stores are
    // told at every kPrefaultRows rows.
    if ((phys & kRowMask) == 0)
        for (auto& s : stores_)
            s.addBlock();
    else if ((phys & (ColumnStore::kPrefaultRows - 1)) == 0)
        for (auto& s : stores_)
            s.prefaultRows(phys);
    ++physRows_;
    if (posValid_)
        posOf_.push_back(placeAtEnd ? static_cast<uint32_t>(order_.size()) : UINT32_MAX);
    if (placeAtEnd) {
        order_.push_back(phys);
        // The first row of an empty table becomes current, so a cursor of -1 goes together with an
        // empty order.
        if (cursor_ < 0) {
            cursor_ = 0;
            eof_ = bof_ = false;
        }
    }
    return phys;
}

void MemTable::setOrder(std::vector<uint32_t> order)
{
    // All ids are checked before anything changes, so a throw leaves the table as it was.
    for (uint32_t p : order)
        if (p >= physRows_)
            throw DbError("Invalid row id in the table order");
    invalidateIndexes();
    // Rows whose ids are missing from the new order keep their cells in storage but are no longer
    // part of the visible table.
    order_ = std::move(order);
    if (order_.empty()) {
        cursor_ = -1;
        eof_ = bof_ = true;
    } else {
        // The cursor keeps its place, not its row: with 4 rows in the new order, a cursor of 9
        // becomes 3 and one of -1 becomes 0.
        cursor_ = std::clamp(cursor_, 0, rowCount() - 1);
        eof_ = bof_ = false;
    }
    for (auto* l : listeners_)
        l->rowsChanged();
}

void MemTable::reserve(size_t n)
{
    order_.reserve(n);
}

// ---- cells -------------------------------------------------------------------------

void MemTable::setNull(uint32_t phys, int col)
{
    // Only a write to a key column can falsify an index, so other columns skip the check. The
    // other typed setters do the same.
    if (indexes_.isKeyColumn(col))
        keyCellWritten(phys);
    store(col).setNotNull(phys, false);
}

void MemTable::setInt(uint32_t phys, int col, int64_t v)
{
    if (indexes_.isKeyColumn(col))
        keyCellWritten(phys);
    store(col).setInt(phys, v);
}

void MemTable::setDouble(uint32_t phys, int col, double v)
{
    if (indexes_.isKeyColumn(col))
        keyCellWritten(phys);
    store(col).setDouble(phys, v);
}

void MemTable::setBytes(uint32_t phys, int col, std::string_view v)
{
    if (indexes_.isKeyColumn(col))
        keyCellWritten(phys);
    store(col).setBytes(phys, v);
}

Value MemTable::valueAt(uint32_t phys, int col) const
{
    const ColumnStore& s = store(col);
    if (!s.notNull(phys))
        return {};
    const FieldType t = columns_[col].type;
    switch (s.storage()) {
    // One integer cell serves several kinds of value, and the column type alone decides which: a
    // stored 1 reads as true in a boolean column, but as the number 1 in an integer one.
    case Storage::Int: {
        const int64_t v = s.intAt(phys);
        if (t == FieldType::ftBoolean)
            return Value::fromBool(v != 0);
        if (t == FieldType::ftDate)
            return Value::fromDate(v);
        if (t == FieldType::ftTime)
            return Value::fromTime(v);
        if (t == FieldType::ftDateTime || t == FieldType::ftTimeStamp)
            return Value::fromDateTime(v);
        return Value::fromInt(v);
    }
    case Storage::Double:
        return Value::fromDouble(s.doubleAt(phys));
    case Storage::Bytes:
        if (isDecimalType(t))
            return Value::fromDecimal(s.bytesAt(phys));
        if (isBinaryType(t))
            return Value::fromBytes(s.bytesAt(phys));
        if (t == FieldType::ftTimeStampOffset) {
            // Cells hold the text formatZonedDateTime wrote; convertedTo reads it back.
            return Value::fromText(s.bytesAt(phys)).convertedTo(t);
        }
        return Value::fromText(s.bytesAt(phys));
    }
    return {};
}

std::string MemTable::textAt(uint32_t phys, int col) const
{
    // Stored bytes are returned as they are, without building a Value; this includes decimals and
    // zoned timestamps. A NULL comes out as the empty text on both paths.
    if (store(col).storage() == Storage::Bytes)
        return std::string(bytesAt(phys, col));
    return valueAt(phys, col).asString();
}

void MemTable::setValueAt(uint32_t phys, int col, const Value& v)
{
    // Conversion comes first, so a value that cannot be converted throws before the cell is
    // touched. The write then goes through the typed setters, which look after the indexes.
    const Value c = v.convertedTo(columns_[col].type);
    if (c.isNull()) {
        setNull(phys, col);
        return;
    }
    switch (store(col).storage()) {
    case Storage::Int:
        setInt(phys, col, c.intValue());
        break;
    case Storage::Double:
        setDouble(phys, col, c.doubleValue());
        break;
    case Storage::Bytes:
        setBytes(phys, col, c.str());
        break;
    }
}

void MemTable::setTextAt(uint32_t phys, int col, std::string_view text)
{
    const FieldType t = columns_[col].type;
    // Decimals and zoned timestamps are also stored as bytes, but in a converted form, so they
    // take the path through Value like numbers and dates.
    if (store(col).storage() == Storage::Bytes && !isDecimalType(t) && t != FieldType::ftTimeStampOffset) {
        setBytes(phys, col, text); // texts and bytes take the text as it is
        return;
    }
    setValueAt(phys, col, Value::fromText(text));
}

// ---- bulk loading ------------------------------------------------------------------

void* MemTable::cellBlock(int col, uint32_t phys)
{
    return store(col).cells(phys);
}

// The slow path of Appender::setInt, for a block without cells yet or a value too large for 4-byte
// cells. Storing 3000000000 in a narrow block, for example, makes the store switch to 8-byte
// cells. That can move the array, so the Appender's cached pointer and width are updated through
// the reference parameters.
void MemTable::appendInt(int col, uint32_t phys, int64_t v, void*& cells, bool& narrow)
{
    ColumnStore& s = store(col);
    s.setInt(phys, v);
    cells = s.cellsIfAny(phys);
    narrow = !s.wideCells(phys);
}

void MemTable::appendBytes(int col, uint32_t phys, std::string_view v)
{
    store(col).setBytes(phys, v);
}

void MemTable::Appender::refresh()
{
    for (size_t c = 0; c < cols_.size(); ++c) {
        ColumnStore& s = t_.stores_[c];
        // The cached pointers hold for one block only, so addRow calls this at each block start
        // and on its first row, which may lie mid-block in a table that already has rows.
        cols_[c].bits = s.nullWords(row_);
        // This may be null when the column has no cells in the block yet; the setters then obtain
        // them on the first value that needs one.
        cols_[c].cells = s.cellsIfAny(row_);
        cols_[c].narrow = !s.wideCells(row_);
    }
    blockStart_ = row_ & ~(kBlockRows - 1);
    ready_ = true;
}

// ---- cursor --------------------------------------------------------------------------

void MemTable::setRecNo(int pos)
{
    if (order_.empty())
        return;
    // Out-of-range positions go to the nearest row: with 10 rows, -5 becomes 0 and 100 becomes 9.
    cursor_ = std::clamp(pos, 0, rowCount() - 1);
    eof_ = bof_ = false;
    notifyCursor();
}

void MemTable::first()
{
    bof_ = true;
    // eof is set at once only on an empty table, so a loop of first(), a test of eof() and next()
    // visits each row once. With 3 rows, the third next() leaves the cursor on row 2 and sets eof.
    eof_ = order_.empty();
    if (!order_.empty()) {
        cursor_ = 0;
        notifyCursor();
    }
}

void MemTable::last()
{
    eof_ = true;
    bof_ = order_.empty();
    if (!order_.empty()) {
        cursor_ = rowCount() - 1;
        notifyCursor();
    }
}

void MemTable::next()
{
    bof_ = false;
    if (cursor_ + 1 < rowCount()) {
        ++cursor_;
        eof_ = false;
        notifyCursor();
    } else {
        eof_ = true;
    }
}

void MemTable::prior()
{
    eof_ = false;
    if (cursor_ > 0) {
        --cursor_;
        bof_ = false;
        notifyCursor();
    } else {
        bof_ = true;
    }
}

namespace {
[[noreturn]] void noCurrentRow()
{
    throw DbError("The table has no current row");
}
} // namespace

Value MemTable::value(int col) const
{
    if (order_.empty() || cursor_ < 0)
        noCurrentRow();
    return valueAt(physAt(cursor_), col);
}

Value MemTable::fieldValue(std::string_view name) const
{
    return value(fieldByName(name));
}

std::string MemTable::fieldText(std::string_view name) const
{
    // The field is looked up before the row, so an unknown name is reported even when the table is
    // empty.
    const int col = fieldByName(name);
    if (order_.empty() || cursor_ < 0)
        noCurrentRow();
    return textAt(physAt(cursor_), col);
}

int64_t MemTable::fieldInt(std::string_view name) const
{
    return value(fieldByName(name)).toInt();
}

void MemTable::setValue(int col, const Value& v)
{
    if (order_.empty() || cursor_ < 0)
        noCurrentRow();
    setValueAt(physAt(cursor_), col, v);
    // Listeners hear of the change only after the cell is written; a failed conversion leaves by
    // exception and tells nobody. No edit state is required or changed.
    for (auto* l : listeners_)
        l->cellChanged(cursor_, col);
}

void MemTable::setText(int col, std::string_view text)
{
    if (order_.empty() || cursor_ < 0)
        noCurrentRow();
    setTextAt(physAt(cursor_), col, text);
    for (auto* l : listeners_)
        l->cellChanged(cursor_, col);
}

// ---- edit / insert / append ---------------------------------------------------------

void MemTable::edit()
{
    if (order_.empty() || cursor_ < 0)
        noCurrentRow();
    // A row just inserted stays in the Insert state when edit() is called on it.
    if (state_ == State::Browse)
        state_ = State::Edit;
}

void MemTable::insert()
{
    if (order_.empty()) {
        append();
        return;
    }
    const uint32_t phys = addPhysicalRow(false);
    // The cursor number stays the same and so points at the new row. With order 0, 1, 2 and cursor
    // 1, the new id 3 gives 0, 3, 1, 2; rows 1 and 2 move to positions 2 and 3, and row 3 gets
    // position 1.
    order_.insert(order_.begin() + cursor_, phys);
    if (posValid_) { // the rows after it move one place; the indexes hold physical ids and stay
        for (size_t i = static_cast<size_t>(cursor_) + 1; i < order_.size(); ++i)
            ++posOf_[order_[i]];
        posOf_[phys] = static_cast<uint32_t>(cursor_);
    }
    eof_ = bof_ = false;
    state_ = State::Insert;
    for (auto* l : listeners_)
        l->rowsChanged();
    notifyCursor();
}

void MemTable::append()
{
    addPhysicalRow(true);
    cursor_ = rowCount() - 1;
    eof_ = bof_ = false;
    state_ = State::Insert;
    for (auto* l : listeners_)
        l->rowsChanged();
    notifyCursor();
}

void MemTable::post()
{
    state_ = State::Browse;
}

void MemTable::deleteCurrent()
{
    if (order_.empty() || cursor_ < 0)
        noCurrentRow();
    // An index could otherwise still return the deleted row's id, and the positions of all later
    // rows would be one too high.
    invalidateIndexes();
    // Only the order entry goes; the cells stay in storage and physicalRowCount() does not shrink.
    order_.erase(order_.begin() + cursor_);
    state_ = State::Browse;
    if (order_.empty()) {
        cursor_ = -1;
        eof_ = bof_ = true;
    } else if (cursor_ >= rowCount()) {
        cursor_ = rowCount() - 1;
    }
    for (auto* l : listeners_)
        l->rowsChanged();
    if (cursor_ >= 0)
        notifyCursor();
}

// ---- locate -------------------------------------------------------------------------

void MemTable::invalidateIndexes() const
{
    // Const because find() is const and these caches are mutable. The old positions may stay in
    // the vector, since positions() overwrites them before their next use.
    posValid_ = false;
    indexes_.clear();
}

bool MemTable::locate(const std::vector<int>& cols, const std::vector<Value>& values)
{
    const int pos = find(cols, values);
    if (pos < 0)
        return false;
    cursor_ = pos;
    eof_ = bof_ = false;
    notifyCursor();
    return true;
}

bool MemTable::locate(const std::vector<std::string>& names, const std::vector<Value>& values)
{
    std::vector<int> cols;
    cols.reserve(names.size());
    for (const auto& n : names)
        cols.push_back(fieldByName(n));
    return locate(cols, values);
}

int MemTable::find(const std::vector<int>& cols, const std::vector<Value>& values) const
{
    if (cols.empty() || cols.size() != values.size())
        throw DbError("Locate needs one value per key column");
    for (int c : cols)
        if (c < 0 || c >= columnCount())
            throw DbError("Locate on an unknown column");

    // the values as the key columns would store them
    // (kept on the stack for the usual few key columns: locate runs once per compared row)
    constexpr size_t kInline = 4;
    // A key cell may point at text held in conv, so the values must stay alive and in place until
    // the lookup. The larger vectors are therefore sized once, before any cell is filled.
    Value convInline[kInline];
    KeyCell keyInline[kInline];
    std::vector<Value> convMore;
    std::vector<KeyCell> keyMore;
    if (cols.size() > kInline) {
        convMore.resize(cols.size());
        keyMore.resize(cols.size());
    }
    Value* conv = cols.size() > kInline ? convMore.data() : convInline;
    KeyCell* key = cols.size() > kInline ? keyMore.data() : keyInline;
    // Conversion runs before the test for an empty table, so an unsuitable value throws whether or
    // not there are rows.
    for (size_t k = 0; k < cols.size(); ++k)
        key[k] = keyCellOf(cols[k], values[k], conv[k]);
    if (order_.empty())
        return -1;

    const uint32_t phys = indexOn(cols).lookup(stores_, key);
    // positions() is asked only after indexOn, which may have dropped the caches while rebuilding.
    return phys == TableIndex::kNoRow ? -1 : static_cast<int>(positions()[phys]);
}

// A search value converted to the type of column col (throws DbError when it cannot be), in
// the form the column stores it. A text stays in converted, which must outlive the key cell.
KeyCell MemTable::keyCellOf(int col, const Value& v, Value& converted) const
{
    // The text "42" searched in an integer column becomes the integer 42, so it is compared in the
    // same form as the stored cells.
    converted = v.convertedTo(columns_[static_cast<size_t>(col)].type);
    KeyCell kc;
    kc.null = converted.isNull();
    if (kc.null)
        return kc;
    switch (store(col).storage()) {
    case Storage::Int:
        kc.i = converted.intValue();
        break;
    case Storage::Double:
        kc.d = converted.doubleValue();
        break;
    case Storage::Bytes:
        kc.s = converted.str();
        break;
    }
    return kc;
}

// The index on these key columns, up to date: rows added since it was built join it now,
// and one that runs full on them is built anew (as is a missing one).
TableIndex& MemTable::indexOn(const std::vector<int>& cols) const
{
    TableIndex* ix = indexes_.find(cols);
    // An index that covered 100 rows when the table has grown to 105 takes in only ids 100 to 104.
    if (ix && ix->watermark() < physRows_ && !ix->addRowsUpTo(stores_, positions(), physRows_)) {
        // This drops the indexes on every key, including the one ix points to, so the pointer must
        // be cleared. The others are built again when next searched.
        invalidateIndexes();
        ix = nullptr;
    }
    if (!ix)
        ix = &indexes_.add(std::make_unique<TableIndex>(cols, stores_, order_, physRows_));
    return *ix;
}

const std::vector<uint32_t>& MemTable::positions() const
{
    if (!posValid_) {
        // For 3 physical rows and the order 2, 0 the result is 1, UINT32_MAX, 0: row 1 is in
        // storage but has no place.
        posOf_.assign(physRows_, UINT32_MAX);
        for (size_t i = 0; i < order_.size(); ++i)
            posOf_[order_[i]] = static_cast<uint32_t>(i);
        posValid_ = true;
    }
    return posOf_;
}

// A row added after the last search is not in an index yet, so filling its key cells costs no
// rebuild.
void MemTable::keyCellWritten(uint32_t phys)
{
    // a row an index already holds changed its key: the index no longer tells the truth
    if (indexes_.holdsRow(phys)) {
        const bool keep = posValid_;
        invalidateIndexes();
        posValid_ = keep; // positions did not move
    }
}

// ---- listeners ----------------------------------------------------------------------

void MemTable::addListener(MemTableListener* l)
{
    // A second registration is ignored, so each listener is called once per event. The table does
    // not own its listeners: one must be removed before it is destroyed, and none may be added or
    // removed during a notification, which walks this vector.
    if (std::find(listeners_.begin(), listeners_.end(), l) == listeners_.end())
        listeners_.push_back(l);
}

void MemTable::removeListener(MemTableListener* l)
{
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), l), listeners_.end());
}

void MemTable::notifyRowsChanged()
{
    for (auto* l : listeners_)
        l->rowsChanged();
}

void MemTable::notifyReset()
{
    for (auto* l : listeners_)
        l->tableReset();
}

void MemTable::notifyCursor()
{
    for (auto* l : listeners_)
        l->cursorMoved(cursor_);
}

size_t MemTable::memoryUsage() const
{
    size_t m = order_.capacity() * sizeof(uint32_t);
    for (const auto& s : stores_)
        m += s.memory();
    if (!stores_.empty())
        m += stores_.front().arena()->bytes();
    m += indexes_.memory();
    return m;
}

} // namespace qv::db
