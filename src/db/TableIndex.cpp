/*
 * Finds rows by key through a linear-probing hash table that stores row ids and half of each hash,
 * not the cells themselves. Building and adding hash stored cells while lookup() hashes searched
 * ones, and equal keys must give equal hashes on both paths, so the two hash functions and the two
 * comparisons have to change together. Rows are not taken out one by one, so a free slot ends a
 * probe. TableIndexSet keeps the indexes oldest first and counts, per column, how many use it.
 */
#include "db/TableIndex.h"

#include "db/Hash.h"

#include <algorithm>
#include <bit>

namespace qv::db {

namespace {

// The hash of a NULL cell, whatever the column stores.
constexpr uint64_t kNullHash = 0x9e3779b97f4a7c15ULL;

// The comparisons below use ==, under which -0.0 equals 0.0 although their sign bits differ;
// hashing the raw bits could start the two probes at different slots and miss the match.
uint64_t doubleBits(double d)
{
    if (d == 0)
        d = 0; // -0.0 and 0.0 are the same key
    return std::bit_cast<uint64_t>(d);
}

// ---- hashing: a key is hashed alike whether it lies in a row or was searched for ----------

uint64_t hashStoredCell(const ColumnStore& s, uint32_t phys)
{
    if (!s.notNull(phys))
        return kNullHash;
    switch (s.storage()) {
    case Storage::Int:
        return mix(static_cast<uint64_t>(s.intAt(phys)));
    case Storage::Double:
        return mix(doubleBits(s.doubleAt(phys)));
    case Storage::Bytes:
        return hashBytes(s.bytesAt(phys));
    }
    return 0;
}

uint64_t hashSearchedCell(Storage storage, const KeyCell& kc)
{
    if (kc.null)
        return kNullHash;
    // The column's storage picks the member read, so the caller must have filled that one: for an
    // Int column a number put in d is ignored.
    switch (storage) {
    case Storage::Int:
        return mix(static_cast<uint64_t>(kc.i));
    case Storage::Double:
        return mix(doubleBits(kc.d));
    case Storage::Bytes:
        return hashBytes(kc.s);
    }
    return 0;
}

// Folds the hash of the next key cell into the hash of the cells before it.
uint64_t combineHash(uint64_t h, uint64_t x)
{
    return mix(h ^ (x + 0x9e3779b97f4a7c15ULL + (h << 6)));
}

uint64_t hashRowKey(const std::vector<ColumnStore>& stores, const std::vector<int>& cols, uint32_t phys)
{
    uint64_t h = 0;
    for (int c : cols)
        h = combineHash(h, hashStoredCell(stores[static_cast<size_t>(c)], phys));
    return h;
}

uint64_t hashSearchKey(const std::vector<ColumnStore>& stores, const std::vector<int>& cols,
                       const KeyCell* key)
{
    uint64_t h = 0;
    for (size_t k = 0; k < cols.size(); ++k)
        h = combineHash(h, hashSearchedCell(stores[static_cast<size_t>(cols[k])].storage(), key[k]));
    return h;
}

// ---- equality: NULL equals NULL only; doubles numerically; bytes exactly ------------------

bool sameStoredCells(const ColumnStore& s, uint32_t a, uint32_t b)
{
    const bool na = s.notNull(a), nb = s.notNull(b);
    if (na != nb)
        return false;
    if (!na)
        return true;
    switch (s.storage()) {
    case Storage::Int:
        return s.intAt(a) == s.intAt(b);
    case Storage::Double:
        return s.doubleAt(a) == s.doubleAt(b);
    case Storage::Bytes:
        return s.bytesAt(a) == s.bytesAt(b);
    }
    return false;
}

bool storedCellMatches(const ColumnStore& s, uint32_t phys, const KeyCell& kc)
{
    const bool nn = s.notNull(phys);
    // True when exactly one side is NULL, as nn means not NULL and kc.null means NULL. Past this
    // check both are NULL or both hold a value.
    if (nn == kc.null)
        return false;
    if (!nn)
        return true;
    switch (s.storage()) {
    case Storage::Int:
        return s.intAt(phys) == kc.i;
    case Storage::Double:
        return s.doubleAt(phys) == kc.d;
    case Storage::Bytes:
        return s.bytesAt(phys) == kc.s;
    }
    return false;
}

bool sameRowKeys(const std::vector<ColumnStore>& stores, const std::vector<int>& cols, uint32_t a, uint32_t b)
{
    for (int c : cols)
        if (!sameStoredCells(stores[static_cast<size_t>(c)], a, b))
            return false;
    return true;
}

bool rowMatchesKey(const std::vector<ColumnStore>& stores, const std::vector<int>& cols, uint32_t phys,
                   const KeyCell* key)
{
    for (size_t k = 0; k < cols.size(); ++k)
        if (!storedCellMatches(stores[static_cast<size_t>(cols[k])], phys, key[k]))
            return false;
    return true;
}

} // namespace

// ---- TableIndex -------------------------------------------------------------------------

TableIndex::TableIndex(std::vector<int> cols, const std::vector<ColumnStore>& stores,
                       const std::vector<uint32_t>& order, uint32_t physRows)
    : cols_(std::move(cols)), watermark_(physRows)
{
    size_t cap = 16;
    // For 10 rows the bound is 22, so the table gets 32 slots; a power of two lets mask_ replace a
    // modulo. Even if all keys differ, the rows fill less than half, so no insertRow() below can
    // fail.
    while (cap < order.size() * 2 + 2)
        cap <<= 1;
    slots_.assign(cap, Slot{0, 0});
    mask_ = cap - 1;
    for (uint32_t phys : order)
        insertRow(stores, phys, nullptr); // in table order: the first of equal keys is kept
}

// Puts a row into the index. With pos (physical id -> position), a row before the one now
// standing for its key takes its place; without, that one stays. Returns false when the
// index is too full to take it.
bool TableIndex::insertRow(const std::vector<ColumnStore>& stores, uint32_t phys,
                           const std::vector<uint32_t>* pos)
{
    const uint64_t h = hashRowKey(stores, cols_, phys);
    // The start slot comes from the low bits and the stored half from the high ones, so keys
    // crowding the same slots can mostly be told apart without reading cells.
    const auto h32 = static_cast<uint32_t>(h >> 32);
    size_t slot = h & mask_;
    for (; slots_[slot].phys1; slot = (slot + 1) & mask_) {
        Slot& o = slots_[slot];
        if (o.hash == h32 && sameRowKeys(stores, cols_, phys, o.phys1 - 1)) {
            if (pos && (*pos)[phys] < (*pos)[o.phys1 - 1])
                o.phys1 = phys + 1;
            return true;
        }
    }
    // Keeping half the slots free also guarantees every probe a place to stop. With 16 slots the
    // eighth key goes in and the ninth is refused; a row whose key is already present returned
    // above and needs no room.
    if ((used_ + 1) * 2 > slots_.size())
        return false;
    slots_[slot] = Slot{phys + 1, h32};
    ++used_;
    return true;
}

bool TableIndex::addRowsUpTo(const std::vector<ColumnStore>& stores, const std::vector<uint32_t>& pos,
                             uint32_t physRows)
{
    bool full = false;
    for (uint32_t phys = watermark_; phys < physRows && !full; ++phys)
        if (pos[phys] != UINT32_MAX)
            full = !insertRow(stores, phys, &pos);
    // Moves on even after a refused row, so once this returns false the skipped rows lie below the
    // watermark without being in a slot.
    watermark_ = physRows;
    return !full;
}

uint32_t TableIndex::lookup(const std::vector<ColumnStore>& stores, const KeyCell* key) const
{
    const uint64_t h = hashSearchKey(stores, cols_, key);
    const auto h32 = static_cast<uint32_t>(h >> 32);
    for (size_t slot = h & mask_; slots_[slot].phys1; slot = (slot + 1) & mask_) {
        if (slots_[slot].hash == h32) {
            const uint32_t phys = slots_[slot].phys1 - 1;
            if (rowMatchesKey(stores, cols_, phys, key))
                return phys;
        }
    }
    return kNoRow;
}

// ---- TableIndexSet ----------------------------------------------------------------------

TableIndex* TableIndexSet::find(const std::vector<int>& cols) const
{
    // Column order counts: an index on {1, 2} does not serve {2, 1}. The pointer returned stays
    // good until add() drops that index or clear() runs.
    for (auto it = indexes_.rbegin(); it != indexes_.rend(); ++it)
        if ((*it)->cols() == cols)
            return it->get();
    return nullptr;
}

TableIndex& TableIndexSet::add(std::unique_ptr<TableIndex> ix)
{
    if (indexes_.size() >= 4) {
        // Uncounted before the erase, which destroys the column list countKeys() reads.
        countKeys(*indexes_.front(), -1);
        indexes_.erase(indexes_.begin());
    }
    countKeys(*ix, +1);
    indexes_.push_back(std::move(ix));
    return *indexes_.back();
}

void TableIndexSet::clear()
{
    indexes_.clear();
    keyUses_.clear();
}

bool TableIndexSet::holdsRow(uint32_t phys) const
{
    // The watermark stands in for a search of the slots, so a row below it that has no slot of its
    // own, such as a later duplicate, counts as held too.
    return std::any_of(indexes_.begin(), indexes_.end(),
                       [phys](const auto& ix) { return phys < ix->watermark(); });
}

size_t TableIndexSet::memory() const
{
    size_t m = 0;
    for (const auto& ix : indexes_)
        m += ix->memory();
    return m;
}

void TableIndexSet::countKeys(const TableIndex& ix, int delta)
{
    for (int c : ix.cols()) {
        const auto col = static_cast<size_t>(c);
        if (col >= keyUses_.size())
            keyUses_.resize(col + 1, 0);
        keyUses_[col] += delta;
    }
}

} // namespace qv::db
