#pragma once
// TableIndex: the hash index behind MemTable's locate, over a set of key columns.
//
// Open addressing over physical row ids; among rows with equal keys the one first in table
// order stands for all of them, so a lookup answers "the first row in table order with this
// key". NULL keys equal NULL, doubles compare numerically (-0.0 is 0.0), texts and bytes
// exactly. The index reads the cells from the table's column stores, which the caller passes
// in each time (a table may move; its stores move with it).
//
// Rows the table adds after the index was built (physical ids from the watermark on) are not
// in it until addRowsUpTo() puts them in, with their keys as they are then. The table drops
// its indexes when rows are deleted or reordered, or a key cell of a row an index holds
// changes: see TableIndexSet.
//
// Thread rules: not thread-safe; an index belongs to one table.

#include "db/ColumnStore.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace qv::db {

// One search value in the form its key column stores it (a text views memory the caller
// keeps alive).
struct KeyCell {
    bool null = true;
    int64_t i = 0;      // Storage::Int
    double d = 0;       // Storage::Double
    std::string_view s; // Storage::Bytes
};

class TableIndex {
public:
    static constexpr uint32_t kNoRow = UINT32_MAX;

    // Builds the index over the rows of order, in that order (the first of equal keys is
    // kept), with room to spare; rows with physical ids from physRows on are left out.
    TableIndex(std::vector<int> cols, const std::vector<ColumnStore>& stores,
               const std::vector<uint32_t>& order, uint32_t physRows);

    const std::vector<int>& cols() const { return cols_; }
    // Rows with physical ids from here on are not in the index yet.
    uint32_t watermark() const { return watermark_; }

    // Puts the rows from the watermark up to physRows that have a place in table order
    // (pos[phys] != UINT32_MAX) into the index; a row before the one standing for its key
    // in table order takes its place. Returns false when the index ran full: it then no
    // longer tells the truth and must be built anew.
    bool addRowsUpTo(const std::vector<ColumnStore>& stores, const std::vector<uint32_t>& pos,
                     uint32_t physRows);

    // The physical id of the row standing for the key (one cell per key column), or kNoRow.
    uint32_t lookup(const std::vector<ColumnStore>& stores, const KeyCell* key) const;

    size_t memory() const { return slots_.capacity() * sizeof(Slot); }

private:
    struct Slot {
        uint32_t phys1; // physical id + 1, 0 = free
        uint32_t hash;  // high half of the key's hash, to skip most cell comparisons
    };
    bool insertRow(const std::vector<ColumnStore>& stores, uint32_t phys, const std::vector<uint32_t>* pos);

    std::vector<int> cols_;
    std::vector<Slot> slots_;
    size_t mask_ = 0;
    size_t used_ = 0;
    uint32_t watermark_ = 0;
};

// The few indexes of a table, and which of its columns they hash.
class TableIndexSet {
public:
    bool empty() const { return indexes_.empty(); }
    // The index on exactly these key columns, or null.
    TableIndex* find(const std::vector<int>& cols) const;
    // Keeps a new index, dropping the oldest past four: a pane is searched on one key set at a time.
    TableIndex& add(std::unique_ptr<TableIndex> ix);
    void clear();

    // Whether a live index hashes column col (a write to one of its cells may make it lie).
    bool isKeyColumn(int col) const
    {
        return static_cast<size_t>(col) < keyUses_.size() && keyUses_[static_cast<size_t>(col)] > 0;
    }
    // Whether some index holds the row (it lies below that index's watermark).
    bool holdsRow(uint32_t phys) const;

    size_t memory() const;

private:
    void countKeys(const TableIndex& ix, int delta);

    std::vector<std::unique_ptr<TableIndex>> indexes_;
    std::vector<int> keyUses_; // per column: live indexes hashing it
};

} // namespace qv::db
