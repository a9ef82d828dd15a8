#pragma once
// Small builders for result tables as a pane loads them: the query's columns, then "*"
// (empty text) and "cell_list" (empty text).

#include "db/MemTable.h"
#include "db/Value.h"

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

namespace qv::db {
// Readable failure messages for cell comparisons.
inline void PrintTo(const Value& v, std::ostream* os)
{
    if (v.isNull())
        *os << "NULL";
    else
        *os << static_cast<int>(v.kind()) << ":'" << v.asString() << "'";
}
} // namespace qv::db

namespace qv::enginetest {

using db::FieldType;
using db::MemTable;
using db::Value;

struct Col {
    std::string name;
    FieldType type;
    db::TextForm form = db::TextForm::Plain;
    int size = 0;
};

inline Value N()
{
    return Value::null();
}
inline Value I(int64_t v)
{
    return Value::fromInt(v);
}
inline Value D(double v)
{
    return Value::fromDouble(v);
}
inline Value T(std::string_view v)
{
    return Value::fromText(v);
}

// A test name made from a case's description: letters and digits, anything else as '_'.
struct CaseName {
    template <class Info> std::string operator()(const Info& info) const
    {
        std::string name;
        for (const char* p = info.param.what; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    }
};

inline MemTable makeTable(const std::vector<Col>& cols, const std::vector<std::vector<Value>>& rows)
{
    std::vector<db::ColumnDef> defs;
    for (const Col& c : cols)
        defs.push_back({c.name, c.type, c.size, c.form});
    defs.push_back({"*", FieldType::ftWideMemo, 0});
    defs.push_back({"cell_list", FieldType::ftWideMemo, 0});
    MemTable t;
    t.create(std::move(defs));
    const int n = static_cast<int>(cols.size());
    for (const auto& row : rows) {
        uint32_t p = t.addPhysicalRow();
        for (int c = 0; c < n; ++c)
            t.setValueAt(p, c, row[static_cast<size_t>(c)]);
        t.setBytes(p, n, "");
        t.setBytes(p, n + 1, "");
    }
    t.first();
    return t;
}

// The text of one column in table order ("NULL" for NULL), joined by "|".
inline std::string columnTexts(const MemTable& t, std::string_view name)
{
    const int c = t.fieldByName(name);
    std::string out;
    for (int pos = 0; pos < t.rowCount(); ++pos) {
        if (pos)
            out += '|';
        const uint32_t p = t.physAt(pos);
        out += t.isNull(p, c) ? std::string("NULL") : t.textAt(p, c);
    }
    return out;
}

inline std::string markers(const MemTable& t)
{
    return columnTexts(t, "cell_list");
}

// Every cell in table order, as typed values; equal tables give equal dumps.
inline std::vector<std::vector<Value>> dump(const MemTable& t)
{
    std::vector<std::vector<Value>> rows;
    for (int pos = 0; pos < t.rowCount(); ++pos) {
        std::vector<Value> row;
        for (int c = 0; c < t.columnCount(); ++c)
            row.push_back(t.valueAt(t.physAt(pos), c));
        rows.push_back(std::move(row));
    }
    return rows;
}

inline std::string describe(const MemTable& t)
{
    std::string out;
    for (int c = 0; c < t.columnCount(); ++c)
        out += t.column(c).name + "(" + db::fieldTypeName(t.column(c).type) + ") ";
    out += "\n";
    for (int pos = 0; pos < t.rowCount(); ++pos) {
        for (int c = 0; c < t.columnCount(); ++c) {
            const uint32_t p = t.physAt(pos);
            if (t.isNull(p, c)) {
                out += "NULL ";
            } else {
                out += '\'';
                out += t.textAt(p, c);
                out += "' ";
            }
        }
        out += "\n";
    }
    return out;
}

} // namespace qv::enginetest
