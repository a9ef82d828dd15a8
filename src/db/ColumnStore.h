#pragma once
// ColumnStore: the cells of one table column, in blocks of kBlockRows rows.
//
// Each block has a null bitmap and, from the first write of a cell in it, one typed array:
// integers (4-byte cells while every value of the block fits, 8-byte cells from the first one
// that does not), doubles, or entries of the table's byte arena. A block nobody wrote a cell
// of costs only its bitmap; an empty text written into a block that holds no text yet costs
// nothing either (a cell without an array reads as the empty text). Blocks never move once
// made, so growing a column copies nothing. Blocks after the first come from the table's
// region pool.
//
// Cells are addressed by physical row id ("phys"): block phys >> kBlockShift, row
// phys & kRowMask in it. The reads and writes are inline: they sit on the loading and
// comparison paths of millions of cells.
//
// Thread rules: not thread-safe; a store belongs to one table.

#include "db/ByteArena.h"
#include "db/Checks.h"
#include "db/RegionPool.h"
#include "db/Value.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace qv::db {

// Which NULL cells a block has: one bit per row, a set bit for a cell that is not NULL.
// A new bitmap is all NULL.
class NullBitmap {
public:
    static constexpr uint32_t kRows = uint32_t(1) << 16;
    static constexpr size_t kWords = kRows / 64;
    static constexpr size_t kBytes = kWords * sizeof(uint64_t);

    NullBitmap(); // throws std::bad_alloc

    // row: 0 .. kRows-1
    bool notNull(uint32_t row) const
    {
        QV_CHECK(row < kRows);
        return (words_[row >> 6] >> (row & 63)) & 1;
    }
    void set(uint32_t row, bool notNull)
    {
        QV_CHECK(row < kRows);
        uint64_t& w = words_[row >> 6];
        const uint64_t m = uint64_t(1) << (row & 63);
        w = notNull ? (w | m) : (w & ~m);
    }
    // The words themselves, for writers that mark many rows of the block.
    uint64_t* words() { return words_.get(); }

private:
    struct FreeDeleter {
        void operator()(uint64_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint64_t[], FreeDeleter> words_;
};

class ColumnStore {
public:
    static constexpr uint32_t kBlockShift = 16;
    static constexpr uint32_t kBlockRows = uint32_t(1) << kBlockShift;
    static constexpr uint32_t kRowMask = kBlockRows - 1;
    static_assert(kBlockRows == NullBitmap::kRows);

    // An empty store (no blocks) for cells of this storage; texts go to arena, blocks after
    // the first come from pool (both shared by the columns of a table; pool may be null).
    ColumnStore(Storage storage, std::shared_ptr<ByteArena> arena, std::shared_ptr<RegionPool> pool);
    ColumnStore(ColumnStore&&) noexcept = default;
    ColumnStore& operator=(ColumnStore&&) noexcept = default;

    Storage storage() const { return storage_; }
    const std::shared_ptr<ByteArena>& arena() const { return arena_; }

    // Whether a column retyped from one type to the other keeps its cells: both must store
    // alike (an int32 column widened to int64, a text that becomes a memo); exact decimals
    // and other texts do not mix.
    static bool keepsCellsOnRetype(FieldType from, FieldType to)
    {
        return storageOf(from) == storageOf(to) && isDecimalType(from) == isDecimalType(to);
    }
    // A store of another storage with as many blocks as this one, every cell NULL, sharing
    // this one's arena and pool.
    ColumnStore emptyLike(Storage storage) const;

    // ---- blocks -----------------------------------------------------------------
    // Appends a block of kBlockRows NULL cells (its cell array comes at the first write).
    void addBlock()
    {
        if (bits_.empty() && spareBits_) { // the memory of the block a clear() kept
            bits_.push_back(std::move(*spareBits_));
            spareBits_.reset();
            if (spareData_.empty()) {
                data_.emplace_back();
            } else {
                data_.push_back(std::move(spareData_.back()));
                spareData_.clear();
            }
            wide_.push_back(spareWide_);
            return;
        }
        bits_.emplace_back();
        data_.emplace_back();
        wide_.push_back(storage_ != Storage::Int);
    }
    // Drops every block; the first one's memory (its cells of the first `rows` rows set back
    // to NULL and 0) is kept for the next first block. Texts are the arena's to forget.
    void clear(uint32_t rows);
    size_t blockCount() const { return bits_.size(); }
    // Maps the cells of the run of kPrefaultBytes that phys starts, if its block has cells.
    void prefaultRows(uint32_t phys)
    {
        const size_t blk = block(phys);
        if (unsigned char* b = data_[blk].get())
            prefault(b + size_t(phys & kRowMask & ~(kPrefaultRows - 1)) * cellSize(blk),
                     kPrefaultRows * cellSize(blk));
    }
    // Rows whose cells one prefault maps.
    static constexpr uint32_t kPrefaultRows = kPrefaultBytes / 8;

    // ---- null bitmap ------------------------------------------------------------
    bool notNull(uint32_t phys) const { return bits_[block(phys)].notNull(phys & kRowMask); }
    void setNotNull(uint32_t phys, bool v) { bits_[block(phys)].set(phys & kRowMask, v); }

    // ---- reads (a cell never written reads as 0, 0.0 or the empty text) ----------
    int64_t intAt(uint32_t phys) const
    {
        QV_CHECK(storage_ == Storage::Int);
        const size_t blk = block(phys);
        const unsigned char* b = data_[blk].get();
        if (!b)
            return 0;
        return wide_[blk] ? reinterpret_cast<const int64_t*>(b)[phys & kRowMask]
                          : reinterpret_cast<const int32_t*>(b)[phys & kRowMask];
    }
    double doubleAt(uint32_t phys) const
    {
        QV_CHECK(storage_ == Storage::Double);
        const unsigned char* b = cellsIfAny(phys);
        return b ? reinterpret_cast<const double*>(b)[phys & kRowMask] : 0.0;
    }
    std::string_view bytesAt(uint32_t phys) const
    {
        QV_CHECK(storage_ == Storage::Bytes);
        const unsigned char* b = cellsIfAny(phys);
        return b ? ByteArena::read(reinterpret_cast<const unsigned char* const*>(b)[phys & kRowMask])
                 : std::string_view();
    }

    // ---- writes (each marks the cell not NULL) -----------------------------------
    void setInt(uint32_t phys, int64_t v)
    {
        QV_CHECK(storage_ == Storage::Int);
        const size_t blk = block(phys);
        if (!data_[blk] && v != static_cast<int32_t>(v))
            wide_[blk] = 1; // born wide: no narrow block to throw away
        unsigned char* b = cells(phys);
        if (!wide_[blk]) {
            if (v == static_cast<int32_t>(v)) {
                reinterpret_cast<int32_t*>(b)[phys & kRowMask] = static_cast<int32_t>(v);
                setNotNull(phys, true);
                return;
            }
            b = widen(blk);
        }
        reinterpret_cast<int64_t*>(b)[phys & kRowMask] = v;
        setNotNull(phys, true);
    }
    void setDouble(uint32_t phys, double v)
    {
        QV_CHECK(storage_ == Storage::Double);
        reinterpret_cast<double*>(cells(phys))[phys & kRowMask] = v;
        setNotNull(phys, true);
    }
    void setBytes(uint32_t phys, std::string_view v)
    {
        QV_CHECK(storage_ == Storage::Bytes);
        setNotNull(phys, true);
        if (v.empty()) {
            // an empty text in a block that holds no text yet costs nothing
            if (cellsIfAny(phys))
                entryCell(phys) = ByteArena::emptyEntry();
            return;
        }
        entryCell(phys) = arena_->add(v);
    }

    // ---- for bulk writers that keep a block's arrays across its rows ----------------
    // The cell array of phys's block, made on first use.
    unsigned char* cells(uint32_t phys)
    {
        unsigned char* b = data_[block(phys)].get();
        return b ? b : makeCells(phys);
    }
    unsigned char* cellsIfAny(uint32_t phys) { return data_[block(phys)].get(); }
    const unsigned char* cellsIfAny(uint32_t phys) const { return data_[block(phys)].get(); }
    // Whether phys's block has 8-byte cells (always, except integer blocks not yet widened).
    bool wideCells(uint32_t phys) const { return wide_[block(phys)]; }
    uint64_t* nullWords(uint32_t phys) { return bits_[block(phys)].words(); }

    // Bytes held by bitmaps and cell arrays (not the arena, which the table's columns share).
    size_t memory() const;

private:
    // A block of cells: from malloc, or a piece of the region pool (not freed alone).
    struct BlockDeleter {
        bool pooled = false;
        void operator()(unsigned char* p) const
        {
            if (!pooled)
                std::free(p);
        }
    };
    using BlockPtr = std::unique_ptr<unsigned char[], BlockDeleter>;

    // The block of phys, which must exist.
    size_t block(uint32_t phys) const
    {
        QV_CHECK((phys >> kBlockShift) < bits_.size());
        return phys >> kBlockShift;
    }
    size_t cellSize(size_t blk) const { return wide_[blk] ? 8 : 4; }
    BlockPtr allocBlock(size_t blk, size_t bytes);
    unsigned char* makeCells(uint32_t phys);
    unsigned char* widen(size_t blk);
    const unsigned char*& entryCell(uint32_t phys)
    {
        return reinterpret_cast<const unsigned char**>(cells(phys))[phys & kRowMask];
    }

    Storage storage_;
    std::vector<NullBitmap> bits_; // per block
    std::vector<BlockPtr> data_;   // per block: kBlockRows cells, or null until written
    std::vector<uint8_t> wide_;    // per block: 8-byte cells
    std::shared_ptr<ByteArena> arena_;
    std::shared_ptr<RegionPool> pool_;
    std::optional<NullBitmap> spareBits_; // the first block kept by clear()
    std::vector<BlockPtr> spareData_; // its cells, when it had any
    uint8_t spareWide_ = 0;
};

} // namespace qv::db
