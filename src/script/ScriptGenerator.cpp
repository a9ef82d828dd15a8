#include "script/ScriptGenerator.h"

#include "db/MarkerColumns.h"
#include "script/TargetTable.h"

#include <charconv>
#include <ostream>
#include <stdexcept>

namespace qv::script {

using db::DbError;
using db::MemTable;

const char* const kUtcSessionZone = "set time_zone = '+00:00';";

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

Dialect dialectForKind(std::optional<db::DbKind> kind)
{
    if (!kind)
        return Dialect::PostgreSQL;
    switch (*kind) {
    case db::DbKind::PostgreSQL:
        return Dialect::PostgreSQL;
    case db::DbKind::MySQL:
        return Dialect::MySQL;
    case db::DbKind::SQLite:
        return Dialect::SQLite;
    }
    return Dialect::PostgreSQL;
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
            for (; pos < rows; ++pos) {
                const uint32_t phys = src_.physAt(pos);
                const std::string_view marker = markerOf(phys);
                if (marker.empty())
                    continue;
                pos_ = pos;
                bool written = true;
                if (marker == "-2")
                    writeInsert(phys);
                else if (marker == "-1")
                    writeDelete(phys);
                else
                    written = writeUpdate(phys, marker);
                if (written)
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

    // A value the target cannot hold names its row (in table order, from 1) and column.
    void literal(uint32_t phys, int col)
    {
        try {
            appendCellLiteral(line_, src_, phys, col, opt_.dialect);
        } catch (const DbError& e) {
            throw DbError("Строка " + std::to_string(pos_ + 1) + ", колонка \"" + src_.column(col).name +
                          "\": " + e.what());
        }
    }
    void name(int col) { name(*targetName_[col]); }
    void name(std::string_view n) { appendIdentifier(line_, n, opt_.dialect, opt_.quoteColumnNames); }

    // Before the first statement: the settings its literals rely on (see sessionSettings()).
    void writeSessionBlock()
    {
        started_ = true;
        bool dateTimes = false;
        for (int c = 0; c < queryCols_; ++c) {
            const db::FieldType t = src_.column(c).type;
            dateTimes = dateTimes || t == db::FieldType::ftDateTime || t == db::FieldType::ftTimeStamp ||
                        t == db::FieldType::ftTimeStampOffset;
        }
        const std::vector<std::string> block = sessionSettings(opt_.dialect, dateTimes);
        for (const std::string& l : block)
            emit_(std::string_view(l));
        if (!block.empty())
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
        size_t from = 0;
        while (from <= marker.size()) {
            size_t comma = marker.find(',', from);
            if (comma == std::string_view::npos)
                comma = marker.size();
            const int col = markerColumn(marker.substr(from, comma - from));
            if (targetName_[col])
                setCols_.push_back(col);
            from = comma + 1;
        }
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
        int n = 0;
        const auto r = std::from_chars(item.data(), item.data() + item.size(), n);
        const std::string shown(item);
        if (r.ec != std::errc() || r.ptr != item.data() + item.size())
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
    // fails here and leaves only complete lines behind.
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
        const size_t n = keyCols_.size();
        if (where_.size() < n)
            where_.resize(n);
        for (size_t i = 0; i < n; ++i) {
            const int col = keyCols_[i];
            line_.clear();
            line_ += i == 0 ? " where " : "   and ";
            name(keyNames_[i]);
            if (src_.isNull(phys, col)) {
                line_ += " is null";
            } else {
                line_ += " = ";
                literal(phys, col);
            }
            if (i + 1 == n)
                line_ += ';';
            where_[i].swap(line_);
        }
        for (size_t i = 0; i < n; ++i)
            emit_(std::string_view(where_[i]));
    }

    MemTable& src_;
    const ScriptOptions& opt_;
    Emit& emit_;
    int markerCol_ = -1;
    int queryCols_ = 0;
    bool markerIsBytes_ = true;
    bool started_ = false;
    int pos_ = 0;
    std::string markerText_;
    std::string line_;
    std::string insertHead_;
    std::vector<int> keyCols_;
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
