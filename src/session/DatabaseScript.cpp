// The combined script of a whole-database comparison: every compared table's statements in
// one transaction, in an order the target's foreign keys accept (see DatabaseCompare.h).
//
// Each table's statements come from the script generator, run once per phase on the table's
// result with the markers of the other phases' rows emptied for the while (and, to break a
// cycle of nullable references, the reference cells of inserted rows emptied, then set by an
// update after every insert). Within a phase the generator keeps its own order of a table's
// rows (parents before children of a self-reference, a unique value given up before it is
// taken).
#include "db/AsciiText.h"
#include "db/MarkerValues.h"
#include "db/ResultLayout.h"
#include "engine/CompareEngine.h"
#include "script/ScriptGenerator.h"
#include "session/DatabaseCompareImpl.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>

namespace qv::session {

namespace {

// One table whose rows the script may write. The pointers reach into results_, catalogs_ and the
// kept session's tables, so an Item lives no longer than one combinedScript() call. Edges and the
// write order name tables by index into the vector of Items, which therefore is not reordered once
// it is filled.
struct Item {
    size_t result = 0; // index into the results
    const TablePair* pair = nullptr;
    const CatalogTable* catalog = nullptr; // the target's table
    db::MemTable* source = nullptr;        // the other side's result: its markers say what to write
    db::MemTable* target = nullptr;
    script::ScriptOptions options;
    db::ResultLayout layout;
    std::vector<int> deferred;   // source columns of references inserted NULL, then set
    std::set<uint32_t> early;    // placeholder rows deleted before the inserts
    std::vector<size_t> parents; // items this one references (other tables)
};

std::string joined(const std::vector<std::string>& names, const char* separator = ", ")
{
    std::string out;
    for (const std::string& n : names)
        out += (out.empty() ? "" : separator) + n;
    return out;
}

// A key's text as the target's equality sees it (letter case, trailing blanks).
std::string foldedKey(const db::MemTable& t, uint32_t phys, const std::vector<int>& cols,
                      const std::vector<const script::TargetColumn*>& info)
{
    std::string key;
    for (size_t i = 0; i < cols.size(); ++i) {
        // A NULL gets a text of its own, led by a control character, so that it does not meet a
        // column holding the word null.
        std::string v = t.isNull(phys, cols[i]) ? std::string("\x01null") : t.textAt(phys, cols[i]);
        // Trailing blanks go and ASCII capitals become small, each only where the target column's
        // equality ignores the difference: with both flags "Ab " and "AB" give "ab", with neither
        // they stay apart.
        if (info[i] && info[i]->padSpace)
            while (!v.empty() && v.back() == ' ')
                v.pop_back();
        if (info[i] && info[i]->foldsCase)
            for (char& c : v)
                if (c >= 'A' && c <= 'Z')
                    c = static_cast<char>(c - 'A' + 'a');
        key += v;
        // The end mark after each column keeps the parts apart: ("a", "bc") and ("ab", "c") would
        // otherwise give the same key.
        key += '\x1f';
    }
    return key;
}

// The markers (and cells) of a table changed for one phase, put back when it ends.
class Rewrite {
public:
    Rewrite(db::MemTable& t, int markerCol) : t_(t), marker_(markerCol) {}
    ~Rewrite()
    {
        // Undone in reverse order, so a cell changed twice ends with the value it had before the
        // first change. As this is a destructor, the table is also restored when the generator
        // throws.
        for (auto it = cells_.rbegin(); it != cells_.rend(); ++it)
            t_.setValueAt(it->phys, it->col, it->value);
    }
    Rewrite(const Rewrite&) = delete;
    Rewrite& operator=(const Rewrite&) = delete;

    void set(uint32_t phys, int col, const db::Value& v)
    {
        // The old value is saved before the cell is overwritten; the destructor has no other
        // source for it.
        cells_.push_back({phys, col, t_.valueAt(phys, col)});
        t_.setValueAt(phys, col, v);
    }
    // An empty marker is stored as NULL, the form markerText() reads back as "": the row then
    // takes no part in the phase.
    void mark(uint32_t phys, std::string_view marker)
    {
        set(phys, marker_, marker.empty() ? db::Value::null() : db::Value::fromText(marker));
    }

private:
    struct Cell {
        uint32_t phys;
        int col;
        db::Value value;
    };
    // Held by reference: the table must outlive the Rewrite, and code that reads it meanwhile sees
    // the changed cells.
    db::MemTable& t_;
    int marker_;
    std::vector<Cell> cells_;
};

std::string markerText(const db::MemTable& t, uint32_t phys, int col)
{
    return t.isNull(phys, col) ? std::string() : t.textAt(phys, col);
}

// The steps of the script, in the order they are written. EarlyDeletes and Deletes share the
// placeholder rows between them, by Item::early; SetReferences and ClearReferences write something
// only for tables with deferred columns.
enum class Phase { EarlyDeletes, Inserts, SetReferences, Updates, ClearReferences, Deletes };

} // namespace

// Collects the lines of the other overload. When that one throws, the caller gets no partial
// script.
std::vector<std::string> DatabaseCompare::combinedScript(int target, const CombinedScriptOptions& options)
{
    std::vector<std::string> lines;
    combinedScript(target, options, [&](std::string_view line) { lines.emplace_back(line); });
    return lines;
}

// Gathers the differing tables, orders them by the target's foreign keys, then runs the generator
// once per table and phase. All ordering is settled before the first line is sent, so a
// ScriptOrderError leaves the sink untouched; a db::DbError from the generator can come after
// lines were already passed on.
void DatabaseCompare::combinedScript(int target, const CombinedScriptOptions& options,
                                     const std::function<void(std::string_view line)>& sink)
{
    checkIdle("combinedScript");
    if (target < 0 || target > 1 || !settings_.keepForScript[target])
        throw std::logic_error("DatabaseCompare::combinedScript: the run kept nothing for this direction");
    const int source = 1 - target;
    const db::DbKind kind = sides_[target].kind.value_or(db::DbKind::PostgreSQL);
    const sql::Dialect d = sql::dialectForKind(kind);
    const char* targetSide = target == 0 ? "first" : "second";
    // The one-sided status that means the target lacks the table; the other one means only the
    // target has it.
    const TableStatus onlySource = source == 0 ? TableStatus::OnlyFirst : TableStatus::OnlySecond;

    // Remarks for the top of the script. They are sent by begin(), so a script without a single
    // statement does not show them either.
    std::vector<std::string> head;
    std::vector<Item> items;
    for (size_t i = 0; i < results_.size(); ++i) {
        const TableResult& r = results_[i];
        // A table the target lacks has an empty name there and is named as the source spells it.
        const std::string name = r.pair.name[target].empty() ? r.pair.name[source] : r.pair.name[target];
        // A table left out since the run (its check box cleared, a filter) is not written.
        const auto now = std::find_if(pairs_.begin(), pairs_.end(), [&](const TablePair& p) {
            return p.name[0] == r.pair.name[0] && p.name[1] == r.pair.name[1];
        });
        if (now != pairs_.end() && !now->selected()) {
            // An equal table would have added no statement, so leaving it out is not worth a
            // remark.
            if (r.status != TableStatus::Equal)
                head.push_back("Table " + name + " was left out of this script by choice.");
            continue;
        }
        switch (r.status) {
        case TableStatus::OnlyFirst:
        case TableStatus::OnlySecond:
            head.push_back(
                r.status == onlySource
                    ? "Table " + name +
                          " is missing in the target database: this script cannot create it; left out."
                    : "Table " + name + " is only in the target database: its rows are left as they are.");
            continue;
        case TableStatus::NoKey:
            head.push_back("Table " + name + " was not compared (" + r.message + "); left out.");
            continue;
        case TableStatus::Error:
            head.push_back("Table " + name + " was not compared (error: " + r.message + "); left out.");
            continue;
        case TableStatus::Stopped:
        case TableStatus::Waiting:
        case TableStatus::Running:
        case TableStatus::Skipped:
            head.push_back("Table " + name + " was not compared (the run was stopped); left out.");
            continue;
        case TableStatus::Equal:
            continue;
        case TableStatus::Different:
            break;
        }
        auto kept = impl_->kept.find(i);
        if (kept == impl_->kept.end() || !kept->second.session)
            continue; // only columns differ: no row to write
        Impl::Kept& k = kept->second;
        // This lookup wants the exact spelling, which holds because the pair's name was taken from
        // this same catalog.
        const CatalogTable* cat = catalogs_[target].table(r.pair.name[target]);
        if (!k.described[target] || !cat) {
            head.push_back("Table " + name + ": the target's catalog could not be read; left out.");
            continue;
        }
        // The statements find their rows by the key. A key chosen by hand may match several target
        // rows, and one update or delete would then hit them all, so the table is left out.
        if (!script::keyIsUnique(k.table[target], r.pair.key)) {
            head.push_back("Table " + name + ": the key (" + joined(r.pair.key, ",") +
                           ") is no primary key or unique constraint of the target table; left out.");
            continue;
        }
        Item it;
        it.result = i;
        it.pair = &r.pair;
        it.catalog = cat;
        // The source side's result carries the markers, so it is the table the phases rewrite and
        // the generator reads; the target's result goes along in the options.
        const SessionResults& res = k.session->results();
        it.source = res.tables[source];
        it.target = res.tables[target];
        it.layout = db::resultLayout(*it.source);
        script::ScriptOptions& o = it.options;
        o.tableName = k.tableName[target];
        o.keyColumns = r.pair.key;
        o.comparisonKeys = r.pair.key;
        o.quoteColumnNames = options.quoteNames;
        o.dialect = d;
        // The transaction is opened and committed once around all tables, by begin() and the last
        // line; a transaction per table would commit before the later phases ran.
        o.singleTransaction = false;
        o.target = it.target;
        o.targetRow = engine::CounterpartFinder(*it.source, *it.target, r.pair.key);
        o.table = k.table[target];
        o.targetColumns = k.table[target].columns;
        o.ignoredColumns = settings_.compare.ignoredColumns;
        if (!r.columnsOnlyFirst.empty() || !r.columnsOnlySecond.empty()) {
            // Only the columns the target lacks are named: for target 1 the source is side 0, so
            // these are columnsOnlyFirst. Columns that only the target has get no remark here.
            const auto& missing = source == 0 ? r.columnsOnlyFirst : r.columnsOnlySecond;
            if (!missing.empty())
                head.push_back("Table " + name + ": column(s) " + joined(missing) +
                               " are not in the target table; left out of its statements.");
        }
        items.push_back(std::move(it));
    }

    // The references among the tables written (from the target's catalog).
    std::map<std::string, size_t> byName;
    for (size_t i = 0; i < items.size(); ++i)
        byName[items[i].pair->name[target]] = i;
    // A foreign key between two written tables: child holds it, parent is referenced, both as
    // indexes into items.
    struct Edge {
        size_t child, parent;
        const CatalogForeignKey* fk;
        bool nullable;
    };
    std::vector<Edge> edges;
    for (size_t i = 0; i < items.size(); ++i)
        for (const CatalogForeignKey& fk : items[i].catalog->foreignKeys) {
            // A reference to a table that is not among the items puts no constraint on the order,
            // since the script changes no row there.
            auto p = byName.find(fk.referencedTable);
            if (p == byName.end() || p->second == i)
                continue; // a self-reference is ordered by the generator
            // One nullable column is enough: under SQL's default matching a row with a NULL in any
            // column of the key is not checked. A key (a NOT NULL, b nullable) can thus be broken
            // by emptying b alone.
            const bool nullable =
                std::any_of(fk.columns.begin(), fk.columns.end(),
                            [&](const std::string& c) { return items[i].catalog->nullable(c); });
            edges.push_back({i, p->second, &fk, nullable});
        }

    // Cycles: the strongly connected tables (Tarjan). In each, the nullable references are
    // broken (inserted NULL, set afterwards; cleared before the deletes); what still cycles
    // goes through NOT NULL columns.
    const size_t n = items.size();
    // For each table the indexes of the edges it is the child of, so the search below follows
    // references from child to parent.
    std::vector<std::vector<size_t>> out(n);
    for (size_t e = 0; e < edges.size(); ++e)
        out[edges[e].child].push_back(e);
    // An index of -1 means not visited yet; low is the smallest index known to be reachable among
    // the tables still on the stack; comp numbers the finished groups.
    std::vector<int> index(n, -1), low(n, 0), comp(n, -1);
    std::vector<bool> onStack(n, false);
    std::vector<size_t> stack;
    int counter = 0, comps = 0;
    // Two tables that reference each other: the first gets index 0, the second 1; the second finds
    // the first on the stack and lowers its low to 0, which passes back up, and both leave the
    // stack as one group. The recursion goes as deep as the longest chain of references it
    // follows.
    std::function<void(size_t)> visit = [&](size_t v) {
        index[v] = low[v] = counter++;
        stack.push_back(v);
        onStack[v] = true;
        for (size_t e : out[v]) {
            const size_t w = edges[e].parent;
            if (index[w] < 0) {
                visit(w);
                low[v] = std::min(low[v], low[w]);
            } else if (onStack[w]) {
                // Tables off the stack belong to a finished group. Counting them would merge
                // groups that are linked in one direction only.
                low[v] = std::min(low[v], index[w]);
            }
        }
        // Nothing below reaches further up than v, so v and everything above it on the stack form
        // one group. A table in no cycle makes a group of its own.
        if (low[v] == index[v]) {
            for (;;) {
                const size_t w = stack.back();
                stack.pop_back();
                onStack[w] = false;
                comp[w] = comps;
                if (w == v)
                    break;
            }
            ++comps;
        }
    };
    for (size_t v = 0; v < n; ++v)
        if (index[v] < 0)
            visit(v);
    std::vector<bool> active(edges.size(), true);
    // Only references inside a group are broken; a nullable reference between two groups stays
    // active and simply orders the tables. Every nullable one inside a group is broken, even where
    // a single one would open the cycle.
    for (size_t e = 0; e < edges.size(); ++e)
        if (comp[edges[e].child] == comp[edges[e].parent] && edges[e].nullable) {
            active[e] = false;
            Item& it = items[edges[e].child];
            for (const std::string& c : edges[e].fk->columns) {
                // Of a composite key only the columns that allow NULL are deferred; the others are
                // inserted with their values at once.
                if (!it.catalog->nullable(c))
                    continue;
                const int col = db::findQueryField(*it.source, it.layout, c);
                // A column may belong to several foreign keys and is listed once, so it is emptied
                // and set only once.
                if (col >= 0 && std::find(it.deferred.begin(), it.deferred.end(), col) == it.deferred.end())
                    it.deferred.push_back(col);
            }
        }
    // The order, referenced tables first: Kahn over the references left; what cannot be
    // ordered is a cycle through NOT NULL columns.
    std::vector<size_t> order;
    {
        // Counts references, not tables: two foreign keys to the same parent count 2, and placing
        // that parent takes off both.
        std::vector<size_t> waiting(n, 0);
        for (size_t e = 0; e < edges.size(); ++e)
            if (active[e])
                ++waiting[edges[e].child];
        std::vector<bool> placed(n, false);
        // Example with item 0 referencing item 1: the counts are 1 and 0, so the first pass places
        // 1 and lowers the count of 0, the second places 0, and the order is 1, 0. Each pass
        // places at least one table or ends in the cycle branch, so the loop ends.
        for (;;) {
            bool progress = false;
            for (size_t v = 0; v < n; ++v)
                if (!placed[v] && waiting[v] == 0) {
                    placed[v] = true;
                    order.push_back(v);
                    progress = true;
                    for (size_t e = 0; e < edges.size(); ++e)
                        if (active[e] && edges[e].parent == v)
                            --waiting[edges[e].child];
                }
            // Also true at once when there are no items.
            if (order.size() == n)
                break;
            if (progress)
                continue;
            // A cycle through NOT NULL references.
            std::vector<std::string> tables;
            std::vector<std::string> notDeferrable;
            for (size_t v = 0; v < n; ++v)
                if (!placed[v])
                    tables.push_back(items[v].pair->name[target]);
            for (size_t e = 0; e < edges.size(); ++e)
                if (active[e] && !placed[edges[e].child] && !placed[edges[e].parent] &&
                    !edges[e].fk->deferrable)
                    notDeferrable.push_back(items[edges[e].child].pair->name[target] + "." +
                                            edges[e].fk->name);
            if (!options.deferChecks)
                throw ScriptOrderError(
                    "the tables " + joined(tables) + " of the " + targetSide +
                    " side reference each other through NOT NULL columns: no order of inserts "
                    "and deletes satisfies their foreign keys (defer the checks to write it "
                    "anyway)");
            // Asked of PostgreSQL only, since its "set constraints" reaches nothing but deferrable
            // constraints; the switches used for MySQL and SQLite do not depend on how a key was
            // declared.
            if (kind == db::DbKind::PostgreSQL && !notDeferrable.empty())
                throw ScriptOrderError(
                    "the tables " + joined(tables) + " of the " + targetSide +
                    " side reference each other through NOT NULL columns, and the foreign key(s) " +
                    joined(notDeferrable) +
                    " are not deferrable: \"set constraints all deferred\" cannot defer them");
            // The start of this text also serves as the flag that checks are switched: the test
            // for `deferring` below looks for it, so the two wordings must change together.
            head.push_back("Foreign-key checks are deferred to the commit: the tables " + joined(tables) +
                           " reference each other through NOT NULL columns.");
            // Any order will do for the rest: the checks wait for the commit.
            for (size_t v = 0; v < n; ++v)
                if (!placed[v]) {
                    placed[v] = true;
                    order.push_back(v);
                }
            break;
        }
    }
    const bool deferring =
        options.deferChecks && std::any_of(head.begin(), head.end(), [](const std::string& h) {
            return h.rfind("Foreign-key checks are deferred", 0) == 0;
        });

    // Deletes that free a key value an insert of the same table takes under the target's
    // equality (a key that differs in case or trailing blanks): before the inserts.
    for (Item& it : items) {
        std::vector<int> cols;
        std::vector<const script::TargetColumn*> info;
        // Where no key column folds case or blanks, two keys that differ here differ for the
        // target too, and no insert can collide with a row still to be deleted.
        bool folds = false;
        for (const std::string& k : it.pair->key) {
            cols.push_back(db::findQueryField(*it.source, it.layout, k));
            info.push_back(it.options.table.column(k));
            folds = folds || (info.back() && (info.back()->foldsCase || info.back()->padSpace));
        }
        if (!folds || std::find(cols.begin(), cols.end(), -1) != cols.end())
            continue;
        // Example: the source has key "abc", the target "ABC", compared as different, so one is
        // inserted and the other deleted. A target that ignores case would refuse the insert while
        // "ABC" is there. Both fold to "abc", so that delete goes early.
        std::set<std::string> inserted;
        for (int pos = 0; pos < it.source->rowCount(); ++pos) {
            const uint32_t phys = it.source->physAt(pos);
            if (db::markerKind(markerText(*it.source, phys, it.layout.marker)) == db::MarkerKind::Missing)
                inserted.insert(foldedKey(*it.source, phys, cols, info));
        }
        // A second pass, because a row to delete may stand before the insert it collides with; the
        // set must be complete first.
        for (int pos = 0; pos < it.source->rowCount(); ++pos) {
            const uint32_t phys = it.source->physAt(pos);
            if (db::markerKind(markerText(*it.source, phys, it.layout.marker)) ==
                    db::MarkerKind::Placeholder &&
                inserted.count(foldedKey(*it.source, phys, cols, info)))
                it.early.insert(phys);
        }
    }

    // ---- writing ----
    bool started = false;
    // Writes everything that precedes the first statement, once. emit() calls it only when it has
    // rows to write, which is how a comparison with nothing to do yields no lines at all.
    auto begin = [&] {
        if (started)
            return;
        started = true;
        for (const std::string& h : head)
            sink("-- " + h);
        if (!head.empty())
            sink("");
        const std::vector<std::string> block = script::sessionSettings(d, true);
        for (const std::string& l : block)
            sink(l);
        if (!block.empty())
            sink("");
        sink(script::beginTransactionLine(d));
        sink("");
        if (deferring) {
            switch (kind) {
            case db::DbKind::PostgreSQL:
                sink("set constraints all deferred;");
                break;
            case db::DbKind::MySQL:
                sink("set foreign_key_checks = 0;");
                break;
            case db::DbKind::SQLite:
                sink("pragma defer_foreign_keys = on;");
                break;
            }
            sink("");
        }
    };
    const std::vector<std::string> block = script::sessionSettings(d, true);
    // One table's statements of one phase: the generator's lines without its session block.
    auto emit = [&](Item& it, Phase phase, bool dry = false) {
        db::MemTable& t = *it.source;
        const int mc = it.layout.marker;
        Rewrite rewrite(t, mc);
        bool any = false;
        for (int pos = 0; pos < t.rowCount(); ++pos) {
            const uint32_t phys = t.physAt(pos);
            // Read before anything is rewritten: it decides both the row's kind and whether its
            // marker must change.
            const std::string marker = markerText(t, phys, mc);
            const db::MarkerKind mk = db::markerKind(marker);
            if (mk == db::MarkerKind::None)
                continue;
            std::string wanted; // the marker this phase writes the row with ("" = nothing)
            switch (phase) {
            case Phase::EarlyDeletes:
                if (mk == db::MarkerKind::Placeholder && it.early.count(phys))
                    wanted = marker;
                break;
            case Phase::Inserts:
                if (mk == db::MarkerKind::Missing) {
                    wanted = marker;
                    // The references are emptied for this phase only; SetReferences finds the real
                    // values in place again.
                    for (int c : it.deferred)
                        if (!t.isNull(phys, c))
                            rewrite.set(phys, c, db::Value::null());
                }
                break;
            case Phase::SetReferences:
                // The inserted row is now marked as one with changed fields, so the generator
                // writes an update of just those. Columns count from 0 and marker fields from 1:
                // with columns 2 and 4 deferred and only 4 filled, the marker names field 5. A
                // reference that is NULL anyway needs no update.
                if (mk == db::MarkerKind::Missing)
                    for (int c : it.deferred)
                        if (!t.isNull(phys, c))
                            db::appendMarkerField(wanted, c + 1);
                break;
            case Phase::Updates:
                // Updates come after the inserts, so a changed reference may point to a new row,
                // and before the deletes, so rows have let go of a parent that is about to go.
                if (mk == db::MarkerKind::Changed)
                    wanted = marker;
                break;
            case Phase::ClearReferences:
                // Rows deleted early are gone by now and are passed over. For the rest, the NULL
                // already in the cell is the value the update writes, which frees the tables of a
                // cycle to be deleted in any order.
                if (mk == db::MarkerKind::Placeholder && !it.early.count(phys))
                    for (int c : it.deferred)
                        if (t.isNull(phys, c)) // a placeholder holds only its key: the rest is NULL
                            db::appendMarkerField(wanted, c + 1);
                break;
            case Phase::Deletes:
                if (mk == db::MarkerKind::Placeholder && !it.early.count(phys))
                    wanted = marker;
                break;
            }
            // Rows of other phases have an empty `wanted` and lose their marker for the while:
            // during Inserts, for example, the changed rows and the placeholders are silent.
            if (wanted != marker)
                rewrite.mark(phys, wanted);
            any = any || !wanted.empty();
        }
        // Returns before begin(), so a table without rows in this phase opens no transaction.
        if (!any)
            return;
        if (dry) { // only whether the generator finds an order
            // The output is dropped; what counts is whether the call throws. begin() is not
            // called, so a trial leaves no trace in the script.
            script::GenerateUpdateScript(t, it.options, [](std::string_view) {});
            return;
        }
        begin();
        size_t skip = 0;
        bool inBlock = true;
        script::GenerateUpdateScript(t, it.options, [&](std::string_view line) {
            // The generator starts its output with the session block that begin() has already
            // sent. Leading lines found in that block are dropped, with the one blank line after
            // them; from the first other line on everything passes, even a line that happens to
            // equal one of the block.
            if (inBlock) {
                if (std::find(block.begin(), block.end(), line) != block.end()) {
                    ++skip;
                    return;
                }
                inBlock = false;
                if (skip > 0 && line.empty())
                    return;
            }
            sink(line);
        });
    };
    // A self-reference whose rows refer to each other in a ring (no parent comes first): when
    // its columns allow NULL, its inserts go in with the reference NULL and set it afterwards,
    // and its deletes clear it first; the generator then orders nothing by it.
    for (Item& it : items) {
        for (const CatalogForeignKey& fk : it.catalog->foreignKeys) {
            // Here all columns must allow NULL, unlike the test between tables above, because all
            // of them are deferred.
            if (fk.referencedTable != it.pair->name[target] ||
                !std::all_of(fk.columns.begin(), fk.columns.end(),
                             [&](const std::string& c) { return it.catalog->nullable(c); }))
                continue;
            bool ordered = true;
            try {
                // Both directions are tried, since the rows inserted and the rows deleted can each
                // form a ring. With several self-references, the later ones are tried with the
                // earlier ones already deferred.
                emit(it, Phase::Inserts, true);
                emit(it, Phase::Deletes, true);
            } catch (const db::DbError&) {
                ordered = false;
            }
            if (ordered)
                continue;
            for (const std::string& c : fk.columns) {
                const int col = db::findQueryField(*it.source, it.layout, c);
                if (col >= 0 && std::find(it.deferred.begin(), it.deferred.end(), col) == it.deferred.end())
                    it.deferred.push_back(col);
            }
            // Without this the generator would still look for parents first by this reference and
            // fail again. The matching entry is found by its columns, in order and without regard
            // to ASCII letter case. The options hold this call's own table description, so a later
            // script starts with the full list.
            std::erase_if(it.options.table.selfReferences, [&](const script::SelfReference& r) {
                return r.columns.size() == fk.columns.size() &&
                       std::equal(r.columns.begin(), r.columns.end(), fk.columns.begin(),
                                  [](const std::string& a, const std::string& b) {
                                      return db::text::sameAsciiName(a, b);
                                  });
            });
        }
    }
    // `order` has the referenced tables first, so deletes walk it backwards: with customers before
    // orders, the orders go first and then the customers they point to.
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        emit(items[*it], Phase::EarlyDeletes);
    for (size_t v : order)
        emit(items[v], Phase::Inserts);
    // A loop of its own after all inserts: in a cycle the referenced row may belong to a table
    // that comes later in the order.
    for (size_t v : order)
        emit(items[v], Phase::SetReferences);
    for (size_t v : order)
        emit(items[v], Phase::Updates);
    // Complete for every table before the first delete, because in a cycle either table may hold
    // the reference that blocks the other's delete.
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        emit(items[*it], Phase::ClearReferences);
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        emit(items[*it], Phase::Deletes);
    // No phase had a row to write: there is no open transaction to commit.
    if (!started)
        return;
    // MySQL's switch is a session variable that outlasts the transaction, so it is set back by
    // hand; the PostgreSQL and SQLite settings end with the transaction.
    if (deferring && kind == db::DbKind::MySQL) {
        sink("set foreign_key_checks = 1;");
        sink("");
    }
    sink(script::kCommitLine);
}

} // namespace qv::session
