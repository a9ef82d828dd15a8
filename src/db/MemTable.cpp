#include "db/MemTable.h"

#include "db/ByteArena.h"
#include "db/Hash.h"
#include "db/RegionPool.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>

namespace qv::db {

namespace {

constexpr uint32_t kRowMask = MemTable::kBlockRows - 1;
constexpr size_t kBitWords = MemTable::kBlockRows / 64;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <class T> using MallocPtr = std::unique_ptr<T[], FreeDeleter>;

template <class T> MallocPtr<T> allocZeroed(size_t n)
{
    // calloc of a large block maps fresh zero pages: memory is only touched where written
    void* p = std::calloc(n, sizeof(T));
    if (!p)
        throw std::bad_alloc();
    return MallocPtr<T>(static_cast<T*>(p));
}

// A block of cells: from malloc, or a piece of the table's region pool (not freed alone).
struct BlockDeleter {
    bool pooled = false;
    void operator()(unsigned char* p) const
    {
        if (!pooled)
            std::free(p);
    }
};
using BlockPtr = std::unique_ptr<unsigned char[], BlockDeleter>;

BlockPtr allocBlock(size_t bytes, RegionPool* pool)
{
    if (pool)
        return BlockPtr(pool->take(bytes), BlockDeleter{true});
    void* p = std::calloc(bytes, 1);
    if (!p)
        throw std::bad_alloc();
    return BlockPtr(static_cast<unsigned char*>(p), BlockDeleter{false});
}

constexpr uint32_t kPrefaultRows = kPrefaultBytes / 8;

uint64_t doubleBits(double d)
{
    if (d == 0)
        d = 0; // -0.0 and 0.0 are the same key
    return std::bit_cast<uint64_t>(d);
}

// Folds ASCII and Cyrillic capitals to small letters; other code points stay.
uint32_t foldCodePoint(uint32_t c)
{
    if (c >= 'A' && c <= 'Z')
        return c + 32;
    if (c >= 0x410 && c <= 0x42F)
        return c + 0x20;
    if (c >= 0x400 && c <= 0x40F)
        return c + 0x50;
    return c;
}

uint32_t nextCodePoint(std::string_view s, size_t& i)
{
    const auto b = static_cast<unsigned char>(s[i++]);
    if (b < 0x80)
        return b;
    int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    uint32_t c = b & (0x3F >> extra);
    for (; extra > 0 && i < s.size(); --extra, ++i) {
        const auto n = static_cast<unsigned char>(s[i]);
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
    return i == a.size() && j == b.size();
}

// ---- column storage ---------------------------------------------------------------

struct MemTable::ColumnStore {
    Storage storage = Storage::Bytes;
    std::vector<MallocPtr<uint64_t>> bits; // per block: a set bit is a non-NULL cell
    std::vector<BlockPtr> data;            // per block: kBlockRows cells, or null until written
    std::shared_ptr<ByteArena> arena;          // one per table: a row's texts lie side by side
    int keyUses = 0;                       // live indexes hashing this column

    std::shared_ptr<RegionPool> pool; // blocks after the first come from here

    ColumnStore(Storage s, std::shared_ptr<ByteArena> a, std::shared_ptr<RegionPool> p)
        : storage(s), arena(std::move(a)), pool(std::move(p))
    {
    }

    // Integer blocks start with 4-byte cells and take 8-byte cells when a value needs them
    // (most integer columns never do); doubles and arena pointers are always 8 bytes.
    std::vector<uint8_t> wide; // per block
    size_t cellSize(size_t blk) const { return wide[blk] ? 8 : 4; }

    void addBlock()
    {
        bits.push_back(allocZeroed<uint64_t>(kBitWords));
        data.emplace_back();
        wide.push_back(storage != Storage::Int);
    }
    bool notNull(uint32_t phys) const
    {
        const uint64_t* b = bits[phys >> kBlockShift].get();
        return (b[(phys & kRowMask) >> 6] >> (phys & 63)) & 1;
    }
    void setNotNull(uint32_t phys, bool v)
    {
        uint64_t& w = bits[phys >> kBlockShift][(phys & kRowMask) >> 6];
        const uint64_t m = uint64_t(1) << (phys & 63);
        w = v ? (w | m) : (w & ~m);
    }
    unsigned char* block(uint32_t phys)
    {
        const size_t blk = phys >> kBlockShift;
        auto& d = data[blk];
        if (!d) {
            d = allocBlock(size_t(kBlockRows) * cellSize(blk), blk > 0 ? pool.get() : nullptr);
            prefaultRows(phys);
        }
        return d.get();
    }
    // Maps the cells of the run of rows that phys starts (see prefault).
    void prefaultRows(uint32_t phys)
    {
        const size_t blk = phys >> kBlockShift;
        if (unsigned char* b = data[blk].get())
            prefault(b + size_t(phys & kRowMask & ~(kPrefaultRows - 1)) * cellSize(blk),
                     kPrefaultRows * cellSize(blk));
    }
    const unsigned char* blockIfAny(uint32_t phys) const { return data[phys >> kBlockShift].get(); }

    void setIntCell(uint32_t phys, int64_t v)
    {
        const size_t blk = phys >> kBlockShift;
        if (!data[blk] && v != static_cast<int32_t>(v))
            wide[blk] = 1; // born wide: no narrow block to throw away
        unsigned char* b = block(phys);
        if (!wide[blk]) {
            if (v == static_cast<int32_t>(v)) {
                reinterpret_cast<int32_t*>(b)[phys & kRowMask] = static_cast<int32_t>(v);
                return;
            }
            b = widen(blk);
        }
        reinterpret_cast<int64_t*>(b)[phys & kRowMask] = v;
    }
    unsigned char* widen(size_t blk)
    {
        auto w = allocBlock(size_t(kBlockRows) * 8, blk > 0 ? pool.get() : nullptr);
        const auto* from = reinterpret_cast<const int32_t*>(data[blk].get());
        auto* to = reinterpret_cast<int64_t*>(w.get());
        for (uint32_t i = 0; i < kBlockRows; ++i)
            to[i] = from[i];
        data[blk] = std::move(w);
        wide[blk] = 1;
        return data[blk].get();
    }
    double& doubleCell(uint32_t phys) { return reinterpret_cast<double*>(block(phys))[phys & kRowMask]; }
    const unsigned char*& ptrCell(uint32_t phys)
    {
        return reinterpret_cast<const unsigned char**>(block(phys))[phys & kRowMask];
    }
    int64_t intAt(uint32_t phys) const
    {
        const size_t blk = phys >> kBlockShift;
        const unsigned char* b = data[blk].get();
        if (!b)
            return 0;
        return wide[blk] ? reinterpret_cast<const int64_t*>(b)[phys & kRowMask]
                         : reinterpret_cast<const int32_t*>(b)[phys & kRowMask];
    }
    double doubleAt(uint32_t phys) const
    {
        const unsigned char* b = blockIfAny(phys);
        return b ? reinterpret_cast<const double*>(b)[phys & kRowMask] : 0.0;
    }
    std::string_view bytesAt(uint32_t phys) const
    {
        const unsigned char* b = blockIfAny(phys);
        return b ? ByteArena::read(reinterpret_cast<const unsigned char* const*>(b)[phys & kRowMask])
                 : std::string_view();
    }
    void setBytes(uint32_t phys, std::string_view v)
    {
        setNotNull(phys, true);
        if (v.empty()) {
            // an empty text in a block that holds no text yet costs nothing
            if (blockIfAny(phys))
                ptrCell(phys) = ByteArena::emptyEntry();
            return;
        }
        ptrCell(phys) = arena->add(v);
    }
    size_t memory() const
    {
        size_t m = bits.size() * kBitWords * 8;
        for (size_t blk = 0; blk < data.size(); ++blk)
            if (data[blk])
                m += size_t(kBlockRows) * cellSize(blk);
        return m;
    }
};

// A hash index over a set of key columns: open addressing over table positions, the
// first row in table order standing for all rows with equal keys.
struct MemTable::Index {
    std::vector<int> cols;
    struct Slot {
        uint32_t phys1; // physical id + 1, 0 = free
        uint32_t hash;  // high half of the key's hash, to skip most cell comparisons
    };
    std::vector<Slot> slots;
    size_t mask = 0;
    size_t used = 0;
    // Rows with physical ids from here on are not in the index yet: rows inserted or
    // appended after it was built join it at the next search, with their keys as then.
    uint32_t watermark = 0;
};

namespace {
// One key value in the form a column stores it.
struct KeyCell {
    bool null = true;
    int64_t i = 0;
    double d = 0;
    std::string_view s;
};
} // namespace

// ---- construction -------------------------------------------------------------------

MemTable::MemTable() = default;
MemTable::~MemTable() = default;

MemTable::MemTable(MemTable&& o) noexcept
    : columns_(std::move(o.columns_)), stores_(std::move(o.stores_)), order_(std::move(o.order_)),
      physRows_(o.physRows_), active_(o.active_), cursor_(o.cursor_), eof_(o.eof_), bof_(o.bof_),
      state_(o.state_), indexes_(std::move(o.indexes_)), posOf_(std::move(o.posOf_)), posValid_(o.posValid_)
{
    o.makeEmpty();
}

MemTable& MemTable::operator=(MemTable&& o) noexcept
{
    if (this != &o) {
        // listeners belong to the object, not to its content: ours stay and hear a reset
        moveRowsFrom(o);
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
        stores_.push_back(std::make_unique<ColumnStore>(storageOf(c.type), arena, pool));
}

int MemTable::findField(std::string_view name) const
{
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
    if (&other == this)
        return;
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
    invalidateIndexes();
    columns_ = other.columns_;
    makeStores();
    order_.clear();
    physRows_ = 0;
    active_ = other.active_;
    order_.reserve(other.order_.size());
    for (uint32_t src : other.order_) {
        const uint32_t dst = addPhysicalRow(true);
        for (size_t c = 0; c < stores_.size(); ++c) {
            const ColumnStore& from = *other.stores_[c];
            if (!from.notNull(src))
                continue;
            ColumnStore& to = *stores_[c];
            switch (to.storage) {
            case Storage::Int:
                to.setIntCell(dst, from.intAt(src)), to.setNotNull(dst, true);
                break;
            case Storage::Double:
                to.doubleCell(dst) = from.doubleAt(src), to.setNotNull(dst, true);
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
    const bool keep = storageOf(columns_[col].type) == storageOf(type) &&
                      isDecimalType(columns_[col].type) == isDecimalType(type);
    columns_[col].type = type;
    columns_[col].size = size;
    if (keep)
        return;
    auto s = std::make_unique<ColumnStore>(storageOf(type), stores_[col]->arena, stores_[col]->pool);
    for (size_t b = 0; b < stores_[col]->bits.size(); ++b)
        s->addBlock();
    stores_[col] = std::move(s);
}

// ---- rows ------------------------------------------------------------------------

uint32_t MemTable::addPhysicalRow(bool placeAtEnd)
{
    if (!active_)
        throw DbError("The table is not open");
    if (physRows_ == UINT32_MAX)
        throw DbError("The table cannot hold more rows");
    const uint32_t phys = physRows_;
    if ((phys & kRowMask) == 0)
        for (auto& s : stores_)
            s->addBlock();
    else if ((phys & (kPrefaultRows - 1)) == 0)
        for (auto& s : stores_)
            s->prefaultRows(phys);
    ++physRows_;
    if (posValid_)
        posOf_.push_back(placeAtEnd ? static_cast<uint32_t>(order_.size()) : UINT32_MAX);
    if (placeAtEnd) {
        order_.push_back(phys);
        if (cursor_ < 0) {
            cursor_ = 0;
            eof_ = bof_ = false;
        }
    }
    return phys;
}

void MemTable::setOrder(std::vector<uint32_t> order)
{
    for (uint32_t p : order)
        if (p >= physRows_)
            throw DbError("Invalid row id in the table order");
    invalidateIndexes();
    order_ = std::move(order);
    if (order_.empty()) {
        cursor_ = -1;
        eof_ = bof_ = true;
    } else {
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

bool MemTable::isNull(uint32_t phys, int col) const
{
    return !stores_[col]->notNull(phys);
}
int64_t MemTable::intAt(uint32_t phys, int col) const
{
    return stores_[col]->intAt(phys);
}
double MemTable::doubleAt(uint32_t phys, int col) const
{
    return stores_[col]->doubleAt(phys);
}
std::string_view MemTable::bytesAt(uint32_t phys, int col) const
{
    const ColumnStore& s = *stores_[col];
    return s.notNull(phys) ? s.bytesAt(phys) : std::string_view();
}

void MemTable::setNull(uint32_t phys, int col)
{
    ColumnStore& s = *stores_[col];
    if (s.keyUses)
        keyCellWritten(phys);
    s.setNotNull(phys, false);
}

void MemTable::setInt(uint32_t phys, int col, int64_t v)
{
    ColumnStore& s = *stores_[col];
    if (s.keyUses)
        keyCellWritten(phys);
    s.setIntCell(phys, v);
    s.setNotNull(phys, true);
}

void MemTable::setDouble(uint32_t phys, int col, double v)
{
    ColumnStore& s = *stores_[col];
    if (s.keyUses)
        keyCellWritten(phys);
    s.doubleCell(phys) = v;
    s.setNotNull(phys, true);
}

void MemTable::setBytes(uint32_t phys, int col, std::string_view v)
{
    ColumnStore& s = *stores_[col];
    if (s.keyUses)
        keyCellWritten(phys);
    s.setBytes(phys, v);
}

Value MemTable::valueAt(uint32_t phys, int col) const
{
    const ColumnStore& s = *stores_[col];
    if (!s.notNull(phys))
        return {};
    const FieldType t = columns_[col].type;
    switch (s.storage) {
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
    const ColumnStore& s = *stores_[col];
    if (s.storage == Storage::Bytes)
        return std::string(bytesAt(phys, col));
    return valueAt(phys, col).asString();
}

void MemTable::setValueAt(uint32_t phys, int col, const Value& v)
{
    const Value c = v.convertedTo(columns_[col].type);
    if (c.isNull()) {
        setNull(phys, col);
        return;
    }
    switch (stores_[col]->storage) {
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
    if (stores_[col]->storage == Storage::Bytes && !isDecimalType(t) && t != FieldType::ftTimeStampOffset) {
        setBytes(phys, col, text); // texts and bytes take the text as it is
        return;
    }
    setValueAt(phys, col, Value::fromText(text));
}

// ---- bulk loading ------------------------------------------------------------------

void* MemTable::cellBlock(int col, uint32_t phys)
{
    return stores_[col]->block(phys);
}

void MemTable::appendInt(int col, uint32_t phys, int64_t v, void*& cells, bool& narrow)
{
    ColumnStore& s = *stores_[col];
    s.setIntCell(phys, v);
    s.setNotNull(phys, true);
    cells = s.data[phys >> kBlockShift].get();
    narrow = !s.wide[phys >> kBlockShift];
}

uint64_t* MemTable::bitBlock(int col, uint32_t phys)
{
    return stores_[col]->bits[phys >> kBlockShift].get();
}

void MemTable::appendBytes(int col, uint32_t phys, std::string_view v)
{
    stores_[col]->setBytes(phys, v);
}

void MemTable::Appender::refresh()
{
    for (size_t c = 0; c < cols_.size(); ++c) {
        cols_[c].bits = t_.bitBlock(static_cast<int>(c), row_);
        cols_[c].cells = t_.stores_[c]->data[row_ >> kBlockShift].get();
        cols_[c].narrow = !t_.stores_[c]->wide[row_ >> kBlockShift];
    }
    ready_ = true;
}

// ---- cursor --------------------------------------------------------------------------

void MemTable::setRecNo(int pos)
{
    if (order_.empty())
        return;
    cursor_ = std::clamp(pos, 0, rowCount() - 1);
    eof_ = bof_ = false;
    notifyCursor();
}

void MemTable::first()
{
    bof_ = true;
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
    invalidateIndexes();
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
    posValid_ = false;
    if (indexes_.empty())
        return;
    for (auto& ix : indexes_)
        for (int c : ix->cols)
            --stores_[c]->keyUses;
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
    for (size_t k = 0; k < cols.size(); ++k) {
        conv[k] = values[k].convertedTo(columns_[cols[k]].type);
        const Value& v = conv[k];
        KeyCell& kc = key[k];
        kc.null = v.isNull();
        if (kc.null)
            continue;
        switch (stores_[cols[k]]->storage) {
        case Storage::Int:
            kc.i = v.intValue();
            break;
        case Storage::Double:
            kc.d = v.doubleValue();
            break;
        case Storage::Bytes:
            kc.s = v.str();
            break;
        }
    }
    if (order_.empty())
        return -1;

    auto cellHash = [&](int col, uint32_t phys) -> uint64_t {
        const ColumnStore& s = *stores_[col];
        if (!s.notNull(phys))
            return 0x9e3779b97f4a7c15ULL;
        switch (s.storage) {
        case Storage::Int:
            return mix(static_cast<uint64_t>(s.intAt(phys)));
        case Storage::Double:
            return mix(doubleBits(s.doubleAt(phys)));
        case Storage::Bytes:
            return hashBytes(s.bytesAt(phys));
        }
        return 0;
    };
    auto keyHash = [&](const KeyCell& kc, int col) -> uint64_t {
        if (kc.null)
            return 0x9e3779b97f4a7c15ULL;
        switch (stores_[col]->storage) {
        case Storage::Int:
            return mix(static_cast<uint64_t>(kc.i));
        case Storage::Double:
            return mix(doubleBits(kc.d));
        case Storage::Bytes:
            return hashBytes(kc.s);
        }
        return 0;
    };
    auto combine = [](uint64_t h, uint64_t x) { return mix(h ^ (x + 0x9e3779b97f4a7c15ULL + (h << 6))); };
    auto rowHash = [&](uint32_t phys) {
        uint64_t h = 0;
        for (int c : cols)
            h = combine(h, cellHash(c, phys));
        return h;
    };
    auto cellEquals = [&](int col, uint32_t a, uint32_t b) {
        const ColumnStore& s = *stores_[col];
        const bool na = s.notNull(a), nb = s.notNull(b);
        if (na != nb)
            return false;
        if (!na)
            return true;
        switch (s.storage) {
        case Storage::Int:
            return s.intAt(a) == s.intAt(b);
        case Storage::Double:
            return s.doubleAt(a) == s.doubleAt(b);
        case Storage::Bytes:
            return s.bytesAt(a) == s.bytesAt(b);
        }
        return false;
    };
    auto keyEquals = [&](uint32_t phys) {
        for (size_t k = 0; k < cols.size(); ++k) {
            const ColumnStore& s = *stores_[cols[k]];
            const bool nn = s.notNull(phys);
            if (nn == key[k].null)
                return false;
            if (!nn)
                continue;
            switch (s.storage) {
            case Storage::Int:
                if (s.intAt(phys) != key[k].i)
                    return false;
                break;
            case Storage::Double:
                if (s.doubleAt(phys) != key[k].d)
                    return false;
                break;
            case Storage::Bytes:
                if (s.bytesAt(phys) != key[k].s)
                    return false;
                break;
            }
        }
        return true;
    };

    auto rowsEqual = [&](uint32_t a, uint32_t b) {
        for (int c : cols)
            if (!cellEquals(c, a, b))
                return false;
        return true;
    };
    // Puts a row into the index; among rows with equal keys the one first in table order
    // stays. Returns false when the index is too full to take it.
    auto add = [&](Index& x, uint32_t phys, const std::vector<uint32_t>* pos) {
        const uint64_t h = rowHash(phys);
        const auto h32 = static_cast<uint32_t>(h >> 32);
        size_t slot = h & x.mask;
        for (; x.slots[slot].phys1; slot = (slot + 1) & x.mask) {
            Index::Slot& o = x.slots[slot];
            if (o.hash == h32 && rowsEqual(phys, o.phys1 - 1)) {
                if (pos && (*pos)[phys] < (*pos)[o.phys1 - 1])
                    o.phys1 = phys + 1;
                return true;
            }
        }
        if ((x.used + 1) * 2 > x.slots.size())
            return false;
        x.slots[slot] = Index::Slot{phys + 1, h32};
        ++x.used;
        return true;
    };

    Index* ix = nullptr;
    for (auto& i : indexes_)
        if (i->cols == cols)
            ix = i.get();
    if (ix && ix->watermark < physRows_) {
        // rows added since the index was built join it now
        const std::vector<uint32_t>& pos = positions();
        bool full = false;
        for (uint32_t phys = ix->watermark; phys < physRows_ && !full; ++phys)
            if (pos[phys] != UINT32_MAX)
                full = !add(*ix, phys, &pos);
        ix->watermark = physRows_;
        if (full) {
            invalidateIndexes();
            ix = nullptr;
        }
    }
    if (!ix) {
        auto built = std::make_unique<Index>();
        built->cols = cols;
        size_t cap = 16;
        while (cap < order_.size() * 2 + 2)
            cap <<= 1;
        built->slots.assign(cap, Index::Slot{0, 0});
        built->mask = cap - 1;
        built->watermark = physRows_;
        for (uint32_t phys : order_)
            add(*built, phys, nullptr); // in table order: the first of equal keys is kept
        // keep a few indexes: a pane is searched on one key set at a time
        if (indexes_.size() >= 4) {
            for (int c : indexes_.front()->cols)
                --stores_[c]->keyUses;
            indexes_.erase(indexes_.begin());
        }
        for (int c : cols)
            ++stores_[c]->keyUses;
        indexes_.push_back(std::move(built));
        ix = indexes_.back().get();
    }

    uint64_t h = 0;
    for (size_t k = 0; k < cols.size(); ++k)
        h = combine(h, keyHash(key[k], cols[k]));
    const auto h32 = static_cast<uint32_t>(h >> 32);
    for (size_t slot = h & ix->mask; ix->slots[slot].phys1; slot = (slot + 1) & ix->mask) {
        if (ix->slots[slot].hash == h32) {
            const uint32_t phys = ix->slots[slot].phys1 - 1;
            if (keyEquals(phys))
                return static_cast<int>(positions()[phys]);
        }
    }
    return -1;
}

const std::vector<uint32_t>& MemTable::positions() const
{
    if (!posValid_) {
        posOf_.assign(physRows_, UINT32_MAX);
        for (size_t i = 0; i < order_.size(); ++i)
            posOf_[order_[i]] = static_cast<uint32_t>(i);
        posValid_ = true;
    }
    return posOf_;
}

void MemTable::keyCellWritten(uint32_t phys)
{
    // a row the index already holds changed its key: the index no longer tells the truth
    for (const auto& ix : indexes_)
        if (phys < ix->watermark) {
            const bool keep = posValid_;
            invalidateIndexes();
            posValid_ = keep; // positions did not move
            return;
        }
}

// ---- listeners ----------------------------------------------------------------------

void MemTable::addListener(MemTableListener* l)
{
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
        m += s->memory();
    if (!stores_.empty())
        m += stores_.front()->arena->bytes();
    for (const auto& ix : indexes_)
        m += ix->slots.capacity() * 8;
    return m;
}

} // namespace qv::db
