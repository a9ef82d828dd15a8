/*
 * Builds the text of a row's key pair by pair in one string, leaving the quoting of values to
 * appendValue. One keyText takes names and values side by side; the other looks each name up in a
 * table row.
 */
#include "db/KeyText.h"

namespace qv::db {

namespace {

void appendValue(std::string& out, const Value& v)
{
    if (v.isNull()) {
        out += "NULL";
        return;
    }
    if (v.isNumber() || v.kind() == Value::Kind::Bool) {
        out += v.asString();
        return;
    }
    out += '\'';
    for (char c : v.asString()) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    out += '\'';
}

} // namespace

std::string keyText(const std::vector<std::string>& names, const std::vector<Value>& values)
{
    std::string out;
    for (size_t k = 0; k < names.size() && k < values.size(); ++k) {
        if (k)
            out += ", ";
        out += names[k] + " = ";
        appendValue(out, values[k]);
    }
    return out;
}

std::string keyText(const MemTable& table, uint32_t phys, const std::vector<std::string>& names)
{
    std::string out;
    for (const std::string& name : names) {
        if (!out.empty())
            out += ", ";
        out += name + " = ";
        const int col = table.findField(name);
        // The bare ? cannot be mistaken for a cell that holds a question mark, since appendValue
        // would put that in quotes.
        if (col < 0)
            out += '?';
        else
            appendValue(out, table.valueAt(phys, col));
    }
    return out;
}

} // namespace qv::db
