#include "app/engine/CompareEngine.h"

#include "db/Hash.h"

#include <algorithm>
#include <charconv>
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

// How the cells of one column pair are compared, chosen once per pair.
enum class CellCompare {
    IntInt,       // integers, Booleans, or the same kind of date/time on both sides
    DoubleDouble, // floating point and currency
    IntDouble,
    DoubleInt,
    Bytes,    // texts and byte strings: byte for byte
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

// Stable storage for converted key bytes: chunks never move once written.
class Arena {
public:
    std::string_view store(std::string_view s)
    {
        if (s.empty())
            return std::string_view("", 0);
        if (s.size() > left_) {
            size_t size = std::max<size_t>(s.size(), 1u << 16);
            chunks_.push_back(std::make_unique<char[]>(size));
            next_ = chunks_.back().get();
            left_ = size;
        }
        std::memcpy(next_, s.data(), s.size());
        std::string_view out(next_, s.size());
        next_ += s.size();
        left_ -= s.size();
        return out;
    }

private:
    std::vector<std::unique_ptr<char[]>> chunks_;
    char* next_ = nullptr;
    size_t left_ = 0;
};

// Where the key columns of one table are and what types the searched table gives them.
struct KeyLayout {
    std::vector<int> cols;             // key columns of the table the rows come from
    std::vector<FieldType> types;      // types of the same key columns in the searched table
    std::vector<unsigned char> direct; // the cell needs no conversion to the searched type
};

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

KeyLayout keyLayout(const MemTable& from, const std::vector<int>& fromCols, const MemTable& to,
                    const std::vector<int>& toCols)
{
    KeyLayout layout;
    layout.cols = fromCols;
    for (size_t k = 0; k < fromCols.size(); ++k) {
        FieldType t = to.column(toCols[k]).type;
        layout.types.push_back(t);
        layout.direct.push_back(keepsValue(from.column(fromCols[k]).type, t));
    }
    return layout;
}

// One row's key in the searched table's types: an integer or a byte string for a single
// key column, an encoded byte string for several (or a floating-point) key column.
struct Key {
    bool null = true;
    int64_t i = 0;
    std::string_view s;
};

enum class KeyMode { Int, Bytes, Encoded };

KeyMode keyModeOf(const std::vector<FieldType>& types)
{
    if (types.size() == 1 && db::storageOf(types[0]) == Storage::Int)
        return KeyMode::Int;
    if (types.size() == 1 && db::storageOf(types[0]) == Storage::Bytes)
        return KeyMode::Bytes;
    return KeyMode::Encoded;
}

// Reads keys of rows, converting them where the searched table's types ask for it (a value
// that cannot be converted throws DbError, as the lookup would).
class KeyReader {
public:
    explicit KeyReader(KeyLayout layout) : layout_(std::move(layout)), mode_(keyModeOf(layout_.types)) {}

    KeyMode mode() const { return mode_; }

    // A converted or composite key is built in `buf`, which must outlive the key's use.
    Key read(const MemTable& src, uint32_t phys, std::string& buf) const
    {
        Key k;
        if (mode_ != KeyMode::Encoded) {
            const int col = layout_.cols[0];
            if (layout_.direct[0]) {
                k.null = src.isNull(phys, col);
                if (!k.null) {
                    if (mode_ == KeyMode::Int)
                        k.i = src.intAt(phys, col);
                    else
                        k.s = src.bytesAt(phys, col);
                }
                return k;
            }
            const Value v = src.valueAt(phys, col).convertedTo(layout_.types[0]);
            k.null = v.isNull();
            if (!k.null) {
                if (mode_ == KeyMode::Int) {
                    k.i = v.intValue();
                } else {
                    buf = v.str();
                    k.s = buf;
                }
            }
            return k;
        }
        buf.clear();
        for (size_t n = 0; n < layout_.cols.size(); ++n) {
            const int col = layout_.cols[n];
            const Storage storage = db::storageOf(layout_.types[n]);
            if (layout_.direct[n]) {
                if (src.isNull(phys, col)) {
                    buf.push_back('\0');
                    continue;
                }
                buf.push_back('\1');
                if (storage == Storage::Int)
                    appendInt(buf, src.intAt(phys, col));
                else if (storage == Storage::Double)
                    appendDouble(buf, src.doubleAt(phys, col));
                else
                    appendBytes(buf, src.bytesAt(phys, col));
                continue;
            }
            const Value v = src.valueAt(phys, col).convertedTo(layout_.types[n]);
            if (v.isNull()) {
                buf.push_back('\0');
                continue;
            }
            buf.push_back('\1');
            if (storage == Storage::Int)
                appendInt(buf, v.intValue());
            else if (storage == Storage::Double)
                appendDouble(buf, v.doubleValue());
            else
                appendBytes(buf, v.str());
        }
        k.null = false;
        k.s = buf;
        return k;
    }

private:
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

    KeyLayout layout_;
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
                kept.s = arena_.store(k.s);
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
    Arena arena_;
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
    void make(const MemTable& src, uint32_t srcPhys, const KeyLayout& layout,
              const std::vector<int>& dstKeyCols, int starCol)
    {
        uint32_t p = rows.addPhysicalRow(false);
        if (starCol >= 0)
            rows.setValueAt(p, starCol, Value::fromText(""));
        for (size_t k = 0; k < dstKeyCols.size(); ++k) {
            if (layout.direct[k] && db::storageOf(src.column(layout.cols[k]).type) ==
                                        db::storageOf(rows.column(dstKeyCols[k]).type))
                copyCell(src, srcPhys, layout.cols[k], rows, p, dstKeyCols[k]);
            else
                rows.setValueAt(p, dstKeyCols[k], src.valueAt(srcPhys, layout.cols[k]));
        }
        phys.push_back(p);
        markers.push_back(Markers::kPlaceholder);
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
    bool matchedKey; // a key column taken as it is: equal in every row found by key
};

void appendFieldNo(std::string& list, int col)
{
    char buf[16];
    if (!list.empty())
        list.push_back(',');
    auto r = std::to_chars(buf, buf + sizeof buf, MemTable::fieldNo(col));
    list.append(buf, r.ptr);
}

} // namespace

bool valuesDiffer(const db::MemTable& t1, uint32_t phys1, int col1, const db::MemTable& t2, uint32_t phys2,
                  int col2)
{
    if (t1.column(col1).type == FieldType::ftBlob) {
        // A blob compares by its text form; NULL reads as the empty text.
        return t1.textAt(phys1, col1) != t2.textAt(phys2, col2);
    }
    return typedValuesDiffer(t1.valueAt(phys1, col1), t2.valueAt(phys2, col2));
}

CompareResult compareTables(db::MemTable& t1, db::MemTable& t2, const std::vector<std::string>& keyFields)
{
    if (keyFields.empty())
        throw DbError("No key columns");
    std::vector<int> keys1, keys2;
    for (const std::string& name : keyFields)
        keys1.push_back(t1.fieldByName(name));
    for (const std::string& name : keyFields)
        keys2.push_back(t2.fieldByName(name));
    const int marker1 = t1.fieldByName("cell_list");
    const int marker2 = t2.fieldByName("cell_list");
    const int star1 = t1.findField("*");
    const int star2 = t2.findField("*");

    const uint32_t n1 = static_cast<uint32_t>(t1.rowCount());
    const uint32_t n2 = static_cast<uint32_t>(t2.rowCount());
    // Neither order changes before both walks are done.
    const std::vector<uint32_t>& order1 = t1.order();
    const std::vector<uint32_t>& order2 = t2.order();

    // The query's columns of the first table against their same-named second-table columns.
    std::vector<ColumnPair> pairs;
    for (int c1 = 0; c1 < t1.columnCount(); ++c1) {
        if (c1 == marker1 || c1 == star1)
            continue;
        int c2 = t2.findField(t1.column(c1).name);
        if (c2 < 0)
            continue;
        const CellCompare how = chooseCompare(t1.column(c1).type, t2.column(c2).type);
        bool matchedKey = false;
        for (size_t k = 0; k < keys1.size(); ++k)
            matchedKey = matchedKey || (keys1[k] == c1 && keys2[k] == c2 &&
                                        keepsValue(t1.column(c1).type, t2.column(c2).type) &&
                                        (how == CellCompare::IntInt || how == CellCompare::Bytes ||
                                         how == CellCompare::Decimal || how == CellCompare::BlobText));
        pairs.push_back({c1, c2, how, matchedKey});
    }

    CompareResult result;
    Markers markers;
    RowMarkers rowMarkers1, rowMarkers2;
    // Shared by both walks' indexes and then by a new row order.
    std::vector<uint32_t> directStore;
    directStore.reserve(std::max(n1, n2) + std::max(n1, n2) / 16 + 64);
    std::string keyBuf;

    // First walk: every row of the first table looks for its counterpart in the second
    // table; a missing one leaves a placeholder before the second table's current row.
    Placeholders ph2;
    ph2.rows.create(t2.columns());
    RowList list2(n2);
    {
        const KeyLayout spec12 = keyLayout(t1, keys1, t2, keys2);
        const KeyReader probe(spec12);
        KeyIndex index2(t2, order2, KeyReader(keyLayout(t2, keys2, t2, keys2)), directStore);
        uint32_t cursor2 = n2 ? 0 : kNone;
        std::string l1, l2;
        for (uint32_t i = 0; i < n1; ++i) {
            const uint32_t p1 = order1[i];
            const Key key = probe.read(t1, p1, keyBuf);
            KeyIndex::Where where;
            const uint32_t ref = index2.lookup(key, where);
            if (ref == kNone) {
                rowMarkers1.emplace_back(i, Markers::kMissing);
                ++result.only1;
                ph2.make(t1, p1, spec12, keys2, star2);
                const uint32_t node = list2.newPlaceholder();
                if (list2.isLast(cursor2))
                    list2.append(node);
                else
                    list2.insertBefore(node, cursor2);
                cursor2 = node;
                index2.add(key, where, node);
                continue;
            }
            cursor2 = ref;
            l1.clear();
            l2.clear();
            if (ref < n2) {
                const uint32_t p2 = order2[ref];
                for (const ColumnPair& cp : pairs) {
                    if (!cp.matchedKey && cellsDiffer(cp.how, t1, p1, cp.c1, t2, p2, cp.c2)) {
                        appendFieldNo(l1, cp.c1);
                        appendFieldNo(l2, cp.c2);
                    }
                }
            } else {
                // A duplicate key meets the placeholder made for its first occurrence.
                const uint32_t p2 = ph2.phys[ref - n2];
                for (const ColumnPair& cp : pairs) {
                    if (valuesDiffer(t1, p1, cp.c1, ph2.rows, p2, cp.c2)) {
                        appendFieldNo(l1, cp.c1);
                        appendFieldNo(l2, cp.c2);
                    }
                }
            }
            if (!l1.empty()) {
                rowMarkers1.emplace_back(i, markers.add(l1));
                ++result.changed;
                const uint32_t code = markers.add(l2);
                if (ref < n2)
                    rowMarkers2.emplace_back(ref, code);
                else
                    ph2.markers[ref - n2] = code;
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
        const KeyLayout spec21 = keyLayout(t2, keys2, t1, keys1);
        const KeyReader probe(spec21);
        KeyIndex index1(t1, order1, KeyReader(keyLayout(t1, keys1, t1, keys1)), directStore);
        uint32_t cursor1 = n1 ? 0 : kNone;
        list2.forEach([&](uint32_t node2) {
            const bool own = node2 < n2;
            const MemTable& src = own ? t2 : ph2.rows;
            const uint32_t srcPhys = own ? order2[node2] : ph2.phys[node2 - n2];
            const Key key = probe.read(src, srcPhys, keyBuf);
            KeyIndex::Where where;
            const uint32_t ref = index1.lookup(key, where);
            if (ref != kNone) {
                cursor1 = ref;
                return;
            }
            if (own)
                rowMarkers2.emplace_back(node2, Markers::kMissing);
            else
                ph2.markers[node2 - n2] = Markers::kMissing;
            ++result.only2;
            ph1.make(src, srcPhys, spec21, keys1, star1);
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
