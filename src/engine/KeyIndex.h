#pragma once
// The index the walks look rows up in: first-match positions of the searched table's keys,
// plus the placeholders added to that table during the walk.
//
// Base keys are read from the table itself rather than copied. Three forms:
//   - dense single integer keys (the usual ids) are addressed directly by value;
//   - keys that strictly increase in table order (results ordered by their key) are found
//     by binary search, the placeholders' keys in a small map of their own;
//   - anything else is hashed.
// Since both results usually come in the same order, every lookup first tries the row
// after the previous match, which keeps the walks sequential in memory. Lookups run for
// every row of the other table, so they are inline here; building the index and adding
// placeholders are in KeyIndex.cpp.
//
// Thread rules: one walk owns an index; the table must not change while the index lives.

#include "engine/KeyReader.h"
#include "engine/RowRef.h"
#include "db/ByteArena.h"
#include "db/MemTable.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace qv::engine::detail {

class KeyIndex {
public:
    struct Where {
        size_t slot = 0;
        bool outside = false; // a direct index: the key lies outside the base keys' range
    };

    // Indexes the rows of `t` in `order` by the keys `own` reads. The direct form keeps its
    // table in `directStore`, which both walks' indexes share one after the other.
    KeyIndex(const db::MemTable& t, const std::vector<uint32_t>& order, KeyReader own,
             std::vector<uint32_t>& directStore);

    // The row whose key equals k (a base position or a placeholder's ref), or kNone.
    uint32_t lookup(const Key& k, Where& where)
    {
        if (form_ == Form::Direct) {
            if (k.null)
                return nullRef_;
            if (k.i < min_ || static_cast<uint64_t>(k.i - min_) >= directSize_) {
                where.outside = true;
                auto it = outside_.find(k.i);
                return it == outside_.end() ? kNone : it->second;
            }
            where.slot = static_cast<size_t>(k.i - min_);
            return direct_[where.slot];
        }
        const uint32_t ref = lookupBase(k, where);
        if (ref < n_)
            next_ = ref + 1;
        return ref;
    }

    // Registers `ref` (a placeholder) under key k, where lookup() reported it missing.
    void add(const Key& k, const Where& where, uint32_t ref);

private:
    enum class Form { Direct, Sorted, Hash };
    static constexpr uint32_t kPlaceholderBit = 0x80000000u;
    struct Slot {
        uint32_t loc;  // base position, or placeholder index with kPlaceholderBit
        uint32_t hash; // high half of the key's hash
    };

    uint32_t lookupBase(const Key& k, Where& where)
    {
        // The row after the previous match, when it is the first with its key.
        if (next_ < n_ && (form_ == Form::Sorted || first_[next_]) &&
            keysEqual(mode_, k, own_.read(t_, order_[next_], tmp_)))
            return next_;
        if (form_ == Form::Sorted) {
            uint32_t lo = 0, hi = n_;
            while (lo < hi) {
                const uint32_t mid = lo + (hi - lo) / 2;
                const int c = compareKeys(mode_, own_.read(t_, order_[mid], tmp_), k);
                if (c == 0)
                    return mid;
                if (c < 0)
                    lo = mid + 1;
                else
                    hi = mid;
            }
            if (k.null)
                return nullRef_;
            auto it = placeholders_.find(keyBytes(k));
            return it == placeholders_.end() ? kNone : it->second;
        }
        where.slot = find(k, hashKey(mode_, k));
        const uint32_t loc = slots_[where.slot].loc;
        if (loc == kNone)
            return kNone;
        return (loc & kPlaceholderBit) ? placeholderRefs_[loc & ~kPlaceholderBit] : loc;
    }

    static std::string keyBytes(const Key& k)
    {
        return std::string(reinterpret_cast<const char*>(&k.i), sizeof k.i).append(k.s);
    }

    // Building (KeyIndex.cpp): the direct form when the integer keys are dense enough, the
    // sorted form when the keys strictly increase; growing the hash table.
    bool chooseDirect(std::vector<uint32_t>& store);
    bool strictlyIncreasing();

    Key keyAt(uint32_t loc)
    {
        if (loc & kPlaceholderBit)
            return placeholderKeys_[loc & ~kPlaceholderBit];
        return own_.read(t_, order_[loc], tmp_);
    }

    size_t find(const Key& k, uint64_t h)
    {
        const uint32_t h32 = static_cast<uint32_t>(h >> 32);
        size_t s = static_cast<size_t>(h) & mask_;
        for (;;) {
            const Slot& slot = slots_[s];
            if (slot.loc == kNone || (slot.hash == h32 && keysEqual(mode_, k, keyAt(slot.loc))))
                return s;
            s = (s + 1) & mask_;
        }
    }

    void grow();

    const db::MemTable& t_;
    const std::vector<uint32_t>& order_;
    KeyReader own_;
    KeyMode mode_;
    uint32_t n_;
    Form form_ = Form::Hash;
    std::string tmp_;
    uint32_t next_ = 0;        // the base row after the previous match
    uint32_t nullRef_ = kNone; // a placeholder with a NULL key (direct and sorted forms)
    // direct addressing
    uint32_t* direct_ = nullptr;
    uint64_t directSize_ = 0;
    int64_t min_ = 0;
    std::unordered_map<int64_t, uint32_t> outside_;
    // sorted keys
    std::unordered_map<std::string, uint32_t> placeholders_;
    // hashing
    std::vector<unsigned char> first_; // the base row is the first with its key
    std::vector<Slot> slots_;
    size_t mask_ = 0;
    size_t used_ = 0;
    std::vector<Key> placeholderKeys_;
    std::vector<uint32_t> placeholderRefs_;
    db::ByteArena arena_; // converted key bytes of placeholders
};

} // namespace qv::engine::detail
