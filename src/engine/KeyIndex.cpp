/*
 * Builds the lookup index over one table's keys and later admits placeholders into it. The
 * constructor tries direct addressing for a single dense integer key, then checks for sorted keys,
 * and otherwise fills an open-addressing hash table; the form then stays fixed. add() must
 * directly follow the lookup() that missed, because it writes to the slot which that lookup left
 * in Where.
 */
#include "engine/KeyIndex.h"

#include <utility>

namespace qv::engine::detail {

using db::MemTable;

// `own` is already moved from when mode_ is set, so the mode comes from own_, which is declared
// before it.
KeyIndex::KeyIndex(const MemTable& t, const std::vector<uint32_t>& order, KeyReader own,
                   std::vector<uint32_t>& directStore)
    : t_(t), order_(order), own_(std::move(own)), mode_(own_.mode()), n_(static_cast<uint32_t>(order.size()))
{
    if (mode_ == KeyMode::Int && chooseDirect(directStore)) {
        form_ = Form::Direct;
        for (uint32_t i = 0; i < n_; ++i) {
            const Key k = own_.read(t_, order_[i], tmp_);
            uint32_t& ref = k.null ? nullRef_ : direct_[static_cast<size_t>(k.i - min_)];
            if (ref == kNone)
                ref = i;
        }
        return;
    }
    if (strictlyIncreasing()) {
        form_ = Form::Sorted;
        return;
    }
    form_ = Form::Hash;
    first_.assign(n_, 0);
    size_t cap = 16;
    while (cap < static_cast<size_t>(n_) * 2)
        cap <<= 1;
    slots_.assign(cap, Slot{kNone, 0});
    mask_ = cap - 1;
    for (uint32_t i = 0; i < n_; ++i) {
        const Key k = own_.read(t_, order_[i], tmp_);
        const uint64_t h = hashKey(mode_, k);
        const size_t s = find(k, h);
        // A repeated key finds its slot taken and keeps first_ at 0, so the next-row shortcut in
        // lookupBase cannot return a later duplicate.
        if (slots_[s].loc == kNone) {
            slots_[s] = Slot{i, static_cast<uint32_t>(h >> 32)};
            first_[i] = 1;
            grow();
        }
    }
}

void KeyIndex::add(const Key& k, const Where& where, uint32_t ref)
{
    switch (form_) {
    case Form::Direct:
        if (k.null)
            nullRef_ = ref;
        else if (where.outside)
            outside_.emplace(k.i, ref);
        else
            direct_[where.slot] = ref;
        return;
    case Form::Sorted:
        // keyBytes ignores the null flag, so a NULL put in the map would collide with integer 0.
        if (k.null)
            nullRef_ = ref;
        else
            placeholders_.emplace(keyBytes(k), ref);
        return;
    case Form::Hash: {
        Key kept = k;
        if (!k.null && mode_ != KeyMode::Int)
            kept.s = arena_.keep(k.s);
        placeholderKeys_.push_back(kept);
        placeholderRefs_.push_back(ref);
        const uint32_t loc = static_cast<uint32_t>(placeholderKeys_.size() - 1) | kPlaceholderBit;
        slots_[where.slot] = Slot{loc, static_cast<uint32_t>(hashKey(mode_, k) >> 32)};
        grow();
        return;
    }
    }
}

bool KeyIndex::chooseDirect(std::vector<uint32_t>& store)
{
    bool any = false;
    int64_t lo = 0, hi = 0;
    for (uint32_t pos : order_) {
        const Key k = own_.read(t_, pos, tmp_);
        if (k.null)
            continue;
        if (!any || k.i < lo)
            lo = k.i;
        if (!any || k.i > hi)
            hi = k.i;
        any = true;
    }
    // Unsigned subtraction stays defined even from the lowest to the highest int64. With 100 rows
    // the limit is 1424: ids 1 to 1424 (span 1423) are addressed directly, 1 to 1425 are not.
    const uint64_t span = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo);
    if (!any || span >= 4 * static_cast<uint64_t>(order_.size()) + 1024)
        return false;
    min_ = lo;
    directSize_ = span + 1;
    store.assign(directSize_, kNone);
    direct_ = store.data();
    return true;
}

bool KeyIndex::strictlyIncreasing()
{
    // prev may view the buffer it was read into, so two buffers alternate to keep it intact while
    // the next key is read.
    std::string a, b;
    std::string* prevBuf = &a;
    std::string* curBuf = &b;
    Key prev;
    for (uint32_t i = 0; i < n_; ++i) {
        const Key k = own_.read(t_, order_[i], *curBuf);
        if (i > 0 && compareKeys(mode_, prev, k) >= 0)
            return false;
        prev = k;
        std::swap(prevBuf, curBuf);
    }
    return true;
}

void KeyIndex::grow()
{
    // At least half the slots stay empty, which lets every probe in find() end: with 16 slots the
    // ninth entry doubles the table.
    if (++used_ * 2 <= slots_.size())
        return;
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(old.size() * 2, Slot{kNone, 0});
    mask_ = slots_.size() - 1;
    for (const Slot& o : old) {
        if (o.loc == kNone)
            continue;
        // A slot keeps only the high half of the hash, but its place comes from the low bits, so
        // the hash is computed again.
        const uint64_t h = hashKey(mode_, keyAt(o.loc));
        size_t s = static_cast<size_t>(h) & mask_;
        while (slots_[s].loc != kNone)
            s = (s + 1) & mask_;
        slots_[s] = o;
    }
}

} // namespace qv::engine::detail
