#include "script/ScriptGenerator.h"

#include "db/KeyText.h"
#include "db/MarkerColumns.h"
#include "db/MessageLanguage.h"
#include "db/MarkerValues.h"
#include "db/ResultLayout.h"
#include "script/TargetTable.h"
#include "script/ValueLimits.h"
#include "sql/ExactText.h"

#include <map>
#include <ostream>
#include <queue>
#include <stdexcept>
#include <unordered_map>

namespace qv::script {

using db::DbError;
using db::MemTable;

const char* const kUtcSessionZone = "set time_zone = '+00:00';";
const char* const kCommitLine = "commit;";

const char* beginTransactionLine(Dialect d)
{
    return d == Dialect::MySQL ? "start transaction;" : "begin;";
}

std::vector<std::string> sessionSettings(Dialect d, bool dateTimes)
{
    switch (d) {
    case Dialect::PostgreSQL:
        return {"set standard_conforming_strings = on;", "set client_encoding = 'UTF8';"};
    case Dialect::MySQL: {
        std::vector<std::string> block = {
            "set names utf8mb4;",
            "set sql_mode = trim(both ',' from replace(concat(',', @@sql_mode, ','), "
            "',NO_BACKSLASH_ESCAPES,', ','));"};
        if (dateTimes)
            block.emplace_back(kUtcSessionZone);
        return block;
    }
    case Dialect::SQLite:
        break;
    }
    return {};
}

namespace {

// Writes the statements through emit(std::string_view) for each line. One template so
// that the list, callback and stream forms share every step.
template <class Emit> class Generator {
public:
    Generator(MemTable& src, const ScriptOptions& opt, Emit& emit) : src_(src), opt_(opt), emit_(emit) {}

    void run()
    {
        if (opt_.keyColumns.empty())
            throw DbError("No key columns given for the script");
        findLayout();
        const int rows = src_.rowCount();
        int pos = 0;
        try {
            checkValues();
            computeOrder();
            for (int i = 0; i < rows; ++i) {
                pos = walk_.empty()                        ? i
                      : i < static_cast<int>(walk_.size()) ? walk_[static_cast<size_t>(i)]
                                                           : rows;
                if (pos >= rows)
                    break;
                const uint32_t phys = src_.physAt(pos);
                const std::string_view marker = markerOf(phys);
                const db::MarkerKind kind = db::markerKind(marker);
                if (kind == db::MarkerKind::None)
                    continue;
                bool written = true;
                if (kind == db::MarkerKind::Missing)
                    writeInsert(phys);
                else if (kind == db::MarkerKind::Placeholder)
                    writeDelete(phys);
                else
                    written = writeUpdate(phys, marker);
                if (written)
                    emit_(std::string_view());
            }
            if (started_ && opt_.singleTransaction) {
                emit_(std::string_view(kCommitLine));
                emit_(std::string_view());
            }
        } catch (...) {
            src_.setRecNo(pos);
            throw;
        }
        for (int c = 0; c < queryCols_; ++c)
            if (!targetName_[c] && !leftOut_[static_cast<size_t>(c)])
                report_.skippedColumns.push_back(src_.column(c).name);
        if (rows > 0) {
            // The walk ends as a data set's does: on the last row, past its end.
            src_.last();
            src_.next();
        }
    }

private:
    void findLayout()
    {
        const int n = src_.columnCount();
        // The marker column is the wrapper's last column; a query column of the same name
        // earlier in the table must not be taken for it.
        markerCol_ = n > 0 && db::sameFieldName(src_.column(n - 1).name, db::kMarkerColumn)
                         ? n - 1
                         : src_.fieldByName(db::kMarkerColumn);
        queryCols_ = markerCol_;
        if (queryCols_ > 0 && src_.column(queryCols_ - 1).name == db::kRowMarkColumn)
            --queryCols_;
        markerIsBytes_ = db::storageOf(src_.column(markerCol_).type) == db::Storage::Bytes;
        targetName_.clear();
        for (int c = 0; c < queryCols_; ++c)
            targetName_.push_back(targetSpelling(src_.column(c).name));
        // Columns the catalog describes; generated and ignored ones are never written.
        catalog_.assign(static_cast<size_t>(queryCols_), nullptr);
        leftOut_.assign(static_cast<size_t>(queryCols_), false);
        for (int c = 0; c < queryCols_; ++c) {
            const size_t i = static_cast<size_t>(c);
            if (targetName_[i] && opt_.table.found)
                catalog_[i] = opt_.table.column(*targetName_[i]);
            bool ignored = false;
            for (const std::string& n : opt_.ignoredColumns)
                ignored = ignored || db::sameFieldName(n, src_.column(c).name);
            if (ignored || (catalog_[i] && catalog_[i]->generated)) {
                leftOut_[i] = true;
                targetName_[i].reset();
            }
        }
        targetTypes_.assign(static_cast<size_t>(queryCols_), db::FieldType::ftUnknown);
        if (!opt_.target)
            return;
        const db::ResultLayout layout = db::resultLayout(*opt_.target);
        for (int c = 0; c < queryCols_; ++c) {
            const int tc = db::findQueryField(*opt_.target, layout, src_.column(c).name);
            if (tc >= 0)
                targetTypes_[static_cast<size_t>(c)] = opt_.target->column(tc).type;
        }
        for (const std::string& k : opt_.keyColumns)
            targetKeyCols_.push_back(db::findQueryField(*opt_.target, layout, k));
    }

    db::FieldType targetType(int col) const
    {
        return col >= 0 && col < queryCols_ ? targetTypes_[static_cast<size_t>(col)]
                                            : db::FieldType::ftUnknown;
    }

    // Whether a column's values may be refused by the target (checked before any line is
    // written): anything into a Boolean, floating point outside PostgreSQL (NaN,
    // infinities), texts into PostgreSQL (NUL).
    bool mayBeRefused(int col) const
    {
        const db::FieldType ft = src_.column(col).type, tt = targetType(col);
        return (tt == db::FieldType::ftBoolean && ft != db::FieldType::ftBoolean) ||
               (db::storageOf(ft) == db::Storage::Double && opt_.dialect != Dialect::PostgreSQL) ||
               (db::isTextType(ft) && opt_.dialect == Dialect::PostgreSQL);
    }

    // A script is written whole or not at all: the values the target could refuse are
    // tried first, for every row and column that a statement would write.
    void checkValues()
    {
        std::vector<int> cols;
        for (int c = 0; c < queryCols_; ++c)
            if (targetName_[c] &&
                (mayBeRefused(c) || limited(c) ||
                 (catalog_[static_cast<size_t>(c)] && catalog_[static_cast<size_t>(c)]->identityAlways)))
                cols.push_back(c);
        if (cols.empty())
            return;
        std::vector<bool> risky(static_cast<size_t>(queryCols_), false);
        for (int c : cols)
            risky[static_cast<size_t>(c)] = true;
        auto check = [this](uint32_t phys, int col) {
            if (mayBeRefused(col))
                literal(phys, col);
            if (limited(col))
                checkFits(phys, col);
        };
        const int rows = src_.rowCount();
        for (int pos = 0; pos < rows; ++pos) {
            const uint32_t phys = src_.physAt(pos);
            const std::string_view marker = markerOf(phys);
            const db::MarkerKind kind = db::markerKind(marker);
            if (kind == db::MarkerKind::None || kind == db::MarkerKind::Placeholder)
                continue;
            line_.clear();
            if (kind == db::MarkerKind::Missing) {
                for (int c : cols)
                    check(phys, c);
                continue;
            }
            const std::string list(marker);
            db::forEachMarkerItem(list, [&](std::string_view item) {
                const int col = markerColumn(item);
                if (risky[static_cast<size_t>(col)])
                    check(phys, col);
                // PostgreSQL sets an identity column "generated always" only to its default.
                const TargetColumn* tc = catalog_[static_cast<size_t>(col)];
                if (tc && tc->identityAlways && targetName_[col] && opt_.dialect == Dialect::PostgreSQL)
                    refuse(phys, col,
                           db::englishMessages() ? "PostgreSQL does not change a column generated always as identity"
                                                 : "PostgreSQL не изменяет колонку generated always as identity");
            });
        }
    }

    // ---- the order of the statements (see ScriptOptions::table) ----

    struct Statement {
        int pos;
        uint32_t phys;
        db::MarkerKind kind;
        int64_t targetPhys; // the target's row it changes or deletes, or -1
    };

    // A set of the table's columns in the source, in the target's result and in the catalog.
    struct ColumnSet {
        std::vector<int> src, tgt;
        std::vector<const TargetColumn*> info;
    };

    bool mapColumns(const std::vector<std::string>& names, const db::ResultLayout& layout,
                    ColumnSet& set) const
    {
        for (const std::string& n : names) {
            const int sc = src_.findField(n);
            const int tc = db::findQueryField(*opt_.target, layout, n);
            if (sc < 0 || sc >= queryCols_ || tc < 0)
                return false;
            set.src.push_back(sc);
            set.tgt.push_back(tc);
            set.info.push_back(opt_.table.column(n));
        }
        return !names.empty();
    }

    // Letters as an equality that ignores case and accents sees them: ASCII, Latin-1 and
    // Cyrillic capitals in lower case, Latin-1 accented letters as their base letter. Coarse
    // on purpose: two values taken for equal here only move a statement earlier.
    static std::string foldCase(std::string_view s)
    {
        static constexpr char kLatin1[] =
            "aaaaaaaceeeeiiiidnooooo\0ouuuuytsaaaaaaaceeeeiiiidnooooo\0ouuuuyty";
        std::string out;
        out.reserve(s.size());
        for (size_t i = 0; i < s.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(s[i]);
            const unsigned char next = i + 1 < s.size() ? static_cast<unsigned char>(s[i + 1]) : 0;
            if (c >= 'A' && c <= 'Z') {
                out += static_cast<char>(c - 'A' + 'a');
            } else if (c == 0xC3 && next >= 0x80 && next <= 0xBF && kLatin1[next - 0x80]) {
                out += kLatin1[next - 0x80];
                ++i;
            } else if (c == 0xD0 && next >= 0x90 && next <= 0x9F) { // А..П
                out += static_cast<char>(0xD0);
                out += static_cast<char>(next + 0x20);
                ++i;
            } else if (c == 0xD0 && next >= 0xA0 && next <= 0xAF) { // Р..Я
                out += static_cast<char>(0xD1);
                out += static_cast<char>(next - 0x20);
                ++i;
            } else if (c == 0xD0 && next >= 0x80 && next <= 0x8F) { // Ѐ..Џ
                out += static_cast<char>(0xD1);
                out += static_cast<char>(next + 0x10);
                ++i;
            } else {
                out += static_cast<char>(c);
            }
        }
        return out;
    }

    // The text a row's cells of a column set compare by under the table's equality; nothing
    // when one is NULL (NULLs never collide).
    static std::optional<std::string> foldedKey(const MemTable& t, uint32_t phys,
                                                const std::vector<int>& cols,
                                                const std::vector<const TargetColumn*>& info)
    {
        std::string key;
        for (size_t i = 0; i < cols.size(); ++i) {
            if (t.isNull(phys, cols[i]))
                return std::nullopt;
            std::string v = t.valueAt(phys, cols[i]).asString();
            if (info[i] && info[i]->padSpace)
                while (!v.empty() && v.back() == ' ')
                    v.pop_back();
            if (info[i] && info[i]->foldsCase)
                v = foldCase(v);
            key += v;
            key += '\x1f';
        }
        return key;
    }

    // Fills walk_ when the table's unique keys or foreign keys to itself need another order
    // than the table's: a statement that gives up a value before the one that takes it.
    void computeOrder()
    {
        walk_.clear();
        const TargetTable& tt = opt_.table;
        if (!tt.found || !opt_.target || !opt_.targetRow ||
            (tt.uniqueKeys.empty() && tt.selfReferences.empty()))
            return;
        std::vector<Statement> st;
        for (int pos = 0; pos < src_.rowCount(); ++pos) {
            const uint32_t phys = src_.physAt(pos);
            const db::MarkerKind kind = db::markerKind(markerOf(phys));
            if (kind != db::MarkerKind::None)
                st.push_back({pos, phys, kind, kind == db::MarkerKind::Missing ? -1 : opt_.targetRow(phys)});
        }
        if (st.size() < 2)
            return;
        const db::ResultLayout layout = db::resultLayout(*opt_.target);
        const size_t n = st.size();
        std::vector<std::vector<size_t>> before(n); // before[a]: statements that must follow a
        std::vector<size_t> waiting(n, 0);
        bool any = false;
        auto edge = [&](size_t a, size_t b) {
            if (a == b)
                return;
            before[a].push_back(b);
            ++waiting[b];
            any = true;
        };
        // The set's value before (the target's row) and after (the source's row) a statement.
        auto oldKey = [&](const Statement& s, const ColumnSet& c) -> std::optional<std::string> {
            if (s.kind == db::MarkerKind::Missing || s.targetPhys < 0)
                return std::nullopt;
            return foldedKey(*opt_.target, static_cast<uint32_t>(s.targetPhys), c.tgt, c.info);
        };
        auto newKey = [&](const Statement& s, const ColumnSet& c) -> std::optional<std::string> {
            if (s.kind == db::MarkerKind::Placeholder)
                return std::nullopt;
            return foldedKey(src_, s.phys, c.src, c.info);
        };
        for (const std::vector<std::string>& unique : tt.uniqueKeys) {
            ColumnSet c;
            if (!mapColumns(unique, layout, c))
                continue;
            std::unordered_map<std::string, std::vector<size_t>> given;
            std::vector<std::optional<std::string>> taken(n);
            for (size_t i = 0; i < n; ++i) {
                const auto o = oldKey(st[i], c), nw = newKey(st[i], c);
                if (st[i].kind == db::MarkerKind::Changed && o == nw)
                    continue; // keeps its own value
                if (o)
                    given[*o].push_back(i);
                taken[i] = nw;
            }
            for (size_t i = 0; i < n; ++i)
                if (taken[i])
                    if (auto it = given.find(*taken[i]); it != given.end())
                        for (size_t g : it->second)
                            edge(g, i);
        }
        for (const SelfReference& ref : tt.selfReferences) {
            ColumnSet child, parent;
            if (!mapColumns(ref.columns, layout, child) || !mapColumns(ref.referenced, layout, parent))
                continue;
            child.info = parent.info; // a reference matches by the referenced columns' equality
            std::unordered_map<std::string, std::vector<size_t>> added, removed;
            for (size_t i = 0; i < n; ++i) {
                const auto o = oldKey(st[i], parent), nw = newKey(st[i], parent);
                if (st[i].kind == db::MarkerKind::Changed && o == nw)
                    continue;
                if (nw)
                    added[*nw].push_back(i);
                if (o)
                    removed[*o].push_back(i);
            }
            for (size_t i = 0; i < n; ++i) {
                const auto o = oldKey(st[i], child), nw = newKey(st[i], child);
                if (st[i].kind == db::MarkerKind::Changed && o == nw)
                    continue;
                if (nw) // the parent it points to comes first
                    if (auto it = added.find(*nw); it != added.end())
                        for (size_t p : it->second)
                            edge(p, i);
                if (o) // it stops pointing to a parent before that parent goes
                    if (auto it = removed.find(*o); it != removed.end())
                        for (size_t p : it->second)
                            edge(i, p);
            }
        }
        if (!any)
            return;
        // The table's order wherever the rules leave a choice: the earliest ready statement.
        std::priority_queue<size_t, std::vector<size_t>, std::greater<>> ready;
        for (size_t i = 0; i < n; ++i)
            if (waiting[i] == 0)
                ready.push(i);
        walk_.reserve(n);
        while (!ready.empty()) {
            const size_t i = ready.top();
            ready.pop();
            walk_.push_back(st[i].pos);
            for (size_t j : before[i])
                if (--waiting[j] == 0)
                    ready.push(j);
        }
        if (walk_.size() == n)
            return;
        std::string rows;
        int named = 0;
        for (size_t i = 0; i < n && named < 5; ++i)
            if (waiting[i] > 0) {
                if (named++ > 0)
                    rows += ", ";
                rows += '(';
                rows += keyText(st[i].phys);
                rows += ')';
            }
        walk_.clear();
        throw DbError(db::englishMessages()
                          ? "The table " + opt_.tableName + " accepts the rows with the keys " + rows +
                                " in no order: they swap values of a unique key or refer to each other"
                          : "Строки с ключом " + rows + " таблица " + opt_.tableName +
                                " не примет ни в каком порядке: они меняются значениями уникального ключа или "
                                "ссылаются друг на друга");
    }

    // The target's spelling of a column name (see TargetTable.h); nothing when the target
    // lacks it. Without known target columns: the name itself.
    std::optional<std::string> targetSpelling(const std::string& name) const
    {
        const std::vector<std::string>& known =
            opt_.targetColumns.empty() ? opt_.table.columns : opt_.targetColumns;
        if (known.empty())
            return name;
        std::string spelled = script::targetSpelling(known, name);
        if (spelled.empty())
            return std::nullopt;
        return spelled;
    }

    std::string_view markerOf(uint32_t phys)
    {
        if (src_.isNull(phys, markerCol_))
            return {};
        if (markerIsBytes_)
            return src_.bytesAt(phys, markerCol_);
        markerText_ = src_.textAt(phys, markerCol_);
        return markerText_;
    }

    // A value the target cannot hold names its row by its key values, and its column.
    void literal(uint32_t phys, int col)
    {
        try {
            appendCellLiteral(line_, src_, phys, col, opt_.dialect, targetType(col));
        } catch (const DbError& e) {
            refuse(phys, col, e.what());
        }
    }

    [[noreturn]] void refuse(uint32_t phys, int col, const std::string& why) const
    {
        throw DbError((db::englishMessages() ? "The row with the key " + keyText(phys) + ", column \""
                                             : "Строка с ключом " + keyText(phys) + ", колонка \"") +
                      src_.column(col).name + "\": " + why);
    }

    bool limited(int col) const
    {
        return hasValueLimits(catalog_[static_cast<size_t>(col)], src_.column(col).type, opt_.dialect);
    }

    void checkFits(uint32_t phys, int col) const
    {
        const std::string why =
            valueRefusal(catalog_[static_cast<size_t>(col)], src_, phys, col, opt_.dialect);
        if (!why.empty())
            refuse(phys, col, why);
    }

    // The row's values of the script's key columns, as the source holds them (db/KeyText.h).
    std::string keyText(uint32_t phys) const { return db::keyText(src_, phys, opt_.keyColumns); }
    void name(int col) { name(*targetName_[col]); }
    void name(std::string_view n) { appendIdentifier(line_, n, opt_.dialect, opt_.quoteColumnNames); }

    // Before the first statement: the settings its literals rely on (see sessionSettings()).
    void writeSessionBlock()
    {
        started_ = true;
        bool dateTimes = false;
        // A date-time of the source, or a column of the target that holds one (a TIMESTAMP
        // written from a text).
        auto isDateTime = [](db::FieldType t) {
            return t == db::FieldType::ftDateTime || t == db::FieldType::ftTimeStamp ||
                   t == db::FieldType::ftTimeStampOffset;
        };
        for (int c = 0; c < queryCols_; ++c)
            dateTimes = dateTimes || isDateTime(src_.column(c).type) || isDateTime(targetType(c));
        for (const std::string& c : opt_.headComments) {
            line_ = "-- " + c;
            flush();
        }
        if (!opt_.headComments.empty())
            emit_(std::string_view());
        const std::vector<std::string> block = sessionSettings(opt_.dialect, dateTimes);
        for (const std::string& l : block)
            emit_(std::string_view(l));
        if (!block.empty())
            emit_(std::string_view());
        writeBegin();
    }

    void writeBegin()
    {
        if (!opt_.singleTransaction)
            return;
        emit_(std::string_view(beginTransactionLine(opt_.dialect)));
        emit_(std::string_view());
    }

    void flush() { emit_(std::string_view(line_)); }

    void start(std::string_view head)
    {
        line_.clear();
        line_ += head;
    }

    // An update of the changed columns the target has; false when it has none of them.
    bool writeUpdate(uint32_t phys, std::string_view marker)
    {
        setCols_.clear();
        db::forEachMarkerItem(marker, [&](std::string_view item) {
            const int col = markerColumn(item);
            if (targetName_[col])
                setCols_.push_back(col);
        });
        if (setCols_.empty())
            return false;
        begin();
        start("update ");
        line_ += opt_.tableName;
        flush();
        bool first = true;
        for (int col : setCols_) {
            start(first ? "   set " : "      ,");
            name(col);
            line_ += " = ";
            literal(phys, col);
            flush();
            first = false;
        }
        writeWhere(phys);
        return true;
    }

    void begin()
    {
        if (!started_)
            writeSessionBlock();
    }

    // Column index of one number of a changed row's marker (field numbers are 1-based).
    int markerColumn(std::string_view item) const
    {
        const int n = db::markerFieldNo(item);
        const std::string shown(item);
        if (n < 0)
            throw DbError("'" + shown + "' is not a valid integer value");
        if (n < 1 || n > queryCols_)
            throw DbError("Field number " + shown + " is out of range");
        return n - 1;
    }

    void writeInsert(uint32_t phys)
    {
        begin();
        if (insertHead_.empty()) {
            start("insert into ");
            line_ += opt_.tableName;
            line_ += '(';
            bool first = true;
            for (int c = 0; c < queryCols_; ++c) {
                if (!targetName_[c])
                    continue;
                if (!first)
                    line_ += ", ";
                name(c);
                first = false;
            }
            line_ += ')';
            // An identity column "generated always" takes a given value only when told so.
            bool overriding = false;
            for (int c = 0; c < queryCols_; ++c)
                overriding = overriding || (targetName_[c] && catalog_[static_cast<size_t>(c)] &&
                                            catalog_[static_cast<size_t>(c)]->identityAlways);
            if (overriding && opt_.dialect == Dialect::PostgreSQL)
                line_ += " overriding system value";
            insertHead_ = line_;
        }
        emit_(std::string_view(insertHead_));
        start("values (");
        bool first = true;
        for (int c = 0; c < queryCols_; ++c) {
            if (!targetName_[c])
                continue;
            if (!first)
                line_ += ", ";
            literal(phys, c);
            first = false;
        }
        line_ += ");";
        flush();
    }

    void writeDelete(uint32_t phys)
    {
        checkPlaceholderKeys();
        begin();
        start("delete from ");
        line_ += opt_.tableName;
        flush();
        writeWhere(phys);
    }

    // A placeholder row's other columns are NULL only because the row is not there: a
    // where clause on them ("code is null") would delete rows that have nothing to do with it.
    void checkPlaceholderKeys() const
    {
        if (opt_.comparisonKeys.empty())
            return;
        for (const std::string& k : opt_.keyColumns) {
            bool found = false;
            for (const std::string& c : opt_.comparisonKeys)
                found = found || db::sameFieldName(k, c);
            if (!found)
                throw DbError("Key column '" + k +
                              "' was not a key of the comparison: rows missing on the source side cannot "
                              "be found by it");
        }
    }

    // The where clause is built whole before any of it is written: a key the source lacks
    // fails here and leaves only complete lines behind. With the target's table, the row is
    // named by the target row's own values.
    void writeWhere(uint32_t phys)
    {
        if (keyCols_.empty()) {
            for (const std::string& k : opt_.keyColumns) {
                keyCols_.push_back(src_.fieldByName(k));
                // The key list's own spelling (an alias may differ in case), or the target's.
                std::optional<std::string> spelled = targetSpelling(k);
                if (!spelled)
                    throw DbError(db::englishMessages()
                                      ? "The key column \"" + k + "\" is not in the table " + opt_.tableName
                                      : "Ключевой колонки \"" + k + "\" нет в таблице " + opt_.tableName);
                const size_t i = keyCols_.size() - 1;
                singleKey_.push_back(isSingleKey(*spelled, keyCols_.back(),
                                                 i < targetKeyCols_.size() ? targetKeyCols_[i] : -1));
                keyNames_.push_back(std::move(*spelled));
            }
        }
        const int64_t targetPhys = opt_.target && opt_.targetRow ? opt_.targetRow(phys) : -1;
        const size_t n = keyCols_.size();
        if (where_.size() < n)
            where_.resize(n);
        for (size_t i = 0; i < n; ++i) {
            const bool own = targetPhys >= 0 && targetKeyCols_[i] >= 0;
            const MemTable& t = own ? *opt_.target : src_;
            const uint32_t p = own ? static_cast<uint32_t>(targetPhys) : phys;
            const int col = own ? targetKeyCols_[i] : keyCols_[i];
            line_.clear();
            line_ += i == 0 ? " where " : "   and ";
            name(keyNames_[i]);
            if (t.isNull(p, col)) {
                line_ += " is null";
            } else {
                value_.clear();
                if (own)
                    appendCellLiteral(value_, t, p, col, opt_.dialect);
                else
                    appendCellLiteral(value_, t, p, col, opt_.dialect, targetType(col));
                line_ += " = ";
                if (singleKey_[i]) {
                    // A single-precision column's value is never equal to the double the
                    // literal would be read as: the literal is read in the column's type.
                    line_ += "cast(";
                    line_ += value_;
                    line_ += opt_.dialect == Dialect::MySQL ? " as float)" : " as real)";
                } else {
                    line_ += value_;
                }
                const db::FieldType type = own ? t.column(col).type : src_.column(col).type;
                if (db::isTextType(type) && type != db::FieldType::ftGuid)
                    appendExactGuard(i, t, p, col, type);
            }
            if (i + 1 == n)
                line_ += ';';
            where_[i].swap(line_);
        }
        for (size_t i = 0; i < n; ++i)
            emit_(std::string_view(where_[i]));
    }

    // Whether a key column holds single-precision floats (PostgreSQL real, MySQL FLOAT): by
    // the catalog, else by the target's or the source's result type. SQLite has no such type.
    bool isSingleKey(const std::string& spelled, int srcCol, int targetCol) const
    {
        if (opt_.dialect == Dialect::SQLite)
            return false;
        if (const TargetColumn* tc = opt_.table.found ? opt_.table.column(spelled) : nullptr)
            return tc->type == "float4" || tc->type == "real" || tc->type == "float";
        if (opt_.target && targetCol >= 0)
            return opt_.target->column(targetCol).type == db::FieldType::ftSingle;
        return src_.column(srcCol).type == db::FieldType::ftSingle;
    }

    // The equality above matches under the column's collation, which may ignore case,
    // accents or trailing blanks; the guard beside it (which leaves the index usable)
    // matches the bytes only.
    void appendExactGuard(size_t key, const MemTable& t, uint32_t p, int col, db::FieldType type)
    {
        line_ += " and ";
        exactName_.clear();
        appendIdentifier(exactName_, keyNames_[key], opt_.dialect, opt_.quoteColumnNames);
        if (opt_.dialect == Dialect::PostgreSQL &&
            (type == db::FieldType::ftFixedChar || type == db::FieldType::ftFixedWideChar)) {
            // A char(n) as text has no trailing blanks.
            exactLiteral_.clear();
            appendTextLiteral(exactLiteral_, withoutTrailingBlanks(t.bytesAt(p, col)), opt_.dialect);
            sql::appendExactTextEquals(line_, exactName_, exactLiteral_, opt_.dialect);
            return;
        }
        sql::appendExactTextEquals(line_, exactName_, value_, opt_.dialect);
    }

    static std::string_view withoutTrailingBlanks(std::string_view s)
    {
        while (!s.empty() && s.back() == ' ')
            s.remove_suffix(1);
        return s;
    }

    MemTable& src_;
    const ScriptOptions& opt_;
    Emit& emit_;
    int markerCol_ = -1;
    int queryCols_ = 0;
    bool markerIsBytes_ = true;
    bool started_ = false;
    std::string markerText_;
    std::string line_;
    std::string insertHead_;
    std::vector<int> keyCols_;
    std::vector<int> targetKeyCols_;
    std::vector<db::FieldType> targetTypes_;
    std::string value_;
    std::string exactName_, exactLiteral_; // the byte-exact guard's pieces
    std::vector<std::string> keyNames_;
    std::vector<std::optional<std::string>> targetName_; // per query column; none: not in the target
    std::vector<int> setCols_;
    std::vector<std::string> where_;
    std::vector<const TargetColumn*> catalog_; // per query column: the catalog's column, if known
    std::vector<bool> leftOut_;                // per query column: generated or ignored
    std::vector<bool> singleKey_;              // per key column: compared as a single-precision float
    std::vector<int> walk_;                    // positions in the order written (empty: table order)
    ScriptReport report_;

public:
    ScriptReport report() const { return report_; }
};

template <class Emit> ScriptReport generate(MemTable& source, const ScriptOptions& opt, Emit emit)
{
    Generator<Emit> g(source, opt, emit);
    g.run();
    return g.report();
}

} // namespace

ScriptReport GenerateUpdateScript(MemTable& source, const ScriptOptions& opt, std::vector<std::string>& lines)
{
    return generate(source, opt, [&lines](std::string_view l) { lines.emplace_back(l); });
}

ScriptReport GenerateUpdateScript(MemTable& source, const ScriptOptions& opt, const ScriptLineSink& sink)
{
    return generate(source, opt, [&sink](std::string_view l) { sink(l); });
}

ScriptReport GenerateUpdateScript(MemTable& source, const ScriptOptions& opt, std::ostream& out)
{
    return generate(source, opt, [&out](std::string_view l) {
        out.write(l.data(), static_cast<std::streamsize>(l.size()));
        out.put('\n');
        // A full disk must not pass for a finished script.
        if (!out)
            throw std::runtime_error("The script could not be written");
    });
}

} // namespace qv::script
