#include "engine/KeyReader.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace qv::engine::detail {

using db::DbError;
using db::FieldType;
using db::MemTable;
using db::Value;

namespace {

enum class ValueClass { Int, Bool, Double, Decimal, Text, Temporal };

ValueClass valueClassOf(FieldType t)
{
    if (t == FieldType::ftBoolean)
        return ValueClass::Bool;
    if (db::isTemporalType(t))
        return ValueClass::Temporal;
    if (db::isIntegerType(t))
        return ValueClass::Int;
    if (db::isFloatType(t))
        return ValueClass::Double;
    if (db::isDecimalType(t))
        return ValueClass::Decimal;
    return ValueClass::Text;
}

KeyClass keyClassOf(FieldType a, FieldType b)
{
    using V = ValueClass;
    const V x = valueClassOf(a), y = valueClassOf(b);
    if (a == FieldType::ftTimeStampOffset && b == FieldType::ftTimeStampOffset)
        return KeyClass::Instant;
    if ((a == FieldType::ftTime && y == V::Text) || (b == FieldType::ftTime && x == V::Text))
        return KeyClass::Duration;
    if (x == V::Temporal || y == V::Temporal)
        return sameTemporalKind(a, b) ? KeyClass::Int : KeyClass::Micros;
    if (x == V::Bool || y == V::Bool) {
        if (x == y)
            return KeyClass::Int;
        const V other = x == V::Bool ? y : x;
        if (other == V::Text)
            return KeyClass::Bool;
        return other == V::Double ? KeyClass::Number : KeyClass::Exact;
    }
    if (x == V::Text && y == V::Text)
        return KeyClass::Bytes;
    if (comparesAsSingle(a, b))
        return KeyClass::Single;
    if (x == V::Text || y == V::Text || x == V::Double || y == V::Double)
        return KeyClass::Number;
    if (x == V::Int && y == V::Int)
        return KeyClass::Int;
    return KeyClass::Exact;
}

KeyMode keyModeOf(const std::vector<KeyPart>& parts)
{
    if (parts.size() == 1 && parts[0].cls == KeyClass::Int)
        return KeyMode::Int;
    if (parts.size() == 1 && parts[0].cls == KeyClass::Bytes)
        return KeyMode::Bytes;
    return KeyMode::Encoded;
}

// A cell as a typed value; a text is taken straight from its bytes.
Value cellValue(const MemTable& src, uint32_t phys, const KeyPart& part)
{
    if (valueClassOf(part.type) == ValueClass::Text) {
        const std::string_view s = src.bytesAt(phys, part.col);
        return Value::fromText(part.trim ? withoutTrailingBlanks(s) : s);
    }
    return part.trim ? trimmed(src.valueAt(phys, part.col)) : src.valueAt(phys, part.col);
}

// The encoding keeps the order of the values (NULL first, numbers by value, bytes as
// memcmp orders them), so encoded keys sort as the tuples do.
void appendBigEndian(std::string& buf, uint64_t u)
{
    for (int shift = 56; shift >= 0; shift -= 8)
        buf.push_back(static_cast<char>((u >> shift) & 0xFF));
}
void appendInt(std::string& buf, int64_t v)
{
    appendBigEndian(buf, static_cast<uint64_t>(v) ^ 0x8000000000000000ULL);
}
void appendDouble(std::string& buf, double d)
{
    if (d == 0)
        d = 0; // -0 and 0 are the same key
    if (std::isnan(d))
        d = std::numeric_limits<double>::quiet_NaN(); // every NaN is the same key
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    appendBigEndian(buf, (u & 0x8000000000000000ULL) ? ~u : u | 0x8000000000000000ULL);
}
void appendBytes(std::string& buf, std::string_view s)
{
    // A zero byte becomes 00 FF, and 00 ends the string.
    for (size_t zero; (zero = s.find('\0')) != std::string_view::npos; s.remove_prefix(zero + 1))
        buf.append(s.data(), zero + 1).push_back('\xFF');
    buf.append(s).push_back('\0');
}
// A value the other side can never match (a text that is not a number, a date or a
// Boolean): kept apart from every matchable value, and equal only to the same text.
void appendUnmatched(std::string& buf, const Value& v)
{
    buf.push_back('X');
    appendBytes(buf, v.asString());
}
// A number as the value comparison sees it against floating point: an integer compares
// exactly with a double, so a whole double takes the integer's form.
void appendNumber(std::string& buf, double d)
{
    if (std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
        buf.push_back('I');
        appendInt(buf, static_cast<int64_t>(d));
    } else {
        buf.push_back('D');
        appendDouble(buf, d);
    }
}
// An exact decimal in value order: sign, then (for a positive one) the count of its
// integer digits, the digits and a terminator; a negative one has all of that inverted, so
// the larger magnitude sorts first. Equal exactly when the normalised digits are.
void appendOrderedDecimal(std::string& buf, const DecimalParts& d)
{
    std::string body;
    appendBigEndian(body, d.whole.size());
    body.append(d.whole).append(d.fraction).push_back('\0');
    if (d.negative)
        for (char& c : body)
            c = static_cast<char>(~static_cast<unsigned char>(c));
    buf.push_back(d.negative ? 'N' : 'P');
    buf.append(body);
}

// A number in value order, integers and doubles compared exactly: the nearest double first
// (rounding keeps the order), then how far an integer lies from it. Two numbers are equal
// here exactly when they are equal as values (-0 and 0, every NaN: NaN after every number).
void appendOrderedNumber(std::string& buf, double nearest, int64_t offset)
{
    buf.push_back('D');
    appendDouble(buf, nearest);
    appendInt(buf, offset);
}
void appendOrderedInt(std::string& buf, int64_t i)
{
    const double d = static_cast<double>(i);
    // |i - d| < 2^11 for every int64; d may round up to 2^63, which no int64 holds.
    const int64_t offset = d >= 9223372036854775808.0 ? (i - std::numeric_limits<int64_t>::max()) - 1
                                                      : i - static_cast<int64_t>(d);
    appendOrderedNumber(buf, d, offset);
}

void appendOrderedValue(std::string& buf, KeyClass cls, const Value& v)
{
    using K = Value::Kind;
    if (cls == KeyClass::Exact) {
        const std::string digits = v.kind() == K::Decimal ? v.str()
                                   : v.kind() == K::Bool  ? std::string(v.intValue() ? "1" : "0")
                                                          : std::to_string(v.intValue());
        const DecimalParts d = splitDecimal(digits);
        if (d.ok)
            appendOrderedDecimal(buf, d);
        else
            appendUnmatched(buf, v);
        return;
    }
    switch (v.kind()) {
    case K::Int:
        appendOrderedInt(buf, v.intValue());
        return;
    case K::Bool:
        appendOrderedInt(buf, v.intValue() ? 1 : 0);
        return;
    case K::Double:
        appendOrderedNumber(buf, v.doubleValue(), 0);
        return;
    case K::Decimal:
        appendOrderedNumber(buf, decimalToDouble(v.str()), 0);
        return;
    default:
        break;
    }
    try {
        appendOrderedNumber(buf, v.toDouble(), 0); // a text read as a number
    } catch (const DbError&) {
        appendUnmatched(buf, v);
    }
}

void appendValue(std::string& buf, KeyClass cls, const Value& v)
{
    using K = Value::Kind;
    switch (cls) {
    case KeyClass::Exact: {
        const std::string digits = v.kind() == K::Decimal ? v.str()
                                   : v.kind() == K::Bool  ? std::string(v.intValue() ? "1" : "0")
                                                          : std::to_string(v.intValue());
        const DecimalParts d = splitDecimal(digits);
        if (!d.ok) {
            appendUnmatched(buf, v);
            return;
        }
        buf.push_back(d.negative ? 'N' : 'P');
        std::string normal(d.whole);
        normal.push_back('.');
        normal.append(d.fraction);
        appendBytes(buf, normal);
        return;
    }
    case KeyClass::Number:
        switch (v.kind()) {
        case K::Int:
            buf.push_back('I');
            appendInt(buf, v.intValue());
            return;
        case K::Bool:
            buf.push_back('I');
            appendInt(buf, v.intValue() ? 1 : 0);
            return;
        case K::Double:
            appendNumber(buf, v.doubleValue());
            return;
        case K::Decimal:
            appendNumber(buf, decimalToDouble(v.str()));
            return;
        default:
            break;
        }
        try {
            appendNumber(buf, v.toDouble()); // a text read as a number
        } catch (const DbError&) {
            appendUnmatched(buf, v);
        }
        return;
    case KeyClass::Micros:
    case KeyClass::Duration:
        try {
            const int64_t micros = cls == KeyClass::Duration ? durationMicros(v) : dateTimeMicros(v);
            buf.push_back('I');
            appendInt(buf, micros);
        } catch (const DbError&) {
            appendUnmatched(buf, v);
        }
        return;
    case KeyClass::Instant:
        buf.push_back('I');
        appendInt(buf, v.intValue()); // UTC microseconds
        return;
    case KeyClass::Bool:
        try {
            const bool b = v.kind() == K::Bool ? v.intValue() != 0 : v.toBool();
            buf.push_back('I');
            appendInt(buf, b ? 1 : 0);
        } catch (const DbError&) {
            appendUnmatched(buf, v);
        }
        return;
    case KeyClass::Single:
        appendNumber(buf, singleValue(v));
        return;
    case KeyClass::Int:
        appendInt(buf, v.intValue());
        return;
    case KeyClass::Bytes:
        appendBytes(buf, v.str());
        return;
    }
}

} // namespace

std::vector<KeyPart> keyParts(const MemTable& t, const std::vector<int>& cols, const MemTable& other,
                              const std::vector<int>& otherCols)
{
    std::vector<KeyPart> parts;
    for (size_t k = 0; k < cols.size(); ++k) {
        const FieldType a = t.column(cols[k]).type, b = other.column(otherCols[k]).type;
        parts.push_back({cols[k], a, keyClassOf(a, b), trimsBlanks(a, b)});
    }
    return parts;
}

KeyReader::KeyReader(std::vector<KeyPart> parts, bool ordered)
    : parts_(std::move(parts)), mode_(keyModeOf(parts_)), ordered_(ordered)
{
}

Key KeyReader::readEncoded(const MemTable& src, uint32_t phys, std::string& buf) const
{
    Key k;
    buf.clear();
    for (const KeyPart& part : parts_) {
        if (src.isNull(phys, part.col)) {
            buf.push_back('\0');
            continue;
        }
        buf.push_back('\1');
        switch (part.cls) {
        case KeyClass::Int:
            appendInt(buf, src.intAt(phys, part.col));
            break;
        case KeyClass::Bytes:
            appendBytes(buf, part.trim ? withoutTrailingBlanks(src.bytesAt(phys, part.col))
                                       : src.bytesAt(phys, part.col));
            break;
        case KeyClass::Single:
            if (ordered_) {
                appendOrderedNumber(buf, singleValue(cellValue(src, phys, part)), 0);
                break;
            }
            [[fallthrough]];
        case KeyClass::Exact:
        case KeyClass::Number:
            if (ordered_ && part.cls != KeyClass::Single) {
                appendOrderedValue(buf, part.cls, cellValue(src, phys, part));
                break;
            }
            [[fallthrough]];
        default:
            appendValue(buf, part.cls, cellValue(src, phys, part));
        }
    }
    k.null = false;
    k.s = buf;
    return k;
}

std::vector<Value> KeyReader::values(const MemTable& src, uint32_t phys) const
{
    std::vector<Value> out;
    for (const KeyPart& part : parts_)
        out.push_back(src.valueAt(phys, part.col));
    return out;
}

} // namespace qv::engine::detail
