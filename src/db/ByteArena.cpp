/*
 * Appends byte strings to chunks by moving a cursor, each string behind its length, and hands back
 * pointers that later additions leave valid. In add(), cur_ and left_ mark the free tail of the
 * current chunk and mapped_ how far it is prefaulted. Unless a pool chunk was taken, clear()
 * rewinds all three to the first chunk, which ends the life of the stored entries.
 */
#include "db/ByteArena.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace qv::db {

namespace {
// The empty byte string: a varint length of zero.
const unsigned char kEmptyEntry[1] = {0};
// Chunks taken from malloc before a pool (when there is one) takes over.
constexpr size_t kMallocChunks = 4;
} // namespace

void ByteArena::FreeDeleter::operator()(unsigned char* p) const
{
    std::free(p);
}

const unsigned char* ByteArena::emptyEntry()
{
    return kEmptyEntry;
}

const unsigned char* ByteArena::add(std::string_view v)
{
    if (v.empty())
        return kEmptyEntry;
    unsigned char head[10];
    size_t hn = 0;
    // Seven bits a byte, lowest first, the top bit meaning that more follow: 300 becomes 0xAC
    // 0x02. Ten bytes hold any 64-bit length.
    for (uint64_t n = v.size();; n >>= 7) {
        head[hn++] = static_cast<unsigned char>((n & 0x7f) | (n >= 0x80 ? 0x80 : 0));
        if (n < 0x80)
            break;
    }
    const size_t need = hn + v.size();
    unsigned char* p;
    if (need > kChunk / 4) {
        p = static_cast<unsigned char*>(std::malloc(need));
        if (!p)
            throw std::bad_alloc();
        large_.emplace_back(p);
        bytes_ += need;
    } else {
        // An entry never spans chunks, so a tail too short for it, under a quarter chunk, is left
        // unused.
        if (need > left_) {
            if (!pool_ || chunks_.size() + large_.size() < kMallocChunks) {
                cur_ = static_cast<unsigned char*>(std::malloc(kChunk));
                if (!cur_)
                    throw std::bad_alloc();
                chunks_.emplace_back(cur_);
            } else {
                cur_ = pool_->take(kChunk); // a large table: huge pages
                // The pool keeps ownership of this chunk; the flag makes clear() refuse from now
                // on.
                pooled_ = true;
            }
            left_ = kChunk;
            bytes_ += kChunk;
            mapped_ = cur_;
        }
        p = cur_;
        cur_ += need;
        left_ -= need;
        if (cur_ > mapped_) {
            const size_t n = std::min(kPrefaultBytes, static_cast<size_t>(cur_ + left_ - mapped_));
            prefault(mapped_, n);
            mapped_ += n;
        }
    }
    std::memcpy(p, head, hn);
    std::memcpy(p + hn, v.data(), v.size());
    return p;
}

bool ByteArena::clear()
{
    if (pooled_)
        return false;
    large_.clear();
    if (chunks_.size() > 1)
        chunks_.resize(1);
    bytes_ = chunks_.size() * kChunk;
    cur_ = chunks_.empty() ? nullptr : chunks_[0].get();
    left_ = chunks_.empty() ? 0 : kChunk;
    mapped_ = cur_ + left_; // the kept chunk's pages are mapped already
    return true;
}

} // namespace qv::db
