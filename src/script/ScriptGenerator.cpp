#include "script/ScriptGenerator.h"

#include "db/MarkerColumns.h"
#include "db/MarkerValues.h"
#include "db/ResultLayout.h"
#include "script/TargetTable.h"
#include "sql/ExactText.h"

#include <ostream>
#include <stdexcept>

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
            for (; pos < rows; ++pos) {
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
            if (!targetName_[c])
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
            if (targetName_[c] && mayBeRefused(c))
                cols.push_back(c);
        if (cols.empty())
            return;
        std::vector<bool> risky(static_cast<size_t>(queryCols_), false);
        for (int c : cols)
            risky[static_cast<size_t>(c)] = true;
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
                    literal(phys, c);
                continue;
            }
            const std::string list(marker);
            db::forEachMarkerItem(list, [&](std::string_view item) {
                const int col = markerColumn(item);
                if (risky[static_cast<size_t>(col)])
                    literal(phys, col);
            });
        }
    }

    // The target's spelling of a column name (see TargetTable.h); nothing when the target
    // lacks it. Without known target columns: the name itself.
    std::optional<std::string> targetSpelling(const std::string& name) const
    {
        if (opt_.targetColumns.empty())
            return name;
        std::string spelled = script::targetSpelling(opt_.targetColumns, name);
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
            throw DbError("Строка с ключом " + keyText(phys) + ", колонка \"" + src_.column(col).name +
                          "\": " + e.what());
        }
    }

    // "id = 5, code = 'a'": the row's values of the script's key columns, as the source holds them.
    std::string keyText(uint32_t phys) const
    {
        std::string text;
        for (const std::string& k : opt_.keyColumns) {
            if (!text.empty())
                text += ", ";
            text += k + " = ";
            const int col = src_.findField(k);
            if (col < 0 || src_.isNull(phys, col)) {
                text += col < 0 ? "?" : "null";
                continue;
            }
            const db::Value v = src_.valueAt(phys, col);
            const bool quoted =
                v.kind() == db::Value::Kind::Text || v.kind() == db::Value::Kind::Bytes || v.isTemporal();
            text += quoted ? "'" + v.asString() + "'" : v.asString();
        }
        return text;
    }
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
                    throw DbError("Ключевой колонки \"" + k + "\" нет в таблице " + opt_.tableName);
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
                line_ += value_;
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
