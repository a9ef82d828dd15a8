#include "script/SqlQuote.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <cmath>
#include <vector>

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
        if (v == 0 && std::signbit(v)) {
            // A bare -0 is the integer 0 negated, which is 0: PostgreSQL reads the quoted
            // text as the double -0, the others read a floating-point literal.
            out += d == Dialect::PostgreSQL ? "'-0'" : "-0e0";
            return;
        }
        out += db::formatDouble(v);
        return;
    }
    if (d == Dialect::PostgreSQL) {
        appendTextLiteral(out, db::formatDouble(v), d);
        return;
    }
    // SQLite reads an overflowing literal as infinity; NaN it stores as NULL, and MySQL
    // has none of these values: neither may pass for another value.
    if (d == Dialect::SQLite && !std::isnan(v)) {
        out += v > 0 ? "9e999" : "-9e999";
        return;
    }
    throw db::DbError(std::string(d == Dialect::MySQL ? "MySQL" : "SQLite") + " не хранит значение " +
                      db::formatDouble(v));
}

// A timestamp with offset. Into a column with zones (and, without a target type, into
// PostgreSQL) it keeps its offset; into anything else it is the UTC wall time, which is
// how the comparison sets a zoned value against an unzoned one, and how a MySQL script's
// UTC session (see ScriptGenerator.h) reads a TIMESTAMP literal.
void appendZonedLiteral(std::string& out, std::string_view cell, Dialect d, FieldType target)
{
    int64_t utc = 0;
    int32_t offset = 0;
    if (!db::parseZonedDateTime(cell, utc, offset))
        throw db::DbError("'" + std::string(cell) + "' is not a valid date and time value");
    const bool zonedTarget = target == FieldType::ftTimeStampOffset ||
                             (target == FieldType::ftUnknown && d == Dialect::PostgreSQL);
    if (zonedTarget && d == Dialect::PostgreSQL)
        appendTextLiteral(out, db::formatZonedDateTime(utc, offset), d);
    else
        appendTextLiteral(out, db::formatDateTime(utc), d);
}

// A value written into a Boolean column: a Boolean, or a number or text that is one.
bool booleanOf(const db::MemTable& t, uint32_t phys, int col)
{
    const db::Value v = t.valueAt(phys, col);
    using K = db::Value::Kind;
    switch (v.kind()) {
    case K::Bool:
        return v.intValue() != 0;
    case K::Int:
        if (v.intValue() == 0 || v.intValue() == 1)
            return v.intValue() == 1;
        break;
    case K::Decimal:
        if (v.str() == "0" || v.str() == "1")
            return v.str() == "1";
        break;
    case K::Double:
        if (v.doubleValue() == 0 || v.doubleValue() == 1)
            return v.doubleValue() == 1;
        break;
    case K::Text:
    case K::Bytes: {
        const std::string& s = v.str();
        if (s == "t" || s == "f")
            return s == "t";
        try {
            return v.toBool();
        } catch (const db::DbError&) {
        }
        break;
    }
    default:
        break;
    }
    throw db::DbError("значение " + v.asString() + " не является логическим (true/false, 1/0)");
}

void appendBoolean(std::string& out, bool b, Dialect d)
{
    if (d == Dialect::PostgreSQL)
        out += b ? "true" : "false";
    else
        out += b ? '1' : '0';
}

} // namespace

namespace {

constexpr size_t kMaxCharArgs = 100;

bool isLineBreakOrNul(char c)
{
    return c == '\r' || c == '\n' || c == '\0';
}

// '...' with every quote doubled.
void appendQuoted(std::string& out, std::string_view text)
{
    out += '\'';
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\'') {
            out.append(text.data() + start, i + 1 - start);
            out += c;
            start = i + 1;
        }
    }
    out.append(text.data() + start, text.size() - start);
    out += '\'';
}

// Backslash escapes inside '...': a quote doubled, a backslash doubled, CR, LF and NUL as
// \r, \n, \0 (MySQL literals, PostgreSQL E'' strings).
void appendEscaped(std::string& out, std::string_view text)
{
    out += '\'';
    for (char c : text) {
        switch (c) {
        case '\'':
            out += "''";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            out += c;
        }
    }
    out += '\'';
}

// One piece of a SQLite concatenation: a run of ordinary characters, written '...', or a
// run of CR, LF and NUL, written char(13, 10, 0).
struct Piece {
    size_t from, to;
    bool breaks;
};

void appendPiece(std::string& out, std::string_view text, const Piece& p)
{
    if (!p.breaks) {
        appendQuoted(out, text.substr(p.from, p.to - p.from));
        return;
    }
    out += "char(";
    for (size_t i = p.from; i < p.to; ++i) {
        if (i > p.from)
            out += ", ";
        out += text[i] == '\r' ? "13" : text[i] == '\n' ? "10" : "0";
    }
    out += ')';
}

// SQLite parses a || b || c as a chain as deep as it is long and refuses trees deeper than
// 1000: a long list of pieces is joined as a balanced tree of parenthesised halves.
void appendJoined(std::string& out, std::string_view text, const std::vector<Piece>& pieces, size_t from,
                  size_t to)
{
    constexpr size_t kFlat = 200;
    if (to - from <= kFlat) {
        for (size_t i = from; i < to; ++i) {
            if (i > from)
                out += " || ";
            appendPiece(out, text, pieces[i]);
        }
        return;
    }
    const size_t mid = from + (to - from) / 2;
    out += '(';
    appendJoined(out, text, pieces, from, mid);
    out += ") || (";
    appendJoined(out, text, pieces, mid, to);
    out += ')';
}

// SQLite reads no escapes: the text is cut at each run of CR, LF and NUL, and the run is
// written as char(13, 10, ...), joined with ||: 'a' || char(13, 10) || 'b'. A function
// takes at most 127 arguments, so a long run is split over several char() calls.
void appendSqliteConcatenation(std::string& out, std::string_view text)
{
    std::vector<Piece> pieces;
    for (size_t i = 0; i < text.size();) {
        const bool breaks = isLineBreakOrNul(text[i]);
        size_t j = i;
        while (j < text.size() && isLineBreakOrNul(text[j]) == breaks && (!breaks || j - i < kMaxCharArgs))
            ++j;
        pieces.push_back({i, j, breaks});
        i = j;
    }
    appendJoined(out, text, pieces, 0, pieces.size());
}

} // namespace

void appendTextLiteral(std::string& out, std::string_view text, Dialect d)
{
    out.reserve(out.size() + text.size() + 2);
    // A line break inside a literal would change as soon as a client or an editor converts
    // the script's line ends, and a NUL would cut the script short: neither is written raw.
    const bool special = text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
    switch (d) {
    case Dialect::MySQL:
        // MySQL reads backslash escapes inside literals (unless the server runs with
        // NO_BACKSLASH_ESCAPES), so a backslash is always doubled.
        appendEscaped(out, text);
        return;
    case Dialect::PostgreSQL:
        if (!special) {
            appendQuoted(out, text);
            return;
        }
        if (text.find('\0') != std::string_view::npos)
            throw db::DbError("PostgreSQL не хранит символ NUL в тексте");
        out += 'E';
        appendEscaped(out, text);
        return;
    case Dialect::SQLite:
        if (!special || text.empty())
            appendQuoted(out, text);
        else
            appendSqliteConcatenation(out, text);
        return;
    }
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
    appendCellLiteral(out, t, phys, col, d, FieldType::ftUnknown);
}

void appendCellLiteral(std::string& out, const db::MemTable& t, uint32_t phys, int col, Dialect d,
                       FieldType target)
{
    if (t.isNull(phys, col)) {
        out += "null";
        return;
    }
    const FieldType ft = t.column(col).type;
    if (target == FieldType::ftBoolean && ft != FieldType::ftBoolean) {
        appendBoolean(out, booleanOf(t, phys, col), d);
        return;
    }
    if (target == FieldType::ftTimeStampOffset &&
        (ft == FieldType::ftDateTime || ft == FieldType::ftTimeStamp)) {
        // An unzoned value stands for its UTC wall time (the comparison's rule): the
        // offset makes the instant independent of the zone of the session that runs it.
        std::string text = db::formatDateTime(t.intAt(phys, col));
        if (d == Dialect::PostgreSQL)
            text += "+00";
        appendTextLiteral(out, text, d);
        return;
    }
    if (target == FieldType::ftTimeStampOffset && d == Dialect::PostgreSQL && db::isTextType(ft)) {
        // A date-time kept as text, without an offset: the same UTC reading.
        const std::string_view text = t.bytesAt(phys, col);
        int64_t micros = 0, utc = 0;
        int32_t offset = 0;
        if (db::parseDateTime(text, micros) && !db::parseZonedDateTime(text, utc, offset)) {
            appendTextLiteral(out, db::formatDateTime(micros) + "+00", d);
            return;
        }
    }
    if (target == FieldType::ftTime && db::isTextType(ft)) {
        // An interval's text into a TIME: the same duration in the form a TIME reads.
        int64_t micros = 0;
        if (db::parseDuration(t.bytesAt(phys, col), micros)) {
            appendTextLiteral(out, db::formatTime(micros), d);
            return;
        }
    }
    const db::Storage st = db::storageOf(ft);
    if (st == db::Storage::Int) {
        const int64_t v = t.intAt(phys, col);
        switch (ft) {
        case FieldType::ftBoolean:
            if (target != FieldType::ftUnknown && target != FieldType::ftBoolean) {
                // Into a number (MySQL's tinyint(1), a SQLite integer) 1 or 0; into a
                // text the word.
                if (db::isNumericType(target))
                    out += v ? '1' : '0';
                else
                    appendTextLiteral(out, v ? "true" : "false", d);
                return;
            }
            appendBoolean(out, v != 0, d);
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
        if (ft == FieldType::ftTimeStampOffset) {
            appendZonedLiteral(out, s, d, target);
        } else if (db::isBinaryType(ft)) {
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

std::string cellLiteral(const db::MemTable& t, uint32_t phys, int col, Dialect d)
{
    std::string s;
    appendCellLiteral(s, t, phys, col, d);
    return s;
}

} // namespace qv::script
