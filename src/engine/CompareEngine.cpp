// The comparison, in the order it runs:
//   1. resolve the columns: the key columns of both tables, their marker columns, and the
//      same-named query columns paired with the rule each pair compares by;
//   2. index the second table's keys and walk the first table (compareFirstTableRows): each
//      row finds its counterpart, or leaves a placeholder in the second table; the cells of
//      the matched pairs are compared column by column, a run of rows at a time
//      (findChangedRows);
//   3. index the first table's keys and walk the second table with its new placeholders
//      (placeSecondTableRows): each row without a counterpart leaves a placeholder in the
//      first table;
//   4. apply: only now, with both walks through, markers, placeholders and the new row
//      orders are written into the tables.
// The pieces: the value rules in ValueRules.h, the keys in KeyReader.h, the index in
// KeyIndex.h, the column pairs in ColumnPairs.h, the row order and markers in Placement.h,
// the refusals' texts in EngineMessages.cpp.
#include "engine/CompareEngine.h"

#include "engine/ColumnPairs.h"
#include "engine/KeyIndex.h"
#include "engine/KeyReader.h"
#include "engine/Placement.h"
#include "engine/RowRef.h"
#include "engine/ValueRules.h"
#include "db/ResultLayout.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qv::engine {

namespace detail {

namespace {
std::atomic<size_t> g_parallelFrom{size_t(1) << 16};
} // namespace

size_t parallelFrom()
{
    return g_parallelFrom.load(std::memory_order_relaxed);
}

void setParallelFrom(size_t rows)
{
    g_parallelFrom.store(rows, std::memory_order_relaxed);
}

} // namespace detail

namespace {

using namespace detail;
using db::DbError;
using db::FieldType;
using db::MemTable;

// ---------------------------------------------------------------------------------
// 1. Columns: resolveColumns (ColumnPairs.h)

// ---------------------------------------------------------------------------------
// What the walks share

// One table as the walks see it, and what they decide for it until the apply step.
struct Side {
    Side(MemTable& table, const std::vector<int>& keyCols, int starCol, int markerCol, KeyReader keyReader)
        : t(table), keys(keyCols), star(starCol), marker(markerCol),
          n(static_cast<uint32_t>(table.rowCount())), order(table.order()), reader(std::move(keyReader)),
          list(n)
    {
        placeholders.rows.create(table.columns());
    }

    MemTable& t;
    const std::vector<int> keys;
    const int star;
    const int marker;
    const uint32_t n;
    const std::vector<uint32_t>& order; // neither order changes before both walks are done
    const KeyReader reader;
    // Decided by the walks, written by the apply step.
    RowMarkers rowMarkers;     // markers of the table's own rows
    Placeholders placeholders; // the placeholder rows this table receives
    RowList list;              // its rows and placeholders in their new order
};

// The number of rows of a table whose key matches `key` (rows of the table itself only).
int rowsWithKey(const MemTable& t, const KeyReader& reader, const Key& key)
{
    std::string buf;
    int n = 0;
    for (uint32_t phys : t.order())
        n += keysEqual(reader.mode(), key, reader.read(t, phys, buf));
    return n;
}

// What both walks share: the two sides, the column pairs, the counts and marker texts, and
// the buffers keys are read into.
struct Comparison {
    Comparison(MemTable& t1, MemTable& t2, const std::vector<std::string>& fields, Columns cols)
        // Both tables read their keys in the form of each column pair, so a row matches in
        // the second walk exactly when it matched in the first.
        : first(t1, cols.keys1, cols.star1, cols.marker1,
                KeyReader(keyParts(t1, cols.keys1, t2, cols.keys2))),
          second(t2, cols.keys2, cols.star2, cols.marker2,
                 KeyReader(keyParts(t2, cols.keys2, t1, cols.keys1))),
          keyFields(fields), pairs(std::move(cols.pairs))
    {
    }

    Side first;
    Side second;
    const std::vector<std::string>& keyFields;
    const std::vector<ColumnPair> pairs;
    CompareResult result;
    Markers markers; // marker texts of both tables
    CompareOptions options;
    std::string keyBuf, backBuf;
    std::vector<uint8_t> differs; // findChangedRows' flags, kept for the next run of rows
    bool twoThreads = false;      // large tables: findChangedRows flags in two halves at once

    // A key that meets a row another row of its table met before (or the placeholder made
    // for it) repeats within that table: the comparison is refused before anything changes.
    [[noreturn]] void refuseRepeat(bool fromFirst, const MemTable& t, uint32_t phys, const KeyReader& reader,
                                   const Key& key) const
    {
        throw DbError(
            duplicateKeyMessage(fromFirst, keyFields, reader.values(t, phys), rowsWithKey(t, reader, key)));
    }

    // A placeholder must stand for its row: its key, as its own table holds it, still matches.
    void checkHeld(bool fromFirst, const MemTable& src, uint32_t srcPhys, const KeyReader& srcReader,
                   const Key& key, const MemTable& dst, uint32_t dstPhys, const KeyReader& dstReader)
    {
        if (!keysEqual(dstReader.mode(), key, dstReader.read(dst, dstPhys, backBuf)))
            throw DbError(keyNotHeldMessage(fromFirst, keyFields, srcReader.values(src, srcPhys)));
    }
};

// ---------------------------------------------------------------------------------
// 2. First walk

// A row of the first table and its counterpart in the second, found by the first walk:
// their positions in their tables' orders.
struct Match {
    uint32_t pos1;
    uint32_t ref;
};

void findChangedRows(Comparison& c, const std::vector<Match>& matches);
constexpr uint32_t kMatchRun = uint32_t(1) << 16;

// Every row of the first table looks for its counterpart in the second (`index2`). A row
// found is compared with it (findChangedRows, kMatchRun matches at a time, whose working
// memory is reused). A row missing is marked "-2" and leaves a placeholder before the
// second table's current row (the last match or placeholder), or at the end when that row
// is the last.
void compareFirstTableRows(Comparison& c, KeyIndex& index2)
{
    Side& s1 = c.first;
    Side& s2 = c.second;
    const MemTable& t1 = s1.t;
    const uint32_t n1 = s1.n, n2 = s2.n;
    const std::vector<uint32_t>& order1 = s1.order;
    const KeyReader& reader1 = s1.reader;
    std::vector<bool> met2(n2, false);
    uint32_t cursor2 = n2 ? 0 : kNone;
    std::vector<Match> matches;
    matches.reserve(std::min(n1, kMatchRun));
    for (uint32_t i = 0; i < n1; ++i) {
        const uint32_t p1 = order1[i];
        const Key key = reader1.read(t1, p1, c.keyBuf);
        KeyIndex::Where where;
        const uint32_t ref = index2.lookup(key, where);
        if (ref == kNone) {
            s1.rowMarkers.emplace_back(i, Markers::kMissing);
            ++c.result.only1;
            const uint32_t p = s2.placeholders.make(t1, p1, s1.keys, s2.keys, s2.star);
            c.checkHeld(true, t1, p1, reader1, key, s2.placeholders.rows, p, s2.reader);
            const uint32_t node = s2.list.newPlaceholder();
            if (s2.list.isLast(cursor2))
                s2.list.append(node);
            else
                s2.list.insertBefore(node, cursor2);
            cursor2 = node;
            index2.add(key, where, node);
        } else {
            if (ref >= n2 || met2[ref])
                c.refuseRepeat(true, t1, p1, reader1, key);
            met2[ref] = true;
            cursor2 = ref;
            matches.push_back({i, ref});
        }
        if (matches.size() == kMatchRun) {
            findChangedRows(c, matches);
            matches.clear();
        }
    }
    findChangedRows(c, matches);
}

// Sets differs[m] for the matches m in [begin, end) whose rows differ in a compared column
// by the value rules alone (the options may still make them equal). Column by column in
// runs of rows, so that each column pair's rule is chosen once per run.
void flagDifferingRows(const Comparison& c, const std::vector<Match>& matches, size_t begin, size_t end,
                       std::vector<uint8_t>& differs)
{
    constexpr size_t kRun = 2048;
    const MemTable& t1 = c.first.t;
    const MemTable& t2 = c.second.t;
    uint32_t phys1[kRun], phys2[kRun];
    for (size_t at = begin; at < end; at += kRun) {
        const size_t len = std::min(kRun, end - at);
        for (size_t k = 0; k < len; ++k) {
            phys1[k] = c.first.order[matches[at + k].pos1];
            phys2[k] = c.second.order[matches[at + k].ref];
        }
        uint8_t* flag = differs.data() + at;
        for (const ColumnPair& cp : c.pairs) {
            if (cp.matchedKey)
                continue;
            if (cp.how == CellCompare::Generic) {
                for (size_t k = 0; k < len; ++k)
                    if (!flag[k])
                        flag[k] = valuesDiffer(t1, phys1[k], cp.c1, t2, phys2[k], cp.c2);
                continue;
            }
            const db::ColumnStore &a = t1.columnStore(cp.c1), &b = t2.columnStore(cp.c2);
            withCellCompare(cp.how, [&](auto kind) {
                for (size_t k = 0; k < len; ++k)
                    flag[k] |= static_cast<uint8_t>(storedCellsDiffer<decltype(kind)::value>(a, phys1[k], b, phys2[k]));
            });
        }
    }
}

// The cells of matched pairs of rows: the field numbers that differ become the markers of
// both rows ("2,5"). Rows are flagged column by column, in two halves at once for large
// tables; the flagged ones (few) then get their lists cell by cell under the options.
void findChangedRows(Comparison& c, const std::vector<Match>& matches)
{
    Side& s1 = c.first;
    Side& s2 = c.second;
    std::vector<uint8_t>& differs = c.differs;
    differs.assign(matches.size(), 0);
    const size_t half = matches.size() / 2;
    if (c.twoThreads && half > 0) {
        std::exception_ptr failed;
        std::thread helper([&] {
            try {
                flagDifferingRows(c, matches, half, matches.size(), differs);
            } catch (...) {
                failed = std::current_exception();
            }
        });
        try {
            flagDifferingRows(c, matches, 0, half, differs);
        } catch (...) {
            helper.join();
            throw;
        }
        helper.join();
        if (failed)
            std::rethrow_exception(failed);
    } else {
        flagDifferingRows(c, matches, 0, matches.size(), differs);
    }
    const MemTable& t1 = s1.t;
    const MemTable& t2 = s2.t;
    std::string l1, l2;
    for (size_t m = 0; m < matches.size(); ++m) {
        if (!differs[m])
            continue;
        const uint32_t p1 = s1.order[matches[m].pos1], p2 = s2.order[matches[m].ref];
        l1.clear();
        l2.clear();
        for (const ColumnPair& cp : c.pairs) {
            if (!cp.matchedKey && cellsDiffer(cp.how, t1, p1, cp.c1, t2, p2, cp.c2) &&
                !equalUnderOptions(c.options, t1, p1, cp.c1, t2, p2, cp.c2)) {
                db::appendMarkerField(l1, MemTable::fieldNo(cp.c1));
                db::appendMarkerField(l2, MemTable::fieldNo(cp.c2));
            }
        }
        if (!l1.empty()) {
            s1.rowMarkers.emplace_back(matches[m].pos1, c.markers.add(l1));
            ++c.result.changed;
            s2.rowMarkers.emplace_back(matches[m].ref, c.markers.add(l2));
        }
    }
}

// ---------------------------------------------------------------------------------
// 3. Second walk

// Every row of the second table, its placeholders included, looks for its counterpart in
// the first (`index1`). A row missing is marked "-2" (a placeholder of the first walk takes
// "-2" instead of "-1") and leaves a placeholder after the first table's current row, or at
// the end when that row is the last.
void placeSecondTableRows(Comparison& c, KeyIndex& index1)
{
    Side& s1 = c.first;
    Side& s2 = c.second;
    const MemTable& t2 = s2.t;
    const uint32_t n1 = s1.n, n2 = s2.n;
    const std::vector<uint32_t>& order2 = s2.order;
    const KeyReader& reader2 = s2.reader;
    Placeholders& ph2 = s2.placeholders;
    std::vector<bool> met1(n1, false);
    uint32_t cursor1 = n1 ? 0 : kNone;
    s2.list.forEach([&](uint32_t node2) {
        const bool own = node2 < n2;
        const MemTable& src = own ? t2 : ph2.rows;
        const uint32_t srcPhys = own ? order2[node2] : ph2.phys[node2 - n2];
        const Key key = reader2.read(src, srcPhys, c.keyBuf);
        KeyIndex::Where where;
        const uint32_t ref = index1.lookup(key, where);
        if (ref != kNone) {
            if (ref >= n1 || met1[ref])
                c.refuseRepeat(false, src, srcPhys, reader2, key);
            met1[ref] = true;
            cursor1 = ref;
            return;
        }
        if (own)
            s2.rowMarkers.emplace_back(node2, Markers::kMissing);
        else
            ph2.markers[node2 - n2] = Markers::kMissing;
        ++c.result.only2;
        const uint32_t p = s1.placeholders.make(src, srcPhys, s2.keys, s1.keys, s1.star);
        c.checkHeld(false, src, srcPhys, reader2, key, s1.placeholders.rows, p, s1.reader);
        const uint32_t node = s1.list.newPlaceholder();
        if (s1.list.isLast(cursor1))
            s1.list.append(node);
        else
            s1.list.insertAfter(node, cursor1);
        cursor1 = node;
        index1.add(key, where, node);
    });
}

} // namespace

CompareResult compareTables(db::MemTable& t1, db::MemTable& t2, const std::vector<std::string>& keyFields,
                            const CompareOptions& options)
{
    Comparison c(t1, t2, keyFields, resolveColumns(t1, t2, keyFields, options));
    c.options = options;
    c.twoThreads = static_cast<size_t>(c.first.n) + c.second.n >= parallelFrom();
    // Shared by both walks' indexes and then by a new row order.
    std::vector<uint32_t> directStore;
    const uint32_t most = std::max(c.first.n, c.second.n);
    directStore.reserve(most + most / 16 + 64);
    {
        KeyIndex index2(t2, c.second.order, c.second.reader, directStore);
        compareFirstTableRows(c, index2);
    }
    {
        KeyIndex index1(t1, c.first.order, c.first.reader, directStore);
        placeSecondTableRows(c, index1);
    }

    // 4. Both walks succeeded: write markers, placeholders and the new row orders.
    for (Side* side : {&c.first, &c.second})
        side->placeholders.apply(side->t, side->list, side->rowMarkers, side->keys, side->star, side->marker,
                                 c.markers, directStore);
    t1.first();
    t2.first();
    CompareResult result = c.result;
    const db::ResultLayout layout1 = db::resultLayout(t1), layout2 = db::resultLayout(t2);
    for (int col = 0; col < layout1.queryColumns; ++col)
        if (db::findQueryField(t2, layout2, t1.column(col).name) < 0)
            result.columnsOnlyFirst.push_back(t1.column(col).name);
    for (int col = 0; col < layout2.queryColumns; ++col)
        if (db::findQueryField(t1, layout1, t2.column(col).name) < 0)
            result.columnsOnlySecond.push_back(t2.column(col).name);
    return result;
}

bool clearComparison(db::MemTable& t)
{
    const int marker = db::resultLayout(t).marker;
    if (marker < 0)
        return false;
    const bool bytes = db::storageOf(t.column(marker).type) == db::Storage::Bytes;
    std::vector<uint32_t> kept;
    kept.reserve(t.order().size());
    bool cleared = false;
    std::string text;
    for (uint32_t phys : t.order()) {
        if (t.isNull(phys, marker)) {
            kept.push_back(phys);
            continue;
        }
        std::string_view m;
        if (bytes) {
            m = t.bytesAt(phys, marker);
        } else {
            text = t.textAt(phys, marker);
            m = text;
        }
        const db::MarkerKind kind = db::markerKind(m);
        if (kind == db::MarkerKind::Placeholder)
            continue;
        kept.push_back(phys);
        if (kind == db::MarkerKind::None)
            continue;
        if (bytes)
            t.setBytes(phys, marker, {});
        else
            t.setTextAt(phys, marker, {});
        cleared = true;
    }
    if (kept.size() != t.order().size()) {
        t.setOrder(std::move(kept));
        t.first();
        return true;
    }
    if (cleared)
        t.notifyRowsChanged();
    return cleared;
}

int findCounterpart(const db::MemTable& t1, int pos1, const db::MemTable& t2,
                    const std::vector<std::string>& keyFields)
{
    const db::ResultLayout layout1 = db::resultLayout(t1), layout2 = db::resultLayout(t2);
    const std::vector<int> keys1 = keyColumns(t1, layout1, keyFields);
    const std::vector<int> keys2 = keyColumns(t2, layout2, keyFields);
    const KeyReader r1(keyParts(t1, keys1, t2, keys2)), r2(keyParts(t2, keys2, t1, keys1));
    std::string buf1, buf2;
    const Key key = r1.read(t1, t1.physAt(pos1), buf1);
    for (int pos = 0; pos < t2.rowCount(); ++pos)
        if (keysEqual(r2.mode(), key, r2.read(t2, t2.physAt(pos), buf2)))
            return pos;
    return -1;
}

struct CounterpartFinder::Index {
    Index(const MemTable& r, KeyReader rowKeys) : rows(r), reader(std::move(rowKeys)) {}

    static std::string bytesOf(KeyMode mode, const Key& k)
    {
        std::string out(1, k.null ? 'N' : mode == KeyMode::Int ? 'I' : 'S');
        if (k.null)
            return out;
        if (mode == KeyMode::Int)
            out.append(reinterpret_cast<const char*>(&k.i), sizeof k.i);
        else
            out.append(k.s);
        return out;
    }

    const MemTable& rows;
    const KeyReader reader;
    std::unordered_map<std::string, uint32_t> found;
};

CounterpartFinder::CounterpartFinder(const MemTable& rows, const MemTable& searched,
                                     const std::vector<std::string>& keyFields)
{
    const db::ResultLayout layoutR = db::resultLayout(rows), layoutS = db::resultLayout(searched);
    const std::vector<int> keysR = keyColumns(rows, layoutR, keyFields);
    const std::vector<int> keysS = keyColumns(searched, layoutS, keyFields);
    auto index = std::make_shared<Index>(rows, KeyReader(keyParts(rows, keysR, searched, keysS)));
    const KeyReader own(keyParts(searched, keysS, rows, keysR));
    // Only marked rows can be a changed row's counterpart or the row a placeholder stands
    // for: the unmarked majority of a large table is passed over. Placeholders ("-1") are
    // not rows of the searched table's database.
    const bool bytes =
        layoutS.marker >= 0 && db::storageOf(searched.column(layoutS.marker).type) == db::Storage::Bytes;
    std::string buf, text;
    for (uint32_t phys : searched.order()) {
        if (layoutS.marker < 0 || searched.isNull(phys, layoutS.marker))
            continue;
        std::string_view marker;
        if (bytes) {
            marker = searched.bytesAt(phys, layoutS.marker);
        } else {
            text = searched.textAt(phys, layoutS.marker);
            marker = text;
        }
        const db::MarkerKind kind = db::markerKind(marker);
        if (kind == db::MarkerKind::None || kind == db::MarkerKind::Placeholder)
            continue;
        index->found.emplace(Index::bytesOf(own.mode(), own.read(searched, phys, buf)), phys);
    }
    index_ = std::move(index);
}

int64_t CounterpartFinder::operator()(uint32_t phys) const
{
    std::string buf;
    const auto it = index_->found.find(
        Index::bytesOf(index_->reader.mode(), index_->reader.read(index_->rows, phys, buf)));
    return it == index_->found.end() ? -1 : static_cast<int64_t>(it->second);
}

} // namespace qv::engine
