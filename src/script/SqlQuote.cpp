#include "script/SqlQuote.h"

#include <charconv>
#include <cmath>

namespace qv::script {

using db::FieldType;

namespace {

// A number written bare must look like one; anything else (a decimal's "NaN", say) is
// quoted, so a stored text can never leave the literal.
bool looksNumeric(std::string_view s)
{
    bool digit = false;
    for (char c : s) {
        if (c >= '0' && c <= '9')
            digit = true;
        else if (c != '-' && c != '+' && c != '.' && c != 'e' && c != 'E')
            return false;
    }
    return digit;
}

void appendInt(std::string& out, int64_t v)
{
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void appendDouble(std::string& out, double v, Dialect d)
{
    if (std::isfinite(v)) {
        out += db::formatDouble(v);
        return;
    }
    if (d == Dialect::SQLite) {
        // SQLite reads an overflowing literal as infinity and cannot store NaN at all.
        if (std::isnan(v))
            out += "null";
        else
            out += v > 0 ? "9e999" : "-9e999";
        return;
    }
    // PostgreSQL's spellings; MySQL has no such values and refuses them loudly.
    appendTextLiteral(out, std::isnan(v) ? "NaN" : (v > 0 ? "Infinity" : "-Infinity"), d);
}

} // namespace

void appendIdentifier(std::string& out, std::string_view name, Dialect d, bool quote)
{
    if (!quote) {
        out += name;
        return;
    }
    const char q = d == Dialect::MySQL ? '`' : '"';
    out += q;
    for (char c : name) {
        if (c == q)
            out += q;
        out += c;
    }
    out += q;
}

void appendTextLiteral(std::string& out, std::string_view text, Dialect d)
{
    // MySQL reads backslash escapes inside literals unless the server runs with
    // NO_BACKSLASH_ESCAPES, so a backslash is doubled there as well.
    const bool backslash = d == Dialect::MySQL;
    out.reserve(out.size() + text.size() + 2);
    out += '\'';
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\'' || (backslash && c == '\\')) {
            out.append(text.data() + start, i + 1 - start);
            out += c;
            start = i + 1;
        }
    }
    out.append(text.data() + start, text.size() - start);
    out += '\'';
}

void appendBinaryLiteral(std::string& out, std::string_view bytes, Dialect d)
{
    static constexpr char kHex[] = "0123456789abcdef";
    out.reserve(out.size() + bytes.size() * 2 + 12);
    out += d == Dialect::PostgreSQL ? "'\\x" : "X'";
    for (unsigned char c : bytes) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    out += d == Dialect::PostgreSQL ? "'::bytea" : "'";
}

void appendCellLiteral(std::string& out, const db::MemTable& t, uint32_t phys, int col, Dialect d)
{
    if (t.isNull(phys, col)) {
        out += "null";
        return;
    }
    const FieldType ft = t.column(col).type;
    const db::Storage st = db::storageOf(ft);
    if (st == db::Storage::Int) {
        const int64_t v = t.intAt(phys, col);
        switch (ft) {
        case FieldType::ftBoolean:
            if (d == Dialect::PostgreSQL)
                out += v ? "true" : "false";
            else
                out += v ? '1' : '0';
            return;
        case FieldType::ftDate:
            appendTextLiteral(out, db::formatDate(v), d);
            return;
        case FieldType::ftTime:
            appendTextLiteral(out, db::formatTime(v), d);
            return;
        case FieldType::ftDateTime:
        case FieldType::ftTimeStamp:
            appendTextLiteral(out, db::formatDateTime(v), d);
            return;
        default:
            if (db::isIntegerType(ft)) {
                appendInt(out, v);
                return;
            }
            break;
        }
    } else if (st == db::Storage::Double) {
        appendDouble(out, t.doubleAt(phys, col), d);
        return;
    } else {
        const std::string_view s = t.bytesAt(phys, col);
        if (db::isBinaryType(ft)) {
            appendBinaryLiteral(out, s, d);
        } else if (db::isDecimalType(ft) && looksNumeric(s)) {
            out += s;
        } else {
            appendTextLiteral(out, s, d);
        }
        return;
    }
    // A type this module has no special form for: its text, quoted.
    const std::string text = t.textAt(phys, col);
    if (db::isNumericType(ft) && looksNumeric(text))
        out += text;
    else
        appendTextLiteral(out, text, d);
}

std::string quoteIdentifier(std::string_view name, Dialect d, bool quote)
{
    std::string s;
    appendIdentifier(s, name, d, quote);
    return s;
}

std::string cellLiteral(const db::MemTable& t, uint32_t phys, int col, Dialect d)
{
    std::string s;
    appendCellLiteral(s, t, phys, col, d);
    return s;
}

} // namespace qv::script
