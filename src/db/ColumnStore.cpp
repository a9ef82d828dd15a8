/*
 * Allocates, widens and recycles the blocks behind a column's cells. The inline writes of the
 * class reach makeCells() at a block's first stored cell and widen() when an integer outgrows 4
 * bytes. A block's wide_ flag decides how its array is sized and read, so the two must change
 * together. clear() parks the first block, its used rows zeroed, for addBlock() to hand out again.
 */
#include "db/ColumnStore.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace qv::db {

NullBitmap::NullBitmap()
{
    // calloc of a large block maps fresh zero pages: memory is only touched where written
    void* p = std::calloc(kWords, sizeof(uint64_t));
    if (!p)
        throw std::bad_alloc();
    words_.reset(static_cast<uint64_t*>(p));
}

ColumnStore::ColumnStore(Storage storage, std::shared_ptr<ByteArena> arena, std::shared_ptr<RegionPool> pool)
    : storage_(storage), arena_(std::move(arena)), pool_(std::move(pool))
{
}

ColumnStore ColumnStore::emptyLike(Storage storage) const
{
    ColumnStore s(storage, arena_, pool_);
    for (size_t b = 0; b < bits_.size(); ++b)
        s.addBlock();
    return s;
}

// The first block comes from malloc: a table of one block never takes a region.
ColumnStore::BlockPtr ColumnStore::allocBlock(size_t blk, size_t bytes)
{
    if (blk > 0 && pool_)
        return BlockPtr(pool_->take(bytes), BlockDeleter{true});
    void* p = std::calloc(bytes, 1);
    if (!p)
        throw std::bad_alloc();
    return BlockPtr(static_cast<unsigned char*>(p), BlockDeleter{false});
}

unsigned char* ColumnStore::makeCells(uint32_t phys)
{
    const size_t blk = phys >> kBlockShift;
    // cellSize() reads wide_, which setInt() sets beforehand when the block's first value needs 8
    // bytes.
    data_[blk] = allocBlock(blk, size_t(kBlockRows) * cellSize(blk));
    prefaultRows(phys);
    return data_[blk].get();
}

// Gives an integer block 8-byte cells, keeping its values.
unsigned char* ColumnStore::widen(size_t blk)
{
    auto w = allocBlock(blk, size_t(kBlockRows) * 8);
    const auto* from = reinterpret_cast<const int32_t*>(data_[blk].get());
    auto* to = reinterpret_cast<int64_t*>(w.get());
    // Copies every row, NULL ones included; the null bitmap lies apart and stays as it is.
    for (uint32_t i = 0; i < kBlockRows; ++i)
        to[i] = from[i];
    data_[blk] = std::move(w);
    wide_[blk] = 1;
    return data_[blk].get();
}

void ColumnStore::clear(uint32_t rows)
{
    if (!bits_.empty()) {
        const uint32_t used = std::min(rows, kBlockRows);
        // rows must cover each row written, or old values would survive into the reused block.
        // Bitmap words round up: 65 rows clear two.
        std::memset(bits_[0].words(), 0, (used + 63) / 64 * sizeof(uint64_t));
        if (data_[0])
            std::memset(data_[0].get(), 0, size_t(used) * cellSize(0));
        spareBits_.emplace(std::move(bits_[0]));
        spareData_.clear();
        if (data_[0])
            spareData_.push_back(std::move(data_[0]));
        // The kept array retains its cell width, so a widened block starts out wide next time.
        spareWide_ = wide_[0];
    }
    bits_.clear();
    data_.clear();
    wide_.clear();
}

size_t ColumnStore::memory() const
{
    size_t m = bits_.size() * NullBitmap::kBytes;
    for (size_t blk = 0; blk < data_.size(); ++blk)
        if (data_[blk])
            m += size_t(kBlockRows) * cellSize(blk);
    return m;
}

} // namespace qv::db
