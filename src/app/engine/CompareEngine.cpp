#include "app/engine/CompareEngine.h"

#include "db/ByteArena.h"
#include "db/Hash.h"
#include "db/ResultLayout.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>

namespace qv::engine {

namespace {

using db::DbError;
using db::FieldType;
using db::hashBytes;
using db::MemTable;
using db::mix;
using db::Storage;
using db::Value;

constexpr uint32_t kNone = 0xFFFFFFFFu;

// ---------------------------------------------------------------------------------
// Value comparison

// An exact decimal split into sign, integer digits without leading zeros and fraction
// digits without trailing zeros, so that "1.50", "01.5" and "1.5" compare equal.
struct DecimalParts {
    bool ok = false;
    bool negative = false;
    std::string_view whole;
    std::string_view fraction;
};

DecimalParts splitDecimal(std::string_view s)
{
    DecimalParts d;
    size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
        d.negative = s[i] == '-';
        ++i;
    }
    size_t wholeStart = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
        ++i;
    d.whole = s.substr(wholeStart, i - wholeStart);
    if (i < s.size() && s[i] == '.') {
        ++i;
        size_t fracStart = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            ++i;
        d.fraction = s.substr(fracStart, i - fracStart);
    }
    if (i != s.size() || (d.whole.empty() && d.fraction.empty()))
        return d;
    while (!d.whole.empty() && d.whole.front() == '0')
        d.whole.remove_prefix(1);
    while (!d.fraction.empty() && d.fraction.back() == '0')
        d.fraction.remove_suffix(1);
    if (d.whole.empty() && d.fraction.empty())
        d.negative = false; // -0 is 0
    d.ok = true;
    return d;
}

bool decimalsEqual(std::string_view a, std::string_view b)
{
    if (a == b)
        return true;
    DecimalParts x = splitDecimal(a), y = splitDecimal(b);
    if (!x.ok || !y.ok)
        return false;
    return x.negative == y.negative && x.whole == y.whole && x.fraction == y.fraction;
}

double decimalToDouble(std::string_view s)
{
    double d = 0;
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    std::from_chars(s.data(), s.data() + s.size(), d);
    return d;
}

bool intEqualsDouble(int64_t i, double d)
{
    // long double holds every int64 exactly, so 2^53 + 1 does not equal 2^53.
    return static_cast<long double>(i) == static_cast<long double>(d);
}

// Numeric comparison of two number (or Boolean-as-integer) values.
bool numbersDiffer(const Value& a, const Value& b)
{
    using K = Value::Kind;
    auto isIntLike = [](K k) { return k == K::Int; };
    if (isIntLike(a.kind()) && isIntLike(b.kind()))
        return a.intValue() != b.intValue();
    if (a.kind() == K::Decimal && b.kind() == K::Decimal)
        return !decimalsEqual(a.str(), b.str());
    if (a.kind() == K::Decimal && b.kind() == K::Int)
        return !decimalsEqual(a.str(), std::to_string(b.intValue()));
    if (a.kind() == K::Int && b.kind() == K::Decimal)
        return !decimalsEqual(std::to_string(a.intValue()), b.str());
    if (a.kind() == K::Int && b.kind() == K::Double)
        return !intEqualsDouble(a.intValue(), b.doubleValue());
    if (a.kind() == K::Double && b.kind() == K::Int)
        return !intEqualsDouble(b.intValue(), a.doubleValue());
    auto asDouble = [](const Value& v) {
        switch (v.kind()) {
        case K::Int:
            return static_cast<double>(v.intValue());
        case K::Decimal:
            return decimalToDouble(v.str());
        default:
            return v.doubleValue();
        }
    };
    return asDouble(a) != asDouble(b);
}

// A Boolean taking part in a numeric comparison counts as -1 (true) or 0.
Value boolAsInt(const Value& v)
{
    return Value::fromInt(v.intValue() != 0 ? -1 : 0);
}

bool isTextual(Value::Kind k)
{
    return k == Value::Kind::Text || k == Value::Kind::Bytes;
}

// The inequality of typed values. A conversion that fails (a text that is not a number,
// a date or a Boolean) counts as a difference rather than an error.
bool typedValuesDiffer(const Value& a, const Value& b)
{
    using K = Value::Kind;
    if (a.isNull() || b.isNull())
        return a.isNull() != b.isNull();
    try {
        // Two zoned date-times are the same instant whatever their offsets; against
        // anything else a zoned one counts by its wall time.
        if (a.kind() == K::ZonedDateTime && b.kind() == K::ZonedDateTime)
            return a.intValue() != b.intValue();
        if (a.isTemporal() || b.isTemporal())
            return a.toDateTimeMicros() != b.toDateTimeMicros();
        if (a.kind() == K::Bool || b.kind() == K::Bool) {
            if (a.kind() == K::Bool && b.kind() == K::Bool)
                return a.intValue() != b.intValue();
            const Value& boolean = a.kind() == K::Bool ? a : b;
            const Value& other = a.kind() == K::Bool ? b : a;
            if (isTextual(other.kind()))
                return boolean.toBool() != Value::fromText(other.str()).toBool();
            return numbersDiffer(boolAsInt(boolean), other);
        }
        if (a.isNumber() && b.isNumber())
            return numbersDiffer(a, b);
        if (a.isNumber() || b.isNumber()) {
            const Value& number = a.isNumber() ? a : b;
            const Value& text = a.isNumber() ? b : a;
            double t = Value::fromText(text.str()).toDouble();
            return numbersDiffer(number, Value::fromDouble(t));
        }
        return a.str() != b.str();
    } catch (const DbError&) {
        return true;
    }
}

// A fixed-length text compares without its trailing blanks, whichever side it is on: one
// database pads char(n) values with blanks, another strips them.
bool isFixedText(FieldType t)
{
    return t == FieldType::ftFixedChar || t == FieldType::ftFixedWideChar;
}

bool trimsBlanks(FieldType a, FieldType b)
{
    return isFixedText(a) || isFixedText(b);
}

std::string_view withoutTrailingBlanks(std::string_view s)
{
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

Value trimmed(const Value& v)
{
    if (v.kind() == Value::Kind::Text)
        return Value::fromText(withoutTrailingBlanks(v.str()));
    if (v.kind() == Value::Kind::Bytes)
        return Value::fromBytes(withoutTrailingBlanks(v.str()));
    return v;
}

// How the cells of one column pair are compared, chosen once per pair.
enum class CellCompare {
    IntInt,       // integers, Booleans, or the same kind of date/time on both sides
    DoubleDouble, // floating point and currency
    IntDouble,
    DoubleInt,
    Bytes,    // texts and byte strings: byte for byte
    Trimmed,  // as Bytes, a fixed-length text on either side: without trailing blanks
    BlobText, // a blob of the first table against a text or byte string: NULL reads as ""
    Decimal,  // exact decimals on both sides
    Generic,  // anything else, through typed values
};

bool sameTemporalKind(FieldType a, FieldType b)
{
    auto cls = [](FieldType t) {
        switch (t) {
        case FieldType::ftDate:
            return 1;
        case FieldType::ftTime:
            return 2;
        case FieldType::ftDateTime:
        case FieldType::ftTimeStamp:
            return 3;
        default:
            return 0;
        }
    };
    return cls(a) != 0 && cls(a) == cls(b);
}

CellCompare chooseCompare(FieldType a, FieldType b)
{
    using db::isBinaryType;
    using db::isDecimalType;
    using db::isFloatType;
    using db::isIntegerType;
    using db::isTextType;
    auto textLike = [](FieldType t) { return isTextType(t) || isBinaryType(t); };
    if (trimsBlanks(a, b))
        return textLike(a) && textLike(b) && a != FieldType::ftBlob ? CellCompare::Trimmed
                                                                    : CellCompare::Generic;
    if (a == FieldType::ftBlob)
        return textLike(b) ? CellCompare::BlobText : CellCompare::Generic;
    if (isIntegerType(a) && isIntegerType(b))
        return CellCompare::IntInt;
    if ((a == FieldType::ftBoolean && b == FieldType::ftBoolean) || sameTemporalKind(a, b))
        return CellCompare::IntInt;
    if (isFloatType(a) && isFloatType(b))
        return CellCompare::DoubleDouble;
    if (isIntegerType(a) && isFloatType(b))
        return CellCompare::IntDouble;
    if (isFloatType(a) && isIntegerType(b))
        return CellCompare::DoubleInt;
    if (isDecimalType(a) && isDecimalType(b))
        return CellCompare::Decimal;
    if (textLike(a) && textLike(b))
        return CellCompare::Bytes;
    return CellCompare::Generic;
}

bool cellsDiffer(CellCompare how, const MemTable& t1, uint32_t p1, int c1, const MemTable& t2, uint32_t p2,
                 int c2)
{
    switch (how) {
    case CellCompare::BlobText:
        return t1.bytesAt(p1, c1) != t2.bytesAt(p2, c2); // NULL reads as the empty text
    case CellCompare::Bytes: {
        // A NULL reads as empty too, so only two empty strings need their NULL flags.
        const std::string_view a = t1.bytesAt(p1, c1), b = t2.bytesAt(p2, c2);
        if (a != b)
            return true;
        return a.empty() && t1.isNull(p1, c1) != t2.isNull(p2, c2);
    }
    case CellCompare::Trimmed: {
        const std::string_view a = withoutTrailingBlanks(t1.bytesAt(p1, c1)),
                               b = withoutTrailingBlanks(t2.bytesAt(p2, c2));
        if (a != b)
            return true;
        return a.empty() && t1.isNull(p1, c1) != t2.isNull(p2, c2);
    }
    case CellCompare::Generic:
        return valuesDiffer(t1, p1, c1, t2, p2, c2);
    default:
        break;
    }
    const bool n1 = t1.isNull(p1, c1), n2 = t2.isNull(p2, c2);
    if (n1 || n2)
        return n1 != n2;
    switch (how) {
    case CellCompare::IntInt:
        return t1.intAt(p1, c1) != t2.intAt(p2, c2);
    case CellCompare::DoubleDouble:
        return t1.doubleAt(p1, c1) != t2.doubleAt(p2, c2);
    case CellCompare::IntDouble:
        return !intEqualsDouble(t1.intAt(p1, c1), t2.doubleAt(p2, c2));
    case CellCompare::DoubleInt:
        return !intEqualsDouble(t2.intAt(p2, c2), t1.doubleAt(p1, c1));
    case CellCompare::Decimal:
        return !decimalsEqual(t1.bytesAt(p1, c1), t2.bytesAt(p2, c2));
    default:
        return valuesDiffer(t1, p1, c1, t2, p2, c2);
    }
}

// ---------------------------------------------------------------------------------
// Keys

// Whether a cell of type `from` already holds what a column of type `to` would hold after
// the assignment, byte for byte (the conversion keeps integers, floats, texts and byte
// strings as they are).
bool keepsValue(FieldType from, FieldType to)
{
    if (from == to)
        return true;
    auto bytesLike = [](FieldType t) { return db::isTextType(t) || db::isBinaryType(t); };
    auto micros = [](FieldType t) { return t == FieldType::ftDateTime || t == FieldType::ftTimeStamp; };
    return (db::isIntegerType(from) && db::isIntegerType(to)) ||
           (db::isFloatType(from) && db::isFloatType(to)) ||
           (db::isDecimalType(from) && db::isDecimalType(to)) || (bytesLike(from) && bytesLike(to)) ||
           (micros(from) && micros(to));
}

// How the key values of one column pair are matched. The rule is the value comparison's,
// put into a form in which matching values have equal bytes, so that keys can be hashed,
// sorted and addressed directly; both tables read their cells of the pair into that form,
// which makes the match the same whichever table is searched.
enum class KeyClass {
    Int,     // integers, Booleans or one kind of date/time on both sides: the stored integer
    Bytes,   // texts and byte strings on both sides: the bytes
    Exact,   // integers, Booleans (true = -1) and exact decimals: normalised decimal digits
    Number,  // numbers against floating point or text: the integer when whole, else the double
    Micros,  // a date or time against any other kind: microseconds
    Instant, // timestamps with offset on both sides: the instant, whatever the offsets
    Bool,    // a Boolean against a text: the Boolean
};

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
    if (x == V::Text || y == V::Text || x == V::Double || y == V::Double)
        return KeyClass::Number;
    if (x == V::Int && y == V::Int)
        return KeyClass::Int;
    return KeyClass::Exact;
}

// One key column of the table a reader reads, and how its pair is matched.
struct KeyPart {
    int col = 0;
    FieldType type = FieldType::ftUnknown;
    KeyClass cls = KeyClass::Bytes;
    bool trim = false; // a fixed-length text on either side: trailing blanks do not count
};

// The key parts of table `t` (columns `cols`) against the same keys of the other table.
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

// One row's key in its pair's form: an integer or a byte string for a single key column
// of the Int or Bytes class, an encoded byte string for anything else.
struct Key {
    bool null = true;
    int64_t i = 0;
    std::string_view s;
};

enum class KeyMode { Int, Bytes, Encoded };

KeyMode keyModeOf(const std::vector<KeyPart>& parts)
{
    if (parts.size() == 1 && parts[0].cls == KeyClass::Int)
        return KeyMode::Int;
    if (parts.size() == 1 && parts[0].cls == KeyClass::Bytes)
        return KeyMode::Bytes;
    return KeyMode::Encoded;
}

// Reads the keys of one table's rows in their pairs' form.
class KeyReader {
public:
    explicit KeyReader(std::vector<KeyPart> parts) : parts_(std::move(parts)), mode_(keyModeOf(parts_)) {}

    KeyMode mode() const { return mode_; }

    // An encoded key is built in `buf`, which must outlive the key's use.
    Key read(const MemTable& src, uint32_t phys, std::string& buf) const
    {
        Key k;
        if (mode_ != KeyMode::Encoded) {
            const KeyPart& part = parts_[0];
            k.null = src.isNull(phys, part.col);
            if (!k.null) {
                if (mode_ == KeyMode::Int)
                    k.i = src.intAt(phys, part.col);
                else
                    k.s = part.trim ? withoutTrailingBlanks(src.bytesAt(phys, part.col))
                                    : src.bytesAt(phys, part.col);
            }
            return k;
        }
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
            default:
                appendValue(buf, part.cls, cellValue(src, phys, part));
            }
        }
        k.null = false;
        k.s = buf;
        return k;
    }

    // The key values of a row as they stand (for messages).
    std::vector<Value> values(const MemTable& src, uint32_t phys) const
    {
        std::vector<Value> out;
        for (const KeyPart& part : parts_)
            out.push_back(src.valueAt(phys, part.col));
        return out;
    }

private:
    // A cell as a typed value; a text is taken straight from its bytes.
    static Value cellValue(const MemTable& src, uint32_t phys, const KeyPart& part)
    {
        if (valueClassOf(part.type) == ValueClass::Text) {
            const std::string_view s = src.bytesAt(phys, part.col);
            return Value::fromText(part.trim ? withoutTrailingBlanks(s) : s);
        }
        return part.trim ? trimmed(src.valueAt(phys, part.col)) : src.valueAt(phys, part.col);
    }

    // The encoding keeps the order of the values (NULL first, numbers by value, bytes as
    // memcmp orders them), so encoded keys sort as the tuples do.
    static void appendBigEndian(std::string& buf, uint64_t u)
    {
        for (int shift = 56; shift >= 0; shift -= 8)
            buf.push_back(static_cast<char>((u >> shift) & 0xFF));
    }
    static void appendInt(std::string& buf, int64_t v)
    {
        appendBigEndian(buf, static_cast<uint64_t>(v) ^ 0x8000000000000000ULL);
    }
    static void appendDouble(std::string& buf, double d)
    {
        if (d == 0)
            d = 0; // -0 and 0 are the same key
        uint64_t u;
        std::memcpy(&u, &d, sizeof u);
        appendBigEndian(buf, (u & 0x8000000000000000ULL) ? ~u : u | 0x8000000000000000ULL);
    }
    static void appendBytes(std::string& buf, std::string_view s)
    {
        // A zero byte becomes 00 FF, and 00 ends the string.
        for (size_t zero; (zero = s.find('\0')) != std::string_view::npos; s.remove_prefix(zero + 1))
            buf.append(s.data(), zero + 1).push_back('\xFF');
        buf.append(s).push_back('\0');
    }
    // A value the other side can never match (a text that is not a number, a date or a
    // Boolean): kept apart from every matchable value, and equal only to the same text.
    static void appendUnmatched(std::string& buf, const Value& v)
    {
        buf.push_back('X');
        appendBytes(buf, v.asString());
    }
    // A number as the value comparison sees it against floating point: an integer compares
    // exactly with a double, so a whole double takes the integer's form.
    static void appendNumber(std::string& buf, double d)
    {
        if (std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 &&
            d < 9223372036854775808.0) {
            buf.push_back('I');
            appendInt(buf, static_cast<int64_t>(d));
        } else {
            buf.push_back('D');
            appendDouble(buf, d);
        }
    }
    static void appendValue(std::string& buf, KeyClass cls, const Value& v)
    {
        using K = Value::Kind;
        switch (cls) {
        case KeyClass::Exact: {
            const std::string digits = v.kind() == K::Decimal ? v.str()
                                       : v.kind() == K::Bool  ? std::string(v.intValue() ? "-1" : "0")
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
                appendInt(buf, v.intValue() ? -1 : 0);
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
            try {
                const int64_t micros = v.toDateTimeMicros();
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
        case KeyClass::Int:
            appendInt(buf, v.intValue());
            return;
        case KeyClass::Bytes:
            appendBytes(buf, v.str());
            return;
        }
    }

    std::vector<KeyPart> parts_;
    KeyMode mode_;
};

uint64_t hashKey(KeyMode mode, const Key& k)
{
    if (k.null)
        return 0x51ED27A3ULL;
    return mode == KeyMode::Int ? mix(static_cast<uint64_t>(k.i)) : hashBytes(k.s);
}

bool keysEqual(KeyMode mode, const Key& a, const Key& b)
{
    if (a.null || b.null)
        return a.null == b.null;
    return mode == KeyMode::Int ? a.i == b.i : a.s == b.s;
}

// A strict total order of keys: NULL first, integers by value, byte strings as memcmp.
int compareKeys(KeyMode mode, const Key& a, const Key& b)
{
    if (a.null || b.null)
        return a.null == b.null ? 0 : (a.null ? -1 : 1);
    if (mode == KeyMode::Int)
        return a.i < b.i ? -1 : (a.i > b.i ? 1 : 0);
    const int c = a.s.compare(b.s);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// First-match index over the rows of the searched table plus the placeholders added to it
// during a walk. Base keys are read from the table itself rather than copied. Three forms:
//   - dense single integer keys (the usual ids) are addressed directly by value;
//   - keys that strictly increase in table order (results ordered by their key) are found
//     by binary search, the placeholders' keys in a small map of their own;
//   - anything else is hashed.
// Since both results usually come in the same order, every lookup first tries the row
// after the previous match, which keeps the walks sequential in memory.
class KeyIndex {
public:
    struct Where {
        size_t slot = 0;
        bool outside = false; // a direct index: the key lies outside the base keys' range
    };

    KeyIndex(const MemTable& t, const std::vector<uint32_t>& order, KeyReader own,
             std::vector<uint32_t>& directStore)
        : t_(t), order_(order), own_(std::move(own)), mode_(own_.mode()),
          n_(static_cast<uint32_t>(order.size()))
    {
        if (mode_ == KeyMode::Int && chooseDirect(directStore)) {
            form_ = Form::Direct;
            for (uint32_t i = 0; i < n_; ++i) {
                const Key k = own_.read(t_, order_[i], tmp_);
                uint32_t& ref = k.null ? nullRef_ : direct_[static_cast<size_t>(k.i - min_)];
                if (ref == kNone)
                    ref = i;
            }
            return;
        }
        if (strictlyIncreasing()) {
            form_ = Form::Sorted;
            return;
        }
        form_ = Form::Hash;
        first_.assign(n_, 0);
        size_t cap = 16;
        while (cap < static_cast<size_t>(n_) * 2)
            cap <<= 1;
        slots_.assign(cap, Slot{kNone, 0});
        mask_ = cap - 1;
        for (uint32_t i = 0; i < n_; ++i) {
            const Key k = own_.read(t_, order_[i], tmp_);
            const uint64_t h = hashKey(mode_, k);
            const size_t s = find(k, h);
            if (slots_[s].loc == kNone) {
                slots_[s] = Slot{i, static_cast<uint32_t>(h >> 32)};
                first_[i] = 1;
                grow();
            }
        }
    }

    // The row whose key equals k (a base position or a placeholder's ref), or kNone.
    uint32_t lookup(const Key& k, Where& where)
    {
        if (form_ == Form::Direct) {
            if (k.null)
                return nullRef_;
            if (k.i < min_ || static_cast<uint64_t>(k.i - min_) >= directSize_) {
                where.outside = true;
                auto it = outside_.find(k.i);
                return it == outside_.end() ? kNone : it->second;
            }
            where.slot = static_cast<size_t>(k.i - min_);
            return direct_[where.slot];
        }
        const uint32_t ref = lookupBase(k, where);
        if (ref < n_)
            next_ = ref + 1;
        return ref;
    }

    // Registers `ref` (a placeholder) under key k, where lookup() reported it missing.
    void add(const Key& k, const Where& where, uint32_t ref)
    {
        switch (form_) {
        case Form::Direct:
            if (k.null)
                nullRef_ = ref;
            else if (where.outside)
                outside_.emplace(k.i, ref);
            else
                direct_[where.slot] = ref;
            return;
        case Form::Sorted:
            if (k.null)
                nullRef_ = ref;
            else
                placeholders_.emplace(keyBytes(k), ref);
            return;
        case Form::Hash: {
            Key kept = k;
            if (!k.null && mode_ != KeyMode::Int)
                kept.s = arena_.keep(k.s);
            placeholderKeys_.push_back(kept);
            placeholderRefs_.push_back(ref);
            const uint32_t loc = static_cast<uint32_t>(placeholderKeys_.size() - 1) | kPlaceholderBit;
            slots_[where.slot] = Slot{loc, static_cast<uint32_t>(hashKey(mode_, k) >> 32)};
            grow();
            return;
        }
        }
    }

private:
    enum class Form { Direct, Sorted, Hash };
    static constexpr uint32_t kPlaceholderBit = 0x80000000u;
    struct Slot {
        uint32_t loc;  // base position, or placeholder index with kPlaceholderBit
        uint32_t hash; // high half of the key's hash
    };

    uint32_t lookupBase(const Key& k, Where& where)
    {
        // The row after the previous match, when it is the first with its key.
        if (next_ < n_ && (form_ == Form::Sorted || first_[next_]) &&
            keysEqual(mode_, k, own_.read(t_, order_[next_], tmp_)))
            return next_;
        if (form_ == Form::Sorted) {
            uint32_t lo = 0, hi = n_;
            while (lo < hi) {
                const uint32_t mid = lo + (hi - lo) / 2;
                const int c = compareKeys(mode_, own_.read(t_, order_[mid], tmp_), k);
                if (c == 0)
                    return mid;
                if (c < 0)
                    lo = mid + 1;
                else
                    hi = mid;
            }
            if (k.null)
                return nullRef_;
            auto it = placeholders_.find(keyBytes(k));
            return it == placeholders_.end() ? kNone : it->second;
        }
        where.slot = find(k, hashKey(mode_, k));
        const uint32_t loc = slots_[where.slot].loc;
        if (loc == kNone)
            return kNone;
        return (loc & kPlaceholderBit) ? placeholderRefs_[loc & ~kPlaceholderBit] : loc;
    }

    static std::string keyBytes(const Key& k)
    {
        return std::string(reinterpret_cast<const char*>(&k.i), sizeof k.i).append(k.s);
    }

    bool chooseDirect(std::vector<uint32_t>& store)
    {
        bool any = false;
        int64_t lo = 0, hi = 0;
        for (uint32_t pos : order_) {
            const Key k = own_.read(t_, pos, tmp_);
            if (k.null)
                continue;
            if (!any || k.i < lo)
                lo = k.i;
            if (!any || k.i > hi)
                hi = k.i;
            any = true;
        }
        const uint64_t span = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo);
        if (!any || span >= 4 * static_cast<uint64_t>(order_.size()) + 1024)
            return false;
        min_ = lo;
        directSize_ = span + 1;
        store.assign(directSize_, kNone);
        direct_ = store.data();
        return true;
    }

    bool strictlyIncreasing()
    {
        std::string a, b;
        std::string* prevBuf = &a;
        std::string* curBuf = &b;
        Key prev;
        for (uint32_t i = 0; i < n_; ++i) {
            const Key k = own_.read(t_, order_[i], *curBuf);
            if (i > 0 && compareKeys(mode_, prev, k) >= 0)
                return false;
            prev = k;
            std::swap(prevBuf, curBuf);
        }
        return true;
    }

    Key keyAt(uint32_t loc)
    {
        if (loc & kPlaceholderBit)
            return placeholderKeys_[loc & ~kPlaceholderBit];
        return own_.read(t_, order_[loc], tmp_);
    }

    size_t find(const Key& k, uint64_t h)
    {
        const uint32_t h32 = static_cast<uint32_t>(h >> 32);
        size_t s = static_cast<size_t>(h) & mask_;
        for (;;) {
            const Slot& slot = slots_[s];
            if (slot.loc == kNone || (slot.hash == h32 && keysEqual(mode_, k, keyAt(slot.loc))))
                return s;
            s = (s + 1) & mask_;
        }
    }

    void grow()
    {
        if (++used_ * 2 <= slots_.size())
            return;
        std::vector<Slot> old;
        old.swap(slots_);
        slots_.assign(old.size() * 2, Slot{kNone, 0});
        mask_ = slots_.size() - 1;
        for (const Slot& o : old) {
            if (o.loc == kNone)
                continue;
            const uint64_t h = hashKey(mode_, keyAt(o.loc));
            size_t s = static_cast<size_t>(h) & mask_;
            while (slots_[s].loc != kNone)
                s = (s + 1) & mask_;
            slots_[s] = o;
        }
    }

    const MemTable& t_;
    const std::vector<uint32_t>& order_;
    KeyReader own_;
    KeyMode mode_;
    uint32_t n_;
    Form form_ = Form::Hash;
    std::string tmp_;
    uint32_t next_ = 0;        // the base row after the previous match
    uint32_t nullRef_ = kNone; // a placeholder with a NULL key (direct and sorted forms)
    // direct addressing
    uint32_t* direct_ = nullptr;
    uint64_t directSize_ = 0;
    int64_t min_ = 0;
    std::unordered_map<int64_t, uint32_t> outside_;
    // sorted keys
    std::unordered_map<std::string, uint32_t> placeholders_;
    // hashing
    std::vector<unsigned char> first_; // the base row is the first with its key
    std::vector<Slot> slots_;
    size_t mask_ = 0;
    size_t used_ = 0;
    std::vector<Key> placeholderKeys_;
    std::vector<uint32_t> placeholderRefs_;
    db::ByteArena arena_; // converted key bytes of placeholders
};

// ---------------------------------------------------------------------------------
// Row order with placeholders. The table's own rows keep their order; placeholders sit in
// chains in the gaps between them (gap g follows row g; gap -1 is before the first row).
// Only placeholders take memory here, since they are few compared with the rows.
class RowList {
public:
    explicit RowList(uint32_t n) : n_(n) {}

    // Nodes: 0 .. n-1 the table's rows in order, n + q the placeholder q.
    uint32_t newPlaceholder()
    {
        nodes_.push_back(Node{});
        return n_ + static_cast<uint32_t>(nodes_.size() - 1);
    }

    // Whether `node` is the last row (kNone: the table is empty, which counts as last).
    bool isLast(uint32_t node) const
    {
        if (node == kNone)
            return true;
        if (node < n_)
            return node + 1 == n_ && chainHead(static_cast<int64_t>(node)) == kNone;
        const Node& p = nodes_[node - n_];
        return p.next == kNone && p.gap == static_cast<int64_t>(n_) - 1;
    }

    void append(uint32_t ph) { pushBack(static_cast<int64_t>(n_) - 1, ph); }

    void insertBefore(uint32_t ph, uint32_t at)
    {
        if (at < n_) {
            pushBack(static_cast<int64_t>(at) - 1, ph);
            return;
        }
        Node& a = nodes_[at - n_];
        Node& p = nodes_[ph - n_];
        p.gap = a.gap;
        p.next = at;
        p.prev = a.prev;
        if (a.prev != kNone)
            nodes_[a.prev - n_].next = ph;
        else
            chains_[a.gap].first = ph;
        a.prev = ph;
    }

    void insertAfter(uint32_t ph, uint32_t at)
    {
        if (at < n_) {
            pushFront(static_cast<int64_t>(at), ph);
            return;
        }
        Node& a = nodes_[at - n_];
        Node& p = nodes_[ph - n_];
        p.gap = a.gap;
        p.prev = at;
        p.next = a.next;
        if (a.next != kNone)
            nodes_[a.next - n_].prev = ph;
        else
            chains_[a.gap].last = ph;
        a.next = ph;
    }

    // Calls f(node) for every node in order.
    template <class F> void forEach(F&& f) const
    {
        std::vector<int64_t> gaps;
        gaps.reserve(chains_.size());
        for (const auto& [gap, chain] : chains_)
            gaps.push_back(gap);
        std::sort(gaps.begin(), gaps.end());
        auto chain = [&](int64_t gap) {
            for (uint32_t ph = chains_.at(gap).first; ph != kNone; ph = nodes_[ph - n_].next)
                f(ph);
        };
        size_t g = 0;
        if (g < gaps.size() && gaps[g] == -1)
            chain(gaps[g++]);
        for (uint32_t row = 0; row < n_; ++row) {
            f(row);
            if (g < gaps.size() && gaps[g] == row)
                chain(gaps[g++]);
        }
    }

    uint32_t baseCount() const { return n_; }

private:
    struct Node {
        int64_t gap = 0;
        uint32_t prev = kNone;
        uint32_t next = kNone;
    };
    struct Chain {
        uint32_t first = kNone;
        uint32_t last = kNone;
    };

    uint32_t chainHead(int64_t gap) const
    {
        auto it = chains_.find(gap);
        return it == chains_.end() ? kNone : it->second.first;
    }

    void pushBack(int64_t gap, uint32_t ph)
    {
        Chain& c = chains_[gap];
        Node& p = nodes_[ph - n_];
        p.gap = gap;
        p.prev = c.last;
        p.next = kNone;
        if (c.last != kNone)
            nodes_[c.last - n_].next = ph;
        else
            c.first = ph;
        c.last = ph;
    }

    void pushFront(int64_t gap, uint32_t ph)
    {
        Chain& c = chains_[gap];
        Node& p = nodes_[ph - n_];
        p.gap = gap;
        p.next = c.first;
        p.prev = kNone;
        if (c.first != kNone)
            nodes_[c.first - n_].prev = ph;
        else
            c.last = ph;
        c.first = ph;
    }

    uint32_t n_;
    std::vector<Node> nodes_;
    std::unordered_map<int64_t, Chain> chains_;
};

// Marker texts decided during the walks, applied only once both walks succeeded.
class Markers {
public:
    static constexpr uint32_t kPlaceholder = kNone - 1; // "-1"
    static constexpr uint32_t kMissing = kNone - 2;     // "-2"

    uint32_t add(std::string_view list)
    {
        spans_.emplace_back(static_cast<uint32_t>(text_.size()), static_cast<uint32_t>(list.size()));
        text_.append(list);
        return static_cast<uint32_t>(spans_.size() - 1);
    }

    std::string_view text(uint32_t code) const
    {
        if (code == kPlaceholder)
            return "-1";
        if (code == kMissing)
            return "-2";
        return std::string_view(text_).substr(spans_[code].first, spans_[code].second);
    }

private:
    std::string text_;
    std::vector<std::pair<uint32_t, uint32_t>> spans_;
};

// Markers for a table's own rows by position, in the order they were decided (a later one
// for the same row replaces an earlier one, as a later write would).
using RowMarkers = std::vector<std::pair<uint32_t, uint32_t>>;

void copyCell(const MemTable& src, uint32_t sp, int sc, MemTable& dst, uint32_t dp, int dc)
{
    if (src.isNull(sp, sc)) {
        dst.setNull(dp, dc);
        return;
    }
    switch (db::storageOf(src.column(sc).type)) {
    case Storage::Int:
        dst.setInt(dp, dc, src.intAt(sp, sc));
        break;
    case Storage::Double:
        dst.setDouble(dp, dc, src.doubleAt(sp, sc));
        break;
    case Storage::Bytes:
        dst.setBytes(dp, dc, src.bytesAt(sp, sc));
        break;
    }
}

void setMarker(MemTable& t, uint32_t phys, int col, std::string_view text)
{
    if (db::storageOf(t.column(col).type) == Storage::Bytes)
        t.setBytes(phys, col, text);
    else
        t.setTextAt(phys, col, text);
}

// Placeholder rows made during a walk, kept in a scratch table of the receiving table's
// columns until the comparison succeeded: "*" empty, key columns set, everything else NULL.
struct Placeholders {
    MemTable rows;
    std::vector<uint32_t> phys;    // scratch row of each placeholder
    std::vector<uint32_t> markers; // marker code of each placeholder

    // Key values are assigned as the receiving columns convert them.
    uint32_t make(const MemTable& src, uint32_t srcPhys, const std::vector<int>& srcKeyCols,
                  const std::vector<int>& dstKeyCols, int starCol)
    {
        uint32_t p = rows.addPhysicalRow(false);
        if (starCol >= 0)
            rows.setValueAt(p, starCol, Value::fromText(""));
        for (size_t k = 0; k < dstKeyCols.size(); ++k) {
            const FieldType from = src.column(srcKeyCols[k]).type, to = rows.column(dstKeyCols[k]).type;
            if (keepsValue(from, to) && db::storageOf(from) == db::storageOf(to))
                copyCell(src, srcPhys, srcKeyCols[k], rows, p, dstKeyCols[k]);
            else if (isFixedText(from) && !db::isTextType(to)) // its trailing blanks do not count
                rows.setValueAt(p, dstKeyCols[k], trimmed(src.valueAt(srcPhys, srcKeyCols[k])));
            else
                rows.setValueAt(p, dstKeyCols[k], src.valueAt(srcPhys, srcKeyCols[k]));
        }
        phys.push_back(p);
        markers.push_back(Markers::kPlaceholder);
        return p;
    }

    // Writes markers and placeholders into `t` and puts its rows into the list's order.
    // `spare` is memory the new order may reuse (touching fresh pages is a large part of the cost).
    void apply(MemTable& t, const RowList& list, const RowMarkers& rowMarkers,
               const std::vector<int>& keyCols, int starCol, int markerCol, const Markers& text,
               std::vector<uint32_t>& spare) const
    {
        for (const auto& [pos, code] : rowMarkers)
            setMarker(t, t.physAt(static_cast<int>(pos)), markerCol, text.text(code));
        if (phys.empty()) {
            // The order stays as it is; views still need to hear about the markers.
            if (!rowMarkers.empty())
                t.notifyRowsChanged();
            return;
        }
        std::vector<uint32_t> physOf(phys.size());
        for (size_t q = 0; q < phys.size(); ++q) {
            uint32_t p = t.addPhysicalRow(false);
            physOf[q] = p;
            if (starCol >= 0)
                copyCell(rows, phys[q], starCol, t, p, starCol);
            for (int c : keyCols)
                copyCell(rows, phys[q], c, t, p, c);
            setMarker(t, p, markerCol, text.text(markers[q]));
        }
        std::vector<uint32_t> order;
        order.swap(spare);
        order.clear();
        order.reserve(list.baseCount() + phys.size());
        const uint32_t n = list.baseCount();
        list.forEach([&](uint32_t node) {
            order.push_back(node < n ? t.physAt(static_cast<int>(node)) : physOf[node - n]);
        });
        t.setOrder(std::move(order));
    }
};

struct ColumnPair {
    int c1;
    int c2;
    CellCompare how;
    bool matchedKey; // a key column: rows found by key never differ in it
};

void appendFieldNo(std::string& list, int col)
{
    char buf[16];
    if (!list.empty())
        list.push_back(',');
    auto r = std::to_chars(buf, buf + sizeof buf, MemTable::fieldNo(col));
    list.append(buf, r.ptr);
}

// "id = 7, code = 'a'": key values as a message shows them.
std::string describeKey(const std::vector<std::string>& keyFields, const std::vector<Value>& values)
{
    std::string out;
    for (size_t k = 0; k < keyFields.size() && k < values.size(); ++k) {
        if (k)
            out += ", ";
        out += keyFields[k] + " = ";
        const Value& v = values[k];
        if (v.isNull()) {
            out += "NULL";
        } else if (v.isNumber() || v.kind() == Value::Kind::Bool) {
            out += v.asString();
        } else {
            out += '\'';
            for (char c : v.asString()) {
                out += c;
                if (c == '\'')
                    out += '\'';
            }
            out += '\'';
        }
    }
    return out;
}

const char* tableName(bool first)
{
    return first ? "первой" : "второй";
}

const char* inTable(bool first)
{
    return first ? "в первой" : "во второй";
}

// The key columns of a table among its query's own columns.
std::vector<int> keyColumns(const MemTable& t, const db::ResultLayout& layout,
                            const std::vector<std::string>& keyFields)
{
    std::vector<int> cols;
    for (const std::string& name : keyFields)
        cols.push_back(db::queryFieldByName(t, layout, name));
    return cols;
}

// The number of rows of a table whose key matches `key` (rows of the table itself only).
int rowsWithKey(const MemTable& t, const KeyReader& reader, const Key& key)
{
    std::string buf;
    int n = 0;
    for (uint32_t phys : t.order())
        n += keysEqual(reader.mode(), key, reader.read(t, phys, buf));
    return n;
}

} // namespace

std::string duplicateKeyMessage(bool firstTable, const std::vector<std::string>& keyFields,
                                const std::vector<db::Value>& values, int rows)
{
    const char* rowsWord = rows % 10 == 1 && rows % 100 != 11 ? "строке" : "строках";
    return std::string("Ключ сравнения не уникален: ") + inTable(firstTable) + " таблице значение " +
           describeKey(keyFields, values) + " встречается в " + std::to_string(rows) + " " + rowsWord +
           ". Сравнение не выполнено, таблицы не изменены.";
}

std::string keyNotHeldMessage(bool fromFirstTable, const std::vector<std::string>& keyFields,
                              const std::vector<db::Value>& values)
{
    return std::string("Значение ключа ") + describeKey(keyFields, values) + " " + tableName(fromFirstTable) +
           " таблицы нельзя без изменения записать в ключевые колонки " + tableName(!fromFirstTable) +
           " таблицы. Сравнение не выполнено, таблицы не изменены.";
}

bool keyValuesMatch(const db::Value& a, db::FieldType typeA, const db::Value& b, db::FieldType typeB)
{
    if (trimsBlanks(typeA, typeB))
        return !typedValuesDiffer(trimmed(a), trimmed(b));
    return !typedValuesDiffer(a, b);
}

bool valuesDiffer(const db::MemTable& t1, uint32_t phys1, int col1, const db::MemTable& t2, uint32_t phys2,
                  int col2)
{
    const bool trim = trimsBlanks(t1.column(col1).type, t2.column(col2).type);
    if (t1.column(col1).type == FieldType::ftBlob) {
        // A blob compares by its text form; NULL reads as the empty text.
        const std::string a = t1.textAt(phys1, col1), b = t2.textAt(phys2, col2);
        return trim ? withoutTrailingBlanks(a) != withoutTrailingBlanks(b) : a != b;
    }
    if (trim)
        return typedValuesDiffer(trimmed(t1.valueAt(phys1, col1)), trimmed(t2.valueAt(phys2, col2)));
    return typedValuesDiffer(t1.valueAt(phys1, col1), t2.valueAt(phys2, col2));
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

CompareResult compareTables(db::MemTable& t1, db::MemTable& t2, const std::vector<std::string>& keyFields)
{
    if (keyFields.empty())
        throw DbError("No key columns");
    const db::ResultLayout layout1 = db::resultLayout(t1), layout2 = db::resultLayout(t2);
    if (layout1.marker < 0)
        throw DbError("Field 'cell_list' not found");
    if (layout2.marker < 0)
        throw DbError("Field 'cell_list' not found");
    const std::vector<int> keys1 = keyColumns(t1, layout1, keyFields);
    const std::vector<int> keys2 = keyColumns(t2, layout2, keyFields);
    const int marker1 = layout1.marker, marker2 = layout2.marker;
    const int star1 = layout1.rowMark, star2 = layout2.rowMark;

    const uint32_t n1 = static_cast<uint32_t>(t1.rowCount());
    const uint32_t n2 = static_cast<uint32_t>(t2.rowCount());
    // Neither order changes before both walks are done.
    const std::vector<uint32_t>& order1 = t1.order();
    const std::vector<uint32_t>& order2 = t2.order();

    // Both tables read their keys in the form of each column pair, so a row matches in the
    // second walk exactly when it matched in the first.
    const KeyReader reader1(keyParts(t1, keys1, t2, keys2));
    const KeyReader reader2(keyParts(t2, keys2, t1, keys1));

    // The query's columns of the first table against their same-named second-table columns.
    std::vector<ColumnPair> pairs;
    for (int c1 = 0; c1 < layout1.queryColumns; ++c1) {
        const int c2 = db::findQueryField(t2, layout2, t1.column(c1).name);
        if (c2 < 0)
            continue;
        const CellCompare how = chooseCompare(t1.column(c1).type, t2.column(c2).type);
        // Keys match by the value comparison's own rule, so matched rows never differ in
        // them (a blob of the first table compares by its text form, which is another rule).
        bool matchedKey = false;
        for (size_t k = 0; k < keys1.size(); ++k)
            matchedKey =
                matchedKey || (keys1[k] == c1 && keys2[k] == c2 && t1.column(c1).type != FieldType::ftBlob);
        pairs.push_back({c1, c2, how, matchedKey});
    }

    CompareResult result;
    Markers markers;
    RowMarkers rowMarkers1, rowMarkers2;
    // Shared by both walks' indexes and then by a new row order.
    std::vector<uint32_t> directStore;
    directStore.reserve(std::max(n1, n2) + std::max(n1, n2) / 16 + 64);
    std::string keyBuf, backBuf;

    // A key that meets a row another row of its table met before (or the placeholder made
    // for it) repeats within that table: the comparison is refused before anything changes.
    auto refuseRepeat = [&](bool first, const MemTable& t, uint32_t phys, const KeyReader& reader,
                            const Key& key) {
        throw DbError(
            duplicateKeyMessage(first, keyFields, reader.values(t, phys), rowsWithKey(t, reader, key)));
    };
    // A placeholder must stand for its row: its key, as its own table holds it, still matches.
    auto checkHeld = [&](bool fromFirst, const MemTable& src, uint32_t srcPhys, const KeyReader& srcReader,
                         const Key& key, const MemTable& dst, uint32_t dstPhys, const KeyReader& dstReader) {
        if (!keysEqual(dstReader.mode(), key, dstReader.read(dst, dstPhys, backBuf)))
            throw DbError(keyNotHeldMessage(fromFirst, keyFields, srcReader.values(src, srcPhys)));
    };

    // First walk: every row of the first table looks for its counterpart in the second
    // table; a missing one leaves a placeholder before the second table's current row.
    Placeholders ph2;
    ph2.rows.create(t2.columns());
    RowList list2(n2);
    {
        KeyIndex index2(t2, order2, reader2, directStore);
        std::vector<bool> met2(n2, false);
        uint32_t cursor2 = n2 ? 0 : kNone;
        std::string l1, l2;
        for (uint32_t i = 0; i < n1; ++i) {
            const uint32_t p1 = order1[i];
            const Key key = reader1.read(t1, p1, keyBuf);
            KeyIndex::Where where;
            const uint32_t ref = index2.lookup(key, where);
            if (ref == kNone) {
                rowMarkers1.emplace_back(i, Markers::kMissing);
                ++result.only1;
                const uint32_t p = ph2.make(t1, p1, keys1, keys2, star2);
                checkHeld(true, t1, p1, reader1, key, ph2.rows, p, reader2);
                const uint32_t node = list2.newPlaceholder();
                if (list2.isLast(cursor2))
                    list2.append(node);
                else
                    list2.insertBefore(node, cursor2);
                cursor2 = node;
                index2.add(key, where, node);
                continue;
            }
            if (ref >= n2 || met2[ref])
                refuseRepeat(true, t1, p1, reader1, key);
            met2[ref] = true;
            cursor2 = ref;
            l1.clear();
            l2.clear();
            const uint32_t p2 = order2[ref];
            for (const ColumnPair& cp : pairs) {
                if (!cp.matchedKey && cellsDiffer(cp.how, t1, p1, cp.c1, t2, p2, cp.c2)) {
                    appendFieldNo(l1, cp.c1);
                    appendFieldNo(l2, cp.c2);
                }
            }
            if (!l1.empty()) {
                rowMarkers1.emplace_back(i, markers.add(l1));
                ++result.changed;
                rowMarkers2.emplace_back(ref, markers.add(l2));
            }
        }
    }

    // Second walk: every row of the second table (its placeholders included) looks for its
    // counterpart in the first; a missing one leaves a placeholder after the first table's
    // current row.
    Placeholders ph1;
    ph1.rows.create(t1.columns());
    RowList list1(n1);
    {
        KeyIndex index1(t1, order1, reader1, directStore);
        std::vector<bool> met1(n1, false);
        uint32_t cursor1 = n1 ? 0 : kNone;
        list2.forEach([&](uint32_t node2) {
            const bool own = node2 < n2;
            const MemTable& src = own ? t2 : ph2.rows;
            const uint32_t srcPhys = own ? order2[node2] : ph2.phys[node2 - n2];
            const Key key = reader2.read(src, srcPhys, keyBuf);
            KeyIndex::Where where;
            const uint32_t ref = index1.lookup(key, where);
            if (ref != kNone) {
                if (ref >= n1 || met1[ref])
                    refuseRepeat(false, src, srcPhys, reader2, key);
                met1[ref] = true;
                cursor1 = ref;
                return;
            }
            if (own)
                rowMarkers2.emplace_back(node2, Markers::kMissing);
            else
                ph2.markers[node2 - n2] = Markers::kMissing;
            ++result.only2;
            const uint32_t p = ph1.make(src, srcPhys, keys2, keys1, star1);
            checkHeld(false, src, srcPhys, reader2, key, ph1.rows, p, reader1);
            const uint32_t node = list1.newPlaceholder();
            if (list1.isLast(cursor1))
                list1.append(node);
            else
                list1.insertAfter(node, cursor1);
            cursor1 = node;
            index1.add(key, where, node);
        });
    }

    // Both walks succeeded: write markers, placeholders and the new row orders.
    ph1.apply(t1, list1, rowMarkers1, keys1, star1, marker1, markers, directStore);
    ph2.apply(t2, list2, rowMarkers2, keys2, star2, marker2, markers, directStore);
    t1.first();
    t2.first();
    return result;
}

} // namespace qv::engine
