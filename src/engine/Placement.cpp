/*
 * Orders placeholder rows among a table's own rows and then writes them in. RowList links each
 * placeholder into the doubly linked chain of one gap, so an insertion touches only its neighbours
 * and the chain's ends. Placeholders::make fills a scratch row per placeholder, and apply copies
 * those rows into the real table, mapping list nodes to physical rows. The two sides meet by
 * index: entry q of phys and markers belongs to list node n + q, so placeholders must be made in
 * the same order in both.
 */
#include "engine/Placement.h"

#include "engine/ValueRules.h"

namespace qv::engine::detail {

using db::FieldType;
using db::MemTable;
using db::Storage;
using db::Value;

namespace {

// Whether a cell of type `from` already holds what a column of type `to` would hold after
// the assignment, byte for byte (the conversion keeps integers, floats, texts and byte
// strings as they are).
bool keepsValue(FieldType from, FieldType to)
{
    if (from == to)
        return true;
    auto bytesLike = [](FieldType t) { return db::isTextType(t) || db::isBinaryType(t); };
    auto micros = [](FieldType t) { return t == FieldType::ftDateTime || t == FieldType::ftTimeStamp; };
    return (db::isIntegerType(from) && db::isIntegerType(to)) ||
           (db::isFloatType(from) && db::isFloatType(to)) ||
           (db::isDecimalType(from) && db::isDecimalType(to)) || (bytesLike(from) && bytesLike(to)) ||
           (micros(from) && micros(to));
}

// Dispatches on the source column's storage alone, so the destination column must have the same
// storage.
void copyCell(const MemTable& src, uint32_t sp, int sc, MemTable& dst, uint32_t dp, int dc)
{
    if (src.isNull(sp, sc)) {
        dst.setNull(dp, dc);
        return;
    }
    switch (db::storageOf(src.column(sc).type)) {
    case Storage::Int:
        dst.setInt(dp, dc, src.intAt(sp, sc));
        break;
    case Storage::Double:
        dst.setDouble(dp, dc, src.doubleAt(sp, sc));
        break;
    case Storage::Bytes:
        dst.setBytes(dp, dc, src.bytesAt(sp, sc));
        break;
    }
}

void setMarker(MemTable& t, uint32_t phys, int col, std::string_view text)
{
    if (db::storageOf(t.column(col).type) == Storage::Bytes)
        t.setBytes(phys, col, text);
    else
        t.setTextAt(phys, col, text);
}

} // namespace

bool RowList::isLast(uint32_t node) const
{
    if (node == kNone)
        return true;
    // With n = 3, row 2 is last only while gap 2 has no chain; a placeholder is last only at the
    // end of gap 2's chain.
    if (node < n_)
        return node + 1 == n_ && chainHead(static_cast<int64_t>(node)) == kNone;
    const Node& p = nodes_[node - n_];
    return p.next == kNone && p.gap == static_cast<int64_t>(n_) - 1;
}

// `ph` must not be in a chain yet: its links are overwritten without unhooking its old neighbours.
void RowList::insertBefore(uint32_t ph, uint32_t at)
{
    // The back of the gap before the row is the place directly in front of it; for row 0 that is
    // gap -1.
    if (at < n_) {
        pushBack(static_cast<int64_t>(at) - 1, ph);
        return;
    }
    Node& a = nodes_[at - n_];
    Node& p = nodes_[ph - n_];
    p.gap = a.gap;
    p.next = at;
    p.prev = a.prev;
    if (a.prev != kNone)
        nodes_[a.prev - n_].next = ph;
    else
        chains_[a.gap].first = ph;
    a.prev = ph;
}

void RowList::insertAfter(uint32_t ph, uint32_t at)
{
    // The front of the row's own gap, ahead of placeholders already there.
    if (at < n_) {
        pushFront(static_cast<int64_t>(at), ph);
        return;
    }
    Node& a = nodes_[at - n_];
    Node& p = nodes_[ph - n_];
    p.gap = a.gap;
    p.prev = at;
    p.next = a.next;
    if (a.next != kNone)
        nodes_[a.next - n_].prev = ph;
    else
        chains_[a.gap].last = ph;
    a.next = ph;
}

uint32_t RowList::chainHead(int64_t gap) const
{
    // find() instead of [], which would create an empty chain for a mere question.
    auto it = chains_.find(gap);
    return it == chains_.end() ? kNone : it->second.first;
}

void RowList::pushBack(int64_t gap, uint32_t ph)
{
    // A gap's first placeholder creates its chain here, with both ends kNone, and becomes first
    // and last at once.
    Chain& c = chains_[gap];
    Node& p = nodes_[ph - n_];
    p.gap = gap;
    p.prev = c.last;
    p.next = kNone;
    if (c.last != kNone)
        nodes_[c.last - n_].next = ph;
    else
        c.first = ph;
    c.last = ph;
}

void RowList::pushFront(int64_t gap, uint32_t ph)
{
    Chain& c = chains_[gap];
    Node& p = nodes_[ph - n_];
    p.gap = gap;
    p.next = c.first;
    p.prev = kNone;
    if (c.first != kNone)
        nodes_[c.first - n_].prev = ph;
    else
        c.last = ph;
    c.first = ph;
}

uint32_t Placeholders::make(const MemTable& src, uint32_t srcPhys, const std::vector<int>& srcKeyCols,
                            const std::vector<int>& dstKeyCols, int starCol)
{
    uint32_t p = rows.addPhysicalRow(false);
    if (starCol >= 0)
        rows.setValueAt(p, starCol, Value::fromText(""));
    for (size_t k = 0; k < dstKeyCols.size(); ++k) {
        const FieldType from = src.column(srcKeyCols[k]).type, to = rows.column(dstKeyCols[k]).type;
        // The storage check guards copyCell, since types of one family need not be stored alike.
        if (keepsValue(from, to) && db::storageOf(from) == db::storageOf(to))
            copyCell(src, srcPhys, srcKeyCols[k], rows, p, dstKeyCols[k]);
        else if (isFixedText(from) && !db::isTextType(to)) // its trailing blanks do not count
            rows.setValueAt(p, dstKeyCols[k], trimmed(src.valueAt(srcPhys, srcKeyCols[k])));
        else
            rows.setValueAt(p, dstKeyCols[k], src.valueAt(srcPhys, srcKeyCols[k]));
    }
    phys.push_back(p);
    markers.push_back(Markers::kPlaceholder);
    // This is the scratch row's physical number, not the index q.
    return p;
}

void Placeholders::apply(MemTable& t, const RowList& list, const RowMarkers& rowMarkers,
                         const std::vector<int>& keyCols, int starCol, int markerCol, const Markers& text,
                         std::vector<uint32_t>& spare) const
{
    // Positions are resolved through the table's current order, so this has to come before
    // setOrder().
    for (const auto& [pos, code] : rowMarkers)
        setMarker(t, t.physAt(static_cast<int>(pos)), markerCol, text.text(code));
    if (phys.empty()) {
        // The order stays as it is; views still need to hear about the markers.
        if (!rowMarkers.empty())
            t.notifyRowsChanged();
        return;
    }
    std::vector<uint32_t> physOf(phys.size());
    for (size_t q = 0; q < phys.size(); ++q) {
        uint32_t p = t.addPhysicalRow(false);
        physOf[q] = p;
        if (starCol >= 0)
            copyCell(rows, phys[q], starCol, t, p, starCol);
        for (int c : keyCols)
            copyCell(rows, phys[q], c, t, p, c);
        setMarker(t, p, markerCol, text.text(markers[q]));
    }
    std::vector<uint32_t> order;
    // Takes over the capacity of `spare`, which is left empty; the memory then goes to the table
    // with the order.
    order.swap(spare);
    order.clear();
    order.reserve(list.baseCount() + phys.size());
    const uint32_t n = list.baseCount();
    // With n = 3, node 1 is the table's row at position 1 and node 4 is physOf[1]. physAt() must
    // still answer by the old order here, so the new one is built aside and set afterwards.
    list.forEach([&](uint32_t node) {
        order.push_back(node < n ? t.physAt(static_cast<int>(node)) : physOf[node - n]);
    });
    t.setOrder(std::move(order));
}

} // namespace qv::engine::detail
